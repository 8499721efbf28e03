/*
 * Drives ProbeFirmware directly with hand-built reports against a fresh ProbeTarget, checking both
 * the reports it returns and the target's memory afterwards. The helpers build requests, load a
 * flash routine, set address and length, and stream an image in 64-byte data reports while
 * collecting acknowledgements; program and verify need loadRoutine and setRange before the request
 * that opens the data phase.
 */
#include "sim/probe/probe_firmware.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zyn::sim {
namespace {

using platform::HidReport;

// Byte 0 stays zero, byte 1 is 0x81, byte 2 the command, byte 3 the parameter count, and the
// parameters follow from byte 4.
HidReport request(std::uint8_t command, std::initializer_list<std::uint8_t> parameters) {
    HidReport r{};
    r[1] = 0x81;
    r[2] = command;
    r[3] = static_cast<std::uint8_t>(parameters.size());
    std::copy(parameters.begin(), parameters.end(), r.begin() + 4);
    return r;
}

HidReport dataReport(std::span<const std::uint8_t> bytes) {
    HidReport r{};
    std::copy(bytes.begin(), bytes.end(), r.begin() + 1);
    return r;
}

bool isError(const HidReport& r) {
    return r[1] == 0x81 && r[2] == 0x55 && r[3] == 1 && r[4] == 1;
}

class ProbeFirmwareTest : public ::testing::Test {
  protected:
    FirmwareOutput send(const HidReport& r) { return firmware.handle(r); }

    // Expects exactly one report and falls back to a zeroed report when there is none, so indexing
    // the result never goes out of range.
    HidReport only(const HidReport& r) {
        auto out = send(r);
        EXPECT_EQ(out.reports.size(), 1u);
        return out.reports.empty() ? HidReport{} : out.reports[0];
    }

    void setRange(std::uint32_t address, std::uint32_t length) {
        only(request(0x01, {std::uint8_t(address >> 24), std::uint8_t(address >> 16),
                            std::uint8_t(address >> 8), std::uint8_t(address)}));
        only(request(0x05, {std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
                            std::uint8_t(length)}));
    }

    // A routine the probe accepts: the real layout, a BKPT first, 564 bytes.
    void loadRoutine(std::uint8_t firstHalfwordHigh = 0xBE) {
        // Request 0x02 with 0x05 opens the routine upload; the descriptor and code then go as data
        // reports, none of which is answered.
        EXPECT_EQ(only(request(0x02, {0x05}))[4], 0x05);
        const std::uint32_t words[11] = {0x20000021, 0x20000065, 0x20000077, 0x200000B3,
                                         0x200001BB, 0x20000001, 0x20000C00, 0x20001000,
                                         0x20000400, 0x20000000, 0x234};
        std::uint8_t descriptor[44];
        std::memcpy(descriptor, words, sizeof descriptor);
        EXPECT_TRUE(send(dataReport(descriptor)).reports.empty());
        std::vector<std::uint8_t> code(0x234, 0x46);
        code[0] = 0x00;
        // Bytes 0x00 then 0xBE form the first halfword; another high byte gives a routine the
        // firmware refuses, as the test passing 0x47 shows.
        code[1] = firstHalfwordHigh;
        for (std::size_t at = 0; at < code.size(); at += 64) {
            auto piece = std::span(code).subspan(at, std::min<std::size_t>(64, code.size() - at));
            EXPECT_TRUE(send(dataReport(piece)).reports.empty());
        }
    }

    // Sends the image; returns the acknowledgement statuses in order, with
    // the index of the report each followed.
    std::vector<std::pair<int, int>> sendImage(const std::vector<std::uint8_t>& image) {
        std::vector<std::pair<int, int>> acks;
        // index counts data reports from 1, so each acknowledgement is paired with the report it
        // followed.
        for (std::size_t at = 0, index = 1; at < image.size(); at += 64, ++index) {
            auto out =
                send(dataReport(std::span(image).subspan(at, std::min<std::size_t>(64, image.size() - at))));
            for (const auto& r : out.reports) {
                EXPECT_EQ(r[1], 0x41);
                acks.emplace_back(static_cast<int>(index), r[4]);
            }
        }
        return acks;
    }

