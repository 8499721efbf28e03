#pragma once
// Device interfaces: how programs find and open the USB devices that
// zynlinkd serves (in place of SetupAPI and DeviceIoControl).
//
// Runtime directory: $ZYN_RUNTIME_DIR when set, else $XDG_RUNTIME_DIR/zyn,
// else /tmp/zyn-<uid>. It holds
//   usb/             one Unix socket per started USB device
//   hid/             the device lab's virtual HID devices
//   zynlinkd.ctl     zynlinkd's control socket
// Folders are created mode 0700 and must belong to the user; sockets are
// 0600, so other users cannot reach the devices.
//
// A device interface path is the socket's full path; its file name reads
// "usb#vid_VVVV&pid_PPPP#LOCATION" (lower-case hex), like the interface paths
// that callers used to filter by vendor and product ID.
//
// Opening a path is a create on the device (refused while another handle
// holds it exclusively); each deviceIoControl() is one device record
// exchanged on the connection; closing the handle is clean-up and close.
// Handles are file descriptors numbered 16 or more, so they never collide
// with the slot numbers 0..15 of the KX375 API.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zyn::platform {

std::filesystem::path runtimeDirectory();
std::filesystem::path usbInterfaceDirectory();

// Creates `dir` (and parents) mode 0700 if missing and checks that it is a
// directory owned by this user that no one else can enter. False with a
// message otherwise.
bool ensurePrivateDirectory(const std::filesystem::path& dir, std::string& error);

// Present USB device interfaces, full paths in a stable order (by name).
std::vector<std::string> listDeviceInterfaces();

// The vendor and product ID written in an interface path, if any.
std::optional<std::pair<std::uint16_t, std::uint16_t>> interfaceIds(const std::string& path);

inline constexpr int kInvalidDeviceHandle = -1;

// A handle (>= 16), or kInvalidDeviceHandle; `status` gets the driver's
// answer to the create (0 success, 0xC0000022 held exclusively, or
// 0xC000000E when nothing serves the path).
int openDeviceInterface(const std::string& path, std::uint32_t* status = nullptr);
bool closeDeviceInterface(int handle);

// One I/O control. `in` and `out` may be the same buffer. True when the
// driver's status is a success; `returned` gets the answer's byte count
// (copied to out, never more than outSize); `status` the driver's status.
bool deviceIoControl(int handle, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                     std::uint32_t outSize, std::uint32_t* returned, std::uint32_t* status = nullptr);

}  // namespace zyn::platform
