// zynlink against the lab probe: `zynsim probe` runs in a private runtime
// folder, keeps the target's flash in a file, and zynlink finds it through
// the HID enumeration as it would find a real probe.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/lab.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The directory holding the built binaries comes from the ZYN_BIN_DIR environment variable; every
// zynlink run below is started from there.
fs::path binDir() {
    return fs::path(std::getenv("ZYN_BIN_DIR"));
}

// What one zynlink run gave back: the exit code, or -1, and stdout and stderr merged in the order
// they were written.
struct RunResult {
    int status;
    std::string output;
};

class ZynlinkE2eTest : public ::testing::Test {
  protected:
    // The runtime folder is exported before anything starts, so zynlink processes launched through
    // popen inherit it and look in the same private folder as the probe simulator.
    void SetUp() override { ::setenv("ZYN_RUNTIME_DIR", dir_.path().c_str(), 1); }

    // A probe that was started must stop with status 0. A test that never called startProbe leaves
    // probe_ empty and checks nothing here.
    void TearDown() override {
        if (probe_) {
            EXPECT_EQ(probe_->stop(), 0) << probe_->output();
        }
    }

    // Extra arguments go to the simulator, such as "--read-protected". The probe keeps its flash
    // in the runtime folder, in the file flashFile() names.
    void startProbe(std::vector<std::string> extra = {}) {
        probe_ = std::make_unique<zyn::test::LabChip>(zyn::test::LabLink::kProbe, "", dir_.path(),
                                                      zyn::test::LabChipOptions{std::move(extra)});
        ASSERT_TRUE(probe_->ready()) << "zynsim probe did not publish its device\n" << probe_->output();
    }

    // Runs zynlink through the shell with stderr folded into stdout, reads everything until end of
    // file, then waits for the exit. A popen failure or a process ended by a signal gives status
    // -1.
    RunResult zynlink(const std::string& arguments) {
        std::string command = (binDir() / "zynlink").string() + " " + arguments + " 2>&1";
        RunResult result{-1, {}};
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) {
            return result;
        }
        char buffer[4096];
        // fread returns 0 at end of file or on error, which ends the loop.
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
            result.output.append(buffer, n);
        }
        int status = ::pclose(pipe);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

    // Where the simulated target keeps its flash; the tests read this file to see what the probe
    // actually wrote.
    fs::path flashFile() const { return dir_ / "flash.bin"; }

    zyn::test::TempDir dir_;
    std::unique_ptr<zyn::test::LabChip> probe_;
};

// A repeatable pattern. The multiply by 7 alone would repeat every 256 bytes, and the XOR with i
// >> 8 makes each 256-byte block differ. For i = 300: 2100 ^ 1 = 2101, whose low byte is 53.
std::vector<std::uint8_t> firmwareBytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 8));
    }
    return bytes;
}

// Intel HEX for the bytes at 0x08000000, 16 bytes a record.
std::string toHex(const std::vector<std::uint8_t>& bytes) {
    // Every record ends in CR LF, the form firmwareFileProblem says the probe library takes.
    std::string text = ":020000040800F2\r\n";
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        std::size_t count = std::min<std::size_t>(16, bytes.size() - at);
        // The checksum starts as the sum of the byte count and both address bytes; record type 00
        // adds nothing, and the data bytes are added below. For the record at 16 with 16 bytes
        // this gives 16 + 0 + 16 = 32.
        std::uint8_t sum = static_cast<std::uint8_t>(count + (at >> 8) + (at & 0xFF));
        char line[64];
        // The 16-bit address field holds the offset from the base, and the images here stay well
        // below 0x10000.
        std::snprintf(line, sizeof line, ":%02X%04X00", static_cast<unsigned>(count),
                      static_cast<unsigned>(at));
        text += line;
        for (std::size_t i = 0; i < count; ++i) {
            std::snprintf(line, sizeof line, "%02X", bytes[at + i]);
            text += line;
            sum = static_cast<std::uint8_t>(sum + bytes[at + i]);
        }
        // The checksum byte is the two's complement of the sum, so all bytes of the record add up
        // to 0 modulo 256.
        std::snprintf(line, sizeof line, "%02X\r\n", static_cast<std::uint8_t>(-sum));
        text += line;
    }
    // The end-of-file record closes the image.
    return text + ":00000001FF\r\n";
}

