/*
 * Checks the serial-number settings. parseSerialFormat, parseSerialStart, parseMacPool and
 * parseAddress turn option text into a value or into an error that names the option. A parsed
 * format then drives formatLimit, encodeNumber (the bytes placed in the image) and numberText.
 */
#include "isptool/production/serial_format.h"

#include <gtest/gtest.h>

namespace zyn::isp::production {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct EncodeCase {
    const char* format;
    std::uint64_t number;
    Bytes bytes;
};

TEST(SerialFormat, EachFormatWritesTheNumberAsDocumented) {
    // 1000 is 0x3E8, hence E8 03 first in le32 and 03 E8 last in be32. bcd packs two decimal
    // digits per byte and pads with leading zero bytes, as 42 in bcd:2 shows. ascii pads with '0',
    // and mac writes its six bytes most significant first.
    const EncodeCase cases[] = {
        {"le32", 1000, {0xE8, 0x03, 0x00, 0x00}},
        {"be32", 1000, {0x00, 0x00, 0x03, 0xE8}},
        {"le32", 0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"bcd:3", 123456, {0x12, 0x34, 0x56}},
        {"bcd:2", 42, {0x00, 0x42}},
        {"ascii:6", 1234, {'0', '0', '1', '2', '3', '4'}},
        {"ascii:1", 9, {'9'}},
        {"mac", 0x020000000010, {0x02, 0x00, 0x00, 0x00, 0x00, 0x10}},
    };
    for (const auto& c : cases) {
        const auto format = parseSerialFormat(c.format);
        ASSERT_TRUE(format.value) << c.format;
        // Each number is first checked against its format's limit, so the encoder is only tried on
        // numbers the format accepts.
        EXPECT_LE(c.number, formatLimit(*format.value)) << c.format;
        EXPECT_EQ(encodeNumber(c.number, *format.value), c.bytes) << c.format;
    }
}

TEST(SerialFormat, LimitsFollowTheWidth) {
    // Decimal widths are capped at all nines: two bcd bytes hold four digits, giving 9999, and
    // three ascii characters give 999.
    EXPECT_EQ(formatLimit(*parseSerialFormat("bcd:2").value), 9999u);
    EXPECT_EQ(formatLimit(*parseSerialFormat("ascii:3").value), 999u);
    EXPECT_EQ(formatLimit(*parseSerialFormat("be32").value), 0xFFFFFFFFu);
    // The databases keep signed 64-bit numbers.
    EXPECT_EQ(formatLimit(*parseSerialFormat("ascii:19").value), 0x7FFFFFFFFFFFFFFFu);
}

TEST(SerialFormat, BadInputIsRefusedWithTheOptionNamed) {
    // bcd:9 and ascii:20 are refused while bcd:3 and ascii:19 pass, mac takes no width, and names
    // are case-sensitive, as LE32 shows.
    for (const char* bad : {"", "le16", "bcd:", "bcd:0", "bcd:9", "ascii:20", "ascii:x", "mac:6", "LE32"}) {
        const auto parsed = parseSerialFormat(bad);
        EXPECT_FALSE(parsed.value) << bad;
        EXPECT_NE(parsed.error.find("--serial-format"), std::string::npos) << bad;
    }
    // A start needs digits on both sides of any colon and a nonzero step. Negatives, exponents, a
    // bare 0x and a 20-digit value past the 64-bit range are refused.
    for (const char* bad :
         {"", ":", "10:", ":2", "10:0", "-1", "1e3", "10:2:3", "0x", "99999999999999999999"}) {
        const auto parsed = parseSerialStart(bad);
        EXPECT_FALSE(parsed.value) << bad;
        EXPECT_NE(parsed.error.find("--serial"), std::string::npos) << bad;
    }
    // Addresses must fit in 32 bits, and hex needs the 0x prefix, so a bare 3FF0 is refused.
    for (const char* bad : {"", "0x100000000", "3FF0", "-16"}) {
        EXPECT_FALSE(parseAddress(bad).value) << bad;
    }
}

TEST(SerialFormat, ErrorsSpeakTheToolsLanguage) {
    // Passing true asks for the tool's Chinese messages, and each one still ends with the rejected
    // text.
    for (const auto& error : {parseSerialFormat("x", true).error, parseSerialStart("x", true).error,
                              parseMacPool("x", true).error, parseAddress("x", true).error}) {
        EXPECT_NE(error.find("应为"), std::string::npos) << error;
        EXPECT_TRUE(error.ends_with(": x") || error.ends_with(" x")) << error;
    }
}

TEST(SerialFormat, StartStepAndAddressRead) {
    const auto plain = parseSerialStart("1000");
    ASSERT_TRUE(plain.value);
    EXPECT_EQ(plain.value->start, 1000u);
    EXPECT_EQ(plain.value->step, 1u);
    // Both parts of START:STEP accept hex with 0x, and a plain start defaults to step 1.
    const auto stepped = parseSerialStart("0x100:16");
    ASSERT_TRUE(stepped.value);
    EXPECT_EQ(stepped.value->start, 0x100u);
    EXPECT_EQ(stepped.value->step, 16u);
    EXPECT_EQ(parseAddress("0x3FF0").value, 0x3FF0u);
    EXPECT_EQ(parseAddress("16368").value, 0x3FF0u);
}

TEST(SerialFormat, MacPoolReadsStartAndCount) {
    const auto pool = parseMacPool("02:00:00:00:00:10/64");
    ASSERT_TRUE(pool.value) << pool.error;
    EXPECT_EQ(pool.value->first, 0x020000000010u);
    EXPECT_EQ(pool.value->count, 64u);
    // A MAC number prints as lowercase, colon-separated pairs.
    EXPECT_EQ(numberText(0x0200000000FFu, *parseSerialFormat("mac").value), "02:00:00:00:00:ff");
    // The pool's last address must stay a MAC address.
    EXPECT_TRUE(parseMacPool("ff:ff:ff:ff:ff:ff/1").value);
    // A pool needs a count of at least one after the slash, plus exactly six colon-separated pairs
    // of two hex digits. ff:ff:ff:ff:ff:ff/2 would run past the last address.
    for (const char* bad : {"02:00:00:00:00:10", "02:00:00:00:00:10/0", "02:00:00:00:00/4",
                            "02:00:00:00:00:1/4", "02-00-00-00-00-10/4", "02:00:00:00:00:10:11/4",
                            "ff:ff:ff:ff:ff:ff/2", "0g:00:00:00:00:10/4", "02:00:00:00:00:10/x"}) {
        EXPECT_FALSE(parseMacPool(bad).value) << bad;
    }
}

}  // namespace
}  // namespace zyn::isp::production
