#pragma once
// Reports over a stream socket: each report is exactly kHidReportSize bytes,
// so framing is by count. Shared by the virtual device's host side and its
// lab side.

#include <chrono>
#include <cstddef>
#include <span>

#include "platform/hid/hid_device.h"

namespace zyn::platform::hid_detail {

// An eventfd that makes a waiting transfer return HidStatus::cancelled.
class CancelSignal {
  public:
    CancelSignal();
    ~CancelSignal();
    CancelSignal(const CancelSignal&) = delete;
    CancelSignal& operator=(const CancelSignal&) = delete;

    void raise();
    int fd() const { return fd_; }
    // Clears a raised signal; true when it had been raised.
    bool consume();

  private:
    int fd_ = -1;
};

// Reads whole reports from a stream fd. Bytes of a report that arrived only
// partly before a time-out are kept, so the next read continues the report.
class ReportReader {
  public:
    HidStatus read(int fd, CancelSignal& cancel, HidReport& report, std::chrono::milliseconds timeout);
    void reset() { filled_ = 0; }

  private:
    HidReport pending_{};
    std::size_t filled_ = 0;
};

// Writes all bytes, waiting at most the time-out for room in the socket.
HidStatus writeAll(int fd, CancelSignal& cancel, std::span<const std::uint8_t> bytes,
                   std::chrono::milliseconds timeout);

}  // namespace zyn::platform::hid_detail
