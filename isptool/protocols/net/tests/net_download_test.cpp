// The TCP exchange of the network download against a hand-driven device on
// a loopback connection: acknowledges, error codes, and the chunk frames.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "isptool/protocols/net/net_exchange.h"

namespace zyn::isp {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Builds a device acknowledge with the magic in bytes 0–3 and the error code in bytes 4–7, both
// little-endian, and zero padding up to `size`. Both loops stop at `size`, so a shorter
// acknowledge keeps only the bytes that fit.
Bytes ack(std::uint32_t magic, std::uint32_t error, std::size_t size = kNetAckSize) {
    Bytes a(size, 0);
    for (int i = 0; i < 4 && i < static_cast<int>(size); ++i) {
        a[i] = static_cast<std::uint8_t>(magic >> (8 * i));
    }
    for (int i = 0; i < 4 && 4 + i < static_cast<int>(size); ++i) {
        a[4 + i] = static_cast<std::uint8_t>(error >> (8 * i));
    }
    return a;
}

// The top byte is made unsigned before the 24-bit shift, because a promoted int cannot hold a byte
// of 0x80 or more there.
std::uint32_t le32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}

// The tool's accepted connection and the device's end of it.
struct Connection {
    platform::NetSocket listener;
    platform::NetSocket tool;
    // The device side is a plain descriptor that the test drives by hand; it stays -1 if socket()
    // failed.
    int device = -1;
    Bytes frameBuffer = Bytes(kNetFrameSize, 0);
    RecordLog log{false};

