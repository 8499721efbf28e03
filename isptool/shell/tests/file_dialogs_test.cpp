// Where the file dialogs start and the filters they offer.

#include "isptool/shell/file_dialogs.h"

#include <gtest/gtest.h>

#include <QDir>

#include "tests/support/temp_dir.h"

namespace zyn::isp::shell {
namespace {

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
        EXPECT_EQ(qtFilter(c.windows), QString::fromUtf8(c.qt)) << c.windows;
    }
}

TEST(FileDialogs, StartInTheProgramFolderOnlyWhenWritable) {
    const test::TempDir dir;
    const QString program = QString::fromStdString(dir.path().string());
    const QString last = QString::fromStdString((dir / "last").string());
    QDir().mkpath(last);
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
        EXPECT_EQ(startFolder(c.program, c.last), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace zyn::isp::shell
