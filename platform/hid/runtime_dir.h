#pragma once
// The runtime folder where lab devices publish themselves: ZYN_RUNTIME_DIR
// when set, else $XDG_RUNTIME_DIR/zyn, else /tmp/zyn-<uid>. Virtual HID
// devices live in its hid/ subfolder.

#include <filesystem>

namespace zyn::platform {

std::filesystem::path zynRuntimeDirectory();

// <runtime>/hid, where each virtual HID device is one Unix socket.
std::filesystem::path virtualHidDirectory();

}  // namespace zyn::platform
