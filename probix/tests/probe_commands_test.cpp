/*
 * Exercises the probe command layer against a scripted in-memory HID device. Each test sets a
 * `respond` callback that turns every written report into queued replies, wraps the device in a
 * ProbeLink, and calls one command such as downloadImage, readMemory or a single exchange. The
 * device records every written report and, for each read, how many reports had been written by
 * then. That lets tests check both the return code and exactly when the host waits for an answer.
 * downloadScript keeps state across calls so that routine loading, set-up requests and data
 * reports are each answered differently.
 */
#include "probix/probe_commands.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

namespace zyn::probix {
namespace {

using platform::HidReport;
using platform::HidStatus;

// A probe driven by a script: each written report may queue replies; reads
// take queued replies and time out at once when there are none. It records
// after how many written reports each read happened.
class ScriptedProbe : public platform::HidDevice {
  public:
    // Called after the report is stored, with the 1-based count of reports written so far; its
    // replies are appended to the queue in order. Left empty, every read times out.
    std::function<std::vector<HidReport>(const HidReport&, std::size_t writeIndex)> respond;
    std::vector<HidReport> written;
    // One entry per readReport call, timed-out ones included; {1, 4} means one read after the
    // first write and one after the fourth.
    std::vector<std::size_t> readsAfterWrite;

    platform::HidAttributes attributes() const override { return {0x1A86, 0x8011}; }
    std::optional<platform::HidCapabilities> capabilities() const override {
        return platform::HidCapabilities{};
    }
    // The timeout is ignored; pushing first makes writeIndex count this report too.
    HidStatus writeReport(const HidReport& report, std::chrono::milliseconds) override {
        written.push_back(report);
        if (respond) {
            for (const auto& r : respond(report, written.size())) {
                pending.push_back(r);
            }
        }
        return HidStatus::ok;
    }
    HidStatus readReport(HidReport& report, std::chrono::milliseconds) override {
        // Recorded before the empty check, so silent waits are counted; the memory-read tests
        // count them this way.
        readsAfterWrite.push_back(written.size());
        if (pending.empty()) {
            // No blocking: an empty queue fails at once, so silence costs no time.
            return HidStatus::timedOut;
        }
        report = pending.front();
        pending.pop_front();
        return HidStatus::ok;
    }
    void cancel() override {}

    // Queued replies stay across commands made on the same probe.
    std::deque<HidReport> pending;
};

// Byte 0 stays zero and the payload starts at byte 1, e.g. reply({0x82, 0x0C}) gives r[1] = 0x82,
// r[2] = 0x0C and zeros elsewhere.
HidReport reply(std::initializer_list<std::uint8_t> payload) {
    HidReport r{};
    std::copy(payload.begin(), payload.end(), r.begin() + 1);
    return r;
}

const HidReport kErrorReply = reply({0x81, 0x55, 0x01, 0x01});

// Answers the routine load and the set-up requests as the probe does; data
// reports get `ack(index)`, index counting data reports from 1.
std::function<std::vector<HidReport>(const HidReport&, std::size_t)> downloadScript(
    std::function<std::optional<HidReport>(std::size_t)> ack) {
    // Held through a shared_ptr so every copy of the returned std::function updates the same
    // counters.
    struct State {
        std::size_t routineReportsLeft = 0;
        bool inData = false;
        std::size_t dataIndex = 0;
    };
    auto state = std::make_shared<State>();
    // The write index is ignored; the answer depends only on the state and on request bytes 2 and
    // 4.
    return [=](const HidReport& r, std::size_t) -> std::vector<HidReport> {
        if (state->routineReportsLeft > 0) {
            --state->routineReportsLeft;  // descriptor and code are not answered
            return {};
        }
        if (state->inData) {
            auto a = ack(++state->dataIndex);
            return a ? std::vector<HidReport>{*a} : std::vector<HidReport>{};
        }
        // A 0x02 request with operation 5 makes the next two reports go unanswered.
        if (r[2] == 0x02 && r[4] == 5) {
            state->routineReportsLeft = 2;  // a descriptor and one code report
        }
        // Only operations 2 and 3 switch to data. In programAndVerify the request with operation 4
        // is still echoed, and the following one with operation 2 starts the data phase.
        if (r[2] == 0x02 && (r[4] == 2 || r[4] == 3)) {
            state->inData = true;
        }
        // Echo: 0x82, the command byte, 0x01, then the operation number for 0x02 and 1 for
        // anything else.
        return {reply({0x82, r[2], 0x01, r[2] == 0x02 ? r[4] : std::uint8_t{1}})};
    };
}

std::optional<HidReport> ack(std::uint8_t status) {
    return reply({0x41, 0x01, 0x01, status});
}

const std::vector<std::uint8_t> kDescriptor(44, 1);
const std::vector<std::uint8_t> kCode(60, 2);

// The image is `bytes` copies of 7 at 0x08000000; the routine is kDescriptor (44 bytes) and kCode
// (60 bytes).
int runDownload(ScriptedProbe& probe, DownloadMode mode, std::size_t bytes) {
    std::vector<std::uint8_t> image(bytes, 7);
    ProbeLink link(probe);
    return downloadImage(link, mode, 0x08000000, image, {kDescriptor, kCode});
}

// Verify loads no routine, so reads follow writes 1 to 6: three set-up requests and three data
// reports.
TEST(Download, VerifyReadsAnAcknowledgementAfterEveryReport) {
    ScriptedProbe probe;
    probe.respond = downloadScript([](std::size_t) { return ack(1); });
    EXPECT_EQ(runDownload(probe, DownloadMode::verify, 3 * 64), 0);
    // Set address, set length, flash operation, then three data reports.
    EXPECT_EQ(probe.readsAfterWrite, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6}));
}

