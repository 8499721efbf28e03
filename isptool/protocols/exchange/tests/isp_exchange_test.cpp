/*
 * Drives IspExchange and the command helpers over a scripted ScriptLink and checks, per frame
 * variant, how acknowledges are classified, what is logged, how often the link is read and
 * written, and how retries, stop requests and chunked transfers end. The fixture builds each
 * exchange with a zero retry pause and the shared stop flag. Each read consumes one scripted
 * entry, and an empty script reads as silence, so tests that expect time-outs or endless retries
 * leave it empty.
 */
#include "isptool/protocols/exchange/isp_exchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>

namespace zyn::isp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A link that plays back one scripted answer per read: bytes, nothing (a
// time-out) or a failure.
class ScriptLink : public IspLink {
  public:
    // One scripted read: its bytes are cut to the caller's length, and the rest of that entry is
    // dropped.
    struct Read {
        std::optional<Bytes> bytes;  // nullopt: the read fails
    };
    bool write(const std::uint8_t* data, std::size_t length, std::size_t& written) override {
        writes.emplace_back(data, data + length);
        if (failWrite) {
            return false;
        }
        // A short write reports one byte less than asked, which the exchange logs as a send
        // time-out.
        written = shortWrite ? length - 1 : length;
        return true;
    }
    bool read(std::uint8_t* data, std::size_t length, std::size_t& got) override {
        ++reads;
        got = 0;
        if (script.empty()) {
            return true;  // silence: the time-out passes
        }
        Read next = script.front();
        script.pop_front();
        if (!next.bytes) {
            return false;
        }
        got = std::min(length, next.bytes->size());
        std::copy_n(next.bytes->begin(), got, data);
        return true;
    }
    void prepareFrame() override { ++prepared; }

    std::deque<Read> script;
    std::vector<Bytes> writes;
    bool failWrite = false;
    bool shortWrite = false;
    int reads = 0;
    int prepared = 0;
};

class Exchange : public ::testing::Test {
  protected:
    IspExchange make(FrameVariant v) {
        IspExchange ex{log, link, v};
        // A zero pause keeps the thousands of retries in the retry tests fast.
        ex.retryPause = std::chrono::milliseconds(0);
        ex.stopRequest = &stop;
        return ex;
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& l : log.lines()) {
            out.push_back(l.text);
        }
        return out;
    }
    RecordLog log;
    ScriptLink link;
    std::atomic<bool> stop{false};
};

TEST_F(Exchange, UsbClassificationAndItsMessages) {
    struct Case {
        Bytes answer;
        ExchangeResult result;
        const char* line;  // nullptr: nothing logged
    };
    // Each answer is the two acknowledge bytes. 00 00 acknowledges; 01 00 and 03 00 fail with a
    // red line; any other pair is an unknown acknowledge and logs nothing.
    const Case cases[] = {
        {{0x00, 0x00}, kExchangeAcked, nullptr},
        {{0x01, 0x00}, kExchangeFailed, "Handle command Erase failed"},
        {{0x03, 0x00}, kExchangeFailed, "Device model incorrect"},
        {{0x00, 0x01}, kExchangeUnknownAck, nullptr},
        {{0x55, 0xAA}, kExchangeUnknownAck, nullptr},
    };
    for (const auto& c : cases) {
        log.Clear();
        link.script = {{c.answer}};
        IspExchange ex = make(FrameVariant::kKX56xUsb);
        std::uint8_t answer[2];
        const Bytes frame{kCodeErase, 0, 0, 0, 0};
        EXPECT_EQ(ExchangeCommand(ex, kCodeErase, frame, answer, 2), c.result);
        if (c.line != nullptr) {
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(lines()[0], c.line);
            EXPECT_EQ(log.lines()[0].colour, kLogRed);
        } else {
            EXPECT_EQ(log.size(), 0u);
        }
    }
}

TEST_F(Exchange, TransportFailuresOnUsb) {
    IspExchange ex = make(FrameVariant::kKX56xUsb);
    std::uint8_t answer[2];
    const Bytes frame{kCodeKey, 1, 2, 3, 4};

    // Four failures in order: the write fails, the write falls one byte short, the read fails, and
    // then the script is empty so the read stays silent. Each failure logs its own line, which is
    // checked below.
    link.failWrite = true;
    EXPECT_EQ(ExchangeCommand(ex, kCodeKey, frame, answer, 2), kExchangeFailed);
    link.failWrite = false;
    link.shortWrite = true;
    EXPECT_EQ(ExchangeCommand(ex, kCodeKey, frame, answer, 2), kExchangeFailed);
    link.shortWrite = false;
    link.script = {{std::nullopt}};
    EXPECT_EQ(ExchangeCommand(ex, kCodeKey, frame, answer, 2), kExchangeFailed);
    // A silent device: the read time-out ends the exchange instead of reading forever.
    EXPECT_EQ(ExchangeCommand(ex, kCodeKey, frame, answer, 2), kExchangeFailed);
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"Send command Key failed", "Send command Key timeout",
                                        "Read command Key Ack failed", "Read command Key Ack timeout"}));
    // The acknowledge may come in pieces.
    link.script = {{Bytes{0x00}}, {Bytes{0x00}}};
    EXPECT_EQ(ExchangeCommand(ex, kCodeKey, frame, answer, 2), kExchangeAcked);
}

