// End-to-end downloads through the outside ISP library: zynisp routes every
// series to the library stand-in, which drives lab chips over USB (zynsim
// usb) and serial lines (zynsim's ptys). A case passes when the chip's
// flash and DataFlash hold what was sent.

#include <gtest/gtest.h>

#include <csignal>

#include "isptool/cli/tests/zynisp_test.h"
#include "tests/support/intel_hex.h"

namespace zyn::isp {
namespace {

using Bytes = std::vector<std::uint8_t>;

class ZynispLibrary : public ZynispTest {
  protected:
    // A lab chip keeping its memories in dir/flash.bin and dir/dataflash.bin.
    std::unique_ptr<test::LabChip> labChip(const std::string& chip, const std::string& interface,
                                           const std::string& version = "2.40") {
        const auto link = interface == "usb" ? test::LabLink::kUsb : test::LabLink::kSerial;
        return startLab(link, chip, {"--version", version});
    }
    std::vector<std::string> target(const std::string& chip, const std::string& interface) const {
        std::vector<std::string> args{"--chip", chip, "--interface", interface};
        if (interface == "serial") {
            args.insert(args.end(), {"--port", (dir / "tty").string()});
        }
        return args;
    }
    static bool holds(const Bytes& memory, const Bytes& data) {
        return memory.size() >= data.size() && std::equal(data.begin(), data.end(), memory.begin());
    }
};

// An image whose KX56x header word is already all ones, so the option word
// the library ORs in leaves it as it is.
Bytes libraryImage(std::size_t size, std::uint32_t seed) {
    Bytes image = test::patternBytes(size, seed);
    std::fill_n(image.begin() + 20, 4, std::uint8_t{0xFF});
    return image;
}

TEST_F(ZynispLibrary, EverySeriesDownloadsVerifiesAndWritesDataFlashThroughTheLibrary) {
    const Bytes image = libraryImage(3000, 5);
    const Bytes data = test::patternBytes(200, 9);
    for (const char* interface : {"usb", "serial"}) {
        for (const char* chip : {"KX561", "KX552", "KX541", "KX571", "KX32F103", "KX32V103"}) {
            SCOPED_TRACE(std::string(chip) + " over " + interface);
            std::filesystem::remove(dir / "flash.bin");
            std::filesystem::remove(dir / "dataflash.bin");
            auto lab = labChip(chip, interface);
            const auto file = dir.write("app.bin", image);
            const auto dataFile = dir.write("data.bin", data);
            auto args = target(chip, interface);
            std::vector<std::string> download{"download",        file.string(), "--dataflash",
                                              dataFile.string(), "--library",   "--no-protect"};
            download.insert(download.end(), args.begin(), args.end());
            const auto r = zynisp(download);
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            EXPECT_NE(r.out.find("device download is complete"), std::string::npos) << r.out;

            std::vector<std::string> verify{"verify",          file.string(), "--dataflash",
                                            dataFile.string(), "--library",   "--no-protect"};
            verify.insert(verify.end(), args.begin(), args.end());
            const auto v = zynisp(verify);
            EXPECT_EQ(v.exitCode, 0) << v.out << v.err;

            ASSERT_EQ(lab->stop(), 0) << lab->output();
            EXPECT_TRUE(holds(lab->flash(), image));
            EXPECT_TRUE(holds(lab->dataFlash(), data));
        }
    }
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// A KX54x downloads over a serial line without key, so the tool waits for
// the chip: the port that cannot be opened yet is named once, and the wait
// ends when the chip comes or when it is stopped. (The wait line shows once
// the next line follows it: the first failed open.)
TEST_F(ZynispLibrary, AnAbsentSerialChipIsAwaitedQuietlyUntilItComesOrTheWaitIsStopped) {
    const Bytes image = libraryImage(1200, 3);
    const auto file = dir.write("app.bin", image);
    std::vector<std::string> argv{test::programPath("zynisp").string(), "--lang", "en", "download",
                                  file.string()};
    const auto args = target("KX541", "serial");
    argv.insert(argv.end(), args.begin(), args.end());

    test::BackgroundProcess stopped(argv, env());
    ASSERT_TRUE(stopped.waitForOutput("Wait device connect")) << stopped.output();
    EXPECT_NE(stopped.stop(SIGINT), 0);
    EXPECT_NE(stopped.output().find("Cancel"), std::string::npos) << stopped.output();
    EXPECT_EQ(countOf(stopped.output(), "Open device failed"), 1);

    test::BackgroundProcess waiting(argv, env());
    ASSERT_TRUE(waiting.waitForOutput("Wait device connect")) << waiting.output();
    auto lab = labChip("KX541", "serial");
    EXPECT_TRUE(waiting.waitForOutput("device download is complete")) << waiting.output();
    waiting.stop();
    EXPECT_EQ(countOf(waiting.output(), "Open device failed"), 1);
    ASSERT_EQ(lab->stop(), 0);
    EXPECT_TRUE(holds(lab->flash(), image));
}

TEST_F(ZynispLibrary, AnOldUsbBootLoaderIsHandedToTheOwnProtocol) {
    auto lab = labChip("KX557", "usb", "2.20");
    const Bytes image = test::patternBytes(2000, 4);
    const auto file = dir.write("app.bin", image);
    const auto r = zynisp({"download", file.string(), "--chip", "KX557", "--interface", "usb"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The own KX55x worker reads the boot loader's version itself.
    EXPECT_NE(r.out.find("Bootload ver:2.20"), std::string::npos) << r.out;
    ASSERT_EQ(lab->stop(), 0);
    EXPECT_TRUE(holds(lab->flash(), image));
}

TEST_F(ZynispLibrary, Kx32ReadProtectionComesBackInTheConfigurationAndIsRemoved) {
    auto lab = labChip("KX32F103", "usb");
    const Bytes image = test::patternBytes(1024, 8);
    const auto file = dir.write("app.bin", image);
    const auto r = zynisp({"download", file.string(), "--chip", "KX32F103", "--protect", "--data0", "5A",
                           "--wrp", "0f,FF,FF,FF", "--kx32", "software-watchdog=0"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

    const auto read = zynisp({"config", "--read", "--chip", "KX32F103"});
    EXPECT_EQ(read.exitCode, 0) << read.out << read.err;
    for (const char* line : {"read-protect=1", "data0=5A", "wrp=F,FF,FF,FF", "software-watchdog=0"}) {
        EXPECT_NE(read.out.find(line), std::string::npos) << line << "\n" << read.out;
    }
    // A protected chip refuses a verify until its protection is removed,
    // which erases it.
    EXPECT_NE(zynisp({"verify", file.string(), "--chip", "KX32F103"}).exitCode, 0);
    const auto removed = zynisp({"protect", "--remove", "--chip", "KX32F103"});
    EXPECT_EQ(removed.exitCode, 0) << removed.out << removed.err;
    EXPECT_NE(removed.out.find("Succ to remove code-protect!"), std::string::npos) << removed.out;
    EXPECT_NE(zynisp({"config", "--read", "--chip", "KX32F103"}).out.find("read-protect=0"),
              std::string::npos);
    ASSERT_EQ(lab->stop(), 0);
    const Bytes flash = lab->flash();
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

TEST_F(ZynispLibrary, AUiConfigurationSavedFromOptionsDrivesALaterDownload) {
    auto lab = labChip("KX571", "serial");
    const Bytes image = libraryImage(1500, 6);
    const auto file = dir.write("app.bin", image);
    const auto saved = zynisp({"config", "--save", (dir / "panels").string(), "--chip", "KX571",
                               "--no-protect", "--clear-dataflash", "--baud", "1000000"});
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    auto args = target("KX571", "serial");
    std::vector<std::string> download{"download", file.string(), "--config", (dir / "panels.INI").string()};
    download.insert(download.end(), args.begin(), args.end());
    const auto r = zynisp(download);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("DataFlash is erasing..."), std::string::npos) << r.out;
    ASSERT_EQ(lab->stop(), 0);
    EXPECT_TRUE(holds(lab->flash(), image));
}

// Looking at options speaks to no device: a lab chip that leaves the bus
// at its first frame stays after config --show and config --save, whichever
// routing a listing would have taken, and leaves at a listing's first frame.
TEST_F(ZynispLibrary, ConfigShowAndSaveSpeakToNoDevice) {
    auto lab = startLab(test::LabLink::kUsb, "KX561", {"--fault", "unplug@frame=1"});
    for (const char* routing : {"--library", "--own-protocol"}) {
        const auto shown = zynisp({"config", "--show", "--chip", "KX561", routing});
        EXPECT_EQ(shown.exitCode, 0) << shown.out << shown.err;
        const auto saved = zynisp({"config", "--save", (dir / "quiet").string(), "--chip", "KX561", routing});
        EXPECT_EQ(saved.exitCode, 0) << saved.out << saved.err;
    }
    EXPECT_FALSE(lab->waitForOutput("unplugged", std::chrono::milliseconds(500))) << lab->output();
    zynisp({"list", "--chip", "KX561", "--own-protocol"});
    EXPECT_TRUE(lab->waitForOutput("unplugged")) << lab->output();
}

}  // namespace
}  // namespace zyn::isp
