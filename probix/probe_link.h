#pragma once
// Report exchange with the probe: requests (0x81, command, parameter count,
// parameters), replies, and headerless data reports, each bounded by its
// time-out. A transfer that cannot even start waits out its time-out, as a
// probe that stays silent would, so callers see one behaviour for both.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "platform/hid/hid_device.h"

namespace zyn::probix {

constexpr std::uint8_t kRequestMarker = 0x81;
constexpr std::uint8_t kSuccessMarker = 0x82;
constexpr std::uint8_t kAckMarker = 0x41;
constexpr std::size_t kPayloadSize = 64;

constexpr std::chrono::milliseconds kExchangeTimeout{1000};
constexpr std::chrono::milliseconds kMemoryDataTimeout{5};

// True for the probe's error reply 0x81, 0x55, 0x01, 0x01.
bool isErrorReply(const platform::HidReport& reply);

class ProbeLink {
  public:
    explicit ProbeLink(platform::HidDevice& device) : device_(device) {}

    // Each returns true when the transfer completed within its time-out.
    bool sendRequest(std::uint8_t command, std::initializer_list<std::uint8_t> parameters);
    bool sendData(std::span<const std::uint8_t> bytes);  // at most 64 bytes
    bool readReply(platform::HidReport& reply);
    // A short wait for a memory data report; false when none came.
    bool readData(platform::HidReport& report, std::chrono::milliseconds timeout);

    // Sends a request and reads its reply. Returns 0 when accept() takes the
    // reply, 10002 on a time-out, 10001 on the error reply, else failureCode.
    template <typename Accept>
    int exchange(std::uint8_t command, std::initializer_list<std::uint8_t> parameters, int failureCode,
                 Accept accept, platform::HidReport* replyOut = nullptr);

  private:
    bool finish(platform::HidStatus status, std::chrono::steady_clock::time_point deadline);

    platform::HidDevice& device_;
};

// The result code of a reply that is not the expected one.
int rejectedReplyCode(const platform::HidReport& reply, int failureCode);

template <typename Accept>
int ProbeLink::exchange(std::uint8_t command, std::initializer_list<std::uint8_t> parameters, int failureCode,
                        Accept accept, platform::HidReport* replyOut) {
    platform::HidReport reply{};
    if (!sendRequest(command, parameters) || !readReply(reply)) {
        return 10002;
    }
    if (replyOut) {
        *replyOut = reply;
    }
    return accept(reply) ? 0 : rejectedReplyCode(reply, failureCode);
}

}  // namespace zyn::probix
