// The exports against the lab's virtual probe, found through the HID
// enumeration in a private runtime folder.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>

#include "probix/probix.h"
#include "sim/probe/virtual_probe.h"
#include "tests/support/child_process.h"
#include "tests/support/lab.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A routine the lab probe accepts: the KX32F103 descriptor layout, 564 bytes
// of code starting with a BKPT.
struct Routine {
    // Eleven 32-bit words copied in host byte order; the last word, 0x234, equals the code size.
    unsigned char descriptor[44];
    // 0x234 is 564 bytes, all 0x46 except the first two.
    std::vector<unsigned char> code = std::vector<unsigned char>(0x234, 0x46);
    Routine() {
        const std::uint32_t words[11] = {0x20000021, 0x20000065, 0x20000077, 0x200000B3,
                                         0x200001BB, 0x20000001, 0x20000C00, 0x20001000,
                                         0x20000400, 0x20000000, 0x234};
        std::memcpy(descriptor, words, sizeof descriptor);
        code[0] = 0x00;
        code[1] = 0xBE;
    }
};

class ProbixApiTest : public ::testing::Test {
  protected:
    // Points runtime lookup at this test's own temporary folder, then closes any handle left open,
    // so each test starts with no device.
    void SetUp() override {
        ::setenv("ZYN_RUNTIME_DIR", dir_.path().c_str(), 1);
        McuCompilerSWD_CloseDevice();
    }
    void TearDown() override { McuCompilerSWD_CloseDevice(); }

    zyn::sim::VirtualProbe& startProbe() {
        // Owned by the fixture so the probe lives until the test ends.
        probe_ = std::make_unique<zyn::sim::VirtualProbe>(zyn::sim::VirtualProbeOptions{});
        probe_->start();
        return *probe_;
    }

    // Chip type 4 with address choice 0; without a routine, both pointers are null and both
    // lengths are zero.
    int download(int mode, const std::string& path, bool withRoutine = true) {
        return McuCompilerSWD_Download(mode, 4, 0, path.c_str(), withRoutine ? routine_.descriptor : nullptr,
                                       withRoutine ? 44 : 0, withRoutine ? routine_.code.data() : nullptr,
                                       withRoutine ? 0x234 : 0);
    }

    zyn::test::TempDir dir_;
    std::unique_ptr<zyn::sim::VirtualProbe> probe_;
    Routine routine_;
};

// Byte i is (i * 31 + 7) mod 256, e.g. 7, 38, 69.
std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    return bytes;
}

// Every export that talks to the probe, with harmless arguments.
std::vector<std::pair<const char*, std::function<int()>>> probeCalls(const std::string& firmware) {
    // Static so that the capture-less lambdas hand out pointers that outlive this call.
    static int version;
    static unsigned char info[16];
    static int infoLength;
    static unsigned char buffer[64];
    static std::uint32_t readLength;
    return {
        {"GetDeviceVersion", [] { return McuCompilerSWD_GetDeviceVersion(&version); }},
        {"SetChipType", [] { return McuCompilerSWD_SetChipType(4, 1); }},
        {"CheckReadPro", [] { return McuCompilerSWD_CheckReadPro(); }},
        {"EnableReadPro", [] { return McuCompilerSWD_EnableReadPro(); }},
        {"DisableReadPro", [] { return McuCompilerSWD_DisableReadPro(); }},
        {"Reset", [] { return McuCompilerSWD_Reset(); }},
        {"Clear", [] { return McuCompilerSWD_Clear(); }},
        {"Download",
         [=] { return McuCompilerSWD_Download(1, 4, 0, firmware.c_str(), nullptr, 0, nullptr, 0); }},
        {"ReadDevMemory", [] { return McuCompilerSWD_ReadDevMemory(0x08000000, 64, buffer, &readLength); }},
        {"GetChipInfo", [] { return McuCompilerSWD_GetChipInfo(info, &infoLength); }},
        {"ResetToRV", [] { return McuCompilerSWD_ResetToRV(); }},
    };
}

// With no probe, opening returns 1 and every probe call returns PROBIX_NO_PROBE, while closing
// still returns 0.
TEST_F(ProbixApiTest, WithoutProbeEveryCallReportsNoProbe) {
    EXPECT_EQ(McuCompilerSWD_OpenDevice(), 1);
    auto firmware = dir_.write("fw.bin", pattern(64)).string();
    for (const auto& [name, call] : probeCalls(firmware)) {
        EXPECT_EQ(call(), PROBIX_NO_PROBE) << name;
    }
    EXPECT_EQ(McuCompilerSWD_CloseDevice(), 0);
}

