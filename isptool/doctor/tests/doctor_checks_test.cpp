/*
 * Tests the doctor checks in two ways. Table-driven cases call the pure helpers (access from mode
 * bits and ACLs, udev rule matching, the serial port fix) with hand-built stat data and rule
 * texts. The DoctorTree fixture builds a fake system tree and runtime folder in a temporary
 * directory, then calls runChecks on it. Its helpers add a boot loader, the shipped rules or a
 * listening zynlinkd, and must run before runChecks. The shipped rules file is both matched by
 * rulesCover and parsed by a small regex reader that insists every line is whole udev syntax.
 */
#include "isptool/doctor/doctor_checks.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <map>
#include <regex>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace zyn::isp::doctor {
namespace {
namespace fs = std::filesystem;

// Returns the first finding with this check name whose detail contains part; the empty default
// matches any detail, because find("") is 0. The pointer points into the vector, so it is valid
// only while that vector lives.
const Finding* find(const std::vector<Finding>& findings, const std::string& check,
                    const std::string& part = {}) {
    for (const auto& f : findings) {
        if (f.check == check && f.detail.find(part) != std::string::npos) {
            return &f;
        }
    }
    return nullptr;
}

// Only kProblem counts; a run made only of warnings returns false.
bool anyProblem(const std::vector<Finding>& findings) {
    for (const auto& f : findings) {
        if (f.verdict == Verdict::kProblem) {
            return true;
        }
    }
    return false;
}

// The rule the packages install (its path comes from the build).
std::string shippedRules() {
    // ZYN_SHIPPED_RULES is a macro defined by the build, so the test reads the same file the
    // packages install.
    return test::readText(ZYN_SHIPPED_RULES);
}

TEST(DoctorChecks, AccessFollowsOwnerGroupAndOtherBits) {
    struct Case {
        uid_t owner;
        gid_t group;
        mode_t mode;
        uid_t uid;
        std::vector<gid_t> groups;
        bool expected;
    };
    // The last case shows that classes are not combined: the caller owns the node, so only its
    // owner bits (0) apply, even though its group 20 has read and write.
    const Case cases[] = {
        {1000, 20, 0600, 1000, {}, true},     // owner
        {1000, 20, 0400, 1000, {}, false},    // owner without write
        {0, 20, 0660, 1000, {20}, true},      // group member
        {0, 20, 0660, 1000, {21}, false},     // not a member (the dialout case)
        {0, 20, 0666, 1000, {}, true},        // open to all
        {0, 20, 0600, 0, {}, true},           // root
        {1000, 20, 0066, 1000, {20}, false},  // the owner's own bits count, not the group's
    };
    for (const auto& c : cases) {
        struct stat st {};
        st.st_uid = c.owner;
        st.st_gid = c.group;
        // S_IFCHR makes the stat look like a device node rather than a plain file.
        st.st_mode = S_IFCHR | c.mode;
        EXPECT_EQ(canReadWrite(st, c.uid, c.groups), c.expected)
            << std::oct << c.mode << " uid " << std::dec << c.uid;
    }
}

// An access ACL as the kernel stores it: version 2, then tag, permissions, id.
std::vector<std::uint8_t> acl(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
    // A 4-byte little-endian version header, then 8 bytes per entry: 16-bit tag, 16-bit
    // permissions and 32-bit id, each little-endian. For example {kUser, 6, 1000} becomes 02 00 06
    // 00 e8 03 00 00.
    std::vector<std::uint8_t> out = {2, 0, 0, 0};
    for (const auto& [tag, perm, id] : entries) {
        for (const std::uint32_t v : {tag, perm}) {
            out.push_back(static_cast<std::uint8_t>(v));
            out.push_back(static_cast<std::uint8_t>(v >> 8));
        }
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
        }
    }
    return out;
}

