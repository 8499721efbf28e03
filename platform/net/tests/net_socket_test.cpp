/*
 * Exercises the socket layer over loopback. It covers address text conversion, a UDP round trip
 * with truncation and time-out, a TCP accept from a raw client socket, and adapter lookup. Sockets
 * bind to port 0 and read their kernel-chosen ports back with localEndpoint(), so no test depends
 * on a fixed port.
 */
#include "platform/net/net_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>

#include "platform/net/net_adapters.h"

namespace zyn::platform {
namespace {

using namespace std::chrono_literals;
constexpr Ipv4Address kLoopback = 0x7F000001;

TEST(Ipv4Text, ParsesAndFormatsDottedAddresses) {
    EXPECT_EQ(parseIpv4("192.168.1.10"), 0xC0A8010Au);
    EXPECT_EQ(parseIpv4("255.255.255.255"), 0xFFFFFFFFu);
    // Each is rejected: empty, three parts, a part above 255, letters, and a trailing space.
    for (const char* bad : {"", "1.2.3", "1.2.3.256", "a.b.c.d", "1.2.3.4 "}) {
        EXPECT_FALSE(parseIpv4(bad)) << bad;
    }
    EXPECT_EQ(formatIpv4(0xC0A8010A), "192.168.1.10");
}

TEST(NetSocket, DatagramsCarryTheSenderAndTimeOut) {
    NetSocket a, b;
    ASSERT_EQ(NetSocket::open(NetSocket::Kind::kUdp, {kLoopback, 0}, 100ms, a), 0);
    ASSERT_EQ(NetSocket::open(NetSocket::Kind::kUdp, {kLoopback, 0}, 100ms, b), 0);
    const std::array<std::uint8_t, 3> hello{1, 2, 3};
    ASSERT_EQ(a.sendTo(hello, b.localEndpoint()), 0);
    // Two bytes for a three-byte datagram: the third byte is dropped, not kept for the next
    // receive.
    std::array<std::uint8_t, 2> buffer{};
    std::size_t got = 0;
    NetEndpoint from;
    ASSERT_EQ(b.receiveFrom(buffer, got, from), NetReceive::kData);
    EXPECT_EQ(got, 2u) << "a datagram is cut to the buffer";
    EXPECT_EQ(from, a.localEndpoint());
    // Only one datagram was sent, so this call waits out the 100 ms receive time-out and finds
    // nothing.
    EXPECT_EQ(b.receiveFrom(buffer, got, from), NetReceive::kTimeout);
}

TEST(NetSocket, AcceptedConnectionNamesItsPeerAndSeesTheClose) {
    NetSocket listener;
    ASSERT_EQ(NetSocket::open(NetSocket::Kind::kTcp, {kLoopback, 0}, 100ms, listener), 0);
    ASSERT_EQ(listener.listen(2), 0);
    // Nothing has connected yet, so the listener is not readable within 10 ms.
    EXPECT_FALSE(listener.waitReadable(10ms));

    // The device's side: a plain socket bound to its own port.
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(kLoopback);
    // Port 0 lets the kernel pick the client's port; getsockname reads it back so it can be
    // compared with the accepted peer.
    ASSERT_EQ(::bind(client, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    socklen_t len = sizeof local;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&local), &len);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(kLoopback);
    to.sin_port = htons(listener.localEndpoint().port);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);

    ASSERT_TRUE(listener.waitReadable(2000ms));
    NetEndpoint peer;
    NetSocket conn = listener.accept(peer, 100ms);
    ASSERT_TRUE(conn.valid());
    EXPECT_EQ(peer, (NetEndpoint{kLoopback, ntohs(local.sin_port)}));

    std::array<std::uint8_t, 8> buffer{};
    std::size_t got = 0;
    // The client has sent nothing, so the accepted socket's 100 ms time-out runs out.
    EXPECT_EQ(conn.receive(buffer, got), NetReceive::kTimeout);
    ::close(client);
    EXPECT_EQ(conn.receive(buffer, got), NetReceive::kClosed);

    NetSocket second;
    // SO_REUSEADDR does not let a second socket bind to an address held by a listening socket, so
    // open fails and leaves `second` closed.
    EXPECT_NE(NetSocket::open(NetSocket::Kind::kTcp, listener.localEndpoint(), 100ms, second), 0)
        << "the listening address is taken";
    EXPECT_FALSE(second.valid());
}

TEST(NetAdapters, LoopbackIsListedAndFoundByNameOrAddress) {
    const auto adapters = listNetAdapters();
    auto byAddress = findNetAdapter(adapters, "127.0.0.1");
    ASSERT_TRUE(byAddress);
    EXPECT_TRUE(byAddress->loopback);
    EXPECT_EQ(byAddress->mask, 0xFF000000u);
    auto byName = findNetAdapter(adapters, byAddress->name);
    ASSERT_TRUE(byName);
    EXPECT_EQ(byName->address, kLoopback);
    EXPECT_FALSE(findNetAdapter(adapters, "no-such-adapter0"));
    // Flushing needs no rights to be harmless: a refusal is simply ignored.
    EXPECT_GE(flushArpCache(byAddress->index), 0);
}

}  // namespace
}  // namespace zyn::platform
