// zyn-linkutility --help answers on the terminal: usage, exit status 0 and
// no window (a window would keep the program running until it is closed).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace zyn::linkutility::gui::test {
namespace {

TEST(LinkUtilityHelp, PrintsTheUsageAndExitsWithoutAWindow) {
    const zyn::test::TempDir dir;
    const std::vector<std::vector<std::string>> cases = {{"--help"}, {"-h"}, {"app.hex", "--help"}};
    for (const auto& args : cases) {
        std::vector<std::string> argv = {zyn::test::programPath("zyn-linkutility").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        const zyn::test::ProcessResult run = zyn::test::runProgram(
            argv, {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_CONFIG_HOME", dir.path().string()}},
            std::chrono::seconds(30));
        std::string name;
        for (const std::string& arg : args) {
            name += arg + ' ';
        }
        EXPECT_EQ(run.exitCode, 0) << name << run.err;
        EXPECT_EQ(run.out.rfind("usage: zyn-linkutility [FIRMWARE]\n", 0), 0u) << name << run.out;
        EXPECT_EQ(run.err, "") << name;
    }
}

}  // namespace
}  // namespace zyn::linkutility::gui::test
