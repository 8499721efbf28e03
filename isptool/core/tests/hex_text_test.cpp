/*
 * Exercises the Intel HEX text layer: the hex digit helpers, ParseUserHex, which walks a file
 * record by record, copies the data into a caller's buffer and reports the extent, and
 * FindIapStart and ParseIapHex for IAP images. Test files are built with IntelHexWriter and then
 * edited character by character into malformed variants. The results seen here are kOk, kWrongFile
 * when the text or its address layout cannot be read as one image, and kOutOfRange when a record
 * would land outside the buffer.
 */
#include "isptool/core/hex_text.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/intel_hex.h"

namespace zyn::isp {
namespace {

using test::IntelHexWriter;

// Turns a brace list into a byte vector, used both as record payloads and as expected buffer
// contents.
std::vector<std::uint8_t> bytes(std::initializer_list<std::uint8_t> list) {
    return list;
}

TEST(HexText, HexHelpers) {
    std::uint8_t b = 0x77;
    EXPECT_TRUE(HexPairToByte('a', 'F', b));
    EXPECT_EQ(b, 0xAF);
    EXPECT_FALSE(HexPairToByte('g', '0', b));
    EXPECT_EQ(b, 0xAF);  // unchanged on failure

    struct Case {
        const char* text;
        std::uint32_t value;
    } cases[] = {{"3000", 0x3000}, {"0x3000", 0}, {"", 0},
                 {"ffFF", 0xFFFF}, {"12 ", 0},    {"1234567890ABCDEF12", 0x0ABCDEF1}};
    // ParseHexText has no failure flag: a prefix, a trailing blank or an empty string each give 0,
    // and the over-long string pins the value returned for it.
    for (const auto& c : cases) {
        EXPECT_EQ(ParseHexText(c.text), c.value) << c.text;
    }
    std::uint32_t v = 5;
    // ParseHexString, unlike ParseHexText, reports failure, and on failure leaves the output at
    // its old value 5.
    EXPECT_FALSE(ParseHexString("", v));
    EXPECT_FALSE(ParseHexString("12x", v));
    EXPECT_EQ(v, 5u);
    EXPECT_TRUE(ParseHexString("C00", v));
    EXPECT_EQ(v, 0xC00u);
}

// The writer ends records with CR LF; these are the other line ends files have.
std::string withLineEnds(std::string text, const char* lineEnd) {
    std::string out;
    // Each CR LF becomes lineEnd and any text after the last CR LF is dropped: two records ending
    // CR LF become two records ending LF, and an empty lineEnd runs the records together.
    for (std::size_t from = 0, at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2) {
        out += text.substr(from, at - from) + lineEnd;
    }
    return out;
}

TEST(HexText, RecordsEndWithCrLfOrLf) {
    // 48 bytes under the extended linear value 0x0800, so at 0x08000000, with a start-address
    // record between two data records that must be skipped; the image lands at offset 0 with
    // extent 0x30.
    const auto code = test::patternBytes(0x30);
    const std::string crlf = IntelHexWriter()
                                 .linear(0x0800)
                                 .data(0x0000, std::span(code).first(0x10))
                                 .data(0x0010, std::span(code).subspan(0x10, 0x10))
                                 .startLinear(0x08000000)
                                 .data(0x0020, std::span(code).subspan(0x20))
                                 .end()
                                 .text();
    std::string mixed = withLineEnds(crlf, "\n");
    mixed.insert(mixed.find('\n', mixed.find('\n') + 1), "\r");  // the second record ends CR LF
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"CR LF", crlf},
        {"LF", withLineEnds(crlf, "\n")},
        {"mixed", mixed},
        {"no line end after the end record", crlf.substr(0, crlf.size() - 2)},
    };
    for (const auto& c : cases) {
        // The buffer is 0x40 bytes, larger than the image, so the extent of 0x30 comes from the
        // records and not from the buffer size.
        std::vector<std::uint8_t> buffer(0x40);
        std::uint32_t extent = 0;
        ASSERT_EQ(ParseUserHex(c.text, buffer, extent), HexParse::kOk) << c.name;
        EXPECT_EQ(extent, 0x30u) << c.name;
        EXPECT_TRUE(std::equal(code.begin(), code.end(), buffer.begin())) << c.name;
    }
}