    ProbeTarget target;
    ProbeFirmware firmware{target};
};

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
    }
    return bytes;
}

TEST_F(ProbeFirmwareTest, AnswersIdentityRequests) {
    auto version = only(request(0x0D, {0x01}));
    EXPECT_EQ(version[4] * 10 + version[5], 21);
    auto type = only(request(0x0C, {4, 2}));
    EXPECT_EQ(type[2], 0x0C);
    EXPECT_EQ(type[4], 4);
    EXPECT_EQ(type[5], 2);
    EXPECT_TRUE(isError(only(request(0x0C, {9, 1}))));
    EXPECT_TRUE(isError(only(request(0x42, {}))));
    auto info = only(request(0x11, {0x01}));
    // The flash size comes high byte first and reads 64, followed from byte 5 by the 12-byte
    // unique ID.
    EXPECT_EQ(info[3] * 256 + info[4], 64);
    EXPECT_TRUE(std::equal(target.uniqueId().begin(), target.uniqueId().end(), info.begin() + 5));
    EXPECT_TRUE(send(request(0xFF, {0x52})).reports.empty());
}

TEST_F(ProbeFirmwareTest, ProgramsWithAckEverySecondReportAndFlashHoldsImage) {
    loadRoutine();
    auto image = pattern(5 * 64 + 8);
    setRange(0x08000400, static_cast<std::uint32_t>(image.size()));
    EXPECT_EQ(only(request(0x02, {0x02}))[4], 0x02);
    auto acks = sendImage(image);
    // 328 bytes make six reports; program acknowledges after every second one with status 1 and
    // after the last with 4.
    std::vector<std::pair<int, int>> expected{{2, 1}, {4, 1}, {6, 4}};
    EXPECT_EQ(acks, expected);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), target.flash().begin() + 0x400));
    // The byte just before the range stays erased, so programming wrote only the range.
    EXPECT_EQ(target.flash()[0x3FF], 0xFF);

    // Verify acknowledges each report and ends with 7; a changed byte gives 5.
    setRange(0x08000400, static_cast<std::uint32_t>(image.size()));
    EXPECT_EQ(only(request(0x02, {0x03}))[4], 0x03);
    acks = sendImage(image);
    ASSERT_EQ(acks.size(), 6u);
    EXPECT_EQ(acks.back().second, 7);
    image[70] ^= 1;
    setRange(0x08000400, static_cast<std::uint32_t>(image.size()));
    only(request(0x02, {0x03}));
    // Byte 70 sits in the second report, so sending only the first 128 of the 328 bytes is enough
    // for that report's acknowledgement to carry the mismatch.
    acks = sendImage(std::vector<std::uint8_t>(image.begin(), image.begin() + 128));
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[1].second, 5);
}

TEST_F(ProbeFirmwareTest, ProgramNeedsAValidRoutineAndAnUnprotectedTarget) {
    setRange(0x08000000, 64);
    EXPECT_TRUE(isError(only(request(0x02, {0x02}))));
    loadRoutine(0x47);  // first halfword is no breakpoint
    setRange(0x08000000, 64);
    EXPECT_TRUE(isError(only(request(0x02, {0x02}))));
    loadRoutine();
    setRange(0x08000000, 64);
    EXPECT_EQ(only(request(0x02, {0x04}))[4], 0x04);
    EXPECT_EQ(only(request(0x02, {0x02}))[4], 0x02);
    EXPECT_EQ(sendImage(pattern(64)).back().second, 4);

    // 0x06 with 0x03 turns read protection on; afterwards program and 0x01 are refused even with a
    // valid routine.
    only(request(0x06, {0x03}));
    loadRoutine();
    setRange(0x08000000, 64);
    EXPECT_TRUE(isError(only(request(0x02, {0x02}))));
    EXPECT_TRUE(isError(only(request(0x02, {0x01}))));
    setRange(0x08010000 - 32, 64);  // runs past the flash end
    EXPECT_TRUE(isError(only(request(0x02, {0x03}))));
}