// udev's uaccess opens a root-owned 0660 node to the logged-in user with an
// ACL entry: the mode bits alone said "no access" where the user had it.
TEST(DoctorChecks, AccessFollowsTheAccessAcl) {
    // Tag values as the Linux ACL attribute stores them; in the entries, permission 6 is read and
    // write and 4 is read only.
    enum : std::uint32_t { kUserObj = 1, kUser = 2, kGroupObj = 4, kGroup = 8, kMask = 0x10, kOther = 0x20 };
    const auto uaccess =
        acl({{kUserObj, 6, 0}, {kUser, 6, 1000}, {kGroupObj, 6, 0}, {kMask, 6, 0}, {kOther, 0, 0}});
    struct Case {
        const char* what;
        std::vector<std::uint8_t> acl;
        uid_t uid;
        std::vector<gid_t> groups;
        bool expected;
    };
    // The mask case fails because the named user's rw is cut to r by the mask. In the group case
    // user 1000 is in group 0, whose entry has read only, so the rw "other" entry is not
    // consulted. The 6-byte ACL holds a truncated entry, so the 0660 root-owned bits decide, and
    // uid 1000, in no group, is refused.
    const Case cases[] = {
        {"the user uaccess named", uaccess, 1000, {1000}, true},
        {"another user", uaccess, 1001, {1001}, false},
        {"mask without write",
         acl({{kUserObj, 6, 0}, {kUser, 6, 1000}, {kGroupObj, 6, 0}, {kMask, 4, 0}, {kOther, 0, 0}}),
         1000,
         {},
         false},
        {"named group",
         acl({{kUserObj, 6, 0}, {kGroupObj, 0, 0}, {kGroup, 6, 46}, {kMask, 6, 0}, {kOther, 0, 0}}),
         1000,
         {46},
         true},
        {"group entry matched without write beats others",
         acl({{kUserObj, 6, 0}, {kGroupObj, 4, 0}, {kMask, 6, 0}, {kOther, 6, 0}}),
         1000,
         {0},
         false},
        {"a malformed ACL leaves the mode bits", {2, 0, 0, 0, 1, 0}, 1000, {}, false},
        {"no ACL", {}, 1000, {}, false},
    };
    for (const auto& c : cases) {
        struct stat st {};
        st.st_uid = 0;
        st.st_gid = 0;
        // The node is root:root 0660, so uid 1000 can only get access through the ACL.
        st.st_mode = S_IFCHR | 0660;
        EXPECT_EQ(canReadWrite(st, c.uid, c.groups, c.acl), c.expected) << c.what;
    }
}

TEST(DoctorChecks, RulesMustMatchTheIdsAndOpenTheDevice) {
    const std::string shipped = shippedRules();
    ASSERT_FALSE(shipped.empty());
    // The shipped file must cover both devices, and the 1A86:8011 one also through its hidraw
    // node.
    EXPECT_TRUE(rulesCover(shipped, 0x4B58, 0x55E0, false));
    EXPECT_TRUE(rulesCover(shipped, 0x1A86, 0x8011, false));
    EXPECT_TRUE(rulesCover(shipped, 0x1A86, 0x8011, true));
    struct Case {
        const char* rules;
        bool expected;
    };
    // Hex ids match in either case, and GROUP with MODE 0660 counts as access. A commented line,
    // the wrong product, MODE 0600 alone, or a hidraw-only rule asked about the USB node does not.
    const Case cases[] = {
        {R"(SUBSYSTEM=="usb", ATTR{idVendor}=="4B58", ATTR{idProduct}=="55E0", TAG+="uaccess")", true},
        {R"(SUBSYSTEM=="usb", ATTR{idVendor}=="4b58", ATTR{idProduct}=="55e0", GROUP="plugdev", MODE="0660")",
         true},
        {R"(# SUBSYSTEM=="usb", ATTR{idVendor}=="4b58", ATTR{idProduct}=="55e0", TAG+="uaccess")", false},
        {R"(SUBSYSTEM=="usb", ATTR{idVendor}=="4b58", ATTR{idProduct}=="55e1", TAG+="uaccess")", false},
        {R"(SUBSYSTEM=="usb", ATTR{idVendor}=="4b58", ATTR{idProduct}=="55e0", MODE="0600")", false},
        {R"(KERNEL=="hidraw*", ATTRS{idVendor}=="4b58", ATTRS{idProduct}=="55e0", TAG+="uaccess")", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rulesCover(c.rules, 0x4B58, 0x55E0, false), c.expected) << c.rules;
    }
}

