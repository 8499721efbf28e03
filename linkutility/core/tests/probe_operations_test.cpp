/*
 * Drives ProbeOperations against FakeProbe, which returns a status per call name (0 when unset)
 * and records every call, and against RecordingPort, which keeps everything the operations show.
 * The tests pin the exact log lines, the counter text, and the chip type and speed sent to the
 * probe. They also pin the download modes, the guards that stop an operation before it touches
 * flash, and the read-protection step after execute. A final test checks the bytes of the KX32F103
 * flash routine's descriptor and code.
 */
#include "linkutility/core/probe_operations.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "linkutility/core/kx32f103_flash_routine.h"
#include "tests/support/temp_dir.h"

namespace zyn::linkutility {
namespace {

// A probe whose results are set per call, recording what it was asked.
class FakeProbe : public ProbeApi {
  public:
    // Holds the status for each call name, such as "open", "type 4 1" or "download 2".
    std::map<std::string, int> results;
    // Every call name in order; check calls are pushed directly, since they bypass results.
    std::vector<std::string> calls;
    std::vector<int> downloadModes;
    int downloadDescriptorLength = -1;
    // Every checkReadPro call returns this. The tests set 3 where protection must block and 1
    // where the query must fail; the default, 4, lets operations through.
    int protection = 4;

    // The call is recorded before its status is looked up, so failing calls appear in calls too.
    int result(const std::string& name) {
        calls.push_back(name);
        auto it = results.find(name);
        return it == results.end() ? 0 : it->second;
    }
    int openDevice() override { return result("open"); }
    int closeDevice() override { return result("close"); }
    std::string openFailureCause() override { return "no ZYN-Link probe is plugged in"; }
    // Version 21 is what queryChipInfo shows as V2.1.
    int getDeviceVersion(int& version) override {
        version = 21;
        return result("version");
    }
    int setChipType(int chipType, int clockSpeed) override {
        return result("type " + std::to_string(chipType) + " " + std::to_string(clockSpeed));
    }
    int checkReadPro() override {
        calls.push_back("check");
        return protection;
    }
    int enableReadPro() override { return result("enable"); }
    int disableReadPro() override { return result("disable"); }
    int reset() override { return result("reset"); }
    int clear() override { return result("clear"); }
    // Keeps only the mode and the descriptor length; each call overwrites the length from earlier
    // calls.
    int download(int mode, int, int, const char*, const std::uint8_t*, int descriptorLength,
                 const std::uint8_t*, int) override {
        downloadModes.push_back(mode);
        downloadDescriptorLength = descriptorLength;
        return result("download " + std::to_string(mode));
    }
    // Fills the asked length with 0, 1, 2 and so on, so the byte order after word reversal can be
    // traced.
    int readDevMemory(std::uint32_t, std::uint32_t length, std::uint8_t* buffer,
                      std::uint32_t& readLength) override {
        for (std::uint32_t i = 0; i < length; ++i) {
            buffer[i] = static_cast<std::uint8_t>(i);
        }
        readLength = length;
        return result("read");
    }
    // queryChipInfo takes the flash size from bytes 2 and 3 of this record, and the UID from bytes
    // 4 to 11 with each four-byte word reversed.
    int getChipInfo(std::uint8_t* info, int& infoLength) override {
        for (int i = 0; i < 16; ++i) {
            info[i] = static_cast<std::uint8_t>(i);
        }
        infoLength = 16;
        return result("info");
    }
};

class RecordingPort : public OperationPort {
  public:
    std::vector<std::string> lines;
    std::vector<ResultPicture> pictures;
    std::string collect;
    std::map<InfoRow, std::string> info;
    ProtectState protect = ProtectState::plain;
    std::vector<std::uint8_t> memory;
    std::chrono::milliseconds paused{0};