TEST_F(ProbeFirmwareTest, ReadProtectionHidesFlashAndSwitchingOffErases) {
    loadRoutine();
    setRange(0x08000000, 64);
    only(request(0x02, {0x02}));
    sendImage(pattern(64));
    // The 0x06 status answer is 2 while unprotected and 1 once protection is on.
    EXPECT_EQ(only(request(0x06, {0x01}))[4], 2);
    EXPECT_EQ(only(request(0x06, {0x03}))[4], 0x05);
    EXPECT_EQ(only(request(0x06, {0x01}))[4], 1);
    setRange(0x08000000, 16);
    EXPECT_TRUE(isError(only(request(0x02, {0x06}))));
    setRange(0x1FFFF800, 4);  // the option bytes stay readable and show RDP set
    auto out = send(request(0x02, {0x06}));
    ASSERT_EQ(out.reports.size(), 2u);
    // The four option bytes are RDP 0x00, then 0xFF, 0xFF, 0x00; sent most significant byte first,
    // byte 4 of the data report is the first of them, the RDP value.
    EXPECT_EQ(out.reports[1][4], 0x00);

    auto off = send(request(0x06, {0x02}));
    EXPECT_EQ(off.reports.at(0)[4], 0x03);
    EXPECT_TRUE(off.flashChanged);
    EXPECT_FALSE(target.readProtected());
    EXPECT_TRUE(std::all_of(target.flash().begin(), target.flash().end(), [](auto b) { return b == 0xFF; }));
}

TEST_F(ProbeFirmwareTest, MemoryReadSendsWordsMostSignificantByteFirstInDataReports) {
    loadRoutine();
    auto image = pattern(128);
    setRange(0x08000000, 128);
    only(request(0x02, {0x02}));
    sendImage(image);
    setRange(0x08000000, 100);
    auto out = send(request(0x02, {0x06}));
    ASSERT_EQ(out.reports.size(), 3u);  // echo, 64 bytes, 36 bytes
    EXPECT_EQ(out.reports[0][4], 0x06);
    for (std::size_t i = 0; i < 100; ++i) {
        const auto& r = out.reports[1 + i / 64];
        // Bytes are reversed within each word: report byte i is image[i/4*4 + 3 - i%4], so i = 0
        // gives image[3] and i = 5 gives image[6].
        EXPECT_EQ(r[1 + i % 64], image[i / 4 * 4 + 3 - i % 4]) << i;
    }
    EXPECT_EQ(out.reports[2][37], 0);
    setRange(0x30000000, 4);
    EXPECT_TRUE(isError(only(request(0x02, {0x06}))));
}

TEST_F(ProbeFirmwareTest, InjectedFaultsFireOnceOnTheirCommand) {
    firmware.injectFault({ProbeFault::errorReply, 0x0D});
    firmware.injectFault({ProbeFault::noReply, std::nullopt});
    // The 0x0B request matches only the rule without a command, which is then spent; the 0x0D rule
    // waits for its own command.
    EXPECT_TRUE(send(request(0x0B, {0x00})).reports.empty());  // any command: swallowed
    EXPECT_TRUE(isError(only(request(0x0D, {0x01}))));
    // Both rules have fired, so the same request now gets the normal answer.
    EXPECT_EQ(only(request(0x0D, {0x01}))[2], 0x0D);
    firmware.injectFault({ProbeFault::unplug, std::nullopt});
    auto out = send(request(0x06, {0x01}));
    EXPECT_TRUE(out.unplug);
    EXPECT_TRUE(out.reports.empty());
}

}  // namespace
}  // namespace zyn::sim
