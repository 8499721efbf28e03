/*
 * Unit tests of the network frame builders and parsers; two of them let the simulated boot
 * loader's discovery handler act as the device. The fixed kId identity and a local le32 reader
 * check the little-endian fields of built requests and frames. `reply` assembles a device reply by
 * hand, so parseNetReply can be fed both good and broken input. The search tests turn a simulated
 * answer into a device record and then check the keep-or-drop verdict against the selected chip.
 */
#include "isptool/protocols/net/net_frames.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/bootloader/tests/lab_test_chips.h"
#include "sim/net/net_discovery.h"

namespace zyn::isp {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Eight identity bytes copied into every request and reply built here.
const NetIdentity kId{0x02, 0x5A, 0x59, 0x10, 0x20, 0x30, 0, 0};

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}

// Reply layout: magic at 0, status at 4, identity at 8–15, data count at 16, data from 20,
// checksum at 508.
Bytes reply(std::uint32_t magic, std::uint32_t status, std::uint32_t n, const Bytes& data,
            std::uint32_t sum) {
    Bytes r(kNetReplySize, 0);
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            r[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(0, magic);
    put(4, status);
    std::copy(kId.begin(), kId.end(), r.begin() + 8);
    put(16, n);
    std::copy(data.begin(), data.end(), r.begin() + 20);
    put(508, sum);
    return r;
}

TEST(NetFrames, ConnectRequestCarriesIdentityAndPortHighByteFirst) {
    // Port 39999 is 0x9C3F, so its high byte 0x9C goes first at offset 28, followed by 0x3F. The
    // data count is 10.
    const auto data = connectRequestData(kId, 39999);
    const auto request = buildNetRequest(kNetConnect, kId, data);
    EXPECT_EQ(le32(request, 0), kNetRequestMagic);
    EXPECT_EQ(le32(request, 4), 0xA9u);
    EXPECT_TRUE(std::equal(kId.begin(), kId.end(), request.begin() + 8));
    EXPECT_EQ(le32(request, 16), 10u);
    EXPECT_EQ(request[28], 0x9C);
    EXPECT_EQ(request[29], 0x3F);
    // The request's checksum over its data sits at offset 220, not at 508 as in a reply.
    EXPECT_EQ(le32(request, 220), netChecksum(data));

    // The lab's boot loader takes it as a Connect for itself from port 39999.
    auto lab = sim::test::labSpec("KX565");
    // The lab chip takes kId as its identity, so it handles the Connect as addressed to itself.
    std::copy(kId.begin(), kId.end(), lab.identity.begin());
    sim::NetDiscovery device(lab, {});
    auto action = device.handle(request);
    ASSERT_TRUE(action.connectFromPort);
    EXPECT_EQ(*action.connectFromPort, 39999);
}

TEST(NetFrames, SetAddressDataIsInNetworkOrder) {
    // Each address goes out most significant byte first: 0xC0A8010A becomes 192, 168, 1, 10.
    const auto data = setAddressRequestData(0xC0A8010A, 0xC0A80101, 0xFFFFFF00);
    EXPECT_EQ(Bytes(data.begin(), data.end()), (Bytes{192, 168, 1, 10, 192, 168, 1, 1, 255, 255, 255, 0}));
}

TEST(NetFrames, RepliesAreCheckedBeforeTheyCount) {
    const Bytes data{1, 2, 3, 250};
    // 1 + 2 + 3 + 250 = 256, so a checksum of 256 matches and 255 does not; a mismatch still
    // parses but has checksumOk false.
    EXPECT_TRUE(parseNetReply(reply(kNetReplyMagic, 0, 4, data, 256))->checksumOk);
    EXPECT_FALSE(parseNetReply(reply(kNetReplyMagic, 0, 4, data, 255))->checksumOk);
    EXPECT_EQ(parseNetReply(reply(kNetReplyMagic, 7, 0, {}, 0))->status, 7u);
    EXPECT_FALSE(parseNetReply(reply(kNetRequestMagic, 0, 4, data, 256))) << "a request is no reply";
    // 489 data bytes from offset 20 would end at 509, past the checksum at 508; 488 would end
    // exactly at it.
    EXPECT_FALSE(parseNetReply(reply(kNetReplyMagic, 0, 489, data, 256)))
        << "data would run over the checksum";
    auto shortReply = reply(kNetReplyMagic, 0, 4, data, 256);
    // One byte short of the checksum's end is enough for the reply to be refused.
    shortReply.resize(511);
    EXPECT_FALSE(parseNetReply(shortReply));
    EXPECT_FALSE(parseNetReply({}));
}

TEST(NetFrames, SearchAnswerOfTheLabBecomesARecord) {
    auto lab = sim::test::labSpec("KX565");
    sim::NetDiscovery device(lab, {{127, 0, 0, 9}, {255, 0, 0, 0}, {}});
    const auto request = buildNetRequest(kNetSearch, NetIdentity{}, {});
    auto answer = parseNetReply(device.handle(request).reply);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->checksumOk);
    const NetDeviceRecord record = searchAnswerRecord(*answer);
    EXPECT_TRUE(std::equal(lab.identity.begin(), lab.identity.end(), record.identity.begin()));
    EXPECT_EQ(recordIpv4(record.infoA), 0x7F000009u);
    EXPECT_EQ(recordIpv4(record.infoB), 0xFF000000u);
    EXPECT_EQ(record.version, (std::array<std::uint8_t, 4>{0, 2, 2, 0}));
    EXPECT_EQ(record.chipType, 0x65u);

    // Answer bytes that did not come count as 0: no chip type reported.
    NetReply shortAnswer = *answer;
    // With the data cut to 20 bytes, the chip type lies beyond the data and reads as 0.
    shortAnswer.data.resize(20);
    EXPECT_EQ(searchAnswerRecord(shortAnswer).chipType, 0u);
}