// 184 bytes make reports of 64, 64 and 56. Writes are the routine request (1), descriptor and code
// (2, 3), three set-up requests (4 to 6) and data (7 to 9). Data report 1 gets no ack, report 2
// gets status 1 and report 3 gets status 4, giving reads after 1, 4, 5, 6, 8 and 9.
TEST(Download, ProgramReadsAfterTheSecondAndTheLastOfThreeReports) {
    ScriptedProbe probe;
    probe.respond = downloadScript([](std::size_t i) { return i == 1 ? std::nullopt : ack(i == 3 ? 4 : 1); });
    EXPECT_EQ(runDownload(probe, DownloadMode::program, 3 * 64 - 8), 0);
    // Routine: 1 request + 2 reports; set-up: 3 requests; data: 3 reports.
    ASSERT_EQ(probe.written.size(), 9u);
    EXPECT_EQ(probe.readsAfterWrite, (std::vector<std::size_t>{1, 4, 5, 6, 8, 9}));
    EXPECT_EQ(probe.written[3][4], 0x08);  // start address 0x08000000, big-endian
    EXPECT_EQ(probe.written[3][5], 0x00);
    // Payload bytes 1 to 56 hold image bytes 128 to 183, so offset 1 + 55 is the last 7 and offset
    // 1 + 56 is padding.
    EXPECT_EQ(probe.written[8][1 + 55], 7);  // the last report carries the short tail
    EXPECT_EQ(probe.written[8][1 + 56], 0);
}

TEST(Download, ProgramAndVerifySendsBothFlashOperations) {
    ScriptedProbe probe;
    probe.respond = downloadScript([](std::size_t) { return ack(4); });
    EXPECT_EQ(runDownload(probe, DownloadMode::programAndVerify, 64), 0);
    // Three routine writes, then set address, set length, operation 4 at index 5 and operation 2
    // at index 6, then one data report.
    ASSERT_EQ(probe.written.size(), 3u + 4u + 1u);
    EXPECT_EQ(probe.written[5][4], 4);
    EXPECT_EQ(probe.written[6][4], 2);
}

TEST(Download, SingleReportImageReadsOneAcknowledgement) {
    ScriptedProbe probe;
    probe.respond = downloadScript([](std::size_t) { return ack(7); });
    EXPECT_EQ(runDownload(probe, DownloadMode::verify, 64), 0);
    // Three set-up requests and one data report, with a read after each; status 7 after the only
    // report still returns 0.
    EXPECT_EQ(probe.written.size(), 4u);
    EXPECT_EQ(probe.readsAfterWrite.size(), 4u);
}

