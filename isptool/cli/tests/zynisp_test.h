#pragma once
// zynisp under test: run in English with a private profile, runtime folder
// and serial-port list (dir/tty, where a serial lab chip's line appears)
// under the test's own folder, beside the lab chips it talks to.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/lab.h"
#include "tests/support/temp_dir.h"

namespace zyn::isp {

class ZynispTest : public ::testing::Test {
  protected:
    test::Environment env() const {
        return {{"XDG_CONFIG_HOME", dir.path().string()},
                {"ZYN_RUNTIME_DIR", (dir / "run").string()},
                {"ZYN_SERIAL_PORTS", (dir / "tty").string()},
                {"LANG", "C"}};
    }
    std::vector<std::string> command(std::vector<std::string> args) const {
        args.insert(args.begin(), {test::programPath("zynisp").string(), "--lang", "en"});
        return args;
    }
    test::ProcessResult zynisp(std::vector<std::string> args) const {
        return test::runProgram(command(std::move(args)), env());
    }
    // A lab chip in the test's folder (memory files dir/<stem>flash.bin ...)
    // started with the same environment.
    std::unique_ptr<test::LabChip> startLab(test::LabLink link, const std::string& chip,
                                            std::vector<std::string> extra = {},
                                            std::string stem = {}) const {
        auto lab = std::make_unique<test::LabChip>(
            link, chip, dir.path(), test::LabChipOptions{std::move(extra), env(), std::move(stem)});
        EXPECT_TRUE(lab->ready()) << lab->output();
        return lab;
    }
    test::TempDir dir;
};

}  // namespace zyn::isp
