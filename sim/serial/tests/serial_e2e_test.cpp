// zynsim serial as a user starts it: a real process serving a real pty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <numeric>

#include "sim/bootloader/tests/lab_test_chips.h"
#include "tests/support/child_process.h"
#include "tests/support/lab.h"
#include "tests/support/temp_dir.h"

namespace zyn::sim {
namespace {

using test::Bytes;

// The tool's end of the line: the pty opened through the lab's symlink.
class Port {
  public:
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal. The speed is set at
    // once because the lab drops bytes sent at a speed the chip does not hear.
    Port(const std::filesystem::path& path, speed_t speed) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(fd_, 0) << path;
        setSpeed(speed);
    }
    ~Port() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // Raw mode lets the pty's line discipline pass bytes unchanged, with no echo or newline
    // mapping. The speed set here is what the lab checks to decide whether the chip hears the
    // tool.
    void setSpeed(speed_t speed) {
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, speed);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
    void write(const Bytes& bytes) {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Reads `want` bytes or what arrives before the time-out.
    Bytes read(std::size_t want, int timeoutMs = 3000) {
        Bytes got;
        // The time-out applies to each wait, not to the whole read, so every arrival restarts it.
        // A quiet spell or end of file returns what came so far, which may be short or empty.
        while (got.size() < want) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) {
                break;
            }
            std::uint8_t buf[4096];
            // Asks for no more than is still wanted, so bytes of a later answer stay queued for
            // the next read.
            auto n = ::read(fd_, buf, std::min(sizeof buf, want - got.size()));
            if (n <= 0) {
                break;
            }
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
    Bytes exchange(const Bytes& frame, std::size_t want) {
        write(frame);
        return read(want);
    }

  private:
    int fd_ = -1;
};

// A KX56x-style frame: the two fixed header bytes, the command code, the payload length as 16 bits
// low byte first, then the payload. kx56x(0x55) is the five bytes 61 9E 55 00 00.
Bytes kx56x(std::uint8_t code, const Bytes& payload = {}) {
    Bytes f{0x61, 0x9E, code, static_cast<std::uint8_t>(payload.size()),
            static_cast<std::uint8_t>(payload.size() >> 8)};
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// A KX55x-style frame: header, body, then one check byte that is the body's sum cut to its low 8
// bits. The body {0xBB, 0x00} gets check byte 0xBB, giving the frame 61 9E BB 00 BB.
Bytes kx55x(const Bytes& body) {
    Bytes f{0x61, 0x9E};
    f.insert(f.end(), body.begin(), body.end());
    f.push_back(static_cast<std::uint8_t>(std::accumulate(body.begin(), body.end(), 0u)));
    return f;
}

struct Lab {
    explicit Lab(const std::string& chip, std::vector<std::string> extra = {})
        : process(std::make_unique<zyn::test::LabChip>(zyn::test::LabLink::kSerial, chip, dir.path(),
                                                       zyn::test::LabChipOptions{std::move(extra)})),
          ready(process->ready()) {}
    // Members initialise in declaration order, so dir exists before the process starts in it, and
    // ready is read only afterwards. Destruction runs in reverse, so the process ends before the
    // directory is removed.
    zyn::test::TempDir dir;
    std::unique_ptr<zyn::test::LabChip> process;
    bool ready = false;
};

constexpr std::uint8_t kKey[4] = {0x71, 0x82, 0x93, 0xA4};

TEST(SerialLabE2E, Kx56xDownloadEndsUpInTheFlashFile) {
    Lab lab("KX561");
    ASSERT_TRUE(lab.ready) << lab.process->output();
    Port port(lab.process->link(), B115200);
    auto image = test::pattern(700);
    auto wire = test::scrambled(image, kKey);

    ASSERT_EQ(port.exchange(kx56x(0x55), 1), (Bytes{0xAA}));
    auto info = port.exchange(kx56x(0xAF), 18);
    ASSERT_EQ(info.size(), 18u);
    EXPECT_EQ(info[14], 0x46);
    ASSERT_EQ(port.exchange(kx56x(0xA6, Bytes(kKey, kKey + 4)), 2), (Bytes{0, 0}));
    ASSERT_EQ(port.exchange(kx56x(0xA9), 2), (Bytes{0, 0}));
    // The 700 bytes go out as Program and then as Verify, in chunks at offsets 0, 256 and 512 of
    // 256, 256 and 188 bytes.
    for (std::uint8_t code : {0xA8, 0xA7}) {
        for (std::size_t at = 0; at < wire.size(); at += 256) {
            Bytes chunk(wire.begin() + at, wire.begin() + std::min(at + 256, wire.size()));
            ASSERT_EQ(port.exchange(kx56x(code, chunk), 2), (Bytes{0, 0})) << int(code) << " " << at;
        }
    }
    port.write(kx56x(0xA5));
    EXPECT_EQ(lab.process->stop(), 0) << lab.process->output();

    auto flash = zyn::test::readBytes(lab.process->flashFile());
    ASSERT_EQ(flash.size(), 65536u);
    // The flash file holds the whole 64 KB, with every byte past the image left at 0xFF.
    Bytes expected = image;
    expected.resize(65536, 0xFF);
    EXPECT_EQ(flash, expected);
    EXPECT_EQ(zyn::test::readBytes(lab.process->dataFlashFile()), Bytes(2048, 0xFF));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(lab.process->link())))
        << "the port goes with the lab";
}

// Paced, exchanges cannot beat the wire: 50 information queries and their
// records take at least their 10 bits a byte at 115200 baud.
TEST(SerialLabE2E, PacedLineTakesTheWireTime) {
    Lab lab("KX561", {"--pace"});
    ASSERT_TRUE(lab.ready) << lab.process->output();
    Port port(lab.process->link(), B115200);
    ASSERT_EQ(port.exchange(kx56x(0x55), 1), (Bytes{0xAA}));
    const Bytes info = kx56x(0xAF);
    const auto start = std::chrono::steady_clock::now();
    constexpr int kRounds = 50;
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(port.exchange(info, 18).size(), 18u);
    }
    // Each round moves the 5-byte frame and the 18-byte record: 23 bytes, or 230 bits. Fifty
    // rounds make 11,500 bits, about 99.8 ms at 115200 baud.
    const auto wire = std::chrono::microseconds(kRounds * (info.size() + 18) * 10'000'000 / 115200);
    EXPECT_GE(std::chrono::steady_clock::now() - start, wire);
}