// A second open also returns 0; after closing, calls return PROBIX_NO_PROBE.
TEST_F(ProbixApiTest, SecondOpenReplacesTheFirstHandleAndCloseEndsAccess) {
    startProbe();
    ASSERT_EQ(McuCompilerSWD_OpenDevice(), 0);
    ASSERT_EQ(McuCompilerSWD_OpenDevice(), 0);
    EXPECT_EQ(McuCompilerSWD_SetChipType(4, 1), 0);
    int version = 0;
    EXPECT_EQ(McuCompilerSWD_GetDeviceVersion(&version), 0);
    EXPECT_EQ(version, 21);
    unsigned char info[16];
    int infoLength = 0;
    EXPECT_EQ(McuCompilerSWD_GetChipInfo(info, &infoLength), 0);
    EXPECT_EQ(infoLength, 16);
    EXPECT_EQ(info[2] * 256 + info[3], 64);
    EXPECT_EQ(McuCompilerSWD_CloseDevice(), 0);
    EXPECT_EQ(McuCompilerSWD_SetChipType(4, 1), PROBIX_NO_PROBE);
}

TEST_F(ProbixApiTest, ProgramVerifyAndReadBackThroughTheVirtualProbe) {
    auto& probe = startProbe();
    ASSERT_EQ(McuCompilerSWD_OpenDevice(), 0);
    // After the download, flash byte 1001 is 0 and byte 1004 is still 0xFF.
    auto image = pattern(1001);  // padded to 1004 with zeros
    auto firmware = dir_.write("app.BIN", image).string();

    EXPECT_EQ(download(0, firmware), 0);
    auto flash = probe.flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_EQ(flash[1001], 0);
    EXPECT_EQ(flash[1004], 0xFF);

    // Mode 1 works without a routine; modes 0 and 2 without one return PROBIX_ROUTINE_FAILED. A
    // .dat file returns PROBIX_NO_IMAGE and a null path returns PROBIX_MISSING_ARGUMENT.
    EXPECT_EQ(download(1, firmware, false), 0);  // verify needs no routine
    EXPECT_EQ(download(2, firmware), 0);
    EXPECT_EQ(download(0, firmware, false), PROBIX_ROUTINE_FAILED);
    EXPECT_EQ(download(2, firmware, false), PROBIX_ROUTINE_FAILED);
    EXPECT_EQ(download(0, dir_.write("app.dat", image).string()), PROBIX_NO_IMAGE);
    EXPECT_EQ(McuCompilerSWD_Download(1, 4, 0, nullptr, nullptr, 0, nullptr, 0), PROBIX_MISSING_ARGUMENT);

    std::vector<unsigned char> buffer(1004);
    std::uint32_t readLength = 0;
    ASSERT_EQ(McuCompilerSWD_ReadDevMemory(0x08000000, 1004, buffer.data(), &readLength), 0);
    ASSERT_EQ(readLength, 1004u);
    for (std::size_t i = 0; i < image.size(); ++i) {
        // Image byte i sits at position 3 - i mod 4 of its word, e.g. image byte 0 sits at
        // buffer[3] and byte 5 at buffer[6].
        ASSERT_EQ(buffer[i / 4 * 4 + 3 - i % 4], image[i]) << i;  // words arrive most significant byte first
    }
    // A zero length returns PROBIX_MISSING_ARGUMENT.
    EXPECT_EQ(McuCompilerSWD_ReadDevMemory(0x08000000, 0, buffer.data(), &readLength),
              PROBIX_MISSING_ARGUMENT);

    // A changed target fails verification.
    image[500] ^= 0xFF;
    // Flipping one byte makes verification return PROBIX_TRANSFER_FAILED.
    EXPECT_EQ(download(1, dir_.write("changed.bin", image).string(), false), PROBIX_TRANSFER_FAILED);
}