TEST_F(ZynlinkE2eTest, ProgramPutsTheFirmwareIntoFlashAndReadBackReturnsIt) {
    startProbe();
    // 3000 bytes do not end on a page, so the check of flash[3000] below tests the tail of a
    // partly written page.
    auto image = firmwareBytes(3000);
    auto firmware = dir_.write("app.hex", toHex(image));

    auto programmed = zynlink("program " + firmware.string());
    ASSERT_EQ(programmed.status, 0) << programmed.output;
    EXPECT_NE(programmed.output.find(">> Begin to Program...\n"), std::string::npos) << programmed.output;
    EXPECT_NE(programmed.output.find(">> Operation is Succeesful"), std::string::npos);

    auto flash = zyn::test::readBytes(flashFile());
    // The simulated flash is 64 KB (0x10000 bytes), however much was programmed.
    ASSERT_EQ(flash.size(), 0x10000u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_EQ(flash[3000], 0xFF);  // the rest of the last programmed page is erased
    EXPECT_EQ(flash[0x1000], 0xFF);

    auto verified = zynlink("verify " + firmware.string());
    EXPECT_EQ(verified.status, 0) << verified.output;

    auto out = dir_ / "readback.bin";
    // Address and size are bare hexadecimal digits: BB8 is 3000, the image length. A "0x" prefix
    // would be refused, as BadInputAndMissingProbe shows.
    auto read = zynlink("read 8000000 BB8 -o " + out.string());
    ASSERT_EQ(read.status, 0) << read.output;
    EXPECT_EQ(zyn::test::readBytes(out), image);
}

TEST_F(ZynlinkE2eTest, RunErasesProgramsVerifiesAndResetsAFlashThatHeldOtherData) {
    // A zero-filled flash is written in a second temporary folder and copied into place before the
    // probe starts, so erased bytes (0xFF) can be told from untouched ones.
    std::vector<std::uint8_t> old(0x10000, 0x00);
    zyn::test::TempDir scratch;
    fs::copy_file(scratch.write("old.bin", old), flashFile());
    startProbe();
    auto image = firmwareBytes(1024 + 62);  // padded to 1088 with zeros
    auto firmware = dir_.write("app.bin", image);

    auto run = zynlink("--speed low run --erase --program --verify --reset " + firmware.string());
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Begin to Program & Verify..."), std::string::npos) << run.output;

    auto flash = zyn::test::readBytes(flashFile());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    // The old flash was 0x00 too, but the erase turned it to 0xFF, so a 0x00 at 1086 can only come
    // from the padding written with the image.
    EXPECT_EQ(flash[1086], 0x00);  // word padding
    EXPECT_EQ(flash[1088], 0xFF);  // erased by the erase step
    EXPECT_EQ(flash[0xFFFF], 0xFF);
}

TEST_F(ZynlinkE2eTest, ProtectedChipRefusesProgrammingUntilProtectionIsSwitchedOff) {
    // The simulator starts with read protection on.
    startProbe({"--read-protected"});
    auto firmware = dir_.write("app.bin", firmwareBytes(256));

    auto refused = zynlink("program " + firmware.string());
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find(">> Please disable read-protect before program!"), std::string::npos)
        << refused.output;

    auto query = zynlink("protect query");
    // A query that finds protection enabled still exits 0, because the query itself succeeded.
    EXPECT_EQ(query.status, 0);
    EXPECT_NE(query.output.find("Succeed,the read-protect is Enable!"), std::string::npos) << query.output;

    EXPECT_EQ(zynlink("protect off").status, 0);
    auto info = zynlink("info");
    EXPECT_EQ(info.status, 0) << info.output;
    // Once protection is off, info can read the chip, and the simulator reports 64 KB.
    EXPECT_NE(info.output.find("Flash Size: 64 KB"), std::string::npos) << info.output;
    EXPECT_EQ(zynlink("program " + firmware.string()).status, 0);
    auto flash = zyn::test::readBytes(flashFile());
    auto image = firmwareBytes(256);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

// Files that give no image, a huge one included: zynlink names the file and
// the reason instead of failing bare or running out of memory, and the chip
// keeps its flash.
TEST_F(ZynlinkE2eTest, FirmwareFilesWithoutImageAreNamedWithTheReason) {
    startProbe();
    const auto huge = dir_.write("huge.bin", std::string());
    // The file is given a length of 2^40 bytes without any data being written; zynlink must refuse
    // it by size instead of reading it.
    fs::resize_file(huge, std::uintmax_t{1} << 40);
    // A .hex name that leads to a device, not to a regular file.
    fs::create_symlink("/dev/zero", dir_ / "zero.hex");
    struct Case {
        fs::path file;
        std::string why;
    } cases[] = {
        {dir_ / "missing.bin", "No such file or directory"},
        {huge, "too large"},
        {dir_ / "zero.hex", "Invalid argument"},  // a device is no file
    };
    // Each case must exit 1 with a line that names the file and its reason.
    for (const auto& c : cases) {
        auto r = zynlink("program " + c.file.string());
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(">> Firmware file " + c.file.string() + ": " + c.why), std::string::npos)
            << r.output;
    }
    const auto flash = zyn::test::readBytes(flashFile());
    ASSERT_EQ(flash.size(), 0x10000u);
    // Every byte is still 0xFF, so none of the refused files reached the chip.
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

TEST_F(ZynlinkE2eTest, BadInputAndMissingProbe) {
    // No probe has been started yet, so connecting fails.
    auto none = zynlink("reset");
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.output.find(">> Failed to connect with ZYN-Link!"), std::string::npos) << none.output;
    // "read" without an address and size exits 2, unlike a failed operation, which exits 1.
    EXPECT_EQ(zynlink("read").status, 2);
    startProbe();
    // The "x" of the prefix is no hexadecimal digit, so the start address parses as 0 and is
    // refused.
    auto badAddress = zynlink("read 0x8000000 10");
    EXPECT_EQ(badAddress.status, 1);
    EXPECT_NE(badAddress.output.find("The memory start address to read is invalid!"), std::string::npos);
    // ".dat" is neither .hex nor .bin: the program step begins and then fails.
    auto badFile = zynlink("program " + dir_.write("app.dat", std::string("xx")).string());
    EXPECT_EQ(badFile.status, 1);
    EXPECT_NE(badFile.output.find("Begin to Program...\n"), std::string::npos);
    EXPECT_NE(badFile.output.find("Failed!"), std::string::npos);
}

