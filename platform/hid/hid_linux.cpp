// Linux backend of the HID service: hidraw nodes for real devices, Unix
// sockets in the runtime folder for the lab's virtual devices.

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/devif/runtime_dir.h"
#include "platform/hid/hid_device.h"
#include "platform/hid/report_stream.h"
#include "platform/hid/virtual_hid_name.h"

namespace zyn::platform {
namespace fs = std::filesystem;
using hid_detail::CancelSignal;

namespace {

using Clock = std::chrono::steady_clock;

// One host at a time: the lock goes with the open file and is released when
// the holder closes it or dies, so a crashed host leaves the device free.
// False, with the device named on stderr, when another host holds it.
bool lockForThisHost(int fd, const std::string& device) {
    // LOCK_NB makes a held lock fail at once instead of blocking the opener.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return true;
    }
    // Only the busy case is reported; other flock failures return false silently, and the caller
    // closes the fd either way.
    if (errno == EWOULDBLOCK) {
        reportRefusal("not using " + device + ": busy, another program has it open");
    }
    return false;
}

// Whole milliseconds left for poll, clamped at 0 so a passed deadline polls once without waiting;
// a negative value would make poll wait with no limit.
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// A hidraw node opened non-blocking; every wait goes through poll in wait(), which also watches
// the cancel eventfd.
class HidrawDevice final : public HidDevice {
  public:
    HidrawDevice(int fd, HidAttributes attributes) : fd_(fd), attributes_(attributes) {}
    ~HidrawDevice() override { ::close(fd_); }

    HidAttributes attributes() const override { return attributes_; }

    std::optional<HidCapabilities> capabilities() const override {
        int size = 0;
        if (::ioctl(fd_, HIDIOCGRDESCSIZE, &size) < 0) {
            return std::nullopt;
        }
        // Only the ioctl's success is used, as a sign the node still answers; the size it reads is
        // dropped and both lengths stay 0, the "cannot tell" value.
        return HidCapabilities{};  // lengths are not parsed: transfers are always whole reports
    }

    HidStatus writeReport(const HidReport& report, std::chrono::milliseconds timeout) override {
        // hidraw takes the report number as the first byte and drops it for
        // devices without numbered reports, exactly like the 65-byte report.
        auto status = wait(POLLOUT, Clock::now() + timeout);
        if (status != HidStatus::ok) {
            return status;
        }
        ssize_t n = ::write(fd_, report.data(), report.size());
        // Any non-negative count counts as sent; only an error from write maps to disconnected.
        return n < 0 ? HidStatus::disconnected : HidStatus::ok;
    }

    // The deadline is fixed once, so retries after EAGAIN or EINTR share the one time-out instead
    // of each getting a fresh one.
    HidStatus readReport(HidReport& report, std::chrono::milliseconds timeout) override {
        auto deadline = Clock::now() + timeout;
        for (;;) {
            auto status = wait(POLLIN, deadline);
            if (status != HidStatus::ok) {
                return status;
            }
            // Cleared before each try, so bytes past a short read are zero and a retried read
            // leaves nothing from the earlier attempt.
            report.fill(0);
            // Unnumbered reports arrive without their number: put it back in front.
            ssize_t n = ::read(fd_, report.data() + 1, report.size() - 1);
            if (n > 0) {
                return HidStatus::ok;
            }
            // poll can say readable while the read still finds nothing; the loop polls again
            // against the same deadline.
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            return HidStatus::disconnected;
        }
    }

    void cancel() override { cancel_.raise(); }

  private:
    // Polls the device and the cancel eventfd together and retries on EINTR with the time left.
    // Cancel is checked before the time-out and the device state, so a raise that lands while data
    // is ready still wins, and consuming it leaves the signal clear for the next transfer.
    HidStatus wait(short events, Clock::time_point deadline) {
        for (;;) {
            pollfd fds[2] = {{fd_, events, 0}, {cancel_.fd(), POLLIN, 0}};
            int n = ::poll(fds, 2, remainingMs(deadline));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return HidStatus::disconnected;
            }
            if (fds[1].revents & POLLIN) {
                cancel_.consume();
                return HidStatus::cancelled;
            }
            if (n == 0) {
                return HidStatus::timedOut;
            }
            // POLLNVAL appears when the fd is no longer open; it is treated like a hang-up.
            if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                return HidStatus::disconnected;
            }
            return HidStatus::ok;
        }
    }

    int fd_;
    HidAttributes attributes_;
    CancelSignal cancel_;
};

// Host side of a lab device: a connected stream socket plus the lock file's fd, whose flock marks
// this host as the device's one user for as long as the object lives.
class VirtualHidClient final : public HidDevice {
  public:
    VirtualHidClient(int fd, int lockFd, HidAttributes attributes)
        : fd_(fd), lockFd_(lockFd), attributes_(attributes) {}
    // Closing lockFd_ drops the flock, which frees the device for the next host.
    ~VirtualHidClient() override {
        ::close(fd_);
        ::close(lockFd_);
    }

