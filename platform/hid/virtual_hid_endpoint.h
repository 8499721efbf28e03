#pragma once
// The device side of a virtual HID device, for the device lab. It publishes a
// Unix socket in <runtime>/hid that enumerateHidDevicePaths() lists and
// openHidDevice() connects to. One host at a time, as with a real device:
// hosts take the lock file beside the socket before they connect, and a
// connection that comes while the host is still connected is closed. When
// the host goes away the next one is let in. The folders are made 0700 and
// the socket 0600, and only hosts running as the same user or root are let
// in (platform/devif/runtime_dir.h).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "platform/hid/hid_device.h"
#include "platform/hid/report_stream.h"

namespace zyn::platform {

class VirtualHidEndpoint {
  public:
    // Publishes the device; throws std::runtime_error (or std::system_error)
    // when the folder is not the user's or the socket cannot be made.
    VirtualHidEndpoint(HidAttributes attributes, std::string label);
    ~VirtualHidEndpoint();
    VirtualHidEndpoint(const VirtualHidEndpoint&) = delete;
    VirtualHidEndpoint& operator=(const VirtualHidEndpoint&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Waits for the next report from the host, accepting new hosts meanwhile.
    HidStatus receive(HidReport& report, std::chrono::milliseconds timeout);

    // Sends reports to the current host in one go; false when no host listens.
    bool send(std::span<const HidReport> reports);

    // Drops the host and removes the device, as pulling the cable does.
    void unplug();
    // Publishes the device again after unplug().
    void plugIn();
    bool pluggedIn() const { return listenFd_ >= 0; }

    // Wakes a receive() waiting in another thread.
    void cancel() { cancel_.raise(); }

    // Counts the hosts let in; a device that keeps state per exchange starts
    // afresh when it changes.
    std::uint64_t hostGeneration() const { return hostGeneration_; }

  private:
    void dropHost();
    bool hostConnected() const;

    HidAttributes attributes_;
    std::filesystem::path path_;
    int listenFd_ = -1;
    int hostFd_ = -1;
    std::uint64_t hostGeneration_ = 0;
    hid_detail::CancelSignal cancel_;
    hid_detail::ReportReader reader_;
};

}  // namespace zyn::platform
