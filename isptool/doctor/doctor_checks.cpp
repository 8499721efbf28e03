/*
 * Runs environment checks that tell whether this Linux user can reach the chips: udev rules for
 * the USB boot loaders and the probe, access to the plugged-in USB and hidraw nodes, the daemon's
 * private runtime folder and control socket, serial ports and network adapters. Each check reads
 * through a SystemView, whose root prefixes the sysfs, dev and rules paths, so a prepared tree can
 * stand in for the host; hostSystem fills it from the running process. runChecks calls the checks
 * in a fixed order, and each appends Findings of check name, verdict, text and fix.
 */
#include "isptool/doctor/doctor_checks.h"

#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "platform/devif/runtime_dir.h"
#include "platform/files/file_io.h"

namespace zyn::isp::doctor {
namespace fs = std::filesystem;

namespace {

// The devices the udev rule must open to the user: the chips' USB boot
// loaders and the ZYN-Link probe (driver/zynlinkd/install/70-zyn-usb.rules).
constexpr std::uint16_t kBootLoaderVendor = 0x4B58;
constexpr std::uint16_t kBootLoaderProduct = 0x55E0;
constexpr std::uint16_t kProbeVendor = 0x1A86;
constexpr std::uint16_t kProbeProduct = 0x8011;
constexpr const char* kRuleFile = "70-zyn-usb.rules";
constexpr const char* kControlSocket = "zynlinkd.ctl";

// A small sysfs attribute, trimmed; empty when unreadable.
std::string attribute(const fs::path& file) {
    const auto read = platform::readFileStart(file, 4096);
    std::string text(read.bytes.begin(), read.bytes.end());
    // Trailing whitespace, such as the newline sysfs ends its attributes with, is trimmed so
    // values like idVendor compare equal to hex4's text.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.pop_back();
    }
    return text;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Four lowercase hex digits with leading zeros, the form sysfs and udev rules write ids in; 0x1A86
// becomes 1a86.
std::string hex4(std::uint16_t v) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04x", v);
    return buffer;
}

// Sorted entries of a folder; none when it cannot be read.
std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    // The error_code overloads end the walk at the first error instead of throwing, so an
    // unreadable folder yields what was read so far, possibly nothing.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        out.push_back(it->path());
    }
    // Sorted because directory_iterator gives no order, which keeps the findings in a stable
    // order.
    std::sort(out.begin(), out.end());
    return out;
}

// Prints the group name, or the numeric gid when the group database has no entry, and the
// permission bits in octal; mode 0660 in an unnamed group 20 prints as (group 20, mode 0660).
std::string nodeText(const fs::path& node, const struct stat& st) {
    const struct group* group = ::getgrgid(st.st_gid);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return node.string() + " (group " + (group != nullptr ? group->gr_name : std::to_string(st.st_gid)) +
           ", mode " + mode + ")";
}

std::string groupName(gid_t gid) {
    const struct group* group = ::getgrgid(gid);
    return group != nullptr ? group->gr_name : std::to_string(gid);
}

// Without a desktop session (SSH, a headless station) no user is logged in at
// the seat, so uaccess gives nobody the device; the rule's group does.
std::string plugdevFix(const SystemView& system) {
    return "; without a desktop session (SSH, headless) join the plugdev group the rule also gives it to: "
           "sudo usermod -aG plugdev " +
           system.userName + ", then log out and in again";
}

// A missing piece is a problem when the user's work needs that route, and only a warning when it
// doesn't.
Verdict missing(bool needed) {
    return needed ? Verdict::kProblem : Verdict::kWarning;
}

// --- checks -------------------------------------------------------------------