TEST(NetFrames, SearchKeepsDevicesThatFitTheSelectedChip) {
    struct Case {
        std::uint32_t reported;
        std::uint8_t chipid;
        SearchVerdict verdict;
    };
    // With 'F' selected, a device that reports 0 is dropped for lacking a version. With any other
    // chip, 0 is kept. Otherwise the whole 32-bit value must equal the chip id, so 0x165 does not
    // pass as 0x65.
    for (const Case& c : {Case{0, 'F', SearchVerdict::kDropNoVersion}, Case{0, 0x65, SearchVerdict::kKeep},
                          Case{'F', 'F', SearchVerdict::kKeep}, Case{0x65, 'F', SearchVerdict::kDrop},
                          Case{0x65, 0x65, SearchVerdict::kKeep}, Case{0x64, 0x65, SearchVerdict::kDrop},
                          Case{0x165, 0x65, SearchVerdict::kDrop}}) {
        EXPECT_EQ(judgeSearchedDevice(c.reported, c.chipid), c.verdict) << c.reported << " " << int(c.chipid);
    }
}

TEST(NetFrames, FrameHeaderDataAndChecksum) {
    // 0xEE filler shows which bytes buildNetFrame leaves untouched.
    std::vector<std::uint8_t> buffer(kNetFrameSize, 0xEE);
    const Bytes data{0x10, 0x20, 0xFF};
    buildNetFrame(std::span<std::uint8_t, kNetFrameSize>(buffer.data(), kNetFrameSize), kNetCodeProgram, 3,
                  data);
    EXPECT_EQ(le32(buffer, 0), kNetRequestMagic);
    EXPECT_EQ(le32(buffer, 4), 0xA5u);
    EXPECT_EQ(le32(buffer, 8), 3u);
    EXPECT_EQ(le32(buffer, 12), 3u);
    EXPECT_EQ(Bytes(buffer.begin() + 16, buffer.begin() + 19), data);
    EXPECT_EQ(buffer[19], 0xEE) << "bytes after the data keep what the buffer held";
    // The checksum follows the 4096-byte data area at 16 + 4096 = 4112: 0x10 + 0x20 + 0xFF =
    // 0x12F.
    EXPECT_EQ(le32(buffer, 4112), 0x12Fu);
}

}  // namespace
}  // namespace zyn::isp