// The shipped rule, read as udev reads it: comma-separated KEY OP "VALUE"
// assignments and matches, one rule a line.
std::vector<std::map<std::string, std::string>> parseRules(const std::string& text) {
    // One match is KEY or KEY{attr}, an operator, a double-quoted value, then a comma or the
    // line's end.
    static const std::regex pair(R"re(\s*([A-Za-z_]+(\{[^}]*\})?)\s*(==|!=|\+=|:=|=)\s*"([^"]*)"\s*(,|$))re");
    std::vector<std::map<std::string, std::string>> rules;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Blank lines and lines whose first non-blank character is # are not rules.
        if (line.find_first_not_of(" \t") == std::string::npos ||
            line[line.find_first_not_of(" \t")] == '#') {
            continue;
        }
        std::map<std::string, std::string> rule;
        std::size_t consumed = 0;
        for (std::sregex_iterator it(line.begin(), line.end(), pair), end; it != end; ++it) {
            // Each match must start where the previous one ended, so any text between pairs is
            // reported.
            EXPECT_EQ(static_cast<std::size_t>(it->position()), consumed) << "not udev syntax: " << line;
            // Keys are name plus operator, e.g. "ACTION!=", so a match and an assignment of one
            // name stay apart; a repeated key keeps its last value.
            rule[(*it)[1].str() + (*it)[3].str()] = (*it)[4];
            consumed = static_cast<std::size_t>(it->position() + it->length());
        }
        // A line with no match at all leaves consumed at 0 and fails here too.
        EXPECT_EQ(consumed, line.size()) << "not udev syntax: " << line;
        rules.push_back(rule);
    }
    return rules;
}

// Each device gets the seat's user (uaccess) and the plugdev group, for
// stations without a desktop session, on add and change but not on removal.
TEST(DoctorChecks, ShippedRuleGivesTheSeatAndPlugdevOutsideRemoval) {
    const auto rules = parseRules(shippedRules());
    // The shipped file must hold exactly three rules, and each one is checked below.
    ASSERT_EQ(rules.size(), 3u);
    for (const auto& rule : rules) {
        // Either guard form keeps the rule from running on removal.
        const bool guarded = (rule.count("ACTION!=") != 0 && rule.at("ACTION!=") == "remove") ||
                             (rule.count("ACTION==") != 0 && rule.at("ACTION==") == "add|change");
        EXPECT_TRUE(guarded) << "no ACTION guard";
        EXPECT_EQ(rule.count("TAG+=") ? rule.at("TAG+=") : "", "uaccess");
        EXPECT_EQ(rule.count("GROUP=") ? rule.at("GROUP=") : "", "plugdev");
        EXPECT_EQ(rule.count("MODE=") ? rule.at("MODE=") : "", "0660");
    }
}

TEST(DoctorChecks, SerialPortFixJoinsAUsefulGroupNeverRoot) {
    struct Case {
        gid_t group;
        mode_t mode;
        bool joinGroup;  // else the udev rule
    };
    const gid_t other = 4242;  // a group the port's fix may name (unnamed: its number)
    const Case cases[] = {
        {other, 0660, true},  {other, 0600, false},  // the group has no access: joining it gives nothing
        {other, 0640, false}, {0, 0660, false},      // the root group: never joined
        {0, 0600, false},
    };
    // Only a group that already has read and write (0660, not root) is worth joining; every other
    // case falls back to the dialout udev rule.
    for (const auto& c : cases) {
        struct stat st {};
        st.st_gid = c.group;
        st.st_mode = S_IFCHR | c.mode;
        const std::string fix = serialPortFix(st, "ttyUSB0", "tester");
        // No fix may ever suggest joining the root group.
        EXPECT_EQ(fix.find("-aG root"), std::string::npos) << fix;
        if (c.joinGroup) {
            EXPECT_EQ(fix, "sudo usermod -aG 4242 tester, then log out and in again");
        } else {
            EXPECT_NE(fix.find(R"(KERNEL=="ttyUSB0", GROUP="dialout", MODE="0660")"), std::string::npos)
                << fix;
            EXPECT_NE(fix.find("sudo usermod -aG dialout tester"), std::string::npos) << fix;
        }
    }
}

class DoctorTree : public ::testing::Test {
  protected:
    // The view is rooted in the temporary directory, with the process's effective uid and only its
    // effective gid, and a single adapter that is up.
    SystemView system() const {
        SystemView s;
        s.root = dir / "root";
        s.runtimeDir = dir / "run";
        s.uid = ::geteuid();
        s.groups = {::getegid()};
        s.userName = "tester";
        platform::NetAdapter eth;
        eth.name = "eth0";
        eth.address = 0x0A000001;
        eth.up = true;
        s.adapters = {eth};
        return s;
    }
    // A boot loader on bus 1 as device 4, with its node.
    void plugBootLoader(mode_t mode) {
        const fs::path device = dir / "root/sys/bus/usb/devices/1-2";
        // Bus 1, device 4 maps to the node dev/bus/usb/001/004, with both numbers zero-padded to
        // three digits.
        dir.write("root/sys/bus/usb/devices/1-2/idVendor", "4b58\n");
        dir.write("root/sys/bus/usb/devices/1-2/idProduct", "55e0\n");
        dir.write("root/sys/bus/usb/devices/1-2/busnum", "1\n");
        dir.write("root/sys/bus/usb/devices/1-2/devnum", "4\n");
        const auto node = dir.write("root/dev/bus/usb/001/004", "");
        // The node is an empty regular file owned by the test's user, so with 0600 that user can
        // open it and other uids cannot.
        fs::permissions(node, static_cast<fs::perms>(mode));
    }
    void installRules() { dir.write("root/usr/lib/udev/rules.d/70-zyn-usb.rules", shippedRules()); }
    // A private runtime folder with something listening as zynlinkd.
    int startZynlinkd() {
        fs::create_directories(dir / "run");
        // The folder is owner-only; the runtime folder test loosens it afterwards to 0755 to make
        // it a problem.
        fs::permissions(dir / "run", fs::perms::owner_all);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The control socket is run/zynlinkd.ctl; the caller must close the returned descriptor.
        const std::string path = (dir / "run/zynlinkd.ctl").string();
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Listening lets a connection from the checks succeed, which is what makes zynlinkd report
        // "answers".
        EXPECT_EQ(::listen(fd, 4), 0);
        return fd;
    }
    test::TempDir dir;
};

TEST_F(DoctorTree, AFreshMachineLacksTheRuleAndTheDaemon) {
    // Nothing is installed: no rules, no device and no run folder; Needs{} asks for USB only.
    const auto findings = runChecks(system(), Needs{});
    EXPECT_TRUE(anyProblem(findings));
    const Finding* rule = find(findings, "udev-rule", "USB boot loaders");
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->verdict, Verdict::kProblem);
    EXPECT_NE(rule->fix.find("udevadm control --reload"), std::string::npos);
    // The probe's rule is only a warning when no probe use was asked for.
    EXPECT_EQ(find(findings, "udev-rule", "ZYN-Link probe")->verdict, Verdict::kWarning);
    EXPECT_EQ(find(findings, "runtime-folder")->verdict, Verdict::kProblem);
    const Finding* daemon = find(findings, "zynlinkd");
    ASSERT_NE(daemon, nullptr);
    EXPECT_NE(daemon->fix.find("systemctl --user enable --now zynlinkd"), std::string::npos);
}