void checkRules(const SystemView& system, const Needs& needs, std::vector<Finding>& out) {
    std::string rules;
    std::vector<std::string> files;
    // Rules from the three standard folders are joined into one text, each file followed by a
    // newline so its last line cannot run into the next file's first; at most 1 MiB of each file
    // is read.
    for (const char* folder : {"etc/udev/rules.d", "usr/lib/udev/rules.d", "lib/udev/rules.d"}) {
        for (const auto& file : entries(system.root / folder)) {
            if (file.extension() != ".rules") {
                continue;
            }
            const auto read = platform::readFileStart(file, 1 << 20);
            rules.append(read.bytes.begin(), read.bytes.end());
            rules += '\n';
            files.push_back(file.string());
        }
    }
    const std::string fix =
        "install the zyn-tools package, or copy driver/zynlinkd/install/" + std::string(kRuleFile) +
        " to /etc/udev/rules.d/, then: sudo udevadm control --reload && sudo udevadm trigger";
    struct Wanted {
        const char* what;
        std::uint16_t vendor, product;
        bool hidraw;
        bool needed;
    };
    // The boot loaders are looked for under the usb subsystem, the probe twice, once as a usb
    // device and once as a hidraw node, each judged by its own Needs flag.
    for (const Wanted& w :
         {Wanted{"the USB boot loaders", kBootLoaderVendor, kBootLoaderProduct, false, needs.usb},
          Wanted{"the ZYN-Link probe", kProbeVendor, kProbeProduct, false, needs.probe},
          Wanted{"the probe's hidraw node", kProbeVendor, kProbeProduct, true, needs.probe}}) {
        const std::string ids = hex4(w.vendor) + ":" + hex4(w.product);
        if (rulesCover(rules, w.vendor, w.product, w.hidraw)) {
            out.push_back({"udev-rule",
                           Verdict::kOk,
                           std::string("a udev rule opens ") + w.what + " (" + ids + ")",
                           {}});
        } else {
            out.push_back({"udev-rule", missing(w.needed),
                           std::string("no udev rule opens ") + w.what + " (" + ids + ") to the user", fix});
        }
    }
}

// The access ACL's answer (the kernel's order: owner, named users, owning
// and named groups, others; the mask limits all but owner and others), or
// nullopt for no ACL or one that cannot be read.
std::optional<bool> aclGrantsReadWrite(const struct stat& node, uid_t uid, const std::vector<gid_t>& groups,
                                       std::span<const std::uint8_t> acl) {
    // Tags and permission bits as the kernel's system.posix_acl_access value encodes them:
    // little-endian, a 4-byte version header, then 8-byte entries of tag, permission and id.
    constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10,
                            kOther = 0x20;
    constexpr std::uint16_t kReadWrite = 0x04 | 0x02;
    constexpr std::size_t kHeader = 4, kEntry = 8;
    auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(acl[at] | acl[at + 1] << 8); };
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(acl[at] | acl[at + 1] << 8 | acl[at + 2] << 16 |
                                          static_cast<std::uint32_t>(acl[at + 3]) << 24);
    };
    // A buffer too short for one entry, one ending in a partial entry, or a version other than 2
    // gives nullopt, and canReadWrite then falls back to the mode bits.
    if (acl.size() < kHeader + kEntry || (acl.size() - kHeader) % kEntry != 0 || u32(0) != 2) {
        return std::nullopt;
    }
    auto inGroups = [&](std::uint32_t gid) {
        return std::find(groups.begin(), groups.end(), gid) != groups.end();
    };
    // The mask is collected in a first pass because it limits named users and groups wherever it
    // appears among the entries; without a mask, 7 lets every bit through.
    std::uint16_t mask = 0x07;
    for (std::size_t at = kHeader; at < acl.size(); at += kEntry) {
        if (u16(at) == kMask) {
            mask = u16(at + 2);
        }
    }
    auto grants = [](std::uint16_t perm) { return (perm & kReadWrite) == kReadWrite; };
    bool groupMatched = false;
    bool groupGrants = false;
    std::optional<std::uint16_t> other;
    for (std::size_t at = kHeader; at < acl.size(); at += kEntry) {
        const std::uint16_t tag = u16(at), perm = u16(at + 2);
        const std::uint32_t id = u32(at + 4);
        // The owner entry decides alone and is never masked.
        if (tag == kUserObj && node.st_uid == uid) {
            return grants(perm);
        }
        if (tag == kUser && id == uid && node.st_uid != uid) {
            return grants(perm & mask);
        }
        // Every matching group entry, owning or named, is looked at; the user is granted when any
        // one of them gives read and write after the mask.
        if ((tag == kGroupObj && inGroups(node.st_gid)) || (tag == kGroup && inGroups(id))) {
            groupMatched = true;
            groupGrants = groupGrants || grants(perm & mask);
        }
        if (tag == kOther) {
            other = perm;
        }
    }
    // A matched group that grants nothing denies, and the others entry is then not consulted.
    if (groupMatched) {
        return groupGrants;
    }
    // The others entry applies unmasked; an ACL without one gives nullopt.
    return other ? std::optional<bool>(grants(*other)) : std::nullopt;
}

