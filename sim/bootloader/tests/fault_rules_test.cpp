/*
 * Tests parsing of fault-rule text into ChipFaultRule, how a ChipFaultPlan decides per frame and
 * per line byte which fault fires, and what the plan does inside a Kx56xBootLoader on a USB KX561.
 * The parser tests cover each trigger and option form and require a non-empty error for every
 * rejected text. The plan tests call onFrame and onLineByte directly. The FaultyChip tests send
 * whole frames and read the resulting bytes, delay and unplugged flag.
 */
#include "sim/bootloader/fault_rules.h"

#include <gtest/gtest.h>

#include "sim/bootloader/kx56x_boot_loader.h"
#include "sim/bootloader/tests/lab_test_chips.h"

namespace zyn::sim {
namespace {

using test::Bytes;

TEST(FaultRules, ParsesTheDocumentedForms) {
    std::string error;
    auto r = parseFaultRule("no-answer@frame=5", error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->kind, ChipFaultKind::kNoAnswer);
    EXPECT_EQ(r->trigger, ChipFaultTrigger::kFrame);
    EXPECT_EQ(r->value, 5u);

    // cmd takes hex with or without a 0x prefix, and ack takes hex digits, two per byte.
    r = parseFaultRule("wrong-ack@cmd=A6:ack=0300", error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->value, 0xA6u);
    EXPECT_EQ(r->ack, (Bytes{0x03, 0x00}));

    // code is read as decimal here, so 10 gives 10.
    r = parseFaultRule("wrong-ack@frame=2:code=10", error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->networkCode, 10u);

    r = parseFaultRule("slow:ms=250", error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->delay.count(), 250);

    for (const char* ok :
         {"verify-mismatch@chunk=3", "unplug@frame=9", "reset@frame=1", "drop-byte@every=100",
          "corrupt-byte@byte=7", "short-ack@cmd=0xA8", "no-answer@chunk=2"}) {
        EXPECT_TRUE(parseFaultRule(ok, error)) << ok << ": " << error;
    }
}

TEST(FaultRules, RejectsNonsenseWithAReason) {
    // The rejected texts include a zero frame number, a cmd wider than one byte, an ack with an
    // odd digit count, a trigger the kind does not accept, and ack on a kind that takes none.
    for (const char* bad :
         {"", "explode@frame=1", "no-answer@frame=0", "no-answer@frame=x", "no-answer@frame",
          "verify-mismatch@frame=2", "drop-byte@frame=2", "unplug@cmd=A6", "wrong-ack@cmd=1FF",
          "wrong-ack@frame=1:ack=0", "wrong-ack@frame=1:ack=zz", "slow", "slow:ms=x",
          "no-answer@frame=1:ack=00", "no-answer@when=1"}) {
        std::string error;
        EXPECT_FALSE(parseFaultRule(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// Builds a rule from text. A parse error fails the current test, and a default rule is returned so
// the test can continue.
ChipFaultRule rule(const char* text) {
    std::string error;
    auto r = parseFaultRule(text, error);
    EXPECT_TRUE(r) << error;
    return r.value_or(ChipFaultRule{});
}

TEST(FaultRules, FrameRulesFireOnceCommandRulesEveryTime) {
    ChipFaultPlan plan({rule("no-answer@frame=2"), rule("short-ack@cmd=A9")});
    // Frames count from 1, so the second call fires and the third does not; the cmd rule fires on
    // every A9 frame.
    EXPECT_FALSE(plan.onFrame(0xA6, 0, false).noAnswer);
    EXPECT_TRUE(plan.onFrame(0xA6, 0, false).noAnswer);
    EXPECT_FALSE(plan.onFrame(0xA6, 0, false).noAnswer);
    EXPECT_TRUE(plan.onFrame(0xA9, 0, false).shortAck);
    EXPECT_TRUE(plan.onFrame(0xA9, 0, false).shortAck);
}

TEST(FaultRules, VerifyMismatchWaitsForAVerifyPass) {
    ChipFaultPlan plan({rule("verify-mismatch@chunk=2")});
    // The third argument marks a verify pass; chunk 2 in a program pass does not use up the rule.
    EXPECT_FALSE(plan.onFrame(0xA8, 2, false).verifyMismatch) << "program pass";
    EXPECT_TRUE(plan.onFrame(0xA7, 2, true).verifyMismatch);
    EXPECT_FALSE(plan.onFrame(0xA7, 2, true).verifyMismatch) << "fires once";
}

TEST(FaultRules, LineBytesDroppedAndCorrupted) {
    ChipFaultPlan plan({rule("drop-byte@byte=2"), rule("corrupt-byte@every=3")});
    Bytes kept;
    for (std::uint8_t b : Bytes{1, 2, 3, 4, 5, 6}) {
        if (plan.onLineByte(b)) {
            kept.push_back(b);
        }
    }
    // Positions count every input byte, dropped ones included. Byte 2 is removed, and bytes 3 and
    // 6 come out with all bits inverted: 3 becomes 0xFC and 6 becomes 0xF9.
    EXPECT_EQ(kept, (Bytes{1, 0xFC, 4, 5, 0xF9}));
}

// The rules acting on a running boot loader.
struct FaultyChip {
    explicit FaultyChip(std::vector<ChipFaultRule> rules)
        : chip(test::labSpec("KX561")), loader(chip, LabTransport::kUsb, ChipFaultPlan(std::move(rules))) {}
    LabChip chip;
    Kx56xBootLoader loader;
    // Each send is one USB transfer: the frame, then endOfTransfer to close it.
    EngineOutput send(const Bytes& frame) {
        EngineOutput out;
        loader.receive(frame, out);
        loader.endOfTransfer(out);
        return out;
    }
};

const Bytes kKeyFrame{0xA6, 1, 2, 3, 4};
const Bytes kErase{0xA9, 0, 0, 0, 0};

TEST(FaultRules, ChipAnswersAsTheRulesSay) {
    FaultyChip c({rule("no-answer@frame=1"), rule("short-ack@frame=2"), rule("wrong-ack@frame=3:ack=55AA"),
                  rule("slow:ms=40")});
    auto first = c.send(kKeyFrame);
    EXPECT_TRUE(first.bytes.empty());
    // slow has no trigger, so the first frame already carries its 40 ms delay, even with its
    // answer suppressed.
    EXPECT_EQ(first.delay.count(), 40);
    // short-ack keeps only the first byte of the 00 00 answer.
    EXPECT_EQ(c.send(kKeyFrame).bytes, (Bytes{0x00}));
    EXPECT_EQ(c.send(kKeyFrame).bytes, (Bytes{0x55, 0xAA}));
    // The Key frames whose answers were lost or altered still unlocked the chip, so Erase
    // succeeds.
    EXPECT_EQ(c.send(kErase).bytes, (Bytes{0, 0})) << "the key frames still took effect";
}

TEST(FaultRules, ResetForgetsTheKeyUnplugSilencesTheChip) {
    FaultyChip reset({rule("reset@frame=1")});
    // The reset frame still answers its Key with success, but the key is forgotten, so the Erase
    // that follows is refused 01 00.
    EXPECT_EQ(reset.send(kKeyFrame).bytes, (Bytes{0, 0}));
    EXPECT_EQ(reset.send(kErase).bytes, (Bytes{0x01, 0x00}));

    FaultyChip gone({rule("unplug@frame=2")});
    EXPECT_EQ(gone.send(kKeyFrame).bytes, (Bytes{0, 0}));
    auto out = gone.send(kErase);
    // On the unplug frame the chip still answers and sets unplugged; every later frame gets no
    // answer at all.
    EXPECT_EQ(out.bytes, (Bytes{0, 0}));
    EXPECT_TRUE(out.unplugged);
    EXPECT_TRUE(gone.send(kKeyFrame).bytes.empty());
}

TEST(FaultRules, ForcedVerifyMismatchReportsTheChunkStart) {
    FaultyChip c({rule("verify-mismatch@chunk=2")});
    c.send(kKeyFrame);
    c.send(kErase);
    // The frame is the code, 256 as a little-endian u16 matching the data length, the offset as
    // four little-endian bytes of which only the low two are set, then 256 data bytes.
    auto chunk = [](std::uint8_t code, std::uint32_t offset) {
        Bytes f{code, 0x00, 0x01, static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                0,    0};
        Bytes data(256, 0);
        for (int i = 0; i < 256; ++i) {
            data[i] =
                static_cast<std::uint8_t>(0xAA ^ (i % 4 + 1));  // 0xAA once descrambled with key 1 2 3 4
        }
        f.insert(f.end(), data.begin(), data.end());
        return f;
    };
    EXPECT_EQ(c.send(chunk(0xA8, 0)).bytes, (Bytes{0, 0}));
    EXPECT_EQ(c.send(chunk(0xA8, 256)).bytes, (Bytes{0, 0})) << "program chunks are not verify chunks";
    EXPECT_EQ(c.send(chunk(0xA7, 0)).bytes, (Bytes{0, 0}));
    // Only the second verify chunk fails; the two program chunks and the first verify chunk all
    // answer 00 00.
    EXPECT_EQ(c.send(chunk(0xA7, 256)).bytes, (Bytes{0x02, 0x40}));
}

}  // namespace
}  // namespace zyn::sim
