// End-to-end runs of the zynisp program.

#include <gtest/gtest.h>

#include "isptool/core/file_digest.h"
#include "tests/support/child_process.h"
#include "tests/support/intel_hex.h"
#include "tests/support/temp_dir.h"

namespace zyn::isp {
namespace {

class ZynispCli : public ::testing::Test {
  protected:
    // Puts the program path in front of the arguments; XDG_CONFIG_HOME points at this test's
    // temporary directory so no saved configuration is shared between runs, and LANG is fixed to
    // C.
    test::ProcessResult zynisp(std::vector<std::string> args) {
        args.insert(args.begin(), test::programPath("zynisp").string());
        return test::runProgram(args, {{"XDG_CONFIG_HOME", dir.path().string()}, {"LANG", "C"}});
    }
    test::TempDir dir;
};

TEST_F(ZynispCli, ChipsListsEverySeries) {
    auto r = zynisp({"chips"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Every series name and a chip model must appear in the full listing.
    for (const char* text : {"KX56x", "KX55x", "KX54x", "KX57x", "KX32F", "KX32V", "KX561", "0x46"}) {
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    }
    auto zh = zynisp({"--lang", "zh", "chips", "--series", "kx32f"});
    ASSERT_EQ(zh.exitCode, 0);
    EXPECT_NE(zh.out.find("程序闪存"), std::string::npos);
    // With --series, models of other series such as KX561 are left out.
    EXPECT_EQ(zh.out.find("KX561"), std::string::npos);
    // An unknown series must fail the command.
    EXPECT_NE(zynisp({"chips", "--series", "KX99"}).exitCode, 0);
}

// Global options go anywhere on the line, as users type them.
TEST_F(ZynispCli, GlobalOptionsAfterTheSubcommand) {
    auto zh = zynisp({"chips", "--series", "kx32f", "--lang", "zh"});
    ASSERT_EQ(zh.exitCode, 0) << zh.err;
    EXPECT_NE(zh.out.find("程序闪存"), std::string::npos) << zh.out;
    auto traced = zynisp({"sha1", dir.write("a.bin", "abc").string(), "--trace"});
    EXPECT_EQ(traced.exitCode, 0) << traced.err;
    // An unknown language must be rejected.
    EXPECT_NE(zynisp({"chips", "--lang", "fr"}).exitCode, 0);
}

TEST_F(ZynispCli, Sha1PrintsEachDigestAndFailsOnUnreadableFiles) {
    auto a = dir.write("a.bin", "abc");
    auto r = zynisp({"sha1", a.string()});
    ASSERT_EQ(r.exitCode, 0);
    // "abc" is the standard SHA-1 test vector; the expected line is upper-case hex, two spaces,
    // then the path.
    EXPECT_EQ(r.out, "A9993E364706816ABA3E25717850C26C9CD0D89D  " + a.string() + "\n");
    auto bad = zynisp({"sha1", a.string(), (dir / "none").string()});
    EXPECT_NE(bad.exitCode, 0);
    // A missing file still lets the readable one print its digest, and the missing file's name
    // goes to stderr.
    EXPECT_NE(bad.out.find("A9993E36"), std::string::npos);
    EXPECT_NE(bad.err.find("none"), std::string::npos);
}

TEST_F(ZynispCli, ImageWritesTheBytesTheWorkersWouldSend) {
    // 3000 pattern bytes placed at 0x08000000 in the hex file; the binary written must be exactly
    // those bytes.
    auto code = test::patternBytes(3000);
    auto hex = dir.write("fw.hex", test::hexImage(code, 0x08000000));
    auto out = dir / "fw.bin";
    auto r = zynisp({"image", hex.string(), "--chip", "KX32F103", "-o", out.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(test::readBytes(out), code);
    EXPECT_NE(r.out.find("** Download bytes:3000 B"), std::string::npos);
    EXPECT_NE(r.out.find("User file HASH: " + fileSha1Hex(hex)), std::string::npos);
}

TEST_F(ZynispCli, MergedImagePlacesTheIap) {
    auto iap = test::patternBytes(0x100, 3);
    auto user = test::patternBytes(0x200, 4);
    auto out = dir / "merged.bin";
    auto r = zynisp({"image", dir.write("fw.bin", user).string(), "--chip", "KX557", "--merged", "--iap",
                     dir.write("iap.bin", iap).string(), "--iap-addr", "E000", "-o", out.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto merged = test::readBytes(out);
    // The IAP at 0xE000 with 0x100 bytes ends the image at 0xE000 + 0x100 = 0xE100; --iap-addr is
    // taken as hex without a 0x prefix.
    ASSERT_EQ(merged.size(), 0xE100u);
    EXPECT_TRUE(std::equal(user.begin(), user.end(), merged.begin()));
    // The user bytes sit at offset 0, and the first four IAP bytes at 0xE000.
    EXPECT_TRUE(std::equal(iap.begin(), iap.begin() + 4, merged.begin() + 0xE000));
}

TEST_F(ZynispCli, FailuresGoToStderrInTheChosenLanguage) {
    auto bad = dir.write("bad.hex", ":0100000001FF\r\n:00000001FF\r\n");  // wrong checksum
    auto r = zynisp({"--lang", "zh", "image", bad.string()});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("错误的文件3"), std::string::npos) << r.err;
    auto en = zynisp({"--lang", "en", "image", (dir / "none.hex").string()});
    EXPECT_NE(en.exitCode, 0);
    EXPECT_NE(en.err.find("File not exist"), std::string::npos);
    // An unknown --chip fails the command.
    EXPECT_NE(zynisp({"image", bad.string(), "--chip", "NOPE"}).exitCode, 0);
}

}  // namespace
}  // namespace zyn::isp
