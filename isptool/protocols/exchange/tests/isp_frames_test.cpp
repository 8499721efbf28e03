/*
 * Checks the byte layouts the frame builders produce for both chip families, how acknowledge pairs
 * are classified per variant, the parsing of the information record and the KX55x version answer,
 * and the XOR scrambling and key drawing. Each test compares against literal bytes, so together
 * they pin the wire format exactly.
 */
#include "isptool/protocols/exchange/isp_frames.h"

#include <gtest/gtest.h>

#include <numeric>

namespace zyn::isp {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(IspFrames, Kx56xUsbChunksCarryLengthOffsetAndData) {
    // A 257-byte image: a full chunk, then one byte at offset 256.
    Bytes image(257);
    std::iota(image.begin(), image.end(), 0);
    // A chunk frame is the code, a 16-bit length and a 32-bit offset, both low byte first, then
    // the data: 7 + 256 = 263 bytes.
    const auto first = kx56xUsbChunkFrame(kCodeProgram, 0, std::span(image).first(256));
    ASSERT_EQ(first.size(), 263u);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 7), (Bytes{0xA8, 0x00, 0x01, 0, 0, 0, 0}));
    EXPECT_EQ(first[7 + 255], 255);
    const auto last = kx56xUsbChunkFrame(kCodeVerifyNoConfig, 256, std::span(image).subspan(256));
    // Length 1 and offset 256 (00 01 00 00), then the single data byte. Value 256 wrapped to 0 in
    // iota's byte type.
    EXPECT_EQ(last, (Bytes{0xA3, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));
}