// Character positions below follow a record's layout: a colon, eight digits of length, offset and
// type, the data digits, then two checksum digits. So index 9 is the first data digit, index 13
// comes right after the checksum of a one-byte record, and a 9-character prefix ends before the
// data.
TEST(HexText, RecordWalkRefusesMalformedTexts) {
    const std::string good = IntelHexWriter().data(0, {1, 2, 3}).end().text();
    const std::string lf = withLineEnds(good, "\n");
    std::string badChecksum = good;
    // Flips the low bit of the first record's last checksum digit, the character just before its
    // CR LF.
    badChecksum[badChecksum.find("\r\n") - 1] ^= 1;
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"CR-only line ends", withLineEnds(good, "\r")},
        {"LF CR line ends", withLineEnds(good, "\n\r")},
        {"no line end between records", withLineEnds(good, "")},
        {"blank line between records",
         IntelHexWriter().data(0, {1}).text() + "\r\n" + IntelHexWriter().end().text()},
        {"blank LF line between records", lf.substr(0, lf.find('\n') + 1) + lf.substr(lf.find('\n'))},
        {"trailing blank before LF", lf.substr(0, lf.find('\n')) + " " + lf.substr(lf.find('\n'))},
        {"LF file without end record", withLineEnds(IntelHexWriter().data(0, {1, 2}).text(), "\n")},
        {"extended address of three bytes", IntelHexWriter().record(0x04, 0, bytes({0, 1, 2})).end().text()},
        {"start address of two bytes", IntelHexWriter().record(0x05, 0, bytes({0, 1})).end().text()},
        {"trailing blank",
         std::string(IntelHexWriter().data(0, {1}).text()).insert(13, " ") + IntelHexWriter().end().text()},
        {"no end-of-file record", IntelHexWriter().data(0, {1, 2}).data(2, {3}).text()},
        {"bad checksum", badChecksum},
        {"unknown record type", IntelHexWriter().record(0x06, 0, {}).end().text()},
        {"record past the end", good.substr(0, 9)},
        {"no colon", "X" + good.substr(1)},
        {"too short", ":"},
        {"non-hex digit", std::string(IntelHexWriter().data(0, {0xAB}).end().text()).replace(9, 1, "G")},
        // Flash at its mapped address with a record at a plain offset: the low
        // record would land inside the image.
        {"mapped, then unmapped address",
         IntelHexWriter().linear(0x0800).data(0, {1, 2}).linear(0).data(0x10, {3}).end().text()},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> buffer(64);
        std::uint32_t extent = 0;
        EXPECT_EQ(ParseUserHex(c.text, buffer, extent), HexParse::kWrongFile) << c.name;
    }
    // The unedited text parses, so each failure above comes from its edit alone.
    std::vector<std::uint8_t> buffer(64);
    std::uint32_t extent = 0;
    EXPECT_EQ(ParseUserHex(good, buffer, extent), HexParse::kOk);
    EXPECT_EQ(extent, 3u);
}

// The address parts add up: segment 0x1000 times 16 is 0x10000, and linear 0x0001 adds another
// 0x10000. Data at offset 0 therefore lands at 0x20000, and the extent ends at 0x20002. The linear
// start record and the type 03 record pass without error.
TEST(HexText, SegmentAndLinearAddressesAddUpAndStartRecordsAreSkipped) {
    auto text = IntelHexWriter()
                    .segment(0x1000)
                    .linear(0x0001)
                    .startLinear(0x12345678)
                    .data(0x0000, {0xAA, 0xBB})
                    .record(0x03, 0, bytes({0, 0, 0, 0}))
                    .end()
                    .text();
    std::vector<std::uint8_t> buffer(0x30000);
    std::uint32_t extent = 0;
    ASSERT_EQ(ParseUserHex(text, buffer, extent), HexParse::kOk);
    EXPECT_EQ(extent, 0x20002u);
    EXPECT_EQ(buffer[0x20000], 0xAA);
    EXPECT_EQ(buffer[0x20001], 0xBB);
}

TEST(HexText, UserImageLinkedAtFlashBaseStartsAtOffsetZero) {
    auto image = test::patternBytes(0x12345);
    std::vector<std::uint8_t> buffer(2 * image.size());
    std::uint32_t extent = 0;
    ASSERT_EQ(ParseUserHex(test::hexImage(image, 0x08000000), buffer, extent), HexParse::kOk);
    EXPECT_EQ(extent, image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), buffer.begin()));
    // Bytes past the extent hold zero after the parse.
    EXPECT_TRUE(std::all_of(buffer.begin() + extent, buffer.end(), [](auto b) { return b == 0; }));

    // Not on a 64 KiB boundary: the first record becomes offset 0 although
    // its own offset field is not 0.
    EXPECT_EQ(ParseUserHex(test::hexImage(image, 0x08000010), buffer, extent), HexParse::kWrongFile);

    // A record below the image's first one cannot be placed.
    auto backwards = IntelHexWriter().linear(0x0800).data(0x0100, {1}).data(0x0000, {2}).end().text();
    EXPECT_EQ(ParseUserHex(backwards, buffer, extent), HexParse::kWrongFile);
}