// A node's access ACL as the kernel stores it; empty when it has none.
std::vector<std::uint8_t> accessAcl(const fs::path& node) {
    // 512 bytes hold the header and 63 entries; a larger ACL makes getxattr fail, and a failure or
    // a node without an ACL both leave the buffer empty.
    std::vector<std::uint8_t> acl(512);
    const ssize_t n = ::getxattr(node.c_str(), "system.posix_acl_access", acl.data(), acl.size());
    acl.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return acl;
}

// USB devices of sysfs with these ids: their device nodes under dev/bus/usb.
std::vector<fs::path> usbNodes(const SystemView& system, std::uint16_t vendor, std::uint16_t product) {
    std::vector<fs::path> nodes;
    // Interface entries have no idVendor, read as empty, and are skipped; a match becomes
    // dev/bus/usb/BBB/DDD from busnum and devnum, so bus 1 device 5 gives dev/bus/usb/001/005.
    for (const auto& device : entries(system.root / "sys/bus/usb/devices")) {
        if (lower(attribute(device / "idVendor")) != hex4(vendor) ||
            lower(attribute(device / "idProduct")) != hex4(product)) {
            continue;
        }
        char name[32];
        std::snprintf(name, sizeof name, "dev/bus/usb/%03d/%03d",
                      std::atoi(attribute(device / "busnum").c_str()),
                      std::atoi(attribute(device / "devnum").c_str()));
        nodes.push_back(system.root / name);
    }
    return nodes;
}

// Finds for each node whether it is there and usable.
void checkNodes(const SystemView& system, const std::vector<fs::path>& nodes, const char* check, bool needed,
                const std::string& fix, std::vector<Finding>& out) {
    for (const auto& node : nodes) {
        struct stat st {};
        if (::stat(node.c_str(), &st) != 0) {
            out.push_back({check, missing(needed), node.string() + " is missing", fix});
        } else if (!canReadWrite(st, system.uid, system.groups, accessAcl(node))) {
            out.push_back({check, missing(needed), "no read and write access to " + nodeText(node, st), fix});
        } else {
            out.push_back({check, Verdict::kOk, node.string() + " can be opened", {}});
        }
    }
}

void checkUsbAccess(const SystemView& system, const Needs& needs, std::vector<Finding>& out) {
    const auto nodes = usbNodes(system, kBootLoaderVendor, kBootLoaderProduct);
    // With no device to test, nothing can be found wrong, so the verdict is ok even when USB is
    // needed.
    if (nodes.empty()) {
        out.push_back({"usb-access", Verdict::kOk, "no USB boot loader is plugged in now", {}});
        return;
    }
    checkNodes(system, nodes, "usb-access", needs.usb,
               "the udev rule gives the logged-in user access: install it, then unplug and plug the device" +
                   plugdevFix(system),
               out);
}

void checkHidraw(const SystemView& system, const Needs& needs, std::vector<Finding>& out) {
    // HID_ID=0003:00001A86:00008011 in the hidraw device's uevent.
    char wanted[40];
    // Uppercase hex here, unlike hex4, so the needle matches the uevent text as written.
    std::snprintf(wanted, sizeof wanted, "HID_ID=0003:0000%04X:0000%04X", kProbeVendor, kProbeProduct);
    std::vector<fs::path> nodes;
    for (const auto& entry : entries(system.root / "sys/class/hidraw")) {
        const std::string uevent = attribute(entry / "device" / "uevent");
        if (uevent.find(wanted) != std::string::npos) {
            // The hidraw class entry carries the same name as its device node under dev.
            nodes.push_back(system.root / "dev" / entry.filename());
        }
    }
    // Unlike a missing boot loader, a missing probe warns when the probe is needed.
    if (nodes.empty()) {
        out.push_back({"hidraw",
                       needs.probe ? Verdict::kWarning : Verdict::kOk,
                       "no ZYN-Link probe is plugged in now (no hidraw node)",
                       {}});
        return;
    }
    checkNodes(
        system, nodes, "hidraw", needs.probe,
        "the udev rule gives the logged-in user the probe's hidraw node: install it, then replug the probe" +
            plugdevFix(system),
        out);
}

