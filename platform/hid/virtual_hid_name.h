#pragma once
// File names of virtual HID devices in <runtime>/hid: "vvvv-pppp-label.sock"
// with the vendor and product IDs as four lower-case hex digits each, so the
// enumeration knows a device's identity without talking to it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/hid/hid_device.h"

namespace zyn::platform {

// <runtime>/hid (platform/devif/runtime_dir.h), where each virtual HID device
// is one Unix socket.
std::filesystem::path virtualHidDirectory();

// The label may hold letters, digits, '_' and '-'; anything else becomes '_'.
std::string formatVirtualHidName(HidAttributes attributes, std::string_view label);

std::optional<HidAttributes> parseVirtualHidName(std::string_view fileName);

// The file beside a virtual device's socket whose lock its host holds, as a
// host of a real device holds the lock of its hidraw node: one host at a time.
std::filesystem::path virtualHidLockPath(const std::filesystem::path& socketPath);

}  // namespace zyn::platform