TEST_F(ProbixApiTest, ReadProtectionStatesAndSwitching) {
    auto& probe = startProbe();
    ASSERT_EQ(McuCompilerSWD_OpenDevice(), 0);
    // 4 means off and 3 means on; a memory read while protected gets PROBIX_ERROR_REPLY.
    EXPECT_EQ(McuCompilerSWD_CheckReadPro(), 4);
    EXPECT_EQ(McuCompilerSWD_EnableReadPro(), 0);
    EXPECT_EQ(McuCompilerSWD_CheckReadPro(), 3);
    EXPECT_TRUE(probe.readProtected());
    unsigned char buffer[16];
    std::uint32_t readLength = 0;
    EXPECT_EQ(McuCompilerSWD_ReadDevMemory(0x08000000, 16, buffer, &readLength), PROBIX_ERROR_REPLY);
    EXPECT_EQ(McuCompilerSWD_DisableReadPro(), 0);
    EXPECT_EQ(McuCompilerSWD_CheckReadPro(), 4);
}

TEST_F(ProbixApiTest, ErrorReplyAndMissingReply) {
    auto& probe = startProbe();
    ASSERT_EQ(McuCompilerSWD_OpenDevice(), 0);
    // Each injected fault spoils one exchange only; the repeated call succeeds.
    probe.injectFault({zyn::sim::ProbeFault::errorReply, 0x0C});
    EXPECT_EQ(McuCompilerSWD_SetChipType(4, 1), PROBIX_ERROR_REPLY);
    EXPECT_EQ(McuCompilerSWD_SetChipType(4, 1), 0);
    probe.injectFault({zyn::sim::ProbeFault::noReply, std::nullopt});
    EXPECT_EQ(McuCompilerSWD_Reset(), PROBIX_TIMEOUT);
    EXPECT_EQ(McuCompilerSWD_Reset(), 0);
}

TEST_F(ProbixApiTest, UnpluggedProbeTimesOutAfterASecondUntilReopened) {
    auto& probe = startProbe();
    ASSERT_EQ(McuCompilerSWD_OpenDevice(), 0);
    probe.injectFault({zyn::sim::ProbeFault::unplug, std::nullopt});
    // Each call returns PROBIX_TIMEOUT only after at least 900 ms. Opening returns 1 until plugIn,
    // then 0.
    for (const auto& call : {McuCompilerSWD_Reset, McuCompilerSWD_CheckReadPro}) {
        auto begin = Clock::now();
        EXPECT_EQ(call(), PROBIX_TIMEOUT);
        EXPECT_GE(Clock::now() - begin, 900ms);
    }
    EXPECT_EQ(McuCompilerSWD_OpenDevice(), 1);
    probe.plugIn();
    EXPECT_EQ(McuCompilerSWD_OpenDevice(), 0);
    EXPECT_EQ(McuCompilerSWD_CheckReadPro(), 4);
}

// Anyone can make /tmp/zyn-<uid> before its user does and run a lab probe
// in it that takes the firmware. Needs root, to run that probe as nobody.
TEST_F(ProbixApiTest, ProbeOfAnotherUserInItsOwnFolderIsNotUsed) {
    const std::string setpriv = "/usr/bin/setpriv";
    // Skipped unless running as root with setpriv present.
    if (::geteuid() != 0 || !std::filesystem::exists(setpriv)) {
        GTEST_SKIP() << "needs root and setpriv to act as another user";
    }
    const auto runtime = dir_ / "run";
    std::filesystem::create_directory(runtime);
    // The runtime folder belongs to uid and gid 65534, and setpriv starts the lab probe process as
    // that user.
    ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
    ::chmod(dir_.path().c_str(), 0711);  // nobody passes through to its folder
    ::setenv("ZYN_RUNTIME_DIR", runtime.c_str(), 1);
    zyn::test::LabChip foreign(
        zyn::test::LabLink::kProbe, "", runtime,
        zyn::test::LabChipOptions{{}, {}, "", {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"}});
    ASSERT_TRUE(foreign.ready()) << foreign.output();

    const auto firmware = pattern(1024);
    EXPECT_EQ(McuCompilerSWD_OpenDevice(), 1);
    // The download must return PROBIX_NO_PROBE, and the 65536-byte flash of the other user's probe
    // must not start with the firmware.
    EXPECT_EQ(download(0, dir_.write("fw.bin", firmware).string()), PROBIX_NO_PROBE);
    // Stopped before its flash is read.
    EXPECT_EQ(foreign.stop(), 0) << foreign.output();
    const auto stored = foreign.flash();
    ASSERT_EQ(stored.size(), 65536u);
    EXPECT_FALSE(std::equal(firmware.begin(), firmware.end(), stored.begin()));
}

}  // namespace
