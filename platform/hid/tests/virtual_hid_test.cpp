#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <thread>

#include "platform/hid/hid_device.h"
#include "platform/hid/virtual_hid_endpoint.h"
#include "platform/hid/virtual_hid_name.h"
#include "tests/support/temp_dir.h"

namespace zyn::platform {
namespace {

using namespace std::chrono_literals;

class VirtualHidTest : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("ZYN_RUNTIME_DIR", dir_.path().c_str(), 1); }

    std::unique_ptr<HidDevice> openOnly() {
        auto paths = enumerateHidDevicePaths();
        auto it = std::find_if(paths.begin(), paths.end(),
                               [](const std::string& p) { return p.find("/dev/hidraw") != 0; });
        return it == paths.end() ? nullptr : openHidDevice(*it);
    }

    test::TempDir dir_;
};

HidReport reportOf(std::uint8_t first) {
    HidReport r{};
    r[1] = first;
    r[64] = static_cast<std::uint8_t>(first + 1);
    return r;
}

TEST(VirtualHidName, RoundTripsIdsAndRejectsOtherFiles) {
    auto name = formatVirtualHidName({0x1A86, 0x8011}, "probe/../x y");
    EXPECT_EQ(name, "1a86-8011-probe____x_y.sock");
    auto ids = parseVirtualHidName(name);
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->vendorId, 0x1A86);
    EXPECT_EQ(ids->productId, 0x8011);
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
    EXPECT_EQ(device->readReport(got, 10ms), HidStatus::timedOut);
}

TEST_F(VirtualHidTest, NewHostReplacesOldOneAndCancelEndsAWait) {
    VirtualHidEndpoint endpoint({0x1A86, 0x8011}, "probe");
    auto first = openOnly();
    ASSERT_TRUE(first);
    HidReport got{};
    ASSERT_EQ(first->writeReport(reportOf(1), 1000ms), HidStatus::ok);
    ASSERT_EQ(endpoint.receive(got, 1000ms), HidStatus::ok);

    auto second = openOnly();
    ASSERT_TRUE(second);
    ASSERT_EQ(second->writeReport(reportOf(2), 1000ms), HidStatus::ok);
    ASSERT_EQ(endpoint.receive(got, 1000ms), HidStatus::ok);
    EXPECT_EQ(got[1], 2);
    EXPECT_EQ(first->readReport(got, 1000ms), HidStatus::disconnected);

    std::thread canceller([&] {
        std::this_thread::sleep_for(20ms);
        second->cancel();
    });
    EXPECT_EQ(second->readReport(got, 5000ms), HidStatus::cancelled);
    canceller.join();
}

TEST_F(VirtualHidTest, UnpluggedDeviceDisappearsAndItsHostSeesDisconnect) {
    VirtualHidEndpoint endpoint({0x1A86, 0x8011}, "probe");
    auto device = openOnly();
    ASSERT_TRUE(device);
    HidReport got{};
    ASSERT_EQ(device->writeReport(reportOf(1), 1000ms), HidStatus::ok);
    ASSERT_EQ(endpoint.receive(got, 1000ms), HidStatus::ok);

    endpoint.unplug();
    EXPECT_EQ(device->readReport(got, 1000ms), HidStatus::disconnected);
    EXPECT_FALSE(openOnly());

    endpoint.plugIn();
    EXPECT_TRUE(openOnly());
}

}  // namespace
}  // namespace zyn::platform
