#include "platform/files/file_io.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>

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

TEST(FileIo, ReadsTheStartOfAFile) {
    test::TempDir dir;
    auto path = dir.write("a.bin", std::string("\x00\x01\xFF", 3));
    EXPECT_EQ(readFileStart(path, 2).bytes, (std::vector<std::uint8_t>{0x00, 0x01}));
    auto whole = readFileStart(path, 10);
    ASSERT_TRUE(whole.ok);
    EXPECT_EQ(whole.bytes, (std::vector<std::uint8_t>{0x00, 0x01, 0xFF}));
    EXPECT_EQ(readFileStart(dir / "missing", 1).error, ENOENT);
    EXPECT_EQ(readFileStart(dir.path(), 1).error, EISDIR);
}

// A FIFO (or a device) where a file is expected is refused at once: its
// open used to wait for a writer that never came, hanging the tools.
TEST(FileIo, OnlyRegularFilesAreRead) {
    test::TempDir dir;
    const auto fifo = dir / "profile.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(readWholeFile(fifo).error, EINVAL);
    EXPECT_EQ(readFileStart(fifo, 16).error, EINVAL);
    EXPECT_EQ(readWholeFile("/dev/zero", 16).error, EINVAL);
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

// A file reached through symbolic links is replaced where it lives; the
// links stay links, and no temporary is left on either side.
TEST(FileIo, AtomicWriteGoesThroughSymbolicLinks) {
    test::TempDir dir;
    std::filesystem::create_directory(dir / "real");
    const auto real = dir.write("real/cfg.ini", "old");
    ::chmod(real.c_str(), 0600);
    std::filesystem::create_symlink("real/cfg.ini", dir / "link.ini");
    std::filesystem::create_symlink(dir / "link.ini", dir / "chain.ini");
    std::filesystem::create_symlink("real/new.ini", dir / "dangling.ini");
    std::filesystem::create_symlink("loop.ini", dir / "loop.ini");

    ASSERT_TRUE(writeFileAtomically(dir / "link.ini", std::string_view("via link")));
    EXPECT_EQ(test::readText(real), "via link");
    ASSERT_TRUE(writeFileAtomically(dir / "chain.ini", std::string_view("via chain")));
    EXPECT_EQ(test::readText(real), "via chain");
    ASSERT_TRUE(writeFileAtomically(dir / "dangling.ini", std::string_view("made")));
    EXPECT_EQ(test::readText(dir / "real" / "new.ini"), "made");
    EXPECT_FALSE(writeFileAtomically(dir / "loop.ini", std::string_view("x")));

    for (const char* link : {"link.ini", "chain.ini", "dangling.ini", "loop.ini"}) {
        EXPECT_TRUE(std::filesystem::is_symlink(dir / link)) << link;
    }
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the target keeps its mode";
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir / "real")) {
        ++entries;
    }
    EXPECT_EQ(entries, 2) << "cfg.ini and new.ini, no temporaries";
}

// A write killed midway leaves its temporary; the next write of the same
// file removes the stale ones and nothing else.
TEST(FileIo, AtomicWriteRemovesTemporariesLeftByAKilledWrite) {
    test::TempDir dir;
    const auto path = dir.write("cfg.ini", "old");
    const auto now = std::filesystem::file_time_type::clock::now();
    struct Entry {
        const char* name;
        std::filesystem::file_time_type written;
        bool kept;
    } entries[] = {
        {"cfg.ini.zyn-tmp.Ab3xYz", now - std::chrono::hours(1), false},   // a killed write's
        {"cfg.ini.zyn-tmp.Cd4wVu", now + std::chrono::hours(1), true},    // newer than this program
        {"other.ini.zyn-tmp.Ef5tSr", now - std::chrono::hours(1), true},  // another file's
        {"cfg.ini.bak", now - std::chrono::hours(1), true},
        {"cfg.ini.zyn-tmp.toolong", now - std::chrono::hours(1), true},
    };
    for (const auto& e : entries) {
        std::filesystem::last_write_time(dir.write(e.name, "x"), e.written);
    }
    ASSERT_TRUE(writeFileAtomically(path, std::string_view("new")));
    EXPECT_EQ(test::readText(path), "new");
    for (const auto& e : entries) {
        EXPECT_EQ(std::filesystem::exists(dir / e.name), e.kept) << e.name;
    }
}

// Data beside the program (a build tree) wins over the installed share folder.
// A line the file system has room for only part of is not left cut off: the
// file stays as it was and the error says why.
TEST(FileIo, AppendedLineIsWholeOrNotThereWhenTheDiskIsFull) {
    test::TempDir dir;
    const auto disk = dir / "disk";
    std::filesystem::create_directory(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here (root only)";
    }
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    const auto lot = disk / "lot.csv";
    ASSERT_TRUE(appendLine(lot, std::string(3999, 'a'), "header"));
    const std::string before = test::readText(lot);
    // Fill what is left, so only the rest of the lot file's last page is free.
    {
        const std::string block(4096, 'f');
        FILE* filler = std::fopen((disk / "filler").c_str(), "w");
        ASSERT_NE(filler, nullptr);
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
               std::fflush(filler) == 0) {
        }
        std::fclose(filler);
    }
    errno = 0;
    EXPECT_FALSE(appendLine(lot, std::string(300, 'b')));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(test::readText(lot), before);
    // With room again the next line follows the last whole one.
    std::filesystem::remove(disk / "filler");
    ASSERT_TRUE(appendLine(lot, "next"));
    EXPECT_EQ(test::readText(lot), before + "next\n");
}

// The same for a file-size limit, which any user can set.
TEST(FileIo, AppendedLineIsWholeOrNotThereAtTheFileSizeLimit) {
    test::TempDir dir;
    const auto lot = dir / "lot.csv";
    ASSERT_TRUE(appendLine(lot, std::string(100, 'a'), "header"));
    const std::string before = test::readText(lot);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = before.size() + 50;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    errno = 0;
    const bool appended = appendLine(lot, std::string(200, 'b'));
    const int error = errno;
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(appended);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(test::readText(lot), before);
}

TEST(FileIo, FindsDataBesideTheProgramElseInTheShareFolder) {
    test::TempDir dir;
    const auto bin = dir / "usr" / "bin";
    std::filesystem::create_directories(bin);
    const std::filesystem::path name = std::filesystem::path("ChipType") / "typeall.zcfg";
    EXPECT_EQ(findDataFile(name, bin), bin / name);  // neither: the path beside, for messages
    const auto shared = dir.write("usr/share/zyn-tools/ChipType/typeall.zcfg", std::string("[ZYNCHIP]"));
    EXPECT_EQ(findDataFile(name, bin), shared);
    const auto beside = dir.write("usr/bin/ChipType/typeall.zcfg", std::string("[ZYNCHIP]"));
    EXPECT_EQ(findDataFile(name, bin), beside);
}

}  // namespace
}  // namespace zyn::platform