// zynlinkd publishes in the runtime folder; it must be this user's alone.
void checkRuntime(const SystemView& system, const Needs& needs, std::vector<Finding>& out) {
    const std::string start = "start zynlinkd: systemctl --user enable --now zynlinkd";
    struct stat st {};
    // lstat does not follow a link at the runtime path, so the link's own status is what
    // privateFolderProblem gets.
    if (::lstat(system.runtimeDir.c_str(), &st) != 0) {
        out.push_back(
            {"runtime-folder", missing(needs.usb), system.runtimeDir.string() + " does not exist", start});
        // Without the folder the daemon cannot have published its socket, so it is reported as not
        // running without trying to connect.
        out.push_back({"zynlinkd", missing(needs.usb), "zynlinkd is not running", start});
        return;
    }
    // A folder that isn't private ends the checks here, and its socket is not connected to.
    if (auto problem = platform::privateFolderProblem(st, system.uid)) {
        out.push_back(
            {"runtime-folder", missing(needs.usb), system.runtimeDir.string() + ": " + *problem,
             "remove it (or make it yours with mode 0700) and restart zynlinkd; ZYN_RUNTIME_DIR moves it"});
        return;
    }
    out.push_back(
        {"runtime-folder", Verdict::kOk, system.runtimeDir.string() + " is private to the user", {}});
    const fs::path control = system.runtimeDir / kControlSocket;
    // Connecting only proves that the daemon answers; the socket is closed right away.
    const int fd = platform::connectTrustedSocket(control);
    if (fd < 0) {
        out.push_back(
            {"zynlinkd", missing(needs.usb), "zynlinkd does not answer at " + control.string(), start});
        return;
    }
    ::close(fd);
    out.push_back({"zynlinkd", Verdict::kOk, "zynlinkd answers at " + control.string(), {}});
}

// Serial ports: tty devices with a driver, as the port list takes them.
void checkSerial(const SystemView& system, const Needs& needs, std::vector<Finding>& out) {
    bool any = false;
    for (const auto& entry : entries(system.root / "sys/class/tty")) {
        std::error_code ec;
        // Only tty entries whose device has a driver count, which leaves out virtual terminals
        // that have none.
        if (!fs::exists(entry / "device" / "driver", ec)) {
            continue;
        }
        any = true;
        const fs::path node = system.root / "dev" / entry.filename();
        struct stat st {};
        if (::stat(node.c_str(), &st) != 0) {
            out.push_back({"serial", missing(needs.serial), node.string() + " is missing", {}});
        } else if (!canReadWrite(st, system.uid, system.groups)) {
            out.push_back({"serial", missing(needs.serial),
                           "no read and write access to " + nodeText(node, st),
                           serialPortFix(st, entry.filename().string(), system.userName)});
        } else {
            out.push_back({"serial", Verdict::kOk, node.string() + " can be opened", {}});
        }
    }
    if (!any) {
        out.push_back(
            {"serial", needs.serial ? Verdict::kWarning : Verdict::kOk, "no serial port is present", {}});
    }
}

void checkNetwork(const SystemView& system, const Needs& needs, std::vector<Finding>& out) {
    std::string up, down;
    for (const auto& a : system.adapters) {
        // Loopback adapters and those whose IPv4 address is zero are skipped; the rest are listed
        // as up or down.
        if (a.loopback || a.address == 0) {
            continue;
        }
        std::string& list = a.up ? up : down;
        list += (list.empty() ? "" : ", ") + a.name;
    }
    // One adapter that is up with an address is enough for ok.
    if (!up.empty()) {
        out.push_back({"network", Verdict::kOk, "adapters up with an IPv4 address: " + up, {}});
        return;
    }
    out.push_back({"network", missing(needs.net),
                   down.empty() ? "no network adapter has an IPv4 address"
                                : "network adapters with an IPv4 address are down: " + down,
                   "bring the adapter to the chips up with an IPv4 address (e.g. sudo ip link set DEV up; "
                   "sudo ip addr add 192.168.1.10/24 dev DEV)"});
}

}  // namespace

const char* verdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::kOk:
            return "ok";
        case Verdict::kWarning:
            return "warning";
        case Verdict::kProblem:
            return "problem";
    }
    // Reached only for a value outside the enum, which the switch doesn't cover.
    return "problem";
}

