#pragma once
// HID devices as the probe library needs them: find devices by vendor and
// product ID, open one, and exchange 65-byte reports (report number + 64
// payload bytes) with time-outs. Real devices come from hidraw; the device
// lab's virtual devices are found by the same enumeration.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zyn::platform {

constexpr std::size_t kHidReportSize = 65;
using HidReport = std::array<std::uint8_t, kHidReportSize>;

struct HidAttributes {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

struct HidCapabilities {
    std::size_t inputReportLength = 0;  // 0 when the backend cannot tell
    std::size_t outputReportLength = 0;
};

enum class HidStatus {
    ok,
    timedOut,      // nothing moved within the time-out
    cancelled,     // cancel() was called while waiting
    disconnected,  // the device is gone or the transfer could not be started
};

// One open HID device. A timed-out or cancelled transfer leaves nothing
// half-done behind: the next transfer starts on a report boundary.
class HidDevice {
  public:
    virtual ~HidDevice() = default;

    virtual HidAttributes attributes() const = 0;
    virtual std::optional<HidCapabilities> capabilities() const = 0;

    // Sends one report (byte 0 is the report number).
    virtual HidStatus writeReport(const HidReport& report, std::chrono::milliseconds timeout) = 0;
    // Receives one report; byte 0 is the report number (0 for unnumbered reports).
    virtual HidStatus readReport(HidReport& report, std::chrono::milliseconds timeout) = 0;

    // Ends a transfer that another thread is waiting in, with HidStatus::cancelled.
    virtual void cancel() = 0;
};

// Paths of the HID devices present now: hidraw nodes first, then the lab's
// virtual devices (none when their folders are not private to the user).
// Attributes are only known after opening, as with the platform's HID class
// services.
std::vector<std::string> enumerateHidDevicePaths();

// Opens a path returned by enumerateHidDevicePaths(); nullptr when it cannot
// be opened (gone, busy, no permission, or a virtual device served by neither
// this user nor root).
std::unique_ptr<HidDevice> openHidDevice(const std::string& path);

}  // namespace zyn::platform
