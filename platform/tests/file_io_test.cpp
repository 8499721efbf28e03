#include "platform/files/file_io.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/support/temp_dir.h"

namespace zyn::platform {
namespace {

TEST(FileIo, ReadsWholeFilesAndReportsErrors) {
    test::TempDir dir;
    auto path = dir.write("a.bin", std::string("\x00\x01\xFF", 3));
    auto read = readWholeFile(path);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.bytes, (std::vector<std::uint8_t>{0x00, 0x01, 0xFF}));
    EXPECT_EQ(fileSize(path), 3);

    auto missing = readWholeFile(dir / "missing");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, ENOENT);

    auto limited = readWholeFile(path, 2);
    EXPECT_FALSE(limited.ok);
    EXPECT_EQ(limited.error, EFBIG);

    EXPECT_FALSE(readWholeFile(dir.path()).ok);
    EXPECT_FALSE(fileExists(dir.path()));
}

TEST(FileIo, AtomicWriteReplacesTheFileAndLeavesNoTemporary) {
    test::TempDir dir;
    auto path = dir.write("cfg.ini", "old");
    ASSERT_TRUE(writeFileAtomically(path, std::string_view("new content")));
    EXPECT_EQ(test::readText(path), "new content");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1);
    EXPECT_FALSE(writeFileAtomically(dir / "no-such-dir" / "x", std::string_view("x")));
}

}  // namespace
}  // namespace zyn::platform
