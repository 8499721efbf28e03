// The own device sequences against the lab's boot-loader engines, in
// process: a fault injected at every frame of a small download must never
// end in a success unless the chip holds the image.

#include <gtest/gtest.h>

#include <deque>
#include <numeric>

#include "isptool/core/download_session.h"
#include "isptool/protocols/exchange/worker_support.h"
#include "isptool/protocols/own_workers.h"
#include "sim/bootloader/boot_loaders.h"
#include "sim/bootloader/lab_options.h"

namespace zyn::isp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes to the engine, its answers back; silence reads as a time-out and an
// unplugged chip fails every transfer.
class EngineLink : public IspLink {
  public:
    // `sentCodes` collects the command code of every frame written.
    // `sentBytes`, when given, counts every byte written.
    EngineLink(sim::BootLoaderEngine& engine, bool usb, std::vector<std::uint8_t>& sentCodes,
               std::size_t* sentBytes = nullptr)
        : engine_(engine), usb_(usb), sentCodes_(sentCodes), sentBytes_(sentBytes) {}

    bool write(const std::uint8_t* data, std::size_t length, std::size_t& written) override {
        if (gone_) {
            return false;
        }
        if (sentBytes_ != nullptr) {
            *sentBytes_ += length;
        }
        // USB frames start with their code; serial KX55x ones after 61 9E.
        const std::size_t codeAt = usb_ ? 0 : 2;
        if (length > codeAt) {
            sentCodes_.push_back(data[codeAt]);
        }
        sim::EngineOutput out;
        engine_.receive({data, length}, out);
        if (usb_) {
            engine_.endOfTransfer(out);
        }
        pending_.insert(pending_.end(), out.bytes.begin(), out.bytes.end());
        gone_ = out.unplugged || engine_.unplugged();
        written = length;
        return true;
    }
    bool read(std::uint8_t* data, std::size_t length, std::size_t& got) override {
        got = 0;
        if (gone_ && pending_.empty()) {
            return false;
        }
        while (got < length && !pending_.empty()) {
            data[got++] = pending_.front();
            pending_.pop_front();
        }
        return true;
    }
    void prepareFrame() override { pending_.clear(); }

  private:
    sim::BootLoaderEngine& engine_;
    bool usb_;
    std::vector<std::uint8_t>& sentCodes_;
    std::size_t* sentBytes_;
    bool gone_ = false;
    std::deque<std::uint8_t> pending_;
};

class NullPort : public SessionPort {
  public:
    SessionViewState viewState() override { return {}; }
    ImageSources imageSources() override { return {}; }
    void showCounter(Counter, std::uint32_t) override {}
    void setProgress(int percent) override { lastProgress = percent; }
    void setStatusText(const std::string&) override {}
    void setRunning(bool) override {}
    void showMessage(const std::string&) override {}
    int lastProgress = -1;
};

struct Rig {
    explicit Rig(const std::string& chipName, std::vector<std::string> faults = {}) {
        const auto& catalogue = sim::labCatalogue();
        chip = findChip(catalogue, chipName);
        EXPECT_NE(chip, nullptr);
        sim::LabOptions options;
        options.chip = chipName;
        options.faults = std::move(faults);
        std::string error;
        auto setup = sim::prepareLabChip(*chip, options, "test", error);
        EXPECT_TRUE(setup) << error;
        lab = std::make_unique<sim::LabChip>(setup->spec);
        state.g_pCurChip = chip;
        state.g_dwSeriesIdx = chip->McuType;
        session = std::make_unique<DownloadSession>(state, log, port, nullptr, nullptr, SessionRoutines{});
        session->dwDevIndex = 1;
        faultRules = std::move(setup->faults);
    }
    std::unique_ptr<sim::BootLoaderEngine> engine(sim::LabTransport transport) {
        return sim::makeBootLoader(*lab, transport, sim::ChipFaultPlan(faultRules));
    }
    bool flashHolds(const Bytes& image) const {
        const auto flash = lab->flashSnapshot();
        return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
    }
    std::uint32_t failures() const { return session->counters().dwFailCnt; }
    std::uint32_t successes() const { return session->counters().dwSuccCnt; }

