// Random datagrams and acknowledges for the network download's parsers.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "isptool/protocols/net/net_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zyn::isp;
    const std::span<const std::uint8_t> bytes(data, size);
    if (auto reply = parseNetReply(bytes)) {
        const NetDeviceRecord record = searchAnswerRecord(*reply);
        (void)judgeSearchedDevice(record.chipType, size > 0 ? data[0] : 0);
        (void)recordIpv4(record.infoA);
    }
    // The same bytes padded to a reply, so the fuzzer reaches the data fields.
    std::array<std::uint8_t, kNetReplySize> padded{};
    std::copy_n(data, std::min(size, padded.size()), padded.begin());
    if (auto reply = parseNetReply(padded)) {
        (void)searchAnswerRecord(*reply);
    }
    (void)parseNetAck(std::span<const std::uint8_t, kNetAckSize>(padded));
    return 0;
}