    // Both ends exist before a test step runs. Failures are recorded with EXPECT and do not stop
    // the test, so later steps can fail on an invalid socket.
    Connection() {
        EXPECT_EQ(
            platform::NetSocket::open(platform::NetSocket::Kind::kTcp, {0x7F000001, 0}, 2000ms, listener), 0);
        EXPECT_EQ(listener.listen(2), 0);
        device = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is read back from the listener because port 0 was requested.
        to.sin_port = htons(listener.localEndpoint().port);
        EXPECT_EQ(::connect(device, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        platform::NetEndpoint peer;
        tool = listener.accept(peer, 2000ms);
        EXPECT_TRUE(tool.valid());
    }
    // Only the raw device descriptor is closed here; the listener and tool are NetSocket members.
    ~Connection() {
        if (device >= 0) {
            ::close(device);
        }
    }
    // Each call builds a fresh NetExchange over the same tool socket, log and frame buffer. The
    // span points into frameBuffer, so the Connection must outlive the exchange.
    NetExchange exchange() {
        return NetExchange{log, tool,
                           std::span<std::uint8_t, kNetFrameSize>(frameBuffer.data(), kNetFrameSize)};
    }
    void deviceSends(const Bytes& bytes) const {
        // ASSERT inside a helper returns only from the helper, so a short send is reported but the
        // test goes on.
        ASSERT_EQ(::send(device, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    }
    // Loops because TCP may deliver one frame in several pieces. It returns an empty vector if the
    // tool side closes or fails before a whole kNetFrameSize frame arrives, and the callers' size
    // checks catch that.
    Bytes deviceReadsFrame() const {
        Bytes frame(kNetFrameSize);
        std::size_t got = 0;
        while (got < frame.size()) {
            auto n = ::recv(device, frame.data() + got, frame.size() - got, 0);
            if (n <= 0) {
                return {};
            }
            got += static_cast<std::size_t>(n);
        }
        return frame;
    }
    // Returns "" when nothing was logged, which matches the table's empty `logged`.
    std::string lastLine() const { return log.size() == 0 ? "" : log.lines().back().text; }
};

TEST(NetExchange, AcknowledgesAndErrorCodes) {
    struct Case {
        Bytes answer;
        bool closeAfter;
        ExchangeResult result;
        const char* logged;  // "" when nothing is logged
    };
    // Each answer is queued in the socket before the exchange starts, so no device thread is
    // needed. Error codes 10 and 5 give an unknown acknowledge, each with its own log line. A
    // request magic fails, and so does a 100-byte answer followed by a half-close.
    const std::vector<Case> cases = {
        {ack(kNetReplyMagic, 0), false, kExchangeAcked, ""},
        {ack(kNetReplyMagic, 10), false, kExchangeUnknownAck, "型号不匹配"},
        {ack(kNetReplyMagic, 5), false, kExchangeUnknownAck, "program or verify error"},
        {ack(kNetRequestMagic, 0), false, kExchangeFailed, "Read command Program Ack failed"},
        {ack(kNetReplyMagic, 0, 100), true, kExchangeFailed, "Read command Program Ack failed"},
    };
    for (const Case& c : cases) {
        Connection conn;
        conn.deviceSends(c.answer);
        if (c.closeAfter) {
            ::shutdown(conn.device, SHUT_WR);
        }
        NetExchange ex = conn.exchange();
        const Bytes chunk{1, 2, 3};
        EXPECT_EQ(ExchangeNetCommand(ex, kNetCodeProgram, 0, chunk), c.result) << c.logged;
        EXPECT_EQ(conn.lastLine(), c.logged);
        // In every case the whole command frame was sent before the answer was judged. Byte 12
        // carries the data length, 3 for the three-byte chunk.
        const Bytes frame = conn.deviceReadsFrame();
        ASSERT_EQ(frame.size(), kNetFrameSize) << "the whole record goes out";
        EXPECT_EQ(le32(frame, 12), 3u);
    }
}

// Error code 4 on a Key command makes it fail with the unlock line and leaves the progress counter
// at 0.
TEST(NetExchange, ControlCommandWithAnErrorCodeFails) {
    Connection conn;
    conn.deviceSends(ack(kNetReplyMagic, 4));
    NetExchange ex = conn.exchange();
    Progress progress{0, 10};
    DownloadKey key{};
    EXPECT_FALSE(SendNetControlCommand(ex, kNetCodeKey, progress, key));
    EXPECT_EQ(conn.lastLine(), "解锁失败");
    EXPECT_EQ(progress.counter, 0u);
}

// 5000 bytes split into 4096 + 904 per pass, so programming and verify-all each send two frames.
// The device thread reads and acknowledges four frames in all.
TEST(NetExchange, ImageGoesInNumberedChunksOfAtMost4096Bytes) {
    Connection conn;
    Bytes image(5000);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 7);
    }
    std::vector<Bytes> frames;
    // The thread captures conn and frames by reference; frames is read only after join.
    std::thread device([&] {
        for (int i = 0; i < 4; ++i) {
            frames.push_back(conn.deviceReadsFrame());
            conn.deviceSends(ack(kNetReplyMagic, 0));
        }
    });
    NetExchange ex = conn.exchange();
    Progress progress{0, progressTotalNet(image.size(), false)};
    EXPECT_TRUE(TransferNetImage(ex, kNetCodeProgram, image, progress));
    EXPECT_TRUE(TransferNetImage(ex, kNetCodeVerifyAll, image, progress));
    device.join();
    EXPECT_EQ(progress.counter, 4u);
    EXPECT_EQ(progress.total, 7u);
    ASSERT_EQ(frames.size(), 4u);
    // Each row holds the command code at offset 4, the chunk number at offset 8 and the data
    // length at offset 12.
    const std::uint32_t expected[4][3] = {{0xA5, 0, 4096}, {0xA5, 1, 904}, {0xA4, 0, 4096}, {0xA4, 1, 904}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(le32(frames[i], 4), expected[i][0]) << i;
        EXPECT_EQ(le32(frames[i], 8), expected[i][1]) << i;
        EXPECT_EQ(le32(frames[i], 12), expected[i][2]) << i;
    }
    // The second frame's data starts at offset 16 and holds image bytes 4096 to 4999.
    EXPECT_TRUE(std::equal(image.begin() + 4096, image.end(), frames[1].begin() + 16));
    EXPECT_EQ(conn.log.lines().back().text, "Verify. . .  complete");
}

// Stop is looked at before every frame: a running transfer ends, and the
// next frame on the wire is End.
TEST(NetExchange, StopRefusesEveryFrameButEnd) {
    Connection conn;
    // The exchange reads this flag through ex.stopRequest; it is atomic because the test thread
    // sets it while the device thread runs.
    std::atomic<bool> stop{false};
    std::vector<Bytes> frames;
    // Only two frames are expected, Key and End; any frame sent after stop other than End would
    // leave this thread reading the wrong one.
    std::thread device([&] {
        for (int i = 0; i < 2; ++i) {
            frames.push_back(conn.deviceReadsFrame());
            conn.deviceSends(ack(kNetReplyMagic, 0));
        }
    });
    NetExchange ex = conn.exchange();
    ex.stopRequest = &stop;
    Progress progress;
    DownloadKey key{};
    EXPECT_TRUE(SendNetControlCommand(ex, kNetCodeKey, progress, key));
    // Raised after Key succeeded, so the transfer and the Erase are refused without sending a
    // frame, while End still goes out.
    stop = true;
    EXPECT_FALSE(TransferNetImage(ex, kNetCodeProgram, Bytes(5000, 0x11), progress));
    EXPECT_NE(conn.log.lines().back().text.find("Stop operation"), std::string::npos);
    EXPECT_FALSE(SendNetControlCommand(ex, kNetCodeErase, progress, key));
    EXPECT_TRUE(SendNetControlCommand(ex, kNetCodeEnd, progress, key));
    device.join();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(le32(frames[0], 4), kNetCodeKey);
    EXPECT_EQ(le32(frames[1], 4), kNetCodeEnd);
    // Key and End are the only frames that went out, and each added one step to the counter.
    EXPECT_EQ(progress.counter, 2u);
}

}  // namespace
}  // namespace zyn::isp
