/*
 * Tests the lab path end to end: a VirtualHidEndpoint publishes a socket under a temporary runtime
 * folder named by ZYN_RUNTIME_DIR, and the host side finds and opens it through
 * enumerateHidDevicePaths and openHidDevice. The cases cover name parsing, reports in both
 * directions, one host at a time, stray and foreign-user connections, a host that dies,
 * unplugging, and folder and socket modes.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "platform/devif/unix_socket.h"
#include "platform/hid/hid_device.h"
#include "platform/hid/virtual_hid_endpoint.h"
#include "platform/hid/virtual_hid_name.h"
#include "tests/support/temp_dir.h"

namespace zyn::platform {
namespace {

using namespace std::chrono_literals;

class VirtualHidTest : public ::testing::Test {
  protected:
    // Set before any endpoint is made, so each test publishes into its own temporary folder and
    // sees no other test's devices.
    void SetUp() override { ::setenv("ZYN_RUNTIME_DIR", dir_.path().c_str(), 1); }

    // Opens the first path not under /dev/hidraw, so real hardware on the machine does not affect
    // the tests; nullptr when no lab device is listed or opening is refused.
    std::unique_ptr<HidDevice> openOnly() {
        auto paths = enumerateHidDevicePaths();
        auto it = std::find_if(paths.begin(), paths.end(),
                               [](const std::string& p) { return p.find("/dev/hidraw") != 0; });
        return it == paths.end() ? nullptr : openHidDevice(*it);
    }

    test::TempDir dir_;
};

// Sets the first payload byte and the last byte, so a report shifted by even one byte no longer
// compares equal.
HidReport reportOf(std::uint8_t first) {
    HidReport r{};
    r[1] = first;
    r[64] = static_cast<std::uint8_t>(first + 1);
    return r;
}

TEST(VirtualHidName, RoundTripsIdsAndRejectsOtherFiles) {
    auto name = formatVirtualHidName({0x1A86, 0x8011}, "probe/../x y");
    // Hex ids are lower-cased, and the four characters "/../" plus the space in the label each
    // become '_', giving probe____x_y.
    EXPECT_EQ(name, "1a86-8011-probe____x_y.sock");
    auto ids = parseVirtualHidName(name);
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->vendorId, 0x1A86);
    EXPECT_EQ(ids->productId, 0x8011);
    // Refused in turn: no .sock suffix, a non-hex digit, '_' in place of the '-' between the ids,
    // no ids at all, and an empty name.
    for (const char* other : {"1a86-8011-probe", "1a8g-8011-p.sock", "1a86_8011-p.sock", "x.sock", ""}) {
        EXPECT_FALSE(parseVirtualHidName(other)) << other;
    }
}

TEST_F(VirtualHidTest, HostFindsDeviceAndExchangesReportsBothWays) {
    VirtualHidEndpoint endpoint({0x1A86, 0x8011}, "probe");
    auto device = openOnly();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->attributes().vendorId, 0x1A86);
    EXPECT_EQ(device->attributes().productId, 0x8011);

    ASSERT_EQ(device->writeReport(reportOf(0x81), 1000ms), HidStatus::ok);
    HidReport got{};
    ASSERT_EQ(endpoint.receive(got, 1000ms), HidStatus::ok);
    EXPECT_EQ(got, reportOf(0x81));

    std::vector<HidReport> replies{reportOf(1), reportOf(2), reportOf(3)};
    ASSERT_TRUE(endpoint.send(replies));
    for (const auto& expected : replies) {
        ASSERT_EQ(device->readReport(got, 1000ms), HidStatus::ok);
        EXPECT_EQ(got, expected);
    }
    // All three replies have been read, so nothing is left and a short wait times out.
    EXPECT_EQ(device->readReport(got, 10ms), HidStatus::timedOut);
}

// One host at a time: a second opener is turned away as busy and the first
// keeps the device; once the first closes it, the next one gets it.
TEST_F(VirtualHidTest, SecondHostIsBusyUntilTheFirstClosesAndCancelEndsAWait) {
    VirtualHidEndpoint endpoint({0x1A86, 0x8011}, "probe");
    auto first = openOnly();
    ASSERT_TRUE(first);
    HidReport got{};
    ASSERT_EQ(first->writeReport(reportOf(1), 1000ms), HidStatus::ok);
    ASSERT_EQ(endpoint.receive(got, 1000ms), HidStatus::ok);
    // Recorded so the endpoint can later show that a different host connection replaced this one.
    const auto firstGeneration = endpoint.hostGeneration();

    // A second opener is refused while the first holds the lock, and the first keeps working in
    // both directions afterwards.
    EXPECT_FALSE(openOnly());
    ASSERT_EQ(first->writeReport(reportOf(2), 1000ms), HidStatus::ok);
    ASSERT_EQ(endpoint.receive(got, 1000ms), HidStatus::ok);
    EXPECT_EQ(got[1], 2);
    ASSERT_TRUE(endpoint.send(std::vector<HidReport>{reportOf(3)}));
    ASSERT_EQ(first->readReport(got, 1000ms), HidStatus::ok);
    EXPECT_EQ(got[1], 3);

    // Destroying the first device closes its lock fd, which frees the device for the next opener.
    first.reset();
    auto second = openOnly();
    ASSERT_TRUE(second);
    ASSERT_EQ(second->writeReport(reportOf(4), 1000ms), HidStatus::ok);
    ASSERT_EQ(endpoint.receive(got, 1000ms), HidStatus::ok);
    EXPECT_EQ(got[1], 4);
    EXPECT_GT(endpoint.hostGeneration(), firstGeneration);

    // Cancel comes from another thread after 20 ms, far inside the 5000 ms time-out, so the read
    // can only end by being cancelled.
    std::thread canceller([&] {
        std::this_thread::sleep_for(20ms);
        second->cancel();
    });
    EXPECT_EQ(second->readReport(got, 5000ms), HidStatus::cancelled);
    canceller.join();
}

// A connection that skips the lock does not take the device from its host.
TEST_F(VirtualHidTest, AStrayConnectionIsClosedAndTheHostKeepsTheDevice) {
    VirtualHidEndpoint endpoint({0x1A86, 0x8011}, "probe");
    auto host = openOnly();
    ASSERT_TRUE(host);
    HidReport got{};
    ASSERT_EQ(host->writeReport(reportOf(1), 1000ms), HidStatus::ok);
    ASSERT_EQ(endpoint.receive(got, 1000ms), HidStatus::ok);

    // Connects straight to the socket, skipping the lock file that openHidDevice takes.
    const int stray = connectUnixSocket(endpoint.path());
    ASSERT_GE(stray, 0);
    const HidReport foreign = reportOf(0xEE);
    ASSERT_EQ(::write(stray, foreign.data(), foreign.size()), static_cast<ssize_t>(foreign.size()));
    // The host's report must be the next one the endpoint receives, so the stray bytes written
    // first never reach it.
    ASSERT_EQ(host->writeReport(reportOf(2), 1000ms), HidStatus::ok);
    ASSERT_EQ(endpoint.receive(got, 1000ms), HidStatus::ok);
    EXPECT_EQ(got[1], 2);
    EXPECT_EQ(endpoint.receive(got, 50ms), HidStatus::timedOut) << "the stray report is not taken";
    char byte;
    EXPECT_LE(::read(stray, &byte, 1), 0) << "the device hung up on the stray connection";
    ::close(stray);
    ASSERT_TRUE(endpoint.send(std::vector<HidReport>{reportOf(3)}));
    ASSERT_EQ(host->readReport(got, 1000ms), HidStatus::ok);
    EXPECT_EQ(got[1], 3);
}

// A host process that dies without closing frees the device for the next.
TEST_F(VirtualHidTest, AHostThatDiesFreesTheDevice) {
    VirtualHidEndpoint endpoint({0x1A86, 0x8011}, "probe");
    // The pipe tells the parent whether the child opened the device before the parent tries for
    // itself.
    int opened[2];
    ASSERT_EQ(::pipe(opened), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        auto device = openOnly();
        if (::write(opened[1], device ? "y" : "n", 1) != 1) {
            ::_exit(2);
        }
        ::pause();  // killed while it holds the device
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(opened[0], &byte, 1), 1);
    ::close(opened[0]);
    ::close(opened[1]);
    EXPECT_EQ(byte, 'y');
    // The child still holds the lock, so the parent is refused.
    EXPECT_FALSE(openOnly()) << "busy while the child lives";
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    auto next = openOnly();
    ASSERT_TRUE(next);
    HidReport got{};
    ASSERT_EQ(next->writeReport(reportOf(5), 1000ms), HidStatus::ok);
    ASSERT_EQ(endpoint.receive(got, 1000ms), HidStatus::ok);
    EXPECT_EQ(got[1], 5);
}

TEST_F(VirtualHidTest, UnpluggedDeviceDisappearsAndItsHostSeesDisconnect) {
    VirtualHidEndpoint endpoint({0x1A86, 0x8011}, "probe");
    auto device = openOnly();
    ASSERT_TRUE(device);
    HidReport got{};
    ASSERT_EQ(device->writeReport(reportOf(1), 1000ms), HidStatus::ok);
    ASSERT_EQ(endpoint.receive(got, 1000ms), HidStatus::ok);

    // After unplug the open host sees disconnected, and the device is no longer listed.
    endpoint.unplug();
    EXPECT_EQ(device->readReport(got, 1000ms), HidStatus::disconnected);
    EXPECT_FALSE(openOnly());

    endpoint.plugIn();
    EXPECT_TRUE(openOnly());
}

// lstat reads the mode of the socket or folder itself, not of whatever a link would point to.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST_F(VirtualHidTest, DevicePublishedUnderAnOpenUmaskIsPrivate) {
    // With umask 0, any folder or socket created without an explicit private mode would show as
    // open to others.
    const mode_t old = ::umask(0);
    ::setenv("ZYN_RUNTIME_DIR", (dir_.path() / "run").c_str(), 1);
    VirtualHidEndpoint endpoint({0x1A86, 0x8011}, "probe");
    ::umask(old);
    EXPECT_EQ(modeOf(dir_.path() / "run"), 0700u);
    EXPECT_EQ(modeOf(virtualHidDirectory()), 0700u);
    EXPECT_EQ(modeOf(endpoint.path()), 0600u);
}

TEST_F(VirtualHidTest, HostIgnoresDevicesInAFolderOthersCanEnter) {
    VirtualHidEndpoint endpoint({0x1A86, 0x8011}, "probe");
    ASSERT_TRUE(openOnly());
    // Each folder in turn is opened to others: listing finds nothing, a direct open of the known
    // path is refused, and restoring 0700 makes it usable again.
    for (const auto& folder : {dir_.path(), virtualHidDirectory()}) {
        SCOPED_TRACE(folder);
        ::chmod(folder.c_str(), 0755);
        EXPECT_FALSE(openOnly());
        EXPECT_FALSE(openHidDevice(endpoint.path().string()));
        ::chmod(folder.c_str(), 0700);
        EXPECT_TRUE(openOnly());
    }
}

// Needs root: a child process connects as nobody.
TEST_F(VirtualHidTest, DeviceTurnsAwayAHostOfAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    VirtualHidEndpoint endpoint({0x1A86, 0x8011}, "probe");
    // Opened up so that nobody can connect at all; the peer check alone must refuse it.
    ::chmod(dir_.path().c_str(), 0711);
    ::chmod(virtualHidDirectory().c_str(), 0711);
    ::chmod(endpoint.path().c_str(), 0666);
    const std::string path = endpoint.path().string();
    int connected[2];
    ASSERT_EQ(::pipe(connected), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The child gives up its groups, group and user before connecting; exit 100 means it could
        // not.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(100);
        }
        const int fd = connectUnixSocket(path);
        const HidReport foreign = reportOf(0xEE);
        if (fd < 0 || ::write(fd, foreign.data(), foreign.size()) != static_cast<ssize_t>(foreign.size()) ||
            ::write(connected[1], "c", 1) != 1) {
            ::_exit(2);
        }
        char byte;
        // The device hung up on us: end of stream, or a reset as our report was never read.
        ::_exit(::read(fd, &byte, 1) <= 0 ? 0 : 3);
    }
    char byte;
    // Waits until the child has connected and written before the folders are made private again.
    ASSERT_EQ(::read(connected[0], &byte, 1), 1);
    ::close(connected[0]);
    ::close(connected[1]);
    ::chmod(dir_.path().c_str(), 0700);
    ::chmod(virtualHidDirectory().c_str(), 0700);

    // Our own host comes after the foreign one; its report is the one received.
    auto own = openHidDevice(path);
    ASSERT_TRUE(own);
    ASSERT_EQ(own->writeReport(reportOf(0x11), 1000ms), HidStatus::ok);
    HidReport got{};
    ASSERT_EQ(endpoint.receive(got, 1000ms), HidStatus::ok);
    EXPECT_EQ(got, reportOf(0x11));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child exits 0 only when its read saw the device hang up on it.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace zyn::platform