TEST_F(DoctorTree, AWellSetUpMachineHasNoProblem) {
    installRules();
    plugBootLoader(0600);
    const int listener = startZynlinkd();
    // USB, probe and network are asked for, serial is not.
    const auto findings = runChecks(system(), Needs{true, true, false, true});
    for (const auto& f : findings) {
        EXPECT_NE(f.verdict, Verdict::kProblem) << f.check << ": " << f.detail;
    }
    EXPECT_NE(find(findings, "usb-access", "dev/bus/usb/001/004 can be opened"), nullptr);
    EXPECT_NE(find(findings, "zynlinkd", "answers"), nullptr);
    EXPECT_NE(find(findings, "network", "eth0"), nullptr);
    ::close(listener);
}

TEST_F(DoctorTree, RuntimeFolderOpenToOthersIsAProblem) {
    installRules();
    const int listener = startZynlinkd();
    // The folder is loosened after the socket exists, so only its permissions make it untrusted.
    fs::permissions(dir / "run", static_cast<fs::perms>(0755));
    const auto findings = runChecks(system(), Needs{});
    const Finding* folder = find(findings, "runtime-folder");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->verdict, Verdict::kProblem) << folder->detail;
    EXPECT_EQ(find(findings, "zynlinkd"), nullptr);  // not asked in a folder that cannot be trusted
    ::close(listener);
}

