/*
 * Implements ProbeLink's report transfers over a HidDevice, together with the two reply
 * classifiers. Each transfer builds or clears a 65-byte report and sets a deadline one time-out
 * ahead. It then passes the device status to finish(), which turns it into true or false; a
 * disconnected device first sleeps until that deadline.
 */
#include "probix/probe_link.h"

#include <algorithm>
#include <thread>

namespace zyn::probix {

using platform::HidReport;
using platform::HidStatus;
using Clock = std::chrono::steady_clock;

bool isErrorReply(const HidReport& reply) {
    return reply[1] == 0x81 && reply[2] == 0x55 && reply[3] == 0x01 && reply[4] == 0x01;
}

// Used by exchange() and the download acknowledgement check, so the error reply maps to 10001
// everywhere.
int rejectedReplyCode(const HidReport& reply, int failureCode) {
    return isErrorReply(reply) ? 10001 : failureCode;
}

bool ProbeLink::finish(HidStatus status, Clock::time_point deadline) {
    if (status == HidStatus::ok) {
        return true;
    }
    // Only a disconnect sleeps; any other failure status returns false at once.
    if (status == HidStatus::disconnected) {
        std::this_thread::sleep_until(deadline);
    }
    return false;
}

bool ProbeLink::sendRequest(std::uint8_t command, std::initializer_list<std::uint8_t> parameters) {
    HidReport report{};
    report[1] = kRequestMarker;
    report[2] = command;
    // Byte 3 carries the parameter count, and the parameters start at byte 4.
    report[3] = static_cast<std::uint8_t>(parameters.size());
    std::copy(parameters.begin(), parameters.end(), report.begin() + 4);
    auto deadline = Clock::now() + kExchangeTimeout;
    return finish(device_.writeReport(report, kExchangeTimeout), deadline);
}

bool ProbeLink::sendData(std::span<const std::uint8_t> bytes) {
    HidReport report{};
    // Bytes beyond 64 are dropped; a shorter payload leaves the rest of the report zero.
    std::copy_n(bytes.begin(), std::min(bytes.size(), kPayloadSize), report.begin() + 1);
    auto deadline = Clock::now() + kExchangeTimeout;
    return finish(device_.writeReport(report, kExchangeTimeout), deadline);
}

bool ProbeLink::readReply(HidReport& reply) {
    // Clearing first means a failed read leaves zeros rather than an earlier reply.
    reply.fill(0);
    auto deadline = Clock::now() + kExchangeTimeout;
    return finish(device_.readReport(reply, kExchangeTimeout), deadline);
}

bool ProbeLink::readData(HidReport& report, std::chrono::milliseconds timeout) {
    report.fill(0);
    auto deadline = Clock::now() + timeout;
    return finish(device_.readReport(report, timeout), deadline);
}

}  // namespace zyn::probix
