// End-to-end downloads with zynisp into lab chips: over USB through
// zynlinkd and over serial through zynsim's pty. A test passes when the
// chip's memory holds the image, not when the log says so.

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/intel_hex.h"
#include "tests/support/temp_dir.h"

namespace zyn::isp {
namespace {

using Bytes = std::vector<std::uint8_t>;

class ZynispDownload : public ::testing::Test {
  protected:
    test::Environment env() const {
        return {{"XDG_CONFIG_HOME", dir.path().string()},
                {"ZYN_RUNTIME_DIR", (dir / "run").string()},
                {"LANG", "C"}};
    }
    test::ProcessResult zynisp(std::vector<std::string> args) {
        args.insert(args.begin(), {test::programPath("zynisp").string(), "--lang", "en"});
        return test::runProgram(args, env());
    }
    // A serial lab chip at dir/tty keeping its flash in dir/flash.bin.
    std::unique_ptr<test::BackgroundProcess> serialChip(const std::string& chip,
                                                        std::vector<std::string> extra = {}) {
        std::vector<std::string> argv{test::programPath("zynsim").string(),
                                      "serial",
                                      "--chip",
                                      chip,
                                      "--link",
                                      (dir / "tty").string(),
                                      "--flash-file",
                                      (dir / "flash.bin").string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto p = std::make_unique<test::BackgroundProcess>(argv, env());
        EXPECT_TRUE(p->waitForOutput("ready"));
        return p;
    }
    std::unique_ptr<test::BackgroundProcess> usbChip(const std::string& chip) {
        auto p = std::make_unique<test::BackgroundProcess>(
            std::vector<std::string>{test::programPath("zynlinkd").string(), "--no-usb", "--sim", chip,
                                     "--lab-option", chip + ":flash-file=" + (dir / "flash.bin").string()},
            env());
        EXPECT_TRUE(p->waitForOutput("serving"));
        return p;
    }
    // Stops the lab (it saves its memory) and returns the chip's flash.
    Bytes flashAfter(std::unique_ptr<test::BackgroundProcess>& lab) {
        lab->stop();
        lab.reset();
        return test::readBytes(dir / "flash.bin");
    }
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
    test::TempDir dir;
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
    auto lab = serialChip("KX552", {"--fault", "corrupt-byte@byte=200"});
    const Bytes code = test::patternBytes(1000, 5);
    const auto bin = dir.write("app.bin", code);
    auto r = zynisp({"download", bin.string(), "--chip", "KX552", "--interface", "serial", "--port",
                     (dir / "tty").string(), "--own-protocol", "--config-word", "FFFF"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The request line may have text appended, which moves it to the output.
    EXPECT_NE((r.out + r.err).find("Verify Error, Retry"), std::string::npos) << r.out << r.err;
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

// KX55x frames stay below one 64-byte USB packet at this size.
TEST_F(ZynispDownload, UsbKX55xDownloadThroughZynlinkd) {
    auto lab = usbChip("KX552");
    const Bytes code = test::patternBytes(56, 13);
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

TEST_F(ZynispDownload, RefusalsEndWithAFailureStatus) {
    const auto bin = dir.write("app.bin", test::patternBytes(100, 1));
    // No device at all.
    auto none = zynisp({"download", bin.string(), "--chip", "KX561", "--own-protocol"});
    EXPECT_NE(none.exitCode, 0);
    EXPECT_NE(none.err.find("No USB Device"), std::string::npos);
    // An outside-library series: not available yet, said plainly.
    auto lib = zynisp({"download", bin.string(), "--chip", "KX32F103", "--device", "1"});
    EXPECT_NE(lib.exitCode, 0);
    EXPECT_NE(lib.err.find("outside ISP library"), std::string::npos) << lib.err;
}

}  // namespace
}  // namespace zyn::isp