TEST_F(DoctorTree, DevicesTheUserCannotOpenAreNamedWithTheFix) {
    installRules();
    plugBootLoader(0600);
    // A serial port whose node belongs to a group the user is not in (not
    // root's: as root the node is given another group).
    dir.write("root/sys/class/tty/ttyUSB0/device/driver/x", "");
    dir.write("root/dev/ttyUSB0", "");
    fs::permissions(dir / "root/dev/ttyUSB0", static_cast<fs::perms>(0660));
    // Only when the test runs with group 0 is the node given group 4243; otherwise it keeps the
    // test's own group. Either way the fix joins a group or adds the dialout rule, and both
    // contain the text checked below.
    if (::getegid() == 0) {
        ASSERT_EQ(::chown((dir / "root/dev/ttyUSB0").c_str(), static_cast<uid_t>(-1), 4243), 0);
    }
    SystemView other = system();
    // With both ids shifted by 4242, neither the 0600 USB node nor the 0660 port is reachable.
    other.uid = ::geteuid() + 4242;  // someone else: neither owner nor in the group
    other.groups = {static_cast<gid_t>(::getegid() + 4242)};
    const auto findings = runChecks(other, Needs{true, false, true, false});
    const Finding* usb = find(findings, "usb-access");
    ASSERT_NE(usb, nullptr);
    EXPECT_EQ(usb->verdict, Verdict::kProblem);
    EXPECT_NE(usb->detail.find("dev/bus/usb/001/004"), std::string::npos);
    EXPECT_NE(usb->fix.find("sudo usermod -aG plugdev tester"), std::string::npos) << usb->fix;
    const Finding* serial = find(findings, "serial");
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(serial->verdict, Verdict::kProblem);
    EXPECT_NE(serial->fix.find("sudo usermod -aG "), std::string::npos);
    EXPECT_NE(serial->fix.find(" tester"), std::string::npos);
    // Without serial use the same port only warns.
    EXPECT_EQ(find(runChecks(other, Needs{}), "serial")->verdict, Verdict::kWarning);
}

TEST_F(DoctorTree, NetworkDownloadsNeedAnAdapterUp) {
    SystemView s = system();
    s.adapters[0].up = false;
    // Only network use is asked for, so the down adapter is the problem.
    const auto findings = runChecks(s, Needs{false, false, false, true});
    const Finding* net = find(findings, "network");
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(net->verdict, Verdict::kProblem);
    EXPECT_NE(net->detail.find("down: eth0"), std::string::npos);
}

}  // namespace
}  // namespace zyn::isp::doctor