TEST(IspFrames, ControlFramesOfBothFamilies) {
    const DownloadKey key{0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(kx56xUsbControlFrame(kCodeKey, key), (Bytes{0xA6, 0x11, 0x22, 0x33, 0x44}));
    // Erase and End carry no key: Erase has four zero bytes, End two.
    EXPECT_EQ(kx56xUsbControlFrame(kCodeErase, key), (Bytes{0xA9, 0, 0, 0, 0}));
    EXPECT_EQ(kx56xUsbControlFrame(kCodeEnd, key), (Bytes{0xA5, 0, 0}));
    // KX56x serial frames are 61 9E, the code, a 16-bit length low byte first, then the data.
    EXPECT_EQ(kx56xSerialFrame(kCodeSync, {}), (Bytes{0x61, 0x9E, 0x55, 0x00, 0x00}));
    EXPECT_EQ(kx56xSerialFrame(kCodeKey, key), (Bytes{0x61, 0x9E, 0xA6, 0x04, 0x00, 0x11, 0x22, 0x33, 0x44}));
    // KX55x bodies hold the code, a one-byte length and the data. The erase address 0x3C00 goes
    // low byte first.
    EXPECT_EQ(kx55xKeyBody(key), (Bytes{0xA6, 0x04, 0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(kx55xEraseBody(0x3C00), (Bytes{0xA9, 0x02, 0x00, 0x3C}));
    // The serial End frame with the run option off.
    EXPECT_EQ(kx55xSerialEnvelope(kx55xEndBody(false)), (Bytes{0x61, 0x9E, 0xA5, 0x02, 0x00, 0x00, 0xA7}));
    EXPECT_EQ(kx55xEndBody(true), (Bytes{0xA5, 0x02, 0x01, 0x00}));
}

TEST(IspFrames, IdentifyFrames) {
    const auto kx56x = kx56xUsbIdentifyFrame();
    // The KX56x identify frame is a code byte, a 19-character text and zero padding up to 263
    // bytes.
    ASSERT_EQ(kx56x.size(), 263u);
    EXPECT_EQ(std::string(kx56x.begin() + 1, kx56x.begin() + 20), "USB DBG KX563 & ISP");
    EXPECT_TRUE(std::all_of(kx56x.begin() + 20, kx56x.end(), [](auto b) { return b == 0; }));
    const auto kx55x = kx55xIdentifyBody();
    ASSERT_EQ(kx55x.size(), 21u);
    // 0x13 is 19, the length of the text that follows.
    EXPECT_EQ(kx55x[1], 0x13);
    EXPECT_EQ(std::string(kx55x.begin() + 2, kx55x.end()), "USB DBG KX559 & ISP");
}

TEST(IspFrames, ConfigurationRecord) {
    Kx55xConfigRecordFields f;
    f.configWord = 0xBEEF;
    // The defaults are FF FF FF FF FC FF, followed by the word low byte first.
    EXPECT_EQ(kx55xConfigRecordBody(f), (Bytes{0xBA, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 0xFF, 0xEF, 0xBE}));
    f.runIapAfterPowerOn = true;
    f.iapAddress = 0x7C00;
    f.serialNoKey = true;
    f.bootPinOne = true;
    // The options turn the first pair into 57 A8, which are bitwise complements. They also place
    // the IAP address 0x7C00 low byte first and lift FC to FF.
    EXPECT_EQ(kx55xConfigRecordBody(f), (Bytes{0xBA, 8, 0x57, 0xA8, 0x00, 0x7C, 0xFF, 0xFF, 0xEF, 0xBE}));
}

TEST(IspFrames, AcknowledgeClassification) {
    struct Case {
        FrameVariant variant;
        std::uint8_t a, b;
        AckVerdict verdict;
    };
    const Case cases[] = {
        {FrameVariant::kKX56xUsb, 0x00, 0x00, AckVerdict::kDone},
        {FrameVariant::kKX56xUsb, 0x01, 0x00, AckVerdict::kRefused},
        {FrameVariant::kKX55xUsb, 0x03, 0x00, AckVerdict::kWrongModel},
        {FrameVariant::kKX56xUsb, 0x00, 0x01, AckVerdict::kOther},
        {FrameVariant::kKX55xUsb, 0x40, 0x00, AckVerdict::kOther},
        {FrameVariant::kKX55xSerial, 0x55, 0xAA, AckVerdict::kRetry},
        // Only KX55x serial lines know the retry request.
        {FrameVariant::kKX56xSerial, 0x55, 0xAA, AckVerdict::kOther},
        {FrameVariant::kKX55xUsb, 0x55, 0xAA, AckVerdict::kOther},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classifyAck(c.variant, c.a, c.b), c.verdict) << int(c.a) << " " << int(c.b);
    }
}

TEST(IspFrames, InformationRecord) {
    // The test relies on this layout: byte 0 is the refusal flag, bytes 2–9 the identity, bytes
    // 11–13 the version digits and byte 14 the chip type.
    Bytes answer{0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0x00, 2, 2, 0, 'B', 0, 0, 0};
    InformationRecord r;
    ASSERT_TRUE(parseInformationRecord(answer, r));
    EXPECT_FALSE(r.refused);
    EXPECT_EQ(r.identity[7], 8);
    EXPECT_EQ(r.versionDigits, (std::array<std::uint8_t, 3>{2, 2, 0}));
    // The digits 2, 2, 0 pack one per byte: 2 << 16 | 2 << 8 | 0 = 0x00020200.
    EXPECT_EQ(r.version, 0x00020200u);
    EXPECT_EQ(r.chipType, std::uint32_t{'B'});
    // 14 bytes: the chip type did not arrive.
    ASSERT_TRUE(parseInformationRecord(std::span(answer).first(14), r));
    EXPECT_EQ(r.chipType, 0u);
    answer[0] = 1;
    ASSERT_TRUE(parseInformationRecord(answer, r));
    EXPECT_TRUE(r.refused);
    // One byte is too short for any record.
    EXPECT_FALSE(parseInformationRecord(std::span(answer).first(1), r));
    // Longer answers are cut to the record.
    answer.resize(40, 0xEE);
    ASSERT_TRUE(parseInformationRecord(answer, r));
    EXPECT_EQ(r.chipType, std::uint32_t{'B'});
}

TEST(IspFrames, Kx55xVersionAnswer) {
    // FE and FF both read as 0x1000. Any other first byte becomes the high byte, so 0x21 gives
    // 0x2100.
    EXPECT_EQ(kx55xVersionFromAnswer(0xFE, 0x00), 0x1000);
    EXPECT_EQ(kx55xVersionFromAnswer(0xFF, 0x00), 0x1000);
    EXPECT_EQ(kx55xVersionFromAnswer(0x21, 0x00), 0x2100);
}

TEST(IspFrames, ScrambleCoversTheRoundedLengthAndUndoesItself) {
    const DownloadKey key{0xA5, 0x5A, 0x0F, 0xF0};
    Bytes image{1, 2, 3, 4, 5, 0, 0, 0, 0x77};
    const Bytes original = image;
    // Length 5 rounds up to 8: bytes 0–7 are XORed with key[i % 4], and byte 8 is left alone.
    ScrambleImage(image, 5, key);
    EXPECT_EQ(image[0], 1 ^ 0xA5);
    EXPECT_EQ(image[4], 5 ^ 0xA5);
    EXPECT_EQ(image[7], 0 ^ 0xF0);  // rounding room scrambled too
    EXPECT_EQ(image[8], 0x77);      // beyond it untouched
    // XOR with the same key undoes itself.
    ScrambleImage(image, 5, key);
    EXPECT_EQ(image, original);
    // A buffer without rounding room is never overrun.
    Bytes tight{1, 2, 3};
    // Length 3 rounds to 4, but the buffer holds 3 bytes, so scrambling stops at its end.
    ScrambleImage(tight, 3, key);
    EXPECT_EQ(tight[2], 3 ^ 0x0F);
}

TEST(IspFrames, ScrambleOfALongImageRepeatsTheKeyOverEveryByte) {
    const DownloadKey key{0xA5, 0x5A, 0x0F, 0xF0};
    for (std::size_t length : {35u, 48u, 50u}) {
        Bytes image(50);
        for (std::size_t i = 0; i < image.size(); ++i) {
            image[i] = static_cast<std::uint8_t>(i * 13);
        }
        const Bytes original = image;
        ScrambleImage(image, length, key);
        // 35 rounds to 36 and 48 stays 48. 50 rounds to 52 but is clipped to the 50-byte buffer.
        const std::size_t scrambled = std::min<std::size_t>((length + 3) / 4 * 4, image.size());
        for (std::size_t i = 0; i < image.size(); ++i) {
            const std::uint8_t expected = i < scrambled ? original[i] ^ key[i % 4] : original[i];
            ASSERT_EQ(image[i], expected) << "length " << length << ", byte " << i;
        }
    }
}

TEST(IspFrames, KeysFollowTheirSeed) {
    // The same seed gives the same key, and neighbouring seeds give different keys.
    EXPECT_EQ(DrawDownloadKey(1234), DrawDownloadKey(1234));
    EXPECT_NE(DrawDownloadKey(1234), DrawDownloadKey(1235));
}

}  // namespace
}  // namespace zyn::isp
