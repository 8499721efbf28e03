/*
 * Checks JsonLine's field order and number formats, jsonQuoted on ASCII escapes, control bytes,
 * kept UTF-8 and refused sequences, and the name exitCodeName gives each exit status.
 */
#include "platform/cli/json_line.h"

#include <gtest/gtest.h>

#include "platform/cli/exit_codes.h"

namespace zyn::platform {
namespace {

TEST(JsonLine, BuildsOneObjectWithTheEventFirst) {
    JsonLine line("progress");
    line.add("percent", 42)
        .add("device", std::uint32_t{3})
        .add("ok", true)
        .add("seconds", 1.5)
        .add("text", "a");
    EXPECT_EQ(line.text(),
              R"({"event":"progress","percent":42,"device":3,"ok":true,"seconds":1.500,"text":"a"})");
}

TEST(JsonLine, QuotesEveryTextAsValidJson) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"say \"hi\"\\", R"("say \"hi\"\\")"},
        {"a\r\nb\tc", R"("a\r\nb\tc")"},
        {std::string("\x01\x1f\x7f", 3), R"("\u0001\u001f\u007f")"},
        {std::string("nul\0end", 7), R"("nul\u0000end")"},
        {"下载成功", "\"下载成功\""},
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // 4-byte sequence kept
        {"bad\xFFtail", R"("bad\ufffdtail")"},         // stray byte
        {"cut\xE4\xB8", R"("cut\ufffd\ufffd")"},       // sequence cut off at the end
        {"\xC0\xAF", R"("\ufffd\ufffd")"},             // overlong slash
        {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},   // a surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jsonQuoted(c.in), c.out) << c.in;
    }
}

TEST(JsonLine, NonFiniteNumbersBecomeNull) {
    // Infinity times zero is NaN, so this checks the non-finite path without spelling out a NaN
    // constant.
    EXPECT_EQ(JsonLine("x").add("v", 1.0 / 0.0 * 0.0).text(), R"({"event":"x","v":null})");
}

TEST(ExitCodes, HaveTheirDocumentedNames) {
    struct Case {
        int code;
        const char* name;
    };
    // 77 is none of the listed codes, so it must reach the default name "error".
    for (const Case c :
         {Case{kExitSuccess, "success"}, Case{kExitDeviceFailed, "device-failed"},
          Case{kExitBadInput, "bad-input"}, Case{kExitNoDevice, "no-device"},
          Case{kExitDeviceBusy, "device-busy"}, Case{kExitInterrupted, "interrupted"}, Case{77, "error"}}) {
        EXPECT_STREQ(exitCodeName(c.code), c.name) << c.code;
    }
}

}  // namespace
}  // namespace zyn::platform