    void log(const std::string& message) override { lines.push_back(message); }
    void showPicture(ResultPicture picture) override { pictures.push_back(picture); }
    void setResultCollect(const std::string& text) override { collect = text; }
    void setInfoValue(InfoRow row, const std::string& value) override { info[row] = value; }
    void setProtectState(ProtectState state) override { protect = state; }
    void showMemory(std::uint32_t, std::span<const std::uint8_t> bytes) override {
        memory.assign(bytes.begin(), bytes.end());
    }
    void clearMemory() override { memory.clear(); }
    // Pauses add up here instead of sleeping, so a test can check the total wait without waiting.
    void pause(std::chrono::milliseconds duration) override { paused += duration; }
};

class ProbeOperationsTest : public ::testing::Test {
  protected:
    FakeProbe probe;
    RecordingPort port;
    // The fixture builds a new probe, port and operations for each test, so the counters start at
    // zero.
    ProbeOperations operations{probe, port};
};

using Lines = std::vector<std::string>;

// With program and verify both set, a single download runs in mode 2 with the 44-byte routine
// descriptor. Chip index 0 and clock index 0 reach the probe as type 4 and speed 1, in the call
// right after open.
TEST_F(ProbeOperationsTest, ProgramAndVerifyMakeOneDownloadInModeTwoWithTheRoutine) {
    operations.settings.firmwarePath = "app.hex";
    EXPECT_EQ(operations.executeChecked(kFlagErase | kFlagProgram | kFlagVerify | kFlagReset, false),
              ResultPicture::success);
    EXPECT_EQ(probe.downloadModes, std::vector<int>{2});
    EXPECT_EQ(probe.downloadDescriptorLength, 44);
    EXPECT_EQ(port.lines, (Lines{"Begin to set chip type...", "Succeed", "Begin to Erase...", "Succeed",
                                 "Begin to Program & Verify...", "Succeed", "Begin to Reset...", "Succeed",
                                 "Operation is Succeesful"}));
    EXPECT_EQ(port.collect, "Succ:1 | Toatal:1");
    EXPECT_EQ(probe.calls.at(1), "type 4 1");
}

// The library only says "no image"; the log names the file and why.
TEST_F(ProbeOperationsTest, AFileWithoutImageIsNamedWithTheReason) {
    test::TempDir dir;
    operations.settings.firmwarePath = (dir / "missing.bin").string();
    // Status 4 makes the mode 0 program download fail. The line after the begin line then names
    // the file and the filesystem reason.
    probe.results["download 0"] = 4;
    EXPECT_EQ(operations.program(), ResultPicture::failure);
    const auto begin = std::find(port.lines.begin(), port.lines.end(), "Begin to Program...");
    ASSERT_NE(begin, port.lines.end());
    ASSERT_GE(port.lines.end() - begin, 3);
    EXPECT_EQ(begin[1], "Firmware file " + operations.settings.firmwarePath + ": No such file or directory");
    EXPECT_EQ(begin[2], "Failed!");
}

TEST_F(ProbeOperationsTest, FailedStepsEndExecuteWithTheirMessages) {
    operations.settings.firmwarePath = "app.hex";
    probe.results["download 1"] = 6;
    EXPECT_EQ(operations.executeChecked(kFlagProgram | kFlagVerify | kFlagReset, false),
              ResultPicture::success)
        << "program and verify together use mode 2";
    // Verify alone downloads in mode 1, which fails. The reset after it is skipped, and the total
    // counts the run while the success count does not.
    EXPECT_EQ(operations.executeChecked(kFlagVerify | kFlagReset, false), ResultPicture::failure);
    EXPECT_EQ(port.lines.back(), "Operation is Failed");
    EXPECT_EQ(port.collect, "Succ:1 | Toatal:2");
    EXPECT_EQ(std::count(probe.calls.begin(), probe.calls.end(), "reset"), 1);  // not after the failed verify
    // clearLog zeroes both counters as well as clearing the log.
    operations.clearLog();
    EXPECT_EQ(port.collect, "Succ:0 | Total:0");
}

TEST_F(ProbeOperationsTest, ProtectAfterwardsFollowsTheRadioAndTheFlags) {
    // Erase and reset with "Disable": waits 3 s, then disables protection.
    operations.settings.enableProtectAfterwards = false;
    EXPECT_EQ(operations.executeChecked(kFlagErase | kFlagReset), ResultPicture::success);
    EXPECT_EQ(port.paused, std::chrono::seconds(3));
    EXPECT_EQ(std::count(probe.calls.begin(), probe.calls.end(), "disable"), 1);

    // Program with "Disable": nothing afterwards.
    operations.settings.firmwarePath = "app.bin";
    probe.calls.clear();
    EXPECT_EQ(operations.executeChecked(kFlagProgram), ResultPicture::success);
    EXPECT_EQ(std::count(probe.calls.begin(), probe.calls.end(), "disable"), 0);

    // Program with "Enable": the chip ends protected, without a wait when no reset ran.
    operations.settings.enableProtectAfterwards = true;
    // Clearing paused leaves only this run's waits for the check below.
    port.paused = {};
    EXPECT_EQ(operations.executeChecked(kFlagProgram), ResultPicture::success);
    EXPECT_EQ(std::count(probe.calls.begin(), probe.calls.end(), "enable"), 1);
    EXPECT_EQ(port.paused.count(), 0);
    EXPECT_EQ(port.info[InfoRow::readProtect], "Enable");
}

TEST_F(ProbeOperationsTest, GuardsBeforeProgramming) {
    // With no firmware path, program is refused before any download.
    EXPECT_EQ(operations.executeChecked(kFlagProgram), ResultPicture::failure);
    EXPECT_EQ(port.lines.back(), "Please choose firmware at first!");
    operations.settings.firmwarePath = "app.hex";
    // Protection 3 blocks verify both inside execute and on its own, each with its own line, and
    // no download is attempted.
    probe.protection = 3;
    EXPECT_EQ(operations.executeChecked(kFlagVerify), ResultPicture::failure);
    EXPECT_EQ(port.lines.back(), "Please disable read-protect before program or verify!");
    EXPECT_EQ(operations.verify(), ResultPicture::failure);
    EXPECT_EQ(port.lines.back(), "Please disable read-protect before program!");
    EXPECT_TRUE(probe.downloadModes.empty());
    // A nonzero open status logs the connect failure, then the adapter's cause with a doctor hint
    // appended.
    probe.results["open"] = 1;
    EXPECT_EQ(operations.eraseChip(), ResultPicture::failure);
    ASSERT_GE(port.lines.size(), 2u);
    EXPECT_EQ(port.lines[port.lines.size() - 2], "Failed to connect with ZYN-Link!");
    EXPECT_EQ(port.lines.back(),
              "no ZYN-Link probe is plugged in; `zynisp doctor --for probe` checks the probe's access");
}

TEST_F(ProbeOperationsTest, ChipInfoShowsVersionSizeAndUidOrderAndStopsOnProtection) {
    EXPECT_EQ(operations.queryChipInfo(), ResultPicture::success);
    EXPECT_EQ(port.info[InfoRow::version], "V2.1");
    EXPECT_EQ(port.info[InfoRow::flashSize], "515 KB");  // bytes 2 and 3 of the fake record: 2 * 256 + 3
    EXPECT_EQ(port.info[InfoRow::uid], "07-06-05-04-0b-0a-09-08");

    // With protection on, the query ends with the busy picture rather than failure, and that is
    // the only picture shown.
    probe.protection = 3;
    port.lines.clear();
    port.pictures.clear();
    EXPECT_EQ(operations.queryChipInfo(), ResultPicture::busy);
    EXPECT_EQ(port.lines.back(), "Please disable read-protect before query chip info!");
    EXPECT_EQ(port.pictures, std::vector<ResultPicture>{ResultPicture::busy});
}

TEST_F(ProbeOperationsTest, ProtectionCommandsSetValueAndColour) {
    // A protection query only reads. Status 3 reports Enable and sets the enabled state.
    probe.protection = 3;
    EXPECT_EQ(operations.queryReadProtection(), ResultPicture::success);
    EXPECT_EQ(port.lines.back(), "Succeed,the read-protect is Enable!");
    EXPECT_EQ(port.protect, ProtectState::enabled);
    EXPECT_EQ(operations.disableReadProtection(), ResultPicture::success);
    EXPECT_EQ(port.info[InfoRow::readProtect], "Disable");
    EXPECT_EQ(port.protect, ProtectState::disabled);
    // An enable status of 2 is logged like a failed open: the connect failure line, then the hint.
    probe.results["enable"] = 2;
    EXPECT_EQ(operations.enableReadProtection(), ResultPicture::failure);
    ASSERT_GE(port.lines.size(), 2u);
    EXPECT_EQ(port.lines[port.lines.size() - 2], "Failed to connect with ZYN-Link!");
    EXPECT_NE(port.lines.back().find("zynisp doctor"), std::string::npos);
    // A check status of 1 makes the query fail.
    probe.protection = 1;
    EXPECT_EQ(operations.queryReadProtection(), ResultPicture::failure);
    EXPECT_EQ(port.lines.back(), "Failed!");
}

TEST_F(ProbeOperationsTest, ReadChipFlashShowsTheAskedBytesInMemoryOrder) {
    // The read covers 0x8000000 to 0x8000007. Reversal turns 0..7 into 3,2,1,0,7,6,5,4, and
    // skipping offset 2 leaves the six bytes expected.
    EXPECT_EQ(operations.readChipFlash("8000002", "6"), ResultPicture::success);
    // The fake sends 0,1,2,...: words reversed give 3,2,1,0,7,6,5,4.
    EXPECT_EQ(port.memory, (std::vector<std::uint8_t>{1, 0, 7, 6, 5, 4}));
    EXPECT_EQ(port.lines.back(), "Succeed!");

    EXPECT_EQ(operations.readChipFlash("800FFFF", "2"), ResultPicture::failure);
    EXPECT_EQ(port.lines.back(), "The memory size should between 0x01~0x1!");
    probe.protection = 3;
    // Protection blocks a read whose address and size would otherwise be accepted.
    EXPECT_EQ(operations.readChipFlash("8000000", "10"), ResultPicture::failure);
    EXPECT_EQ(port.lines.back(), "Please disable read-protect before read chip flash!");
}

// word(i) - 0x20000001 turns entries 0 to 4 into offsets into code, so 0x20000021 lands at offset
// 0x20. Word 10 matches the code size, 0x234.
TEST(FlashRoutine, DescriptorAndCodeMatchWhatTheProbeExpects) {
    auto descriptor = kx32f103RoutineDescriptor();
    auto code = kx32f103RoutineCode();
    ASSERT_EQ(descriptor.size(), 44u);
    ASSERT_EQ(code.size(), 0x234u);
    // Builds word i from four descriptor bytes, lowest byte first.
    auto word = [&](std::size_t i) {
        return std::uint32_t{descriptor[4 * i]} | std::uint32_t{descriptor[4 * i + 1]} << 8 |
               std::uint32_t{descriptor[4 * i + 2]} << 16 | std::uint32_t{descriptor[4 * i + 3]} << 24;
    };
    EXPECT_EQ(word(0), 0x20000021u);
    EXPECT_EQ(word(4), 0x200001BBu);
    EXPECT_EQ(word(5), 0x20000001u);
    EXPECT_EQ(word(10), 0x234u);
    EXPECT_EQ(code[1], 0xBE);  // BKPT in the first halfword
    // Each entry starts with real code (a push or a literal load), not padding.
    for (std::size_t i = 0; i < 5; ++i) {
        std::size_t offset = word(i) - 0x20000001;
        // The OR is zero only when both bytes at the entry are zero, so an entry that points into
        // zero padding fails.
        EXPECT_NE(code[offset] | code[offset + 1], 0) << i;
    }
}

}  // namespace
}  // namespace zyn::linkutility
