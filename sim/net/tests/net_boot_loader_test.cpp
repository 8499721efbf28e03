/*
 * Drives NetBootLoader directly with frames from buildNetFrame, on a simulated KX563, and reads
 * each answer's magic at offset 0 and error code at offset 4. The tests cover a full
 * program-then-verify download of a scrambled image, a frame that arrives in two pieces, and each
 * error code in the order the loader checks for it. They also cover a DataFlash write and
 * read-back, and fault rules that replace or suppress answers. Every test unlocks with the key
 * frame first.
 */
#include "sim/net/net_boot_loader.h"

#include <gtest/gtest.h>

#include "sim/bootloader/tests/lab_test_chips.h"

namespace zyn::sim {
namespace {

using test::Bytes;

constexpr std::uint8_t kKey[4] = {0xDE, 0xAD, 0xBE, 0xEF};

// chip and faults are declared before loader so that both exist when loader is built from them,
// because members are initialised in declaration order.
struct NetChip {
    LabChip chip{test::labSpec("KX563")};  // 64 KB flash, 2 KB DataFlash
    ChipFaultPlan faults;
    NetBootLoader loader{chip, faults};

    Bytes send(const Bytes& frame) {
        EngineOutput out;
        loader.receive(frame, out);
        return out.bytes;
    }
    // Returns the error field, or 0xFFFFFFFF when the answer is shorter than eight bytes, so a
    // missing answer never passes as success (0).
    std::uint32_t error(const Bytes& frame) {
        auto answer = send(frame);
        EXPECT_GE(answer.size(), 8u);
        EXPECT_EQ(getLe32(answer, 0), kNetAnswerMagic);
        return answer.size() >= 8 ? getLe32(answer, 4) : 0xFFFFFFFF;
    }
    std::uint32_t key() { return error(buildNetFrame(0xA7, 0, Bytes(kKey, kKey + 4))); }
};

TEST(NetBootLoader, DownloadsInFourKilobyteChunksAndVerifies) {
    NetChip c;
    auto image = test::pattern(9000);
    // The wire carries the scrambled image, yet flash must end up holding image itself, so the
    // loader undoes the scrambling with the key.
    auto wire = test::scrambled(image, kKey);
    ASSERT_EQ(c.key(), 0u);
    ASSERT_EQ(c.error(buildNetFrame(0xA3, 0, {})), 0u);
    // A 9000-byte image goes as chunks 0, 1 and 2 of 4096, 4096 and 808 bytes; the last chunk is
    // shorter, not padded.
    for (std::uint32_t seq = 0; seq * 4096 < wire.size(); ++seq) {
        auto from = wire.begin() + seq * 4096;
        Bytes chunk(from, from + std::min<std::size_t>(4096, wire.end() - from));
        auto answer = c.send(buildNetFrame(0xA5, seq, chunk));
        ASSERT_EQ(answer.size(), kNetAnswerSize);
        ASSERT_EQ(getLe32(answer, 4), 0u) << seq;
    }
    for (std::uint32_t seq = 0; seq * 4096 < wire.size(); ++seq) {
        auto from = wire.begin() + seq * 4096;
        Bytes chunk(from, from + std::min<std::size_t>(4096, wire.end() - from));
        ASSERT_EQ(c.error(buildNetFrame(0xA4, seq, chunk)), 0u) << seq;
    }
    EXPECT_EQ(c.error(buildNetFrame(0xA1, 0, {})), 0u);
    EXPECT_TRUE(c.loader.sessionEnded());
    auto flash = c.chip.flashSnapshot();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

TEST(NetBootLoader, FrameSplitAcrossReadsIsJoined) {
    NetChip c;
    auto frame = buildNetFrame(0xA7, 0, Bytes(kKey, kKey + 4));
    EngineOutput out;
    // The first 1000 bytes are not a whole frame, so nothing is answered until the rest arrives.
    c.loader.receive(std::span(frame).first(1000), out);
    EXPECT_TRUE(out.bytes.empty());
    c.loader.receive(std::span(frame).subspan(1000), out);
    EXPECT_EQ(out.bytes.size(), kNetAnswerSize);
}

TEST(NetBootLoader, ErrorCodes) {
    NetChip c;
    auto badMagic = buildNetFrame(0xA7, 0, Bytes(kKey, kKey + 4));
    badMagic[0] = 0xAC;
    auto badSum = buildNetFrame(0xA7, 0, Bytes(kKey, kKey + 4));
    // One flipped bit past the data must be caught by the checksum while the magic stays intact.
    badSum[4112] ^= 1;
    EXPECT_EQ(c.error(badMagic), kNetBadMagic);
    EXPECT_EQ(c.error(badSum), kNetChecksum);
    EXPECT_EQ(c.error(buildNetFrame(0xA3, 0, {})), kNetLocked) << "erase before Key";
    EXPECT_EQ(c.error(buildNetFrame(0xA2, 0, {})), kNetUnknown);
    ASSERT_EQ(c.key(), 0u);
    ASSERT_EQ(c.error(buildNetFrame(0xA3, 0, {})), 0u);
    // Sequence 0 starts a fresh pass, so the resent chunk 0 below is accepted and its failure
    // comes from programming over bytes already written.
    EXPECT_EQ(c.error(buildNetFrame(0xA5, 1, Bytes(4096, 0))), kNetBadIndex) << "pass must start at 0";
    ASSERT_EQ(c.error(buildNetFrame(0xA5, 0, Bytes(4096, 0x11))), 0u);
    EXPECT_EQ(c.error(buildNetFrame(0xA5, 2, Bytes(4096, 0))), kNetBadIndex) << "chunk 1 skipped";
    EXPECT_EQ(c.error(buildNetFrame(0xA5, 0, Bytes(4096, 0x11))), kNetProgramFailed) << "not erased";
    // Verification compares with flash: 0x12 differs from the 0x11 programmed above, and 0x11
    // matches.
    EXPECT_EQ(c.error(buildNetFrame(0xA4, 0, Bytes(4096, 0x12))), kNetVerifyMismatch);
    EXPECT_EQ(c.error(buildNetFrame(0xA4, 0, Bytes(4096, 0x11))), 0u);
}

TEST(NetBootLoader, DataFlashBlocksRoundTripWithChecksum) {
    NetChip c;
    auto data = test::pattern(2048, 8);
    auto wire = test::scrambled(data, kKey);
    ASSERT_EQ(c.key(), 0u);
    EXPECT_EQ(c.error(buildNetFrame(0xB0, 0, wire)), 0u);
    EXPECT_EQ(c.error(buildNetFrame(0xB0, 1, wire)), kNetBadIndex) << "block 1 is past a 2 KB DataFlash";
    // DataFlash holds the unscrambled data, yet the read-back below returns the scrambled wire
    // bytes.
    EXPECT_EQ(c.chip.dataFlashSnapshot(), data);

    // The read-back is a full frame, with the length at offset 12 and data from 16. At 4112 it
    // holds the low 16 bits of the data's byte sum.
    auto answer = c.send(buildNetFrame(0xB1, 0, {}));
    ASSERT_EQ(answer.size(), kNetFrameSize);
    EXPECT_EQ(getLe32(answer, 0), kNetAnswerMagic);
    EXPECT_EQ(getLe32(answer, 4), 0u);
    ASSERT_EQ(getLe32(answer, 12), 2048u);
    EXPECT_TRUE(std::equal(wire.begin(), wire.end(), answer.begin() + 16));
    std::uint32_t sum = 0;
    for (auto b : wire) {
        sum += b;
    }
    EXPECT_EQ(getLe32(answer, 4112), sum & 0xFFFF);
}

TEST(NetBootLoader, FaultRulesShapeTheAnswer) {
    std::string error;
    NetChip c;
    // Frames are counted from 1. The first is answered with the code from its rule, kNetWrongModel
    // here, and the second gets no answer.
    c.faults = ChipFaultPlan(
        {*parseFaultRule("wrong-ack@frame=1:code=10", error), *parseFaultRule("no-answer@frame=2", error)});
    EXPECT_EQ(c.error(buildNetFrame(0xA7, 0, Bytes(kKey, kKey + 4))), kNetWrongModel);
    EXPECT_TRUE(c.send(buildNetFrame(0xA7, 0, Bytes(kKey, kKey + 4))).empty());
}

}  // namespace
}  // namespace zyn::sim