// Each case returns `status` on data report `at` and checks the result and the number of data
// reports written. The set-up counts are 3 for verify, 3 routine plus 3 requests for program, and
// one more operation request for programAndVerify.
TEST(Download, AcknowledgementStatusesEndTheTransfer) {
    struct Case {
        DownloadMode mode;
        std::uint8_t status;
        std::size_t at;
        int result;
        std::size_t dataReportsSent;
    } cases[] = {
        {DownloadMode::verify, 5, 1, 6, 1},    // verify failed
        {DownloadMode::verify, 7, 2, 0, 2},    // verify finished early
        {DownloadMode::verify, 3, 10, 0, 10},  // other status after the last report: success
        {DownloadMode::program, 4, 2, 0, 2},   // programmed early: the rest is not sent
        {DownloadMode::program, 3, 4, 6, 4},   // programming failed
        {DownloadMode::programAndVerify, 5, 10, 0, 10},
    };
    for (const auto& c : cases) {
        ScriptedProbe probe;
        probe.respond = downloadScript([&](std::size_t i) -> std::optional<HidReport> {
            // In program modes odd data reports get no acknowledgement, so the program cases put
            // their status on an even report.
            if (c.mode != DownloadMode::verify && i % 2 == 1) {
                return std::nullopt;  // the host reads after every second report
            }
            return ack(i == c.at ? c.status : 1);
        });
        // 640 bytes give ten 64-byte data reports.
        EXPECT_EQ(runDownload(probe, c.mode, 10 * 64), c.result) << int(c.status);
        std::size_t setup = c.mode == DownloadMode::verify ? 3 : c.mode == DownloadMode::program ? 6 : 7;
        EXPECT_EQ(probe.written.size() - setup, c.dataReportsSent) << int(c.status);
    }
}

// Only data reports get `c.reply`; set-up is echoed normally. An error reply gives 10001, silence
// gives 10002 and the three malformed acks give 6.
TEST(Download, WrongAcknowledgementsAndSilence) {
    struct Case {
        std::optional<HidReport> reply;
        int result;
    } cases[] = {
        {kErrorReply, 10001},
        {reply({0x81, 0x55, 0x01, 0x02}), 6},
        {reply({0x41, 0x02, 0x01, 0x01}), 6},
        {reply({0x82, 0x02, 0x01, 0x03}), 6},
        {std::nullopt, 10002},
    };
    for (const auto& c : cases) {
        ScriptedProbe probe;
        probe.respond = downloadScript([&](std::size_t) { return c.reply; });
        EXPECT_EQ(runDownload(probe, DownloadMode::verify, 128), c.result);
    }
}

// The refused command is answered with value 0. Refusing 0x01 or 0x05 returns 5; refusing the 0x02
// operation request returns 6.
TEST(Download, RefusedSetupGivesFiveAndRefusedOperationSix) {
    for (std::uint8_t command : {0x01, 0x05, 0x02}) {
        ScriptedProbe probe;
        probe.respond = [&](const HidReport& r, std::size_t) {
            std::uint8_t value = r[2] == command ? 0x00 : (r[2] == 0x02 ? r[4] : 1);
            return std::vector<HidReport>{reply({0x82, r[2], 0x01, value})};
        };
        EXPECT_EQ(runDownload(probe, DownloadMode::verify, 64), command == 0x02 ? 6 : 5);
    }
}

TEST(DownloadRoutine, ProgramWithoutRoutineFailsBeforeAnyTransfer) {
    ScriptedProbe probe;
    std::vector<std::uint8_t> image(64, 1);
    ProbeLink link(probe);
    // Program modes with an empty routine return 104 before writing anything.
    EXPECT_EQ(downloadImage(link, DownloadMode::program, 0x08000000, image, {}), 104);
    EXPECT_EQ(downloadImage(link, DownloadMode::programAndVerify, 0x08000000, image, {}), 104);
    EXPECT_TRUE(probe.written.empty());
    // A probe that refuses the routine load.
    probe.respond = [](const HidReport&, std::size_t) { return std::vector<HidReport>{kErrorReply}; };
    std::vector<std::uint8_t> descriptor(44, 1), code(564, 2);
    EXPECT_EQ(downloadImage(link, DownloadMode::program, 0x08000000, image, {descriptor, code}), 104);
}

// The start address depends on both arguments, e.g. chip type 4 with choice 0 gives 0x08000000,
// while choice 1 gives 0. Chip types 2 and 9 give 0.
TEST(DownloadStartAddress, FollowsChipTypeAndAddressChoice) {
    EXPECT_EQ(downloadStartAddress(4, 0), 0x08000000u);
    EXPECT_EQ(downloadStartAddress(4, 1), 0u);
    EXPECT_EQ(downloadStartAddress(1, 1), 0x20000000u);
    EXPECT_EQ(downloadStartAddress(1, 5), 0x08000000u);
    EXPECT_EQ(downloadStartAddress(3, 0), 0x8000u);
    EXPECT_EQ(downloadStartAddress(2, 0), 0u);
    EXPECT_EQ(downloadStartAddress(9, 0), 0u);
}