    const ChipDesc* chip = nullptr;
    std::unique_ptr<sim::LabChip> lab;
    std::vector<sim::ChipFaultRule> faultRules;
    IspState state;
    RecordLog log;
    NullPort port;
    std::vector<std::uint8_t> sentCodes;
    std::size_t sentBytes = 0;
    std::unique_ptr<DownloadSession> session;
};

Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return b;
}

// One KX56x USB device download of `image`; true when it reported success.
bool runKX56xUsb(Rig& rig, const Bytes& image, bool verifyOnly = false) {
    auto engine = rig.engine(sim::LabTransport::kUsb);
    EngineLink link(*engine, true, rig.sentCodes);
    IspExchange ex = makeExchange(*rig.session, link, FrameVariant::kKX56xUsb);
    ex.retryPause = std::chrono::milliseconds(0);
    rig.session->blVerifyOnly = verifyOnly ? 1 : 0;
    Bytes work = image;
    work.resize(roundUp4(work.size()));
    Progress progress{0, progressTotalKX56x(image.size(), verifyOnly)};
    rig.session->BeginRound();
    return UsbDeviceKX56x(*rig.session, ex, progress, work, image.size());
}

bool runKX55xUsb(Rig& rig, const Bytes& image, bool verifyOnly = false) {
    auto engine = rig.engine(sim::LabTransport::kUsb);
    EngineLink link(*engine, true, rig.sentCodes);
    IspExchange ex = makeExchange(*rig.session, link, FrameVariant::kKX55xUsb);
    rig.session->blVerifyOnly = verifyOnly ? 1 : 0;
    Bytes work = image;
    Progress progress{0, progressTotalKX55x(work.size(), rig.chip->MaxFlashSize, verifyOnly)};
    rig.session->BeginRound();
    return UsbDeviceKX55x(*rig.session, ex, progress, work, work.size(), 0);
}

bool runKX56xSerial(Rig& rig, const Bytes& image, bool verifyOnly = false) {
    auto engine = rig.engine(sim::LabTransport::kSerial);
    EngineLink link(*engine, false, rig.sentCodes, &rig.sentBytes);
    IspExchange ex = makeExchange(*rig.session, link, FrameVariant::kKX56xSerial);
    ex.firstChunkPause = std::chrono::milliseconds(0);
    rig.session->blVerifyOnly = verifyOnly ? 1 : 0;
    Bytes work = image;
    work.resize(roundUp4(work.size()));
    Progress progress{
        0, progressTotalKX56xSerial(image.size(), verifyOnly, rig.session->options.bVerifySet != 0)};
    rig.session->BeginRound();
    const bool ok = SerialDeviceKX56x(*rig.session, ex, nullptr, progress, {work, image.size()});
    rig.session->ReportDeviceResult(ok);
    return ok;
}

bool runKX55xSerial(Rig& rig, const Bytes& image, bool verifyOnly = false) {
    auto engine = rig.engine(sim::LabTransport::kSerial);
    EngineLink link(*engine, false, rig.sentCodes);
    IspExchange ex = makeExchange(*rig.session, link, FrameVariant::kKX55xSerial);
    ex.retryPause = std::chrono::milliseconds(0);
    rig.session->blVerifyOnly = verifyOnly ? 1 : 0;
    Bytes work = image;
    Progress progress;
    rig.session->BeginRound();
    Kx55xImages images{work, work.size(), {}, 0, 0, false};
    const bool ok = DownloadOneKX55x(*rig.session, ex, nullptr, progress, images, 0);
    rig.session->ReportDeviceResult(ok);
    return ok;
}

TEST(LabDevice, Kx56xUsbDownloadThenVerifyOnly) {
    Rig rig("KX561");
    const Bytes image = pattern(600, 3);
    ASSERT_TRUE(runKX56xUsb(rig, image));
    EXPECT_TRUE(rig.flashHolds(image));
    EXPECT_EQ(rig.port.lastProgress, 100);
    ASSERT_TRUE(runKX56xUsb(rig, image, true));
    EXPECT_EQ(rig.successes(), 2u);
}

