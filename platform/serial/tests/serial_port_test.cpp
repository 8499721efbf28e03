/*
 * Exercises the serial port layer in two groups. Pure functions turn the five timeout fields into
 * read and write limits, read a port number from the trailing digits of a name, and list ports
 * with extra entries taken from the environment. The PtyPort fixture opens a pseudo-terminal pair,
 * hands the slave side to SerialPort::open, and writes to the master side to act as the device.
 * Each fixture test drives reads, writes, purges and hang-ups against that fake device, and the
 * port is always destroyed before the master is closed.
 */
#include "platform/serial/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zyn::platform {
namespace {

using std::chrono::milliseconds;

TEST(SerialTimeoutArithmetic, ReadLimitsFollowTheTimeoutFields) {
    struct Case {
        SerialTimeouts t;
        std::size_t length;
        bool atOnce, firstByte;
        std::optional<milliseconds> total, interval;
    };
    // Field order is interval, read multiplier, read constant, write multiplier, write constant.
    // The first row gives a total of 100 x 2 + 1000 = 1200 ms. The read of 18 gives 1800 + 1000 =
    // 2800 ms. An interval with no read fields sets only the interval limit, and all zeros sets no
    // limit at all.
    const Case cases[] = {
        // The ports as the workers open them: 100 ms per byte plus 1000.
        {{0, 100, 1000, 50, 500}, 2, false, false, milliseconds(1200), std::nullopt},
        {{0, 100, 1000, 50, 500}, 18, false, false, milliseconds(2800), std::nullopt},
        // KX55x identify polling: a 1 ms read constant.
        {{0, 0, 1, 0, 500}, 2, false, false, milliseconds(1), std::nullopt},
        {{20, 0, 0, 0, 0}, 5, false, false, std::nullopt, milliseconds(20)},
        {{0, 0, 0, 0, 0}, 5, false, false, std::nullopt, std::nullopt},
        {{kReadReturnAtOnce, 0, 0, 0, 0}, 5, true, false, std::nullopt, std::nullopt},
        {{kReadReturnAtOnce, kReadReturnAtOnce, 300, 0, 0}, 5, false, true, milliseconds(300), std::nullopt},
        // No wrap: a large multiplier on a large read stays a large time.
        {{0, 0xFFFFFFF0u, 0xFFFFFFF0u, 0, 0}, 4, false, false, milliseconds(0xFFFFFFF0ll * 5), std::nullopt},
    };
    for (const auto& c : cases) {
        // The last case is computed wider than 32 bits: 0xFFFFFFF0 x 4 + 0xFFFFFFF0 equals five
        // times the field.
        const ReadLimits l = readLimits(c.t, c.length);
        EXPECT_EQ(l.returnAtOnce, c.atOnce);
        EXPECT_EQ(l.returnOnFirstByte, c.firstByte);
        EXPECT_EQ(l.total, c.total);
        EXPECT_EQ(l.interval, c.interval);
    }
    // 50 x 263 + 500 = 13650 ms; only the two write fields count here.
    EXPECT_EQ(writeLimit({0, 100, 1000, 50, 500}, 263), milliseconds(50 * 263 + 500));
    // With both write fields zero a write has no limit, even though the read fields are set.
    EXPECT_EQ(writeLimit({0, 100, 1000, 0, 0}, 263), std::nullopt);
}

TEST(SerialPortNumber, TrailingDigits) {
    EXPECT_EQ(serialPortNumber("COM3"), 3u);
    EXPECT_EQ(serialPortNumber("COM12"), 12u);
    EXPECT_EQ(serialPortNumber("/dev/ttyUSB0"), 0u);
    EXPECT_EQ(serialPortNumber("/dev/ttyS14"), 14u);
    // A name with no trailing digits gives 0, the same as a name ending in 0.
    EXPECT_EQ(serialPortNumber("/tmp/lab/tty"), 0u);
}

TEST(SerialPortList, ExtraPortsFromTheEnvironmentComeLastInOrder) {
    ::setenv("ZYN_SERIAL_PORTS", "/tmp/a/tty7::/tmp/b/port", 1);
    // The empty piece between the two colons adds no entry, so the two named paths end the list
    // back to back.
    const auto ports = listSerialPorts();
    ::unsetenv("ZYN_SERIAL_PORTS");
    ASSERT_GE(ports.size(), 2u);
    EXPECT_EQ(ports[ports.size() - 2].name, "/tmp/a/tty7");
    EXPECT_EQ(ports[ports.size() - 2].number, 7u);
    EXPECT_EQ(ports.back().name, "/tmp/b/port");
}

// A pty pair: the test plays the device on the master side.
class PtyPort : public ::testing::Test {
  protected:
    void SetUp() override {
        // O_NOCTTY keeps the pty from becoming the test process's controlling terminal; grantpt
        // and unlockpt must succeed before the slave name can be opened.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(::grantpt(master_), 0);
        ASSERT_EQ(::unlockpt(master_), 0);
        // ptsname returns a shared static buffer, so the name is copied into name_ at once.
        name_ = ::ptsname(master_);
        port_ = SerialPort::open(name_);
        ASSERT_NE(port_, nullptr);
    }
    void TearDown() override {
        // The port is closed first, so it never sees the master vanish during teardown; master_ is
        // -1 when a test has already closed it.
        port_.reset();
        if (master_ >= 0) {
            ::close(master_);
        }
    }
    void deviceSends(const std::string& bytes) {
        // Bytes written to the master arrive as input on the port.
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    int master_ = -1;
    std::string name_;
    std::unique_ptr<SerialPort> port_;
};

TEST_F(PtyPort, SecondOpenIsRefusedWhileHeld) {
    std::string error;
    // The held port blocks a second open, and the failure fills the error text.
    EXPECT_EQ(SerialPort::open(name_, &error), nullptr);
    EXPECT_FALSE(error.empty());
    port_.reset();
    // Destroying the first port releases the hold, so the same name opens again.
    EXPECT_NE(SerialPort::open(name_), nullptr);
}

TEST_F(PtyPort, LineSettingsRoundTrip) {
    ASSERT_TRUE(port_->setLine({2400, 8, Parity::kNone, 1}));
    // setBaud changes only the speed: the data bits, parity and stop bits set just before are
    // kept.
    ASSERT_TRUE(port_->setBaud(115200));
    EXPECT_EQ(port_->line(), (SerialLine{115200, 8, Parity::kNone, 1}));
    // A speed outside the supported set is refused rather than rounded.
    EXPECT_FALSE(port_->setBaud(12345));
}

TEST_F(PtyPort, ReadReturnsWhatCameWhenTheTotalTimeRunsOut) {
    // The read limit is 10 x 4 + 100 = 140 ms; only two of the four asked bytes ever come.
    port_->setTimeouts({0, 10, 100, 0, 0});
    deviceSends("\x61\x9E");
    std::uint8_t buffer[8] = {};
    // 99 is a marker that proves read overwrote the count.
    std::size_t got = 99;
    const auto start = std::chrono::steady_clock::now();
    // Running out of time with fewer bytes than asked still counts as success.
    EXPECT_TRUE(port_->read(buffer, 4, got));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(buffer[0], 0x61);
    EXPECT_GE(took, milliseconds(130));  // 10 x 4 + 100, minus scheduling slack
    EXPECT_LT(took, milliseconds(5000));
}

// A 4 KiB answer from a silent device: the port's own time-outs would wait
// 100 ms a byte (410 s); a deadline or a raised stop flag ends the read with
// what came.
TEST_F(PtyPort, DeadlineOrStopFlagEndsALongRead) {
    // For the 4096-byte buffer the total is 100 x 4096 + 1000 = 410600 ms.
    port_->setTimeouts({0, 100, 1000, 50, 500});
    std::vector<std::uint8_t> buffer(4096);
    std::size_t got = 99;
    deviceSends("AB");
    EXPECT_TRUE(
        port_->read(buffer.data(), buffer.size(), got, std::chrono::steady_clock::now() + milliseconds(50)));
    EXPECT_EQ(got, 2u);

    std::atomic<bool> stop{false};
    // The port keeps only the pointer, so the flag must outlive every read made while it is set.
    port_->setStopFlag(&stop);
    std::thread user([&stop] {
        std::this_thread::sleep_for(milliseconds(50));
        stop = true;
    });
    got = 99;
    EXPECT_TRUE(port_->read(buffer.data(), buffer.size(), got));
    user.join();
    // A read ended by the flag succeeds with what came, here nothing.
    EXPECT_EQ(got, 0u);
    // Raised before the call: what is buffered is still read, then no wait.
    deviceSends("C");
    EXPECT_TRUE(port_->read(buffer.data(), buffer.size(), got));
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(buffer[0], 'C');
}

TEST_F(PtyPort, IntervalEndsAReadOnlyAfterTheFirstByte) {
    // Only the interval is set, so no total limit applies and the gap timer starts with the first
    // byte.
    port_->setTimeouts({30, 0, 0, 0, 0});
    std::thread device([this] {
        std::this_thread::sleep_for(milliseconds(150));
        deviceSends("A");
    });
    std::uint8_t buffer[4];
    std::size_t got = 0;
    EXPECT_TRUE(port_->read(buffer, 4, got));  // waits for the first byte, however long
    device.join();
    EXPECT_EQ(got, 1u);
}

TEST_F(PtyPort, ReturnAtOnceGivesWhatIsBuffered) {
    // The marker value in the interval field asks for whatever is already buffered and no wait.
    port_->setTimeouts({kReadReturnAtOnce, 0, 0, 0, 0});
    std::uint8_t buffer[4];
    std::size_t got = 9;
    EXPECT_TRUE(port_->read(buffer, 4, got));
    EXPECT_EQ(got, 0u);
}

TEST_F(PtyPort, PurgeDropsWhatWasReceived) {
    deviceSends("stale");
    // The pause gives the bytes time to cross the pty; without it they could land after the purge
    // and be read.
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_TRUE(port_->purge());
    // The 30 ms constant keeps the check read short when nothing is left.
    port_->setTimeouts({0, 0, 30, 0, 0});
    std::uint8_t buffer[8];
    std::size_t got = 9;
    EXPECT_TRUE(port_->read(buffer, 5, got));
    EXPECT_EQ(got, 0u);
}

TEST_F(PtyPort, WriteReachesTheDeviceAndAHangUpFailsTransfers) {
    std::size_t done = 0;
    // The length is passed explicitly, so the two zero bytes are sent as data.
    ASSERT_TRUE(port_->write("\x61\x9E\x55\x00\x00", 5, done));
    EXPECT_EQ(done, 5u);
    char seen[5];
    ASSERT_EQ(::read(master_, seen, 5), 5);
    EXPECT_EQ(seen[2], 0x55);

    ::close(master_);
    // Marked closed so TearDown does not close the descriptor twice.
    master_ = -1;
    // After the master closes the port sees a hang-up: clearing errors fails, and the read fails
    // instead of returning zero bytes.
    EXPECT_FALSE(port_->clearErrors());
    port_->setTimeouts({0, 100, 1000, 50, 500});
    std::uint8_t buffer[2];
    EXPECT_FALSE(port_->read(buffer, 2, done));
}

}  // namespace
}  // namespace zyn::platform
