#pragma once
// The runtime folder and whom the programs trust in it.
//
// Runtime folder: $ZYN_RUNTIME_DIR when set, else $XDG_RUNTIME_DIR/zyn, else
// /tmp/zyn-<uid>. It holds usb/ (zynlinkd's device interfaces), hid/ (the
// device lab's virtual HID devices) and zynlinkd.ctl.
//
// Any local user can make /tmp/zyn-<uid> before its owner does and serve
// fake devices there that take the firmware and report success. So:
// - programs that create the folders and sockets (zynlinkd, the lab) make
//   them private whatever the umask (folders 0700, sockets 0600) and accept
//   only peers that run as the same user or root;
// - programs that use them go on only when every folder from the runtime
//   folder down to the one they use is a real folder of this user with no
//   group or other bits, and when the process behind a socket runs as the
//   same user or root.
// Refusals name the folder or socket and the fault, on stderr, once per
// process and fault: libraries have no other way to tell the user.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zyn::platform {

std::filesystem::path runtimeDirectory();

// What is wrong with a folder that must be private to `user`, judged from its
// lstat() data; nullopt when it is sound.
std::optional<std::string> privateFolderProblem(const struct stat& st, uid_t user);

// What is wrong with a peer process running as `peer`; nullopt for `user` and root.
std::optional<std::string> peerProblem(uid_t peer, uid_t user);

// For programs that publish: creates the runtime folder (and missing parents)
// and its subfolder `sub` ("usb", "hid") mode 0700, narrows a wider folder of
// this user to 0700, and refuses a symbolic link, a non-folder or another
// user's folder. False with a message naming the folder.
bool ensureRuntimeFolder(std::string_view sub, std::string& error);

// For programs that use what others publish: true when `folder` exists and
// it and every folder above it up to the runtime folder are private to this
// user. A missing folder is quietly false; a folder that is not private is
// reported.
bool trustedFolder(const std::filesystem::path& folder);

// Connects to the Unix socket at `path` when its folder is trusted and the
// process listening on it runs as this user or root. -1 otherwise, with
// errno EACCES and the fault reported when refused (see connectUnixSocket
// for the deadline).
int connectTrustedSocket(const std::filesystem::path& path,
                         std::optional<std::chrono::steady_clock::time_point> deadline = {});

// Prints "<program>: <text>" on stderr, once per process and text.
void reportRefusal(const std::string& text);

// accept4() for servers: a peer that runs as neither this user nor root is
// closed and reported, and the call fails with ECONNABORTED, which accept
// loops take as "try again". `socketPath` names the socket in the report.
int acceptTrustedPeer(int listenFd, int flags, const std::filesystem::path& socketPath);

}  // namespace zyn::platform