TEST(LabDevice, Kx56xVerifyOnlyOfOtherContentFailsWithItsOffset) {
    Rig rig("KX561");
    ASSERT_TRUE(runKX56xUsb(rig, pattern(600, 3)));
    Bytes other = pattern(600, 3);
    other[300] ^= 0xFF;
    EXPECT_FALSE(runKX56xUsb(rig, other, true));
    bool offsetLine = false;
    for (const auto& l : rig.log.lines()) {
        offsetLine = offsetLine || (l.text == "Wrong head offset: 0x0000012C" && l.colour == kLogRed);
    }
    EXPECT_TRUE(offsetLine);
}

// Every frame of a 3-chunk KX56x download (Key, Erase, 3 Program, 3 Verify,
// End) and of a small KX55x download gets each fault in turn.
TEST(LabDevice, NoSuccessWithoutTheImageWhateverFrameFails) {
    struct Kind {
        const char* rule;
        const char* param;
    };
    const Kind kinds[] = {{"unplug", ""},    {"wrong-ack", ""}, {"wrong-ack", ":ack=0300"},
                          {"no-answer", ""}, {"short-ack", ""}, {"wrong-ack", ":ack=0205"}};
    auto ruleOf = [](const Kind& k, int frame) {
        return std::string(k.rule) + "@frame=" + std::to_string(frame) + k.param;
    };
    const Bytes image56 = pattern(600, 9);
    for (const Kind& kind : kinds) {
        for (int frame = 1; frame <= 9; ++frame) {
            const std::string rule = ruleOf(kind, frame);
            Rig rig("KX561", {rule});
            const bool ok = runKX56xUsb(rig, image56);
            if (ok) {
                EXPECT_TRUE(rig.flashHolds(image56)) << rule;
            }
            EXPECT_EQ(rig.successes() + rig.failures(), 1u) << rule;
            // Only the unanswered End may be hit without harm.
            // An unplug comes after its frame's answer: the last Verify
            // chunk still completes the download.
            const int lastHarmful = std::string(kind.rule) == "unplug" ? 7 : 8;
            if (frame <= lastHarmful && std::string(kind.param) != ":ack=0205") {
                EXPECT_FALSE(ok) << rule;
            }
        }
    }
    const Bytes image55 = pattern(120, 5);
    for (const Kind& kind : kinds) {
        for (int frame = 1; frame <= 40; ++frame) {
            const std::string rule = ruleOf(kind, frame);
            Rig rig("KX552", {rule});
            const bool ok = runKX55xUsb(rig, image55);
            if (ok) {
                EXPECT_TRUE(rig.flashHolds(image55)) << rule;
            }
            EXPECT_EQ(rig.successes() + rig.failures(), 1u) << rule;
        }
    }
}

// Serial KX56x frames carry no checksum. One byte corrupted or lost anywhere
// on the line (handshake, key, erase, program, verify) must never end in a
// success unless the chip holds the image, its header word included, whether
// the verify checks the configuration bits or not.
TEST(LabDevice, Kx56xSerialLineFaultsNeverGiveAFalseSuccess) {
    const Bytes image = pattern(300, 11);  // two chunks, the header word at 20
    std::size_t streamLength = 0;
    {
        Rig clean("KX561");
        ASSERT_TRUE(runKX56xSerial(clean, image));
        EXPECT_TRUE(clean.flashHolds(image));
        EXPECT_EQ(clean.port.lastProgress, 100);
        streamLength = clean.sentBytes;
    }
    ASSERT_GT(streamLength, 2 * image.size());
    int runs = 0;
    int successes = 0;
    for (const char* kind : {"corrupt-byte", "drop-byte"}) {
        for (const int verifySet : {0, 1}) {
            for (std::size_t byte = 1; byte <= streamLength; ++byte) {
                const std::string rule = std::string(kind) + "@byte=" + std::to_string(byte);
                Rig rig("KX561", {rule});
                rig.session->options.bVerifySet = static_cast<std::uint8_t>(verifySet);
                ++runs;
                if (runKX56xSerial(rig, image)) {
                    ++successes;
                    EXPECT_TRUE(rig.flashHolds(image)) << rule << " verifySet " << verifySet;
                }
            }
        }
    }
    // A fault in the End frame or a handshake retry may still leave a good
    // chip; the figures show how many runs did.
    RecordProperty("runs", runs);
    RecordProperty("successes", successes);
}