TEST(SerialLabE2E, Kx55xLineFaultsAndWrongBaudRate) {
    // Byte 10 from the tool is corrupted on the line: the Key frame (bytes 8-16)
    // is refused with a retry request and goes through when sent again.
    Lab lab("KX552", {"--fault", "corrupt-byte@byte=10"});
    ASSERT_TRUE(lab.ready) << lab.process->output();
    std::string identifyText = "USB DBG KX559 & ISP";
    Bytes identify{0xA2, 0x13};
    identify.insert(identify.end(), identifyText.begin(), identifyText.end());

    // Opened at 2400 baud, a speed the KX552 does not hear, so the first frame must go unanswered
    // for 300 ms.
    Port port(lab.process->link(), B2400);
    port.write(kx55x({0xBB, 0x00}));
    EXPECT_TRUE(port.read(2, 300).empty()) << "a chip at 57600 cannot hear 2400 baud";
    port.setSpeed(B57600);
    ASSERT_EQ(port.exchange(kx55x({0xBB, 0x00}), 2), (Bytes{0x22, 0x00}));
    Bytes key{0xA6, 0x04, kKey[0], kKey[1], kKey[2], kKey[3]};
    EXPECT_EQ(port.exchange(kx55x(key), 2), (Bytes{0x55, 0xAA}));
    EXPECT_EQ(port.exchange(kx55x(key), 2), (Bytes{0, 0}));
    // Sixteen frames, one per 1024 bytes of the 16384-byte flash. Each carries the block's high
    // address byte: 0, 4, 8 and so on up to 60.
    for (std::uint16_t block = 0; block < 16384; block += 1024) {
        ASSERT_EQ(port.exchange(kx55x({0xA9, 0x02, 0x00, static_cast<std::uint8_t>(block >> 8)}), 2),
                  (Bytes{0, 0}));
    }
    auto image = test::pattern(130, 2);
    auto wire = test::scrambled(image, kKey);
    // The 130-byte image goes in pieces at offsets 0, 60 and 120, the last only 10 bytes long.
    // Each body gives the piece's length and the low byte of its offset.
    for (std::size_t at = 0; at < wire.size(); at += 60) {
        auto n = std::min<std::size_t>(60, wire.size() - at);
        Bytes body{0xA8, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(at), 0};
        body.insert(body.end(), wire.begin() + at, wire.begin() + at + n);
        ASSERT_EQ(port.exchange(kx55x(body), 2), (Bytes{0, 0}));
    }
    // Written by hand, this is kx55x({0xA5, 0x02, 0x00, 0x00}): the check byte 0xA7 is the body's
    // sum.
    port.write({0x61, 0x9E, 0xA5, 0x02, 0x00, 0x00, 0xA7});
    EXPECT_EQ(lab.process->stop(), 0);
    auto flash = zyn::test::readBytes(lab.process->flashFile());
    ASSERT_EQ(flash.size(), 16384u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

TEST(SerialLabE2E, MemoryFileIsLoadedAtStart) {
    zyn::test::TempDir dir;
    auto image = test::pattern(256, 6);
    Bytes flash = image;
    flash.resize(65536, 0xFF);
    // The file holds the 256-byte image padded with 0xFF to 64 KB before the lab starts.
    dir.write("flash.bin", flash);
    zyn::test::LabChip lab(zyn::test::LabLink::kSerial, "KX561", dir.path());
    ASSERT_TRUE(lab.ready()) << lab.output();
    Port port(dir / "tty", B115200);
    ASSERT_EQ(port.exchange(kx56x(0xA6, Bytes(kKey, kKey + 4)), 2), (Bytes{0, 0}));
    // Verify passes with no Program frame before it, so the image can only have come from the
    // loaded file.
    EXPECT_EQ(port.exchange(kx56x(0xA7, test::scrambled(image, kKey)), 2), (Bytes{0, 0}));
    EXPECT_EQ(lab.stop(), 0);
    EXPECT_EQ(lab.flash(), flash);
}

// Key, Erase, then Program and Verify of the scrambled image.
void downloadKx56x(Port& port, const Bytes& image) {
    auto wire = test::scrambled(image, kKey);
    // The Key frame carries kKey, the same key the image was scrambled with.
    ASSERT_EQ(port.exchange(kx56x(0xA6, Bytes(kKey, kKey + 4)), 2), (Bytes{0, 0}));
    ASSERT_EQ(port.exchange(kx56x(0xA9), 2), (Bytes{0, 0}));
    for (std::uint8_t code : {0xA8, 0xA7}) {
        for (std::size_t at = 0; at < wire.size(); at += 256) {
            Bytes chunk(wire.begin() + at, wire.begin() + std::min(at + 256, wire.size()));
            ASSERT_EQ(port.exchange(kx56x(code, chunk), 2), (Bytes{0, 0})) << int(code) << " " << at;
        }
    }
}

TEST(SerialLabE2E, Kx57xAt2MbaudTakesTheImageAndReportsDebugStart) {
    Lab lab("KX575");
    ASSERT_TRUE(lab.ready) << lab.process->output();
    // The ready line lists every speed the KX575 hears, joined as baudText joins them.
    EXPECT_NE(lab.process->output().find("115200/1000000/2000000 baud"), std::string::npos);
    // The port starts straight at 2000000 baud, one of the speeds the KX57x hears.
    Port port(lab.process->link(), B2000000);
    auto info = port.exchange(kx56x(0xAF), 18);
    ASSERT_EQ(info.size(), 18u);
    EXPECT_EQ(info[14], 0x75);
    auto image = test::pattern(600);
    downloadKx56x(port, image);
    EXPECT_EQ(port.exchange(kx56x(0xC1, {0x5A, 0xA5}), 2), (Bytes{0, 0}));
    EXPECT_EQ(port.exchange(kx56x(0xC3), 2), (Bytes{0, 0}));
    // The debug-start notice reaches the process output through the notice routine that runSerial
    // installs.
    EXPECT_TRUE(lab.process->waitForOutput("KX575 debug started")) << lab.process->output();
    EXPECT_EQ(port.exchange(kx56x(0xAF), 18).size(), 18u) << "still serving after debug start";
    EXPECT_EQ(lab.process->stop(), 0) << lab.process->output();

    Bytes expected = image;
    expected.resize(131072, 0xFF);
    EXPECT_EQ(zyn::test::readBytes(lab.process->flashFile()), expected);
}

TEST(SerialLabE2E, ReadProtectedKx32TakesAnImageOnlyAfterProtectionIsRemoved) {
    Lab lab("KX32F101", {"--read-protected"});
    ASSERT_TRUE(lab.ready) << lab.process->output();
    Port port(lab.process->link(), B115200);
    // Under --read-protected, the 14-byte answer to 0xC0 has a zero at index 2. The Key frame is
    // refused with 1, 0 until 0xC2 has been accepted.
    auto options = port.exchange(kx56x(0xC0), 14);
    ASSERT_EQ(options.size(), 14u);
    EXPECT_EQ(options[2], 0x00) << "read protection byte";
    EXPECT_EQ(port.exchange(kx56x(0xA6, Bytes(kKey, kKey + 4)), 2), (Bytes{1, 0}));
    ASSERT_EQ(port.exchange(kx56x(0xC2), 2), (Bytes{0, 0}));
    auto image = test::pattern(300, 3);
    downloadKx56x(port, image);
    EXPECT_EQ(lab.process->stop(), 0) << lab.process->output();

    Bytes expected = image;
    expected.resize(32768, 0xFF);
    EXPECT_EQ(zyn::test::readBytes(lab.process->flashFile()), expected);
}

TEST(SerialLabE2E, BadCommandLinesAreRefusedClearly) {
    zyn::test::TempDir dir;
    auto zynsim = zyn::test::programPath("zynsim").string();
    auto tty = (dir / "tty").string();
    // --read-protected on a KX561 is refused with an error naming the KX32F series.
    auto r = zyn::test::runProgram({zynsim, "serial", "--chip", "KX561", "--link", tty, "--read-protected"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("KX32F"), std::string::npos) << r.err;
    r = zyn::test::runProgram(
        {zynsim, "serial", "--chip", "KX561", "--link", tty, "--fault", "no-answer@frame=x"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("no-answer@frame=x"), std::string::npos) << r.err;
    dir.write("plain", "keep me");
    // A --link path that is a plain file is refused, and the file's contents survive.
    r = zyn::test::runProgram({zynsim, "serial", "--chip", "KX561", "--link", (dir / "plain").string()});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(zyn::test::readText(dir / "plain"), "keep me");
}

}  // namespace
}  // namespace zyn::sim
