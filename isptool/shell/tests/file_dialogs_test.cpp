// Where the file dialogs start and the filters they offer.

#include "isptool/shell/file_dialogs.h"

#include <gtest/gtest.h>

#include <QDir>

#include "tests/support/temp_dir.h"

namespace zyn::isp::shell {
namespace {

// Each case pairs a Windows filter, which puts "|" between a description and its pattern and ends
// with "||", with the Qt filter expected from it. A description already holding its pattern in
// brackets stays as it is, "Images" gains " (*.BIN)", and "*.INI", which has no "|", passes
// unchanged.
TEST(FileDialogs, FiltersKeepTheToolsDescriptions) {
    struct Case {
        const char* windows;
        const char* qt;
    } cases[] = {
        {"(*.HEX)|*.HEX|(*.BIN)|*.BIN||", "(*.HEX);;(*.BIN)"},
        {"(*.BIN)|*.BIN|(*.LOG)|*.LOG||", "(*.BIN);;(*.LOG)"},
        {"(*.log)|*.log||", "(*.log)"},
        {"Images|*.BIN||", "Images (*.BIN)"},
        {"*.INI", "*.INI"},
    };
    for (const auto& c : cases) {
        // The Windows string goes into the failure message, so a failing case names itself.
        EXPECT_EQ(qtFilter(c.windows), QString::fromUtf8(c.qt)) << c.windows;
    }
}

TEST(FileDialogs, StartInTheProgramFolderOnlyWhenWritable) {
    const test::TempDir dir;
    const QString program = QString::fromStdString(dir.path().string());
    const QString last = QString::fromStdString((dir / "last").string());
    QDir().mkpath(last);
    // "gone" is never created, so it serves as both an unusable program folder and a last folder
    // that has vanished.
    const QString missing = QString::fromStdString((dir / "gone").string());
    struct Case {
        const char* name;
        QString program, last, expected;
    } cases[] = {
        {"writable program folder", program, last, program},
        {"program folder unusable: the last folder", missing, last, last},
        {"no last folder: home", missing, QString(), QDir::homePath()},
        {"last folder gone: home", missing, missing, QDir::homePath()},
    };
    for (const auto& c : cases) {
        // The cases trace startFolder's order: the program folder when writable, else an existing
        // last folder, else the home folder.
        EXPECT_EQ(startFolder(c.program, c.last), c.expected) << c.name;
    }
}

// Each kind keeps its own folder in the profile; a kind not used yet, or
// whose folder is gone, starts where it always did.
TEST(FileDialogs, EachKindStartsWhereItWasLastUsed) {
    const test::TempDir dir;
    const auto folder = [&](const char* name) {
        const QString path = QString::fromStdString((dir / name).string());
        QDir().mkpath(path);
        return path;
    };
    const QString first = folder("first");
    const QString firmware = folder("fw");
    const QString keil = folder("Keil_v5");
    {
        platform::UserProfile profile(dir / "profile.ini");
        DialogFolders folders(profile);
        EXPECT_EQ(folders.start(DialogKind::kUserFile, first), first);
        // A file path given with false comes back from start as its folder; the Keil path given
        // with true on the next line comes back as is.
        folders.remember(DialogKind::kUserFile, firmware + QStringLiteral("/app.hex"), false);
        folders.remember(DialogKind::kKeilFolder, keil, true);
        EXPECT_EQ(folders.start(DialogKind::kUserFile, first), firmware);
        // kIapFile was never remembered, so it falls back to the folder passed in.
        EXPECT_EQ(folders.start(DialogKind::kIapFile, first), first);
    }
    platform::UserProfile profile(dir / "profile.ini");  // the next run
    DialogFolders folders(profile);
    EXPECT_EQ(folders.start(DialogKind::kUserFile, first), firmware);
    EXPECT_EQ(folders.start(DialogKind::kKeilFolder, first), keil);
    EXPECT_EQ(folders.start(DialogKind::kLog, first), first);
    // Once the remembered folder is deleted, start falls back to the default again.
    QDir(firmware).removeRecursively();
    EXPECT_EQ(folders.start(DialogKind::kUserFile, first), first);
}

}  // namespace
}  // namespace zyn::isp::shell