bool canReadWrite(const struct stat& node, uid_t uid, const std::vector<gid_t>& groups,
                  std::span<const std::uint8_t> acl) {
    // Root is granted everything, as the kernel grants root read and write whatever the mode.
    if (uid == 0) {
        return true;
    }
    // A readable ACL decides; otherwise the owner, group and other bits are tried in that order,
    // and the first class the user falls into decides even if a later one would grant.
    if (const auto granted = aclGrantsReadWrite(node, uid, groups, acl)) {
        return *granted;
    }
    const mode_t mode = node.st_mode;
    if (node.st_uid == uid) {
        return (mode & S_IRUSR) != 0 && (mode & S_IWUSR) != 0;
    }
    if (std::find(groups.begin(), groups.end(), node.st_gid) != groups.end()) {
        return (mode & S_IRGRP) != 0 && (mode & S_IWGRP) != 0;
    }
    return (mode & S_IROTH) != 0 && (mode & S_IWOTH) != 0;
}

bool rulesCover(const std::string& rules, std::uint16_t vendor, std::uint16_t product, bool hidraw) {
    // The needles start at the brace, so ATTR{...} and ATTRS{...} both match, and each line is
    // lowercased first so mixed-case keys and hex digits compare.
    const std::string vendorMatch = "{idvendor}==\"" + hex4(vendor) + "\"";
    const std::string productMatch = "{idproduct}==\"" + hex4(product) + "\"";
    std::size_t start = 0;
    while (start < rules.size()) {
        std::size_t end = rules.find('\n', start);
        if (end == std::string::npos) {
            end = rules.size();
        }
        std::string line = lower(rules.substr(start, end - start));
        start = end + 1;
        const auto first = line.find_first_not_of(" \t");
        // Blank and comment lines are skipped; a rule counts only when one line holds both ids,
        // the right kind and something that opens the device.
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        const bool ids =
            line.find(vendorMatch) != std::string::npos && line.find(productMatch) != std::string::npos;
        const bool kind = hidraw ? line.find("kernel==\"hidraw") != std::string::npos
                                 : line.find("subsystem==\"usb\"") != std::string::npos;
        // uaccess, any GROUP= assignment or MODE 0666 each count as opening the device; which
        // group is named is not looked at.
        const bool opens = line.find("uaccess") != std::string::npos ||
                           line.find("group=") != std::string::npos ||
                           line.find("mode=\"0666\"") != std::string::npos;
        if (ids && kind && opens) {
            return true;
        }
    }
    return false;
}

std::string serialPortFix(const struct stat& node, const std::string& kernelName,
                          const std::string& userName) {
    // Joining the port's group helps only when the group may read and write
    // it, and the root group is no group to join for a port.
    if (node.st_gid != 0 && (node.st_mode & S_IRGRP) != 0 && (node.st_mode & S_IWGRP) != 0) {
        return "sudo usermod -aG " + groupName(node.st_gid) + " " + userName + ", then log out and in again";
    }
    return "give the port to the dialout group with a udev rule: echo 'SUBSYSTEM==\"tty\", KERNEL==\"" +
           kernelName +
           "\", GROUP=\"dialout\", MODE=\"0660\"' | sudo tee /etc/udev/rules.d/71-zyn-serial.rules; "
           "sudo udevadm control --reload && sudo udevadm trigger; then sudo usermod -aG dialout " +
           userName + " and log out and in again";
}

SystemView hostSystem() {
    SystemView system;
    system.runtimeDir = platform::runtimeDirectory();
    system.uid = ::geteuid();
    // getgroups with zero returns the count; the second call may return fewer, so the vector is
    // cut to what it got, and a failure leaves it empty.
    const int count = ::getgroups(0, nullptr);
    system.groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    if (count > 0) {
        const int got = ::getgroups(count, system.groups.data());
        system.groups.resize(static_cast<std::size_t>(std::max(got, 0)));
    }
    // The effective gid may be missing from the supplementary list, so it is added; a duplicate
    // changes nothing for the find-based tests.
    system.groups.push_back(::getegid());
    system.adapters = platform::listNetAdapters();
    const struct passwd* user = ::getpwuid(system.uid);
    // Without a passwd entry the fix texts show $USER for the user's shell to expand.
    system.userName = user != nullptr ? user->pw_name : "$USER";
    return system;
}

// The findings come in the order of these calls.
std::vector<Finding> runChecks(const SystemView& system, const Needs& needs) {
    std::vector<Finding> findings;
    checkRules(system, needs, findings);
    checkUsbAccess(system, needs, findings);
    checkHidraw(system, needs, findings);
    checkRuntime(system, needs, findings);
    checkSerial(system, needs, findings);
    checkNetwork(system, needs, findings);
    return findings;
}

}  // namespace zyn::isp::doctor