TEST_F(Exchange, EndReadsNoAcknowledge) {
    for (auto v : {FrameVariant::kKX56xUsb, FrameVariant::kKX56xSerial, FrameVariant::kKX55xUsb,
                   FrameVariant::kKX55xSerial}) {
        link.reads = 0;
        IspExchange ex = make(v);
        std::uint8_t answer[2];
        const Bytes frame{kCodeEnd, 2, 0, 0};
        EXPECT_EQ(ExchangeCommand(ex, kCodeEnd, frame, answer, 2), kExchangeAcked);
        // End is sent without waiting on any variant: not one read follows its frame.
        EXPECT_EQ(link.reads, 0);
    }
}

TEST_F(Exchange, Kx55xUsbVersionQuery) {
    IspExchange ex = make(FrameVariant::kKX55xUsb);
    std::uint8_t answer[2] = {};
    const Bytes frame{kCodeReadVersion, 0};
    link.script = {{Bytes{0x21}}};  // short: an early boot loader
    EXPECT_EQ(ExchangeCommand(ex, kCodeReadVersion, frame, answer, 2), kExchangeAcked);
    // A one-byte answer must leave 0x10 in answer[0].
    EXPECT_EQ(answer[0], 0x10);
    link.script = {{Bytes{0x01, 0x00}}};  // complete answers are not classified
    EXPECT_EQ(ExchangeCommand(ex, kCodeReadVersion, frame, answer, 2), kExchangeAcked);
    EXPECT_EQ(log.size(), 0u);
}

TEST_F(Exchange, Kx55xSerialEnvelopeReadsAndRetry) {
    IspExchange ex = make(FrameVariant::kKX55xSerial);
    std::uint8_t answer[2];
    const Bytes body{kCodeKey, 4, 1, 2, 3, 4};
    // 55 AA is the KX55x serial retry request.
    link.script = {{Bytes{0x55, 0xAA}}};
    EXPECT_EQ(ExchangeCommand(ex, kCodeKey, body, answer, 2), kExchangeRetry);
    // The envelope is 61 9E, then the body, then the body's byte sum: 0xA6 + 4 + 1 + 2 + 3 + 4 =
    // 0xB4.
    EXPECT_EQ(link.writes.back(), (Bytes{0x61, 0x9E, 0xA6, 4, 1, 2, 3, 4, 0xB4}));
    // prepareFrame ran once, before the single frame.
    EXPECT_EQ(link.prepared, 1);
    EXPECT_EQ(lines().back(), "Verify Error, Retry");
    // Six reads at most for an acknowledge; then the time-out message.
    link.reads = 0;
    // The script is now empty, so each of the six reads is silent.
    EXPECT_EQ(ExchangeCommand(ex, kCodeKey, body, answer, 2), kExchangeFailed);
    EXPECT_EQ(link.reads, 6);
    EXPECT_EQ(lines().back(), "Read command Key Ack timeout");
    // Identify: two reads, and an incomplete answer asks to poll again.
    link.reads = 0;
    const auto identify = kx55xIdentifyBody();
    EXPECT_EQ(ExchangeCommand(ex, kCodeIdentify, identify, answer, 2), kExchangeRetry);
    EXPECT_EQ(link.reads, 2);
}

TEST_F(Exchange, RetryRepeatsWithDotsUntilTheChipSettles) {
    IspExchange ex = make(FrameVariant::kKX55xSerial);
    std::uint8_t answer[2];
    const Bytes body{kCodeErase, 2, 0, 0};
    // 120 retry answers and then an acknowledge give 121 frames, one per answer.
    for (int i = 0; i < 120; ++i) {
        link.script.push_back({Bytes{0x55, 0xAA}});
    }
    link.script.push_back({Bytes{0x00, 0x00}});
    EXPECT_EQ(ExchangeWithRetry(ex, kCodeErase, body, answer, 2), kExchangeAcked);
    EXPECT_EQ(link.writes.size(), 121u);
    // Every request is logged; the dotted line starts at the first repeat.
    const auto all = lines();
    // The 120 retry answers must leave 118 retry lines and one line of dots.
    EXPECT_EQ(std::count(all.begin(), all.end(), "Verify Error, Retry"), 118);
    EXPECT_EQ(std::count(all.begin(), all.end(), "."), 1);
}

