#pragma once
// Device interfaces: how programs find and open the USB devices that
// zynlinkd serves (in place of SetupAPI and DeviceIoControl).
//
// The devices live in the usb/ folder of the runtime folder (runtime_dir.h),
// one Unix socket each. Listing and opening go through the checks there: a
// folder that is not private to the user is not listed, and a socket whose
// server runs as another user (not root) is not opened.
//
// A device interface path is the socket's full path; its file name reads
// "usb#vid_VVVV&pid_PPPP#LOCATION" (lower-case hex), like the interface paths
// that callers used to filter by vendor and product ID.
//
// Opening a path is a create on the device (refused while another handle
// holds it exclusively); each deviceIoControl() is one device record
// exchanged on the connection; closing the handle is clean-up and close.
// Nothing waits on a host for ever: a host answers a create at once and a
// request when its transfer ends, so the open gives up after
// kHostAnswerMargin and a call after the limit its caller gives; a call
// that gives up leaves the handle broken (a stopped or stuck host).
// Handles are file descriptors numbered 16 or more, so they never collide
// with the slot numbers 0..15 of the KX375 API.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/devif/runtime_dir.h"

namespace zyn::platform {

std::filesystem::path usbInterfaceDirectory();

// Present USB device interfaces, full paths in a stable order (by name);
// none when the folders are not private to the user.
std::vector<std::string> listDeviceInterfaces();

// The vendor and product ID written in an interface path, if any.
std::optional<std::pair<std::uint16_t, std::uint16_t>> interfaceIds(const std::string& path);

inline constexpr int kInvalidDeviceHandle = -1;
// The create's answer while another handle holds the device exclusively.
inline constexpr std::uint32_t kStatusDeviceHeld = 0xC0000022;
// A host that did not answer in time.
inline constexpr std::uint32_t kStatusIoTimeout = 0xC00000B5;
// How much longer than its own work a healthy host may take to answer.
inline constexpr std::chrono::milliseconds kHostAnswerMargin{2000};
inline constexpr std::chrono::milliseconds kNoAnswerLimit = std::chrono::milliseconds::max();

// The transfer time-outs set through a handle (ms; 0x80000000 and above:
// none), kept with it so that they go when it closes: libkx375 bounds each
// call's wait for the host by them.
struct HandleTimeouts {
    std::uint32_t write;
    std::uint32_t read;
    std::uint32_t aux;
    std::uint32_t interrupt;
};

// A handle (>= 16), or kInvalidDeviceHandle; `status` gets the driver's
// answer to the create (0 success, 0xC0000022 held exclusively,
// 0xC00000B5 when the host did not answer, or 0xC000000E when nothing we
// trust serves the path).
int openDeviceInterface(const std::string& path, std::uint32_t* status = nullptr);
bool closeDeviceInterface(int handle);

// Ends every call waiting on the handle at once and fails every later call,
// without closing it (close it afterwards as usual). For a thread that must
// stop another one that waits on the handle.
void interruptDeviceInterface(int handle);

// One I/O control. `in` and `out` may be the same buffer. True when the
// driver's status is a success; `returned` gets the answer's byte count
// (copied to out, never more than outSize); `status` the driver's status,
// or 0xC00000B5 when the answer did not come within `limit`.
bool deviceIoControl(int handle, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                     std::uint32_t outSize, std::uint32_t* returned, std::uint32_t* status = nullptr,
                     std::chrono::milliseconds limit = kNoAnswerLimit);

// The time-outs last set through the handle (nothing before the first).
void setHandleTimeouts(int handle, const HandleTimeouts& timeouts);
std::optional<HandleTimeouts> handleTimeouts(int handle);

}  // namespace zyn::platform