TEST(HexText, OneBaseForTheWholeFile) {
    // Code and a second region far above it (a configuration area, or flash
    // at its mapped address): the second region must not be folded back
    // onto the code.
    const auto code = test::patternBytes(0x10);
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"configuration area",
         IntelHexWriter().data(0x0000, code).linear(0x1000).data(0x10C0, {0xC1, 0xC2}).end().text()},
        {"mapped flash after code at 0",
         IntelHexWriter().data(0x0000, code).linear(0x0800).data(0x0010, {0xC1}).end().text()},
        {"configuration area after mapped flash",
         IntelHexWriter().linear(0x0800).data(0x0000, code).linear(0x1000).data(0x0000, {0xC1}).end().text()},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> buffer(0x10000);
        std::uint32_t extent = 0;
        // Each case is kOutOfRange, not kWrongFile as in the mapped-then-unmapped case: the second
        // region keeps its distance from the code and so lies beyond the 0x10000-byte buffer.
        EXPECT_EQ(ParseUserHex(c.text, buffer, extent), HexParse::kOutOfRange) << c.name;
    }
}

TEST(HexText, RecordsOutsideTheBufferAreNeverWritten) {
    std::vector<std::uint8_t> storage(40, 0xEE);
    std::span<std::uint8_t> buffer(storage.data() + 8, 16);  // guard bytes on both sides
    std::uint32_t extent = 0;
    auto fits = IntelHexWriter().data(0, test::patternBytes(16)).end().text();
    EXPECT_EQ(ParseUserHex(fits, buffer, extent), HexParse::kOk);
    // Nine bytes at offset 8 end at 17, one past the 16-byte view.
    auto past = IntelHexWriter().data(8, test::patternBytes(9)).end().text();
    EXPECT_EQ(ParseUserHex(past, buffer, extent), HexParse::kOutOfRange);
    // Upper value 0x0010 with offset 0xFFF0 is 0x10FFF0, far beyond the view.
    auto far = IntelHexWriter().linear(0x0010).data(0xFFF0, {1}).end().text();
    EXPECT_EQ(ParseUserHex(far, buffer, extent), HexParse::kOutOfRange);
    // The guard bytes on both sides still hold 0xEE after all three parses.
    EXPECT_TRUE(std::all_of(storage.begin(), storage.begin() + 8, [](auto b) { return b == 0xEE; }));
    EXPECT_TRUE(std::all_of(storage.begin() + 24, storage.end(), [](auto b) { return b == 0xEE; }));
}

TEST(HexText, FullLengthRecordsAreAccepted) {
    // 255 is the largest count a record's one-byte length field can hold.
    auto data = test::patternBytes(255);
    std::vector<std::uint8_t> buffer(512);
    std::uint32_t extent = 0;
    ASSERT_EQ(ParseUserHex(IntelHexWriter().data(0, data).end().text(), buffer, extent), HexParse::kOk);
    EXPECT_EQ(extent, 255u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin()));
}

TEST(HexText, IapStartIsTheLowestNonZeroAddressLessTheResetVector) {
    // The reset vector record sits at 0. The lowest nonzero address is 0x3004 from the third
    // record, not 0x3010 from the second, so file order does not decide it.
    auto text = IntelHexWriter()
                    .data(0x0000, {0x02, 0x30, 0x00, 0x00})  // reset vector record
                    .data(0x3010, {5, 6})
                    .data(0x3004, {1, 2, 3, 4})
                    .end()
                    .text();
    std::uint32_t start = 0;
    // With true the start is 4 below that lowest address, 0x3004 to 0x3000; with false it is
    // 0x3004 itself.
    ASSERT_EQ(FindIapStart(text, true, start), HexParse::kOk);
    EXPECT_EQ(start, 0x3000u);
    ASSERT_EQ(FindIapStart(text, false, start), HexParse::kOk);
    EXPECT_EQ(start, 0x3004u);

    std::vector<std::uint8_t> buffer(0x100, 0xEE);
    std::uint32_t extent = 0;
    std::uint32_t iapStart = 0;
    // With true the reset vector stays at offset 0 and every other record moves down by the IAP
    // start: 0x3004 goes to 4 and 0x3010 to 0x10, so the extent is 0x12. The 0xEE fill shows that
    // the gap from 8 to 0x0F and the byte at 0x12 come back as zero.
    ASSERT_EQ(ParseIapHex(text, buffer, true, extent, iapStart), HexParse::kOk);
    EXPECT_EQ(iapStart, 0x3000u);
    EXPECT_EQ(extent, 0x12u);
    EXPECT_EQ(std::vector(buffer.begin(), buffer.begin() + 0x13),
              bytes({0x02, 0x30, 0x00, 0x00, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 5, 6, 0}));

    // KX57x: records keep their addresses.
    std::vector<std::uint8_t> flat(0x4000);
    // With false the buffer must reach the real addresses, so it is 0x4000 bytes and the extent is
    // 0x3012.
    ASSERT_EQ(ParseIapHex(text, flat, false, extent, iapStart), HexParse::kOk);
    EXPECT_EQ(iapStart, 0x3004u);
    EXPECT_EQ(flat[0x3010], 5);
    EXPECT_EQ(extent, 0x3012u);
}

}  // namespace
}  // namespace zyn::isp
