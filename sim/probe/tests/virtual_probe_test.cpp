// The lab probe as hosts reach it: through the HID service, one host at a
// time, and whole again after a host that left in the middle of a transfer.

#include "sim/probe/virtual_probe.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "platform/hid/hid_device.h"
#include "tests/support/temp_dir.h"

namespace zyn::sim {
namespace {

using namespace std::chrono_literals;
using platform::HidReport;
using platform::HidStatus;

HidReport request(std::uint8_t command, std::initializer_list<std::uint8_t> parameters) {
    HidReport r{};
    r[1] = 0x81;
    r[2] = command;
    r[3] = static_cast<std::uint8_t>(parameters.size());
    std::copy(parameters.begin(), parameters.end(), r.begin() + 4);
    return r;
}

class VirtualProbeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("ZYN_RUNTIME_DIR", dir.path().c_str(), 1);
        probe = std::make_unique<VirtualProbe>(VirtualProbeOptions{});
        probe->start();
    }

    std::unique_ptr<platform::HidDevice> open() const {
        return platform::openHidDevice(probe->devicePath().string());
    }

    static HidReport exchange(platform::HidDevice& device, const HidReport& out) {
        HidReport in{};
        EXPECT_EQ(device.writeReport(out, 1000ms), HidStatus::ok);
        EXPECT_EQ(device.readReport(in, 1000ms), HidStatus::ok);
        return in;
    }

    // The probe's version answer: 0x82 0x0D, major, minor.
    static void expectVersionAnswer(platform::HidDevice& device) {
        const HidReport reply = exchange(device, request(0x0D, {0x01}));
        EXPECT_EQ(reply[1], 0x82);
        EXPECT_EQ(reply[2], 0x0D);
        EXPECT_EQ(reply[4], ProbeFirmware::kVersionMajor);
        EXPECT_EQ(reply[5], ProbeFirmware::kVersionMinor);
    }

    test::TempDir dir;
    std::unique_ptr<VirtualProbe> probe;
};

TEST_F(VirtualProbeTest, ASecondHostIsTurnedAwayWhileTheFirstHasTheProbe) {
    auto first = open();
    ASSERT_TRUE(first);
    EXPECT_FALSE(open()) << "busy";
    expectVersionAnswer(*first);
    first.reset();
    auto second = open();
    ASSERT_TRUE(second);
    expectVersionAnswer(*second);
}

// A host that goes away in the middle of a verify leaves the probe waiting
// for data; the next host's requests are requests again.
TEST_F(VirtualProbeTest, AHostThatLeftMidTransferLeavesNoTraceForTheNext) {
    auto first = open();
    ASSERT_TRUE(first);
    EXPECT_EQ(exchange(*first, request(0x01, {0x08, 0x00, 0x00, 0x00}))[4], 0x01);
    EXPECT_EQ(exchange(*first, request(0x05, {0x00, 0x00, 0x02, 0x80}))[4], 0x01);
    EXPECT_EQ(exchange(*first, request(0x02, {0x03}))[4], 0x03);
    HidReport data{};
    std::fill(data.begin() + 1, data.end(), 0xFF);  // as the erased flash holds
    const HidReport ack = exchange(*first, data);
    EXPECT_EQ(ack[1], 0x41) << "a verify acknowledges every data report";
    EXPECT_EQ(ack[4], 0x01) << "accepted, more to come";
    first.reset();

    auto second = open();
    ASSERT_TRUE(second);
    expectVersionAnswer(*second);
}

}  // namespace
}  // namespace zyn::sim
