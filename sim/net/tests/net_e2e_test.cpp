// zynsim net as a user starts it, driven over real loopback sockets the way
// the tool drives a networked chip: Search, Start, Connect, TCP frames, Stop.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "sim/bootloader/boot_loader_engine.h"
#include "sim/bootloader/tests/lab_test_chips.h"
#include "sim/net/net_boot_loader.h"
#include "sim/net/net_discovery.h"
#include "tests/support/child_process.h"
#include "tests/support/lab.h"
#include "tests/support/temp_dir.h"

namespace zyn::sim {
namespace {

using test::Bytes;

// Owns a socket descriptor and closes it on scope exit. A -1, as returned by a failed socket() or
// accept(), is never closed.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Port 0 lets the kernel choose a free port, which portOf reads back from the bound socket.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

std::uint16_t portOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// True only when poll reports the descriptor readable within ms milliseconds; a timeout or a poll
// error both give false.
bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

// The tool's sockets: UDP for requests, a TCP listener for the device to call.
struct Tool {
    Fd udp{::socket(AF_INET, SOCK_DGRAM, 0)};
    Fd listener{::socket(AF_INET, SOCK_STREAM, 0)};
    std::uint16_t devicePort = 0;

    // Both sockets bind to loopback port 0. The listener's port is handed to the device as
    // --tool-port so the device can call back over TCP.
    Tool() {
        auto a = loopback(0);
        EXPECT_EQ(::bind(udp.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(listener.fd, 2), 0);
    }
    // Returns the reply datagram, or an empty one when nothing arrives within three seconds or
    // recv fails. 512 bytes fits the largest reply these tests expect.
    Bytes request(std::uint32_t command, std::span<const std::uint8_t, 8> id, const Bytes& data) {
        auto datagram = buildUdpRequest(command, id, data);
        auto to = loopback(devicePort);
        ::sendto(udp.fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        Bytes reply(512);
        if (!readable(udp.fd, 3000)) {
            return {};
        }
        auto n = ::recv(udp.fd, reply.data(), reply.size(), 0);
        reply.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return reply;
    }
};

// MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE in the
// test process. Reading stops at want bytes, after three seconds without data, or when the peer
// closes. Each recv asks only for the bytes still missing, so nothing of a later answer is
// consumed.
Bytes exchange(int conn, const Bytes& frame, std::size_t want) {
    EXPECT_EQ(::send(conn, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
    Bytes got;
    while (got.size() < want && readable(conn, 3000)) {
        std::uint8_t buf[8192];
        auto n = ::recv(conn, buf, std::min(sizeof buf, want - got.size()), 0);
        if (n <= 0) {
            break;
        }
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

// 0xFFFFFFFF marks a missing or malformed answer and can never be mistaken for the success code 0.
std::uint32_t errorOf(const Bytes& answer) {
    return answer.size() >= 8 && getLe32(answer, 0) == kNetAnswerMagic ? getLe32(answer, 4) : 0xFFFFFFFF;
}

constexpr std::uint8_t kKey[4] = {0x01, 0x23, 0x45, 0x67};

TEST(NetLabE2E, SearchConnectDownloadAndStop) {
    zyn::test::TempDir dir;
    Tool tool;
    auto toolPort = std::to_string(portOf(tool.listener.fd));
    // UDP port 0 lets the lab chip choose its port, which udpPort() reads back. The identity given
    // here must reappear in the search answer.
    zyn::test::LabChip lab(zyn::test::LabLink::kNet, "KX565", dir.path(),
                           zyn::test::LabChipOptions{{"--bind", "127.0.0.1", "--udp-port", "0", "--tool-port",
                                                      toolPort, "--identity", "02A0B0C0D0E00000"}});
    ASSERT_TRUE(lab.ready()) << lab.output();
    EXPECT_NE(lab.readyLine().find("ready at udp 127.0.0.1:"), std::string::npos) << lab.readyLine();
    tool.devicePort = lab.udpPort();
    ASSERT_NE(tool.devicePort, 0) << lab.output();

    const std::uint8_t nobody[8] = {};
    // Search goes out before the device identity is known. The identity is then copied from offset
    // 8 of the answer and used in every later request.
    auto search = tool.request(kUdpSearch, nobody, {});
    ASSERT_EQ(search.size(), 512u);
    std::uint8_t id[8];
    std::copy_n(search.begin() + 8, 8, id);
    EXPECT_EQ(Bytes(id, id + 6), (Bytes{0x02, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0}));
    EXPECT_EQ(Bytes(search.begin() + 28, search.begin() + 32), (Bytes{127, 0, 0, 1}));
    EXPECT_EQ(search[40], 0x65);

    Bytes idBytes(id, id + 8);
    ASSERT_EQ(errorOf(tool.request(kUdpStart, id, idBytes)), 0u);
    // Connect data is the identity followed by a two-byte port, here zero.
    Bytes connect = idBytes;
    connect.push_back(0);
    connect.push_back(0);  // any device-side port
    ASSERT_EQ(errorOf(tool.request(kUdpConnect, id, connect)), 0u);
    ASSERT_TRUE(readable(tool.listener.fd, 5000));
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    Fd conn(::accept(tool.listener.fd, reinterpret_cast<sockaddr*>(&peer), &len));
    ASSERT_GE(conn.fd, 0);
    EXPECT_EQ(ntohl(peer.sin_addr.s_addr), INADDR_LOOPBACK) << "the peer is the address the search reported";

    auto image = test::pattern(5000, 4);
    auto wire = test::scrambled(image, kKey);
    ASSERT_EQ(errorOf(exchange(conn.fd, buildNetFrame(0xA7, 0, Bytes(kKey, kKey + 4)), 512)), 0u);
    ASSERT_EQ(errorOf(exchange(conn.fd, buildNetFrame(0xA3, 0, {}), 512)), 0u);
    // The whole image is first programmed with 0xA5 and then verified with 0xA4; 5000 bytes go as
    // chunks of 4096 and 904.
    for (std::uint32_t code : {0xA5u, 0xA4u}) {
        for (std::uint32_t seq = 0; seq * 4096 < wire.size(); ++seq) {
            auto from = wire.begin() + seq * 4096;
            Bytes chunk(from, from + std::min<std::ptrdiff_t>(4096, wire.end() - from));
            ASSERT_EQ(errorOf(exchange(conn.fd, buildNetFrame(code, seq, chunk), 512)), 0u)
                << code << " " << seq;
        }
    }
    ASSERT_EQ(errorOf(exchange(conn.fd, buildNetFrame(0xA1, 0, {}), 512)), 0u);
    // Stop over UDP ends the lab process, which must exit with status 0 before its flash is read
    // back.
    ASSERT_EQ(errorOf(tool.request(kUdpStop, id, idBytes)), 0u);
    EXPECT_EQ(lab.stop(), 0) << lab.output();

    auto flash = lab.flash();
    // The KX565 flash is 131072 bytes, and past the 5000 programmed bytes it must still read 0xFF.
    ASSERT_EQ(flash.size(), 131072u);
    Bytes expected = image;
    expected.resize(131072, 0xFF);
    EXPECT_EQ(flash, expected);
}

TEST(NetLabE2E, ChipsWithoutNetworkAreRefused) {
    // A chip without networking must make the net command exit nonzero and name IsNetworkDown on
    // stderr.
    auto r = zyn::test::runProgram(
        {zyn::test::programPath("zynsim").string(), "net", "--chip", "KX562", "--udp-port", "0"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("IsNetworkDown"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zyn::sim
