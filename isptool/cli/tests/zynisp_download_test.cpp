// End-to-end downloads with zynisp into lab chips: over USB (zynsim usb)
// and over serial through zynsim's pty. A test passes when the chip's memory
// holds the image, not when the log says so.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>

#include "isptool/cli/tests/zynisp_test.h"
#include "tests/support/intel_hex.h"

namespace zyn::isp {
namespace {

using Bytes = std::vector<std::uint8_t>;

class ZynispDownload : public ZynispTest {
  protected:
    // A serial lab chip at dir/tty keeping its flash in dir/flash.bin.
    std::unique_ptr<test::LabChip> serialChip(const std::string& chip, std::vector<std::string> extra = {}) {
        return startLab(test::LabLink::kSerial, chip, std::move(extra));
    }
    std::unique_ptr<test::LabChip> usbChip(const std::string& chip) {
        return startLab(test::LabLink::kUsb, chip);
    }
    // Stops the lab (it saves its memory) and returns the chip's flash.
    static Bytes flashAfter(std::unique_ptr<test::LabChip>& lab) { return lab->flash(); }
    static bool holds(const Bytes& flash, const Bytes& image) {
        return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
    }
    // KX56x tools send the image with the option word ORed into its header word.
    static Bytes withHeaderWord(Bytes image, std::uint32_t optionWord) {
        image.resize(std::max<std::size_t>(image.size(), 24));
        const std::uint32_t bits = optionWord | 0x40000000u;
        for (int i = 0; i < 4; ++i) {
            image[20 + i] |= static_cast<std::uint8_t>(bits >> (8 * i));
        }
        return image;
    }
};

TEST_F(ZynispDownload, SerialKX56xDownloadThenVerify) {
    auto lab = serialChip("KX561");
    const Bytes code = test::patternBytes(3000, 7);
    const auto hex = dir.write("app.hex", test::hexImage(code, 0));
    const std::string port = (dir / "tty").string();
    auto r = zynisp({"download", hex.string(), "--chip", "KX561", "--interface", "serial", "--port", port,
                     "--own-protocol", "--option-word", "FFF000"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Total download:1, 1 succeed, 0 failed"), std::string::npos);
    auto v = zynisp({"verify", hex.string(), "--chip", "KX561", "--interface", "serial", "--port", port,
                     "--own-protocol", "--option-word", "FFF000"});
    EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
    EXPECT_NE(v.out.find("Total verified:1, 1 succeed, 0 failed"), std::string::npos);
    // Another image does not verify: the chip reports where it differs.
    Bytes other = code;
    other[1000] ^= 0x01;
    const auto otherHex = dir.write("other.hex", test::hexImage(other, 0));
    auto bad = zynisp({"verify", otherHex.string(), "--chip", "KX561", "--interface", "serial", "--port",
                       port, "--own-protocol", "--option-word", "FFF000"});
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_NE(bad.err.find("Wrong head offset: 0x000003E8"), std::string::npos) << bad.err;
    EXPECT_TRUE(holds(flashAfter(lab), withHeaderWord(code, 0xFFF000)));
}

TEST_F(ZynispDownload, SerialKX55xDownloadWithConfigurationWord) {
    auto lab = serialChip("KX552");
    const Bytes code = test::patternBytes(2000, 3);
    const auto bin = dir.write("app.bin", code);
    const std::string port = (dir / "tty").string();
    auto r = zynisp({"download", bin.string(), "--chip", "KX552", "--interface", "serial", "--port", port,
                     "--own-protocol", "--config-word", "FFFE"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Bootload ver:2.20"), std::string::npos);
    // The word is kept until block 0 is erased again: a different setting
    // is refused ("Not set checkbit.") and then reported as not matching.
    auto again = zynisp({"verify", bin.string(), "--chip", "KX552", "--interface", "serial", "--port", port,
                         "--own-protocol", "--config-word", "7FFE"});
    EXPECT_NE(again.exitCode, 0);
    EXPECT_NE(again.err.find("Verify bit error."), std::string::npos) << again.err;
    EXPECT_TRUE(holds(flashAfter(lab), code));
}

TEST_F(ZynispDownload, SerialKX55xRetriesACorruptedFrame) {
    // A corrupted byte, then a frame the chip asks for three times.
    auto lab = serialChip(
        "KX552", {"--fault", "corrupt-byte@byte=200", "--fault", "wrong-ack@frame=12:ack=55AA", "--fault",
                  "wrong-ack@frame=13:ack=55AA", "--fault", "wrong-ack@frame=14:ack=55AA"});
    const Bytes code = test::patternBytes(1000, 5);
    const auto bin = dir.write("app.bin", code);
    auto r = zynisp({"download", bin.string(), "--chip", "KX552", "--interface", "serial", "--port",
                     (dir / "tty").string(), "--own-protocol", "--config-word", "FFFF"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The request line may have text appended, which moves it to the output.
    EXPECT_NE((r.out + r.err).find("Verify Error, Retry"), std::string::npos) << r.out << r.err;
    // Repeated requests show as a line of progress dots.
    EXPECT_NE(r.out.find("\n.\n"), std::string::npos) << r.out;
    EXPECT_TRUE(holds(flashAfter(lab), code));
}

TEST_F(ZynispDownload, SerialChipThatHangsUpMidDownloadIsAFailure) {
    auto lab = serialChip("KX561", {"--fault", "unplug@frame=5"});
    const auto bin = dir.write("app.bin", test::patternBytes(3000, 1));
    auto r = zynisp({"download", bin.string(), "--chip", "KX561", "--interface", "serial", "--port",
                     (dir / "tty").string(), "--own-protocol"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.out.find("0 succeed, 1 failed"), std::string::npos) << r.out;
}

// Several full 60-byte chunks: every frame fills a whole 64-byte packet.
TEST_F(ZynispDownload, UsbKX55xDownloadThroughTheDriver) {
    auto lab = usbChip("KX552");
    const Bytes code = test::patternBytes(5000, 13);
    const auto bin = dir.write("app.bin", code);
    auto list = zynisp({"list", "--chip", "KX552"});
    ASSERT_EQ(list.exitCode, 0);
    EXPECT_NE(list.out.find("own protocol"), std::string::npos) << list.out;
    auto r = zynisp({"download", bin.string(), "--chip", "KX552", "--own-protocol", "--config-word", "FFFF"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("1# device download is end"), std::string::npos);
    // Without --own-protocol the device's own-protocol mark routes it.
    auto v = zynisp({"verify", bin.string(), "--chip", "KX552", "--device", "1", "--config-word", "FFFF"});
    EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
    EXPECT_TRUE(holds(flashAfter(lab), code));
}

// The listing numbers the chips as --device takes them, and without --chip
// it does not leave the boot loaders the record log named unexplained.
TEST_F(ZynispDownload, ListNumbersTheChipsAsDeviceTakesThem) {
    auto first = startLab(test::LabLink::kUsb, "KX561", {}, "a-");
    auto second = startLab(test::LabLink::kUsb, "KX561", {}, "b-");
    auto list = zynisp({"list", "--chip", "KX561"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_NE(list.out.find("1\t" + first->devicePath() + "\t"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("2\t" + second->devicePath() + "\t"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("No USB Device"), std::string::npos) << list.out;

    // The default chip is another KX56x model: both boot loaders answer the
    // scan (the record log names them), none is listed, and the reason is said.
    auto defaulted = zynisp({"list"});
    ASSERT_EQ(defaulted.exitCode, 0) << defaulted.err;
    const auto none = defaulted.out.find("No USB Device\n");
    ASSERT_NE(none, std::string::npos) << defaulted.out;
    EXPECT_EQ(defaulted.out.substr(none + 14),
              "Only KX563 boot loaders are listed; name the chip with --chip.\n");

    const Bytes code = test::patternBytes(3000, 33);
    const auto bin = dir.write("app.bin", code);
    auto r = zynisp({"download", bin.string(), "--chip", "KX561", "--device", "2", "--own-protocol",
                     "--option-word", "FFF000"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(holds(flashAfter(second), withHeaderWord(code, 0xFFF000)));
    EXPECT_FALSE(holds(flashAfter(first), withHeaderWord(code, 0xFFF000)));
}

TEST_F(ZynispDownload, UsbKX56xListDownloadAndVerifyOnly) {
    auto lab = usbChip("KX561");
    auto list = zynisp({"list", "--chip", "KX561"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_NE(list.out.find("1\t" + (dir / "run").string() + "/usb/"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("own protocol"), std::string::npos) << list.out;

    // Many 256-byte chunks, each frame spanning several 64-byte packets.
    const Bytes code = test::patternBytes(5000, 21);
    const auto hex = dir.write("app.hex", test::hexImage(code, 0));
    const std::vector<std::string> common{"--chip",   "KX561", "--interface",   "usb",
                                          "--device", "1",     "--option-word", "FFF000"};
    auto run = [&](const char* command, const std::filesystem::path& file) {
        std::vector<std::string> args{command, file.string()};
        args.insert(args.end(), common.begin(), common.end());
        return zynisp(args);
    };
    auto r = run("download", hex);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Total download:1, 1 succeed, 0 failed"), std::string::npos) << r.out;
    auto v = run("verify", hex);
    EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
    EXPECT_NE(v.out.find("Total verified:1, 1 succeed, 0 failed"), std::string::npos) << v.out;
    // The chip names the first differing word of another image.
    Bytes other = code;
    other[4321] ^= 0x40;
    auto bad = run("verify", dir.write("other.bin", other));
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_NE(bad.err.find("Wrong head offset: 0x000010E0"), std::string::npos) << bad.err;
    EXPECT_TRUE(holds(flashAfter(lab), withHeaderWord(code, 0xFFF000)));
}

// A verify-only run against a chip holding another image says that the
// verify failed, on both series' own USB workers, and leaves the chip as it was.
TEST_F(ZynispDownload, UsbVerifyOfAnotherImageReportsAFailedVerify) {
    for (const char* chip : {"KX561", "KX552"}) {
        SCOPED_TRACE(chip);
        std::filesystem::remove(dir / "flash.bin");
        auto lab = usbChip(chip);
        const Bytes code = test::patternBytes(3000, 17);
        Bytes other = code;
        other[2000] ^= 0x10;
        const std::vector<std::string> common{
            "--chip", chip, "--own-protocol", "--option-word", "FFF000", "--config-word", "FFFF"};
        auto run = [&](const char* command, const std::filesystem::path& file) {
            std::vector<std::string> args{command, file.string()};
            args.insert(args.end(), common.begin(), common.end());
            return zynisp(args);
        };
        ASSERT_EQ(run("download", dir.write("app.bin", code)).exitCode, 0);
        auto bad = run("verify", dir.write("other.bin", other));
        EXPECT_NE(bad.exitCode, 0);
        EXPECT_NE(bad.err.find("1# device verify is failure"), std::string::npos) << bad.err;
        EXPECT_EQ(bad.err.find("download is failure"), std::string::npos) << bad.err;
        const Bytes flash = flashAfter(lab);
        EXPECT_TRUE(std::equal(code.begin() + 24, code.end(), flash.begin() + 24));
    }
}

// An IAP HEX file: its reset vector record at address 0 and its code from
// kIapCode on. The chip keeps the vector 4 bytes below the code.
class ZynispIapDownload : public ZynispDownload {
  protected:
    static constexpr std::uint32_t kIapCode = 0x3004;
    void SetUp() override {
        user = test::patternBytes(2000, 31);
        vector = {0x02, 0x30, 0x04, 0xA5};
        iapCode = test::patternBytes(1000, 47);
        test::IntelHexWriter hex;
        hex.data(0, vector);
        for (std::size_t i = 0; i < iapCode.size(); i += 16) {
            const auto n = std::min<std::size_t>(16, iapCode.size() - i);
            hex.data(static_cast<std::uint16_t>(kIapCode + i), std::span(iapCode).subspan(i, n));
        }
        userFile = dir.write("app.bin", user);
        iapFile = dir.write("iap.hex", hex.end().text());
        // The same program as a binary file: vector, then code.
        Bytes binary = vector;
        binary.insert(binary.end(), iapCode.begin(), iapCode.end());
        iapBinary = dir.write("iap.bin", binary);
    }
    std::vector<std::string> args(const char* command, std::vector<std::string> more) const {
        return args(command, iapFile, std::move(more));
    }
    std::vector<std::string> args(const char* command, const std::filesystem::path& iap,
                                  std::vector<std::string> more) const {
        std::vector<std::string> a{command,      userFile.string(), "--chip", "KX552",         "--iap",
                                   iap.string(), "--config-word",   "FFFF",   "--own-protocol"};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    void expectUserAndIap(const Bytes& flash) const {
        ASSERT_GE(flash.size(), kIapCode + iapCode.size());
        EXPECT_TRUE(holds(flash, user));
        EXPECT_TRUE(std::equal(vector.begin(), vector.end(), flash.begin() + kIapCode - 4));
        EXPECT_TRUE(std::equal(iapCode.begin(), iapCode.end(), flash.begin() + kIapCode));
        // Past the IAP program the flash stays erased.
        EXPECT_EQ(flash[kIapCode + iapCode.size()], 0xFF);
    }
    Bytes user, vector, iapCode;
    std::filesystem::path userFile, iapFile, iapBinary;
};

TEST_F(ZynispIapDownload, SerialKX55xPlacesTheIapProgramAtItsAddress) {
    auto lab = serialChip("KX552");
    const std::string port = (dir / "tty").string();
    auto r = zynisp(args("download", {"--interface", "serial", "--port", port, "--run-iap"}));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    auto v = zynisp(args("verify", {"--interface", "serial", "--port", port}));
    EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
    expectUserAndIap(flashAfter(lab));
}

// A binary IAP file goes to the address given, its length and no more.
TEST_F(ZynispIapDownload, SerialKX55xBinaryIapFileAtTheGivenAddress) {
    auto lab = serialChip("KX552");
    const std::string port = (dir / "tty").string();
    auto r =
        zynisp(args("download", iapBinary, {"--interface", "serial", "--port", port, "--iap-addr", "3004"}));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    expectUserAndIap(flashAfter(lab));
}

TEST_F(ZynispIapDownload, UsbKX55xSendsTheMergedImage) {
    auto lab = usbChip("KX552");
    auto r = zynisp(args("download", {"--interface", "usb"}));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    auto v = zynisp(args("verify", {"--interface", "usb"}));
    EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
    const Bytes flash = flashAfter(lab);
    expectUserAndIap(flash);
    // The merged image fills the gap between the two programs with zeros.
    ASSERT_GE(flash.size(), kIapCode);
    EXPECT_TRUE(std::all_of(flash.begin() + user.size(), flash.begin() + kIapCode - 4,
                            [](std::uint8_t b) { return b == 0; }));
}

// A KX56x chip that never answers Synchronise: the documented ten
// attempts, then "Handshake failed" and a failed device.
TEST_F(ZynispDownload, SerialKX56xWithoutSyncAnswerFailsTheHandshake) {
    auto lab = serialChip("KX561", {"--fault", "no-answer@cmd=55"});
    const auto bin = dir.write("app.bin", test::patternBytes(500, 2));
    auto r = zynisp({"download", bin.string(), "--chip", "KX561", "--interface", "serial", "--port",
                     (dir / "tty").string(), "--own-protocol"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.out.find("Shake hands together.........."), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Handshake failed"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("0 succeed, 1 failed"), std::string::npos) << r.out;
    const Bytes flash = flashAfter(lab);
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

TEST_F(ZynispDownload, InterruptDuringTheHandshakeStopsIt) {
    auto lab = serialChip("KX561", {"--fault", "no-answer@cmd=55"});
    const auto bin = dir.write("app.bin", test::patternBytes(500, 2));
    test::BackgroundProcess tool(
        {test::programPath("zynisp").string(), "--lang", "en", "download", bin.string(), "--chip", "KX561",
         "--interface", "serial", "--port", (dir / "tty").string(), "--own-protocol"},
        env());
    ASSERT_TRUE(tool.waitForOutput("Via serial download"));
    EXPECT_NE(tool.stop(SIGINT), 0);
    EXPECT_NE(tool.output().find("Stop operation"), std::string::npos) << tool.output();
    EXPECT_NE(tool.output().find("0 succeed, 1 failed"), std::string::npos) << tool.output();
}

// Stop in the middle of an own-protocol download against a chip that answers
// slowly: the run ends at the next frame, counts the device failed, and the
// chip does not hold the image.
TEST_F(ZynispDownload, InterruptMidDownloadEndsItFailed) {
    auto lab = serialChip("KX561", {"--slow", "100"});
    const Bytes code = test::patternBytes(32 * 1024, 9);
    const auto bin = dir.write("app.bin", code);
    test::BackgroundProcess tool(
        {test::programPath("zynisp").string(), "--lang", "en", "download", bin.string(), "--chip", "KX561",
         "--interface", "serial", "--port", (dir / "tty").string(), "--own-protocol"},
        env());
    // The erase line is printed once the next line, the program pass, has begun.
    ASSERT_TRUE(tool.waitForOutput("Erasing...", std::chrono::seconds(30))) << tool.output();
    EXPECT_NE(tool.stop(SIGINT), 0);
    EXPECT_NE(tool.output().find("Stop operation"), std::string::npos) << tool.output();
    EXPECT_NE(tool.output().find("0 succeed, 1 failed"), std::string::npos) << tool.output();
    const Bytes flash = flashAfter(lab);
    ASSERT_GE(flash.size(), code.size());
    // Past the header word the image is the file's bytes.
    EXPECT_FALSE(std::equal(code.begin() + 24, code.end(), flash.begin() + 24));
}

// A lab chip whose host process is stopped (SIGSTOP) answers nothing, not
// even the connection's create; it is let go again when the test ends.
struct StoppedHost {
    explicit StoppedHost(test::LabChip& lab) : lab_(lab) { lab_.signal(SIGSTOP); }
    ~StoppedHost() { lab_.signal(SIGCONT); }
    test::LabChip& lab_;
};

// The listing gives up on a stopped host and still lists the chip beside it;
// runProgram's time-out is the hang detector.
TEST_F(ZynispDownload, ListingPassesOverAStoppedHost) {
    auto healthy = startLab(test::LabLink::kUsb, "KX561", {}, "a-");
    auto stopped = startLab(test::LabLink::kUsb, "KX561", {}, "b-");
    StoppedHost pause(*stopped);
    auto list = test::runProgram(command({"list", "--chip", "KX561"}), env(), std::chrono::seconds(40));
    EXPECT_EQ(list.exitCode, 0) << list.out << list.err;
    EXPECT_NE(list.out.find(healthy->devicePath()), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find(stopped->devicePath()), std::string::npos) << list.out;
}

class ZynispStoppedHost : public ZynispDownload {
  protected:
    // A slow download under way when the chip's host stops.
    void startAndStopTheHost() {
        lab = startLab(test::LabLink::kUsb, "KX561", {"--slow", "100"});
        const Bytes code = test::patternBytes(32 * 1024, 5);
        tool = std::make_unique<test::BackgroundProcess>(
            command({"download", dir.write("app.bin", code).string(), "--chip", "KX561", "--own-protocol",
                     "--json"}),
            env());
        ASSERT_TRUE(tool->waitForOutput("Erasing...", std::chrono::seconds(30))) << tool->output();
        pause = std::make_unique<StoppedHost>(*lab);
    }
    void TearDown() override {
        pause.reset();
        if (tool) {
            tool->stop(SIGKILL);
        }
    }
    std::unique_ptr<test::LabChip> lab;
    std::unique_ptr<test::BackgroundProcess> tool;
    std::unique_ptr<StoppedHost> pause;
};

// The transfer's own time-out plus a margin ends the wait; the summary event
// counts the device failed.
TEST_F(ZynispStoppedHost, DownloadMidwayFailsInsteadOfHanging) {
    startAndStopTheHost();
    EXPECT_TRUE(tool->waitForOutput("\"event\":\"summary\"", std::chrono::seconds(40))) << tool->output();
    EXPECT_NE(tool->output().find("\"failure\":1"), std::string::npos) << tool->output();
    EXPECT_NE(tool->stop(SIGKILL), 0);
}

// The first Ctrl-C ends the download with its summary, whatever the host does.
TEST_F(ZynispStoppedHost, InterruptEndsTheDownloadWithItsSummary) {
    startAndStopTheHost();
    ::kill(tool->pid(), SIGINT);
    EXPECT_TRUE(tool->waitForOutput("\"event\":\"summary\"", std::chrono::seconds(40))) << tool->output();
    EXPECT_NE(tool->output().find("Stop operation"), std::string::npos) << tool->output();
    EXPECT_NE(tool->stop(SIGKILL), 0);
}

// The chip reports another model than the one selected.
TEST_F(ZynispDownload, SerialKX56xChipTypeMismatchFailsTheHandshake) {
    auto lab = serialChip("KX565");
    const auto bin = dir.write("app.bin", test::patternBytes(500, 2));
    auto r = zynisp({"download", bin.string(), "--chip", "KX561", "--interface", "serial", "--port",
                     (dir / "tty").string(), "--own-protocol"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("Handshake failed"), std::string::npos) << r.err;
    const Bytes flash = flashAfter(lab);
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

// On the tool's own route a port that is missing or no terminal is no device
// (exit 3), named in the message; one that another program holds keeps the
// busy message (exit 4).
TEST_F(ZynispDownload, SerialPortThatIsMissingOrNoTerminalIsNoDevice) {
    const auto bin = dir.write("app.bin", test::patternBytes(100, 1));
    const std::string plainFile = dir.write("plain.txt", test::patternBytes(10, 2)).string();
    struct Case {
        std::string port;
        std::string message;
    };
    const Case cases[] = {
        {(dir / "no-such-tty").string(), "Serial port " + (dir / "no-such-tty").string() + " does not exist"},
        {"/dev/null", "/dev/null is not a serial port"},
        {plainFile, plainFile + " is not a serial port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        auto r = zynisp({"download", bin.string(), "--chip", "KX561", "--interface", "serial", "--port",
                         c.port, "--own-protocol"});
        EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ((r.out + r.err).find("Serial Port open failure"), std::string::npos) << r.out << r.err;
    }

    // The lab chip's port, held by another program as the tool holds it.
    auto lab = serialChip("KX561");
    const std::string port = (dir / "tty").string();
    const int holder = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    auto busy = zynisp({"download", bin.string(), "--chip", "KX561", "--interface", "serial", "--port", port,
                        "--own-protocol"});
    ::close(holder);
    EXPECT_EQ(busy.exitCode, 4) << busy.out << busy.err;
    EXPECT_NE((busy.out + busy.err).find("SSerial Port open failure,maybe is used."), std::string::npos)
        << busy.out << busy.err;
}

TEST_F(ZynispDownload, RefusalsEndWithAFailureStatus) {
    const auto bin = dir.write("app.bin", test::patternBytes(100, 1));
    // No device at all.
    auto none = zynisp({"download", bin.string(), "--chip", "KX561", "--own-protocol"});
    EXPECT_NE(none.exitCode, 0);
    EXPECT_NE(none.err.find("No USB Device"), std::string::npos);
    // An outside-library series with a device number that nothing listed.
    auto lib = zynisp({"download", bin.string(), "--chip", "KX32F103", "--device", "1"});
    EXPECT_NE(lib.exitCode, 0);
    EXPECT_NE(lib.err.find("No USB Device"), std::string::npos) << lib.err;
}

}  // namespace
}  // namespace zyn::isp