class MemoryReadTest : public ::testing::Test {
  protected:
    // The probe echoes set-up and then sends `reports` data reports.
    int read(std::uint32_t length, std::size_t reports) {
        // Echoes each set-up request; after the 0x02 request it also queues `reports` 64-byte data
        // reports whose stream byte k holds k mod 256.
        probe.respond = [=](const HidReport& r, std::size_t) {
            std::vector<HidReport> out{reply({0x82, r[2], 0x01, r[2] == 0x02 ? r[4] : std::uint8_t{1}})};
            if (r[2] == 0x02) {
                for (std::size_t i = 0; i < reports; ++i) {
                    HidReport data{};
                    for (std::size_t b = 0; b < 64; ++b) {
                        data[1 + b] = static_cast<std::uint8_t>(i * 64 + b);
                    }
                    out.push_back(data);
                }
            }
            return out;
        };
        // Filled with 0xEE so bytes that readMemory did not write stay recognisable.
        buffer.assign(length, 0xEE);
        ProbeLink link(probe);
        return readMemory(link, 0x08000000, buffer, readLength);
    }

    ScriptedProbe probe;
    std::vector<std::uint8_t> buffer;
    std::uint32_t readLength = 0;
};

// Two reports hold 128 bytes, but only the 100 requested are copied, with values 0 to 99.
TEST_F(MemoryReadTest, SplitsDataReportsAndTakesOnlyTheMissingBytes) {
    EXPECT_EQ(read(100, 2), 0);
    EXPECT_EQ(readLength, 100u);
    for (std::uint32_t i = 0; i < 100; ++i) {
        EXPECT_EQ(buffer[i], i);
    }
}

// 200 bytes requested, one report sent: 64 bytes arrive, then three timed-out reads end the read
// with result 0, for 3 + 1 + 3 reads.
TEST_F(MemoryReadTest, SilenceEndsTheReadAfterThreeEmptyWaits) {
    EXPECT_EQ(read(200, 1), 0);
    EXPECT_EQ(readLength, 64u);
    EXPECT_EQ(buffer[63], 63);
    EXPECT_EQ(buffer[64], 0xEE);
    // Set-up replies, one data report, then exactly three waits.
    EXPECT_EQ(probe.readsAfterWrite.size(), 3u + 1u + 3u);
    // With no data at all the result is still 0 and readLength becomes 0.
    EXPECT_EQ(read(40, 0), 0);
    EXPECT_EQ(readLength, 0u);
}

// Refusing 0x01, an 0x81 answer to 0x05, or an echo of 0x02 carrying 2 each return 5; an error
// reply to 0x02 returns 10001.
TEST(MemoryReadSetup, RefusalsAndErrorReply) {
    struct Case {
        std::uint8_t failingCommand;
        HidReport answer;
        int result;
    } cases[] = {
        {0x01, reply({0x82, 0x01, 0x01, 0x00}), 5},
        {0x05, reply({0x81, 0x05, 0x01, 0x01}), 5},
        {0x02, kErrorReply, 10001},
        {0x02, reply({0x82, 0x02, 0x01, 0x02}), 5},
    };
    for (const auto& c : cases) {
        ScriptedProbe probe;
        probe.respond = [&](const HidReport& r, std::size_t) {
            return std::vector<HidReport>{r[2] == c.failingCommand ? c.answer
                                                                   : reply({0x82, r[2], 0x01, 0x01})};
        };
        std::vector<std::uint8_t> buffer(16);
        std::uint32_t readLength = 77;
        ProbeLink link(probe);
        EXPECT_EQ(readMemory(link, 0x08000000, buffer, readLength), c.result);
        // On failure readLength keeps its preset 77.
        EXPECT_EQ(readLength, 77u);
    }
}