    HidAttributes attributes() const override { return attributes_; }
    std::optional<HidCapabilities> capabilities() const override {
        // Socket transfers are always whole 65-byte frames, so both lengths are known here, unlike
        // for hidraw.
        return HidCapabilities{kHidReportSize, kHidReportSize};
    }

    HidStatus writeReport(const HidReport& report, std::chrono::milliseconds timeout) override {
        return hid_detail::writeAll(fd_, cancel_, report, timeout);
    }

    HidStatus readReport(HidReport& report, std::chrono::milliseconds timeout) override {
        return reader_.read(fd_, cancel_, report, timeout);
    }

    void cancel() override { cancel_.raise(); }

  private:
    int fd_;
    int lockFd_;
    HidAttributes attributes_;
    CancelSignal cancel_;
    // Holds a partly received report between calls, so every read on this connection must go
    // through this one reader to keep frames aligned.
    hid_detail::ReportReader reader_;
};

std::vector<std::string> hidrawPaths() {
    std::vector<std::string> paths;
    std::error_code ec;
    // The error_code form gives an empty list instead of throwing when the sysfs class folder is
    // missing; each entry's name is used as the node's name under /dev.
    for (const auto& entry : fs::directory_iterator("/sys/class/hidraw", ec)) {
        paths.push_back("/dev/" + entry.path().filename().string());
    }
    // Sorted so the order is the same from call to call; string order puts hidraw10 before
    // hidraw2.
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> virtualPaths() {
    std::vector<std::string> paths;
    const auto folder = virtualHidDirectory();
    // No lab devices are listed from a folder that trustedFolder rejects, so a folder others can
    // enter yields none.
    if (!trustedFolder(folder)) {
        return paths;
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        // Only sockets whose names parse as virtual HID names are listed; any other file in the
        // folder is skipped.
        if (entry.is_socket(ec) && parseVirtualHidName(entry.path().filename().string())) {
            paths.push_back(entry.path().string());
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::unique_ptr<HidDevice> openHidraw(const std::string& path) {
    // O_NONBLOCK makes read and write return at once, so the only waiting is in poll, where both
    // the time-out and cancel can end it.
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    hidraw_devinfo info{};
    // The ids are read from the kernel before the lock is taken; on either failure the fd is
    // closed, so nothing is left open.
    if (::ioctl(fd, HIDIOCGRAWINFO, &info) < 0 || !lockForThisHost(fd, path)) {
        ::close(fd);
        return nullptr;
    }
    // The kernel struct holds vendor and product as signed 16-bit values; the cast keeps the bit
    // pattern, so 0x8011 stays 0x8011.
    HidAttributes attributes{static_cast<std::uint16_t>(info.vendor),
                             static_cast<std::uint16_t>(info.product)};
    return std::make_unique<HidrawDevice>(fd, attributes);
}

std::unique_ptr<HidDevice> openVirtual(const std::string& path) {
    // For a lab device the ids come from the socket's file name; a name that does not parse gives
    // nullptr before anything is opened.
    auto attributes = parseVirtualHidName(fs::path(path).filename().string());
    // The folder is checked again here because a path can reach openHidDevice without coming from
    // enumeration.
    if (!attributes || !trustedFolder(fs::path(path).parent_path())) {
        return nullptr;
    }
    // The lock comes first, so a second host never reaches the device.
    const int lockFd =
        ::open(virtualHidLockPath(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A lock file that opened but could not be locked is closed before returning; one that never
    // opened has nothing to close.
    if (lockFd < 0 || !lockForThisHost(lockFd, path)) {
        if (lockFd >= 0) {
            ::close(lockFd);
        }
        return nullptr;
    }
    // Fails too for a socket left behind by a lab device that is gone.
    const int fd = connectTrustedSocket(path);
    if (fd < 0) {
        ::close(lockFd);
        return nullptr;
    }
    // Both fds pass to the client, which closes them, so from here the lock lasts exactly as long
    // as the device object.
    return std::make_unique<VirtualHidClient>(fd, lockFd, *attributes);
}

}  // namespace

// hidraw paths come before lab paths, and each group is sorted on its own.
std::vector<std::string> enumerateHidDevicePaths() {
    auto paths = hidrawPaths();
    auto lab = virtualPaths();
    paths.insert(paths.end(), lab.begin(), lab.end());
    return paths;
}

std::unique_ptr<HidDevice> openHidDevice(const std::string& path) {
    // The path is routed by its prefix alone; everything else is treated as a lab socket, and
    // openVirtual checks its name and folder.
    if (path.starts_with("/dev/hidraw")) {
        return openHidraw(path);
    }
    return openVirtual(path);
}

}  // namespace zyn::platform
