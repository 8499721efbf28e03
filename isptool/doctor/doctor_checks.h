#pragma once
// zynisp doctor: what a new Linux user trips over before a first download,
// each finding with how to fix it. The checks read a system tree under a
// root folder (sysfs, device nodes, udev rules), the runtime folder and the
// lists given, so tests run them on prepared trees instead of the host.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/net/net_adapters.h"

namespace zyn::isp::doctor {

enum class Verdict {
    kOk,
    kWarning,  // worth knowing, but nothing asked for needs it
    kProblem,  // something the asked-for use needs is wrong
};

struct Finding {
    std::string
        check;  // "udev-rule", "usb-access", "hidraw", "runtime-folder", "zynlinkd", "serial", "network"
    Verdict verdict = Verdict::kOk;
    std::string detail;  // what was found
    std::string fix;     // how to fix it (empty when fine)
};

// What the user means to do; a check of something not needed warns at most.
struct Needs {
    bool usb = true;  // USB boot loaders through zynlinkd
    bool probe = false;
    bool serial = false;
    bool net = false;
};

struct SystemView {
    std::filesystem::path root = "/";  // sys/, dev/, etc/udev/rules.d, usr/lib/udev/rules.d, lib/udev/rules.d
    std::filesystem::path runtimeDir;  // platform::runtimeDirectory()
    uid_t uid = 0;
    std::vector<gid_t> groups;  // the process's groups, the primary one included
    std::vector<platform::NetAdapter> adapters;
    std::string userName;  // for the fixes' commands
};

// The running process's view: root "/", its runtime folder, ids and adapters.
SystemView hostSystem();

std::vector<Finding> runChecks(const SystemView& system, const Needs& needs);

// Whether a user with these ids may read and write a node with this stat
// data and this POSIX access ACL (the node's "system.posix_acl_access"
// attribute; empty: none). udev's uaccess gives the logged-in user a device
// through an ACL entry, so the mode bits alone do not tell.
bool canReadWrite(const struct stat& node, uid_t uid, const std::vector<gid_t>& groups,
                  std::span<const std::uint8_t> acl = {});

// Whether a udev rules text has a rule for the device that gives access
// (uaccess tag, a group or an open mode). hidraw: the rule for its hidraw node.
bool rulesCover(const std::string& rules, std::uint16_t vendor, std::uint16_t product, bool hidraw);

// How a user who cannot open a serial port gets it: join its group when that
// group may read and write it, else a udev rule that gives it to dialout.
// Never the root group.
std::string serialPortFix(const struct stat& node, const std::string& kernelName,
                          const std::string& userName);

const char* verdictName(Verdict verdict);

}  // namespace zyn::isp::doctor