TEST_F(Exchange, RetryStopsOnRequestAndGivesUpAfter2000) {
    IspExchange ex = make(FrameVariant::kKX55xSerial);
    std::uint8_t answer[2];
    const auto identify = kx55xIdentifyBody();
    // With stop already set, nothing is written and the call fails at once.
    stop = true;
    EXPECT_EQ(ExchangeWithRetry(ex, kCodeIdentify, identify, answer, 2), kExchangeFailed);
    EXPECT_EQ(lines().back(), "Stop operation");
    EXPECT_EQ(link.writes.size(), 0u);
    stop = false;
    // Every identify now meets silence and reads as a retry. The first frame plus 2000 repeats
    // make 2001 writes, and the result is still a retry.
    EXPECT_EQ(ExchangeWithRetry(ex, kCodeIdentify, identify, answer, 2), kExchangeRetry);
    EXPECT_EQ(link.writes.size(), 2001u);
}

// Stop is looked at before every frame: what is under way ends, nothing
// more is sent but End, and the exchange fails.
TEST_F(Exchange, StopRefusesEveryFrameButEnd) {
    for (const FrameVariant v : {FrameVariant::kKX56xUsb, FrameVariant::kKX56xSerial, FrameVariant::kKX55xUsb,
                                 FrameVariant::kKX55xSerial}) {
        SCOPED_TRACE(static_cast<int>(v));
        log.Clear();
        link.writes.clear();
        IspExchange ex = make(v);
        Progress progress;
        DownloadKey key{};
        // Two acknowledges are queued. Key takes the first, and End reads none, so the second is
        // never consumed.
        link.script = {{Bytes{0x00, 0x00}}, {Bytes{0x00, 0x00}}};
        const Bytes image(1024, 0x5A);
        ASSERT_TRUE(SendControlCommand(ex, kCodeKey, progress, key));
        stop = true;
        // After stop, the transfer and Erase both fail without writing anything.
        EXPECT_FALSE(TransferImage(ex, kCodeProgram, image, 0, progress));
        EXPECT_FALSE(SendControlCommand(ex, kCodeErase, progress, key));
        EXPECT_EQ(link.writes.size(), 1u) << "only Key went out";
        // End still goes out while stop is set, and it counts as progress.
        EXPECT_TRUE(SendControlCommand(ex, kCodeEnd, progress, key));
        EXPECT_EQ(link.writes.size(), 2u);
        EXPECT_EQ(progress.counter, 2u) << "Key and End";
        const auto all = lines();
        EXPECT_NE(
            std::find_if(all.begin(), all.end(),
                         [](const std::string& l) { return l.find("Stop operation") != std::string::npos; }),
            all.end());
        stop = false;
    }
}

TEST_F(Exchange, ControlCommandsCountProgressAndJudgeResults) {
    Progress progress{0, 4};
    DownloadKey key{};
    IspExchange usb = make(FrameVariant::kKX56xUsb);
    // drawKey is replaced by a fixed key so the Key frame can be checked byte for byte. The drawn
    // key is also handed back through key.
    usb.drawKey = [] { return DownloadKey{9, 8, 7, 6}; };
    link.script = {{Bytes{0x00, 0x00}}};
    EXPECT_TRUE(SendControlCommand(usb, kCodeKey, progress, key));
    EXPECT_EQ(key, (DownloadKey{9, 8, 7, 6}));
    // A KX56x USB Key frame is the code 0xA6 followed by the four key bytes.
    EXPECT_EQ(link.writes.back(), (Bytes{0xA6, 9, 8, 7, 6}));
    // An unknown acknowledge is a success for USB control commands...
    link.script = {{Bytes{0x00, 0x01}}};
    EXPECT_TRUE(SendControlCommand(usb, kCodeErase, progress, key));
    // Key and Erase both counted.
    EXPECT_EQ(progress.counter, 2u);
    // ...but not on a KX56x serial line.
    IspExchange serial = make(FrameVariant::kKX56xSerial);
    link.script = {{Bytes{0x00, 0x01}}};
    EXPECT_FALSE(SendControlCommand(serial, kCodeErase, progress, key));
    // A failed command adds no progress.
    EXPECT_EQ(progress.counter, 2u);
    // A KX55x serial retry request that never settles is no success.
    IspExchange kx55x = make(FrameVariant::kKX55xSerial);
    // 2001 retry answers cover the first frame and all 2000 repeats.
    link.script.assign(2001, {Bytes{0x55, 0xAA}});
    EXPECT_FALSE(SendControlCommand(kx55x, kCodeErase, progress, key, 0x400));
    // The erase address 0x400 travels low byte first (00 04), before the byte sum 0xA9 + 2 + 0 + 4
    // = 0xAF.
    EXPECT_EQ(link.writes.back(), (Bytes{0x61, 0x9E, 0xA9, 2, 0x00, 0x04, 0xAF}));
}

