// zynisp doctor on prepared states: a system tree under --root and a
// runtime folder of the test, with and without a running zynlinkd.

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/lab.h"
#include "tests/support/temp_dir.h"

namespace zyn::isp {
namespace {

class ZynispDoctor : public ::testing::Test {
  protected:
    test::ProcessResult doctor(std::vector<std::string> args) {
        args.insert(args.begin(),
                    {test::programPath("zynisp").string(), "doctor", "--root", (dir / "root").string()});
        return test::runProgram(args, {{"XDG_CONFIG_HOME", dir.path().string()},
                                       {"ZYN_RUNTIME_DIR", (dir / "run").string()},
                                       {"LANG", "C"}});
    }
    // The rule the packages install (its path comes from the build).
    void installRules() {
        const std::string rules = test::readText(ZYN_SHIPPED_RULES);
        ASSERT_FALSE(rules.empty());
        dir.write("root/etc/udev/rules.d/70-zyn-usb.rules", rules);
    }
    test::TempDir dir;
};

TEST_F(ZynispDoctor, NamesWhatIsMissingWithTheFixAndFails) {
    auto r = doctor({});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    for (const char* text : {"PROBLEM  udev-rule", "fix: install the zyn-tools package", "PROBLEM  zynlinkd",
                             "fix: start zynlinkd: systemctl --user enable --now zynlinkd"}) {
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    }
}

TEST_F(ZynispDoctor, PassesWithTheRuleAndARunningZynlinkd) {
    installRules();
    test::Zynlinkd daemon(dir / "run");
    ASSERT_TRUE(daemon.ready()) << daemon.output();
    auto r = doctor({"--json"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(
        r.out.find(R"({"event":"check","check":"zynlinkd","verdict":"ok","detail":"zynlinkd answers at )"),
        std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find(R"("verdict":"problem")"), std::string::npos) << r.out;
    // Once the daemon is gone, the same state fails again.
    daemon.stop();
    EXPECT_EQ(doctor({}).exitCode, 1);
}

}  // namespace
}  // namespace zyn::isp