TEST(SingleExchanges, CheckRepliesAsTheCommandTableSays) {
    struct Case {
        const char* name;
        std::function<int(ProbeLink&)> call;
        HidReport answer;
        int result;
    } cases[] = {
        {"chip type echo", [](ProbeLink& l) { return setChipType(l, 4, 1); }, reply({0x82, 0x0C, 2, 4, 1}),
         0},
        {"chip type half echo", [](ProbeLink& l) { return setChipType(l, 4, 1); },
         reply({0x82, 0x0C, 2, 4, 2}), 1},
        {"chip type error", [](ProbeLink& l) { return setChipType(l, 4, 1); }, kErrorReply, 10001},
        {"chip type other 0x81", [](ProbeLink& l) { return setChipType(l, 4, 1); }, reply({0x81, 0x55, 1, 2}),
         1},
        {"protection on", checkReadProtection, reply({0x82, 0x06, 1, 1}), 3},
        {"protection off", checkReadProtection, reply({0x82, 0x06, 1, 2}), 4},
        {"protection unknown", checkReadProtection, reply({0x82, 0x06, 1, 0}), 1},
        {"reset", resetTarget, reply({0x82, 0x0B, 1, 1}), 0},
        {"reset wrong byte 3", resetTarget, reply({0x82, 0x0B, 2, 1}), 1},
        {"erase", eraseChip, reply({0x82, 0x02, 1, 1}), 0},
        {"erase refused", eraseChip, reply({0x82, 0x02, 1, 0}), 1},
        {"enable", enableReadProtection, reply({0x82, 0x06, 1, 5}), 0},
        {"enable wrong state", enableReadProtection, reply({0x82, 0x06, 1, 3}), 1},
        {"disable", disableReadProtection, reply({0x82, 0x06, 1, 3}), 0},
    };
    for (const auto& c : cases) {
        ScriptedProbe probe;
        // The reset that follows a protection switch is answered properly.
        probe.respond = [&](const HidReport&, std::size_t index) {
            // Only the first written report gets the case's answer; any later report, such as the
            // reset after a protection switch, gets a good reset echo.
            return std::vector<HidReport>{index == 1 ? c.answer : reply({0x82, 0x0B, 1, 1})};
        };
        ProbeLink link(probe);
        EXPECT_EQ(c.call(link), c.result) << c.name;
    }
}

TEST(SingleExchanges, ProtectionSwitchResetsTheTargetOnlyOnSuccess) {
    ScriptedProbe probe;
    probe.respond = [](const HidReport& r, std::size_t) {
        // Protection requests are answered with state 5; everything else gets a good reset echo.
        return std::vector<HidReport>{r[2] == 0x06 ? reply({0x82, 0x06, 1, 5}) : reply({0x82, 0x0B, 1, 1})};
    };
    ProbeLink link(probe);
    EXPECT_EQ(enableReadProtection(link), 0);
    ASSERT_EQ(probe.written.size(), 2u);
    EXPECT_EQ(probe.written[1][2], 0x0B);
    // The reply of 5 to disabling returns 1, and no reset follows: only one more report is
    // written.
    EXPECT_EQ(disableReadProtection(link), 1);  // 0x05 is not "switched off"
    EXPECT_EQ(probe.written.size(), 3u);
}

TEST(SingleExchanges, VersionAndChipInfo) {
    ScriptedProbe probe;
    probe.respond = [](const HidReport& r, std::size_t) {
        // The version reply 0x82 0x0D 2 2 1 turns into 21. The chip-info reply is kept whole,
        // including 0x82 at byte 0, with 0x00 0x40 giving 64.
        return std::vector<HidReport>{r[2] == 0x0D ? reply({0x82, 0x0D, 2, 2, 1})
                                                   : reply({0x82, 0x11, 0x00, 0x40, 9, 8, 7, 6, 5, 4, 3, 2})};
    };
    ProbeLink link(probe);
    int version = -1;
    EXPECT_EQ(getDeviceVersion(link, version), 0);
    EXPECT_EQ(version, 21);
    ChipInfo info{};
    EXPECT_EQ(getChipInfo(link, info), 0);
    EXPECT_EQ(info.bytes[0], 0x82);
    EXPECT_EQ(info.bytes[2] * 256 + info.bytes[3], 64);
    EXPECT_EQ(info.bytes[4], 9);

    ScriptedProbe other;
    other.respond = [](const HidReport&, std::size_t) {
        return std::vector<HidReport>{reply({0x82, 0x0E, 2, 9, 9})};
    };
    ProbeLink otherLink(other);
    version = 5;
    // A reply with the wrong command byte still returns 0 but leaves the version alone.
    EXPECT_EQ(getDeviceVersion(otherLink, version), 0);  // unexpected reply: unchanged
    EXPECT_EQ(version, 5);
    EXPECT_EQ(resetToRv(otherLink), 0);
    // The reset request carries 0xFF in byte 2 and 0x52 in byte 4.
    EXPECT_EQ(other.written.back()[2], 0xFF);
    EXPECT_EQ(other.written.back()[4], 0x52);
}

}  // namespace
}  // namespace zyn::probix