TEST_F(Exchange, TransferSendsChunksAndReportsTheMismatchOffset) {
    IspExchange ex = make(FrameVariant::kKX56xUsb);
    Bytes image(1024, 0x5A);
    Progress progress;
    // Three chunks acknowledged, the fourth reports 5 words to its unit's end.
    link.script = {{Bytes{0, 0}}, {Bytes{0, 0}}, {Bytes{0, 0}}, {Bytes{0x02, 0x05}}};
    EXPECT_FALSE(TransferImage(ex, kCodeVerifyAll, image, 0, progress));
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"Verify. . . ", " failure", "Wrong head offset: 0x000003EC"}));
    // Only the three acknowledged chunks count.
    EXPECT_EQ(progress.counter, 3u);

    log.Clear();
    // With the Chinese log the message text changes. The test expects offset 0x7C for a one-word
    // report on the second chunk.
    log.setChinese(true);
    IspExchange kx55x = make(FrameVariant::kKX55xSerial);
    link.script = {{Bytes{0, 0}}, {Bytes{0x02, 0x01}}};
    EXPECT_FALSE(TransferImage(kx55x, kCodeVerifyNoConfig, image, 0, progress));
    EXPECT_EQ(lines().back(), "错误首偏移#4:0x0000007C");
}

TEST_F(Exchange, Kx55xChunksUseTheBaseAddressAndSixtyBytes) {
    IspExchange ex = make(FrameVariant::kKX55xUsb);
    Bytes image(130, 0x11);
    Progress progress;
    link.script = {{Bytes{0, 0}}, {Bytes{0, 0}}, {Bytes{0, 0}}};
    EXPECT_TRUE(TransferImage(ex, kCodeProgram, image, 0x7C00, progress));
    ASSERT_EQ(link.writes.size(), 3u);
    // 130 bytes go out as 60, 60 and 10. Each frame is a 4-byte header plus the data, so the first
    // frame is 64 bytes.
    EXPECT_EQ(link.writes[0].size(), 64u);
    // The header is 0xA8, the data length, then the address low byte first. The second chunk
    // starts at 0x7C00 + 60 = 0x7C3C and the third at 0x7C00 + 120 = 0x7C78.
    EXPECT_EQ(Bytes(link.writes[1].begin(), link.writes[1].begin() + 4), (Bytes{0xA8, 60, 0x3C, 0x7C}));
    EXPECT_EQ(Bytes(link.writes[2].begin(), link.writes[2].begin() + 4), (Bytes{0xA8, 10, 0x78, 0x7C}));
    // The KX55x progress line has no spaced dots, unlike the KX56x one.
    EXPECT_EQ(lines(), (std::vector<std::string>{"Program... complete"}));
}

TEST_F(Exchange, EmptyImageLogsTheLineAndCompletes) {
    IspExchange ex = make(FrameVariant::kKX56xSerial);
    Progress progress;
    // An empty image writes nothing, yet it still logs its line and completes.
    EXPECT_TRUE(TransferImage(ex, kCodeProgram, {}, 0, progress));
    EXPECT_TRUE(link.writes.empty());
    EXPECT_EQ(lines(), (std::vector<std::string>{"Program. . .  complete"}));
}

TEST_F(Exchange, FailedChunkAppendsTheVariantsFailureText) {
    IspExchange ex = make(FrameVariant::kKX56xUsb);
    Bytes image(300);
    Progress progress;
    // The first 256-byte chunk is acknowledged. The second, holding the 44 remaining bytes, is
    // refused with 01 00.
    link.script = {{Bytes{0, 0}}, {Bytes{0x01, 0x00}}};
    EXPECT_FALSE(TransferImage(ex, kCodeProgram, image, 0, progress));
    // The failure text goes to the last line, here the exchange's own message.
    EXPECT_EQ(lines(), (std::vector<std::string>{"Program. . . ", "Handle command Program failed..failure"}));
}

}  // namespace
}  // namespace zyn::isp