// The key byte the chip misreads, and the header word changed on the line
// with the configuration bits left out of the verify: both used to pass.
TEST(LabDevice, Kx56xSerialMisreadKeyOrHeaderWordFails) {
    const Bytes image = pattern(300, 11);
    // Handshake: 61 9E 55 00 00, 61 9E AF 00 00; the key's four bytes follow
    // the Key frame's header at bytes 16 to 19; the first Program frame's
    // data start at byte 30, so its header word is at bytes 50 to 53.
    for (const char* rule : {"corrupt-byte@byte=16", "corrupt-byte@byte=19", "corrupt-byte@byte=51"}) {
        Rig rig("KX561", {rule});
        rig.session->options.bVerifySet = 0;
        EXPECT_FALSE(runKX56xSerial(rig, image)) << rule;
        EXPECT_FALSE(rig.flashHolds(image)) << rule;
        EXPECT_EQ(rig.failures(), 1u) << rule;
    }
}

// A refused Key: only the serial KX56x sequence still ends the session; the
// others leave without End. Either way nothing is erased or written.
TEST(LabDevice, FailedKeyEndsOnlyKX56xSessions) {
    const Bytes image = pattern(300, 4);
    struct Case {
        const char* chip;
        bool (*run)(Rig&, const Bytes&, bool);
        bool endSent;
    };
    const Case cases[] = {{"KX561", runKX56xUsb, false},
                          {"KX561", runKX56xSerial, true},
                          {"KX552", runKX55xUsb, false},
                          {"KX552", runKX55xSerial, false}};
    for (const Case& c : cases) {
        Rig rig(c.chip, {"wrong-ack@cmd=A6"});
        EXPECT_FALSE(c.run(rig, image, false)) << c.chip;
        EXPECT_EQ(rig.failures(), 1u) << c.chip;
        const auto& codes = rig.sentCodes;
        ASSERT_NE(std::find(codes.begin(), codes.end(), kCodeKey), codes.end()) << c.chip;
        EXPECT_EQ(std::find(codes.begin(), codes.end(), kCodeEnd) != codes.end(), c.endSent) << c.chip;
        for (std::uint8_t never : {kCodeErase, kCodeProgram}) {
            EXPECT_EQ(std::find(codes.begin(), codes.end(), never), codes.end()) << c.chip;
        }
        EXPECT_FALSE(rig.flashHolds(image)) << c.chip;
    }
}

TEST(LabDevice, Kx55xConfigurationWordRules) {
    Rig rig("KX552");
    rig.session->options.wKX55xCfg = 0xFFF0;
    const Bytes image = pattern(200, 1);
    ASSERT_TRUE(runKX55xSerial(rig, image));
    EXPECT_TRUE(rig.flashHolds(image));
    EXPECT_EQ(rig.lab->configWord(), 0xFFF0);
    // Verify only: the word is read back and compared; a different setting fails.
    rig.session->options.wKX55xCfg = 0xFF00;
    EXPECT_FALSE(runKX55xSerial(rig, image, true));
    EXPECT_EQ(rig.log.lines().back().text, "Verify bit error.");
    EXPECT_EQ(rig.log.lines().back().colour, kLogDarkRed);
}

TEST(LabDevice, Kx55xSerialRetriesACorruptedFrame) {
    Rig rig("KX552", {"wrong-ack@frame=6:ack=55AA"});
    const Bytes image = pattern(200, 2);
    EXPECT_TRUE(runKX55xSerial(rig, image));
    EXPECT_TRUE(rig.flashHolds(image));
    bool retryLine = false;
    for (const auto& l : rig.log.lines()) {
        retryLine = retryLine || l.text.rfind("Verify Error, Retry", 0) == 0;
    }
    EXPECT_TRUE(retryLine);
    EXPECT_EQ(rig.log.lines()[0].text, "Bootload ver:2.20");
}

}  // namespace
}  // namespace zyn::isp
