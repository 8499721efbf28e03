/*
 * Feeds datagrams built by buildUdpRequest straight into NetDiscovery and checks both its replies
 * and the actions it returns. The tests cover the Search answer layout and its checksum, and
 * silence for another device's identity or a short datagram. They also cover the port named by
 * Connect, entering and leaving ISP mode, changing the address, and status 1 for a corrupted
 * request.
 */
#include "sim/net/net_discovery.h"

#include <gtest/gtest.h>

#include "sim/bootloader/boot_loader_engine.h"
#include "sim/bootloader/tests/lab_test_chips.h"

namespace zyn::sim {
namespace {

using test::Bytes;

const std::uint8_t kNobody[8] = {};

struct Device {
    LabChipSpec spec = test::labSpec("KX561", "1.23");
    // The device address holds an address, a mask and a third address; only the first two appear
    // in the search answer below.
    NetDiscovery discovery{spec, NetDeviceAddress{{127, 0, 0, 9}, {255, 0, 0, 0}, {127, 0, 0, 1}}};
    std::span<const std::uint8_t, 8> id() const { return std::span<const std::uint8_t, 8>(spec.identity); }
};

TEST(NetDiscovery, SearchAnswerCarriesIdentityAddressVersionAndType) {
    Device d;
    auto action = d.discovery.handle(buildUdpRequest(kUdpSearch, kNobody, {}));
    const auto& r = action.reply;
    ASSERT_EQ(r.size(), kUdpReplySize);
    EXPECT_EQ(getLe32(r, 0), 0x55AAu);
    EXPECT_EQ(getLe32(r, 4), 0u);
    EXPECT_TRUE(std::equal(d.spec.identity.begin(), d.spec.identity.end(), r.begin() + 8));
    // The word at 16 is the length of the info block that starts at offset 20, and the word at 508
    // is the plain sum of those 24 bytes.
    ASSERT_EQ(getLe32(r, 16), 24u);
    EXPECT_EQ(Bytes(r.begin() + 28, r.begin() + 32), (Bytes{127, 0, 0, 9})) << "info A: address";
    EXPECT_EQ(Bytes(r.begin() + 32, r.begin() + 36), (Bytes{255, 0, 0, 0})) << "info B: mask";
    EXPECT_EQ(Bytes(r.begin() + 36, r.begin() + 40), (Bytes{0, 1, 2, 3})) << "BTV:01.23";
    EXPECT_EQ(r[40], 0x46);
    std::uint32_t sum = 0;
    for (int i = 0; i < 24; ++i) {
        sum += r[20 + i];
    }
    EXPECT_EQ(getLe32(r, 508), sum);
}

TEST(NetDiscovery, CommandsForAnotherDeviceAreIgnored) {
    Device d;
    std::uint8_t other[8] = {1, 2, 3, 4, 5, 6, 0, 0};
    // Start for another identity gets no reply and must not enter ISP mode.
    EXPECT_TRUE(d.discovery.handle(buildUdpRequest(kUdpStart, other, Bytes(other, other + 8))).reply.empty());
    EXPECT_FALSE(d.discovery.inIsp());
    EXPECT_TRUE(d.discovery.handle(Bytes(100, 0)).reply.empty()) << "short datagram";
}

TEST(NetDiscovery, ConnectNamesThePortHighByteFirst) {
    Device d;
    Bytes data(d.spec.identity.begin(), d.spec.identity.end());
    // The port is sent high byte first: 0x9C * 256 + 0x3F = 39936 + 63.
    data.push_back(0x9C);
    data.push_back(0x3F);  // 39999
    auto action = d.discovery.handle(buildUdpRequest(kUdpConnect, d.id(), data));
    ASSERT_EQ(getLe32(action.reply, 4), 0u);
    EXPECT_EQ(action.connectFromPort, 39999);
}

TEST(NetDiscovery, StartStopAndSetAddress) {
    Device d;
    Bytes idBytes(d.spec.identity.begin(), d.spec.identity.end());
    EXPECT_EQ(getLe32(d.discovery.handle(buildUdpRequest(kUdpStart, d.id(), idBytes)).reply, 4), 0u);
    EXPECT_TRUE(d.discovery.inIsp());
    auto stop = d.discovery.handle(buildUdpRequest(kUdpRun, d.id(), idBytes));
    EXPECT_TRUE(stop.endSession);
    EXPECT_FALSE(d.discovery.inIsp());

    // Twelve bytes of address data: the first four become the IP and the last four the mask.
    Bytes address{127, 0, 0, 42, 127, 0, 0, 1, 255, 255, 255, 0};
    auto set = d.discovery.handle(buildUdpRequest(kUdpSetAddress, d.id(), address));
    EXPECT_EQ(getLe32(set.reply, 4), 0u);
    EXPECT_EQ(d.discovery.address().ip, (Ipv4Octets{127, 0, 0, 42}));
    EXPECT_EQ(d.discovery.address().mask, (Ipv4Octets{255, 255, 255, 0}));

    Bytes zero(12, 0);
    // Twelve zero bytes are refused with a nonzero status, and the earlier address stays.
    EXPECT_NE(getLe32(d.discovery.handle(buildUdpRequest(kUdpSetAddress, d.id(), zero)).reply, 4), 0u);
    EXPECT_EQ(d.discovery.address().ip, (Ipv4Octets{127, 0, 0, 42}));
}

TEST(NetDiscovery, BadChecksumIsAnsweredWithStatusOne) {
    Device d;
    auto request = buildUdpRequest(kUdpSearch, kNobody, Bytes{1, 2, 3});
    // A single flipped bit must still get a reply, with status 1, rather than silence.
    request[220] ^= 0x10;
    EXPECT_EQ(getLe32(d.discovery.handle(request).reply, 4), 1u);
}

}  // namespace
}  // namespace zyn::sim