// --json: every line is one event; the flash holds the image.
TEST_F(ZynlinkE2eTest, JsonOutputGivesOneEventALine) {
    startProbe();
    auto image = firmwareBytes(2000);
    auto firmware = dir_.write("app.hex", toHex(image));
    auto programmed = zynlink("--json program " + firmware.string());
    ASSERT_EQ(programmed.status, 0) << programmed.output;
    std::size_t start = 0;
    // Walks the output one line at a time. A last line without a newline runs to the end of the
    // output.
    while (start < programmed.output.size()) {
        const std::size_t end = programmed.output.find('\n', start);
        const std::string line = programmed.output.substr(start, end - start);
        EXPECT_TRUE(line.starts_with("{\"event\":\"") && line.ends_with("}")) << line;
        start = end == std::string::npos ? programmed.output.size() : end + 1;
    }
    // The third entry is the end of a log event, which carries the message text followed by a
    // colour field.
    for (const char* part : {R"({"event":"step","step":"operation","state":"started"})",
                             R"({"event":"step","step":"operation","state":"ended","success":true})",
                             R"(>> Begin to Program...","colour":"default"})",
                             R"({"event":"summary","command":"program","exit":0,"result":"success"})"}) {
        EXPECT_NE(programmed.output.find(part), std::string::npos) << part << "\n" << programmed.output;
    }
    auto flash = zyn::test::readBytes(flashFile());
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    auto info = zynlink("--json info");
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_NE(info.output.find(R"({"event":"info","name":"UID","value":")"), std::string::npos)
        << info.output;
}

}  // namespace
