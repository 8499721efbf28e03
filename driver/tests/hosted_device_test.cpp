// What one hosted device lets its clients hold: handles, threads and the
// buffers of pending requests (zynlinkd and zynsim usb host devices alike).

#include "driver/host/hosted_device.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include "driver/core/device_command.h"
#include "platform/devif/devif_wire.h"
#include "platform/devif/unix_socket.h"
#include "sim/usbbus/generic_devices.h"
#include "sim/usbbus/sim_lower_device.h"
#include "tests/support/temp_dir.h"

namespace zyn::driver {
namespace {

namespace wire = platform::wire;
using namespace std::chrono_literals;

class HostedDeviceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { sim::registerGenericSimDevices(); }
    ~HostedDeviceTest() override {
        for (int fd : fds_) {
            ::close(fd);
        }
    }

    // A device that never answers a transfer, so reads stay pending.
    void host(HostedDevice::ThreadStarter starter = {}) {
        auto lower = std::make_shared<SimLowerDevice>(sim::createSimDeviceModel("silent"));
        device_ = std::make_unique<HostedDevice>(
            HostedDevice::Identity{1, "silent", "sim-0001", lower->vendorId(), lower->productId()}, lower,
            dir_.path(), std::move(starter));
        ASSERT_EQ(device_->start(), kStatusSuccess);
    }

    // A new connection and its create status; the connection stays open.
    std::pair<int, std::uint32_t> connect() {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        const int fd = platform::connectUnixSocket(device_->interfacePath(), deadline);
        EXPECT_GE(fd, 0);
        std::uint8_t raw[4] = {};
        const bool got = fd >= 0 && platform::readFully(fd, raw, sizeof(raw), deadline);
        EXPECT_TRUE(got) << "no create status";
        if (fd >= 0) {
            fds_.push_back(fd);
        }
        return {fd, got ? wire::getU32(raw) : 0xFFFFFFFFu};
    }

    test::TempDir dir_;
    std::vector<int> fds_;
    std::unique_ptr<HostedDevice> device_;
};

TEST_F(HostedDeviceTest, ConnectionsBeyondTheCapAreRefusedUntilOneCloses) {
    host();
    for (std::size_t i = 0; i < HostedDevice::kMaxClients; ++i) {
        ASSERT_EQ(connect().second, kStatusSuccess) << "connection " << i;
    }
    EXPECT_EQ(connect().second, kStatusInsufficientResources);
    // Once a handle is closed (and its thread has ended) there is room again.
    ::close(fds_.front());
    fds_.erase(fds_.begin());
    std::uint32_t status = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        status = connect().second;
        if (status == kStatusSuccess) {
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(status, kStatusSuccess);
}

TEST_F(HostedDeviceTest, AThreadThatCannotStartRefusesTheConnectionAndTheHostGoesOn) {
    int starts = 0;
    host([&starts](std::function<void()> run) {
        if (++starts == 1) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return std::thread(std::move(run));
    });
    EXPECT_EQ(connect().second, kStatusInsufficientResources);
    EXPECT_EQ(connect().second, kStatusSuccess);
}

// Every connection asks for as many 64 KiB reads as a connection may have
// pending; the device holds no more than its budget, the rest are answered
// at once.
TEST_F(HostedDeviceTest, PendingReadsStayWithinTheDevicesBudget) {
    host();
    constexpr std::uint32_t kOut = wire::kMaxIoSize;
    std::vector<int> clients;
    for (std::size_t i = 0; i < HostedDevice::kMaxClients; ++i) {
        auto [fd, status] = connect();
        ASSERT_EQ(status, kStatusSuccess);
        clients.push_back(fd);
    }
    std::uint8_t record[kRecordHeaderSize] = {};
    wire::putU32(record, kCmdBulkRead);
    wire::putU32(record + 4, kMaxTransferLength);  // the buffer is the 64 KiB asked for
    std::uint32_t tag = 1;
    for (int fd : clients) {
        for (std::uint32_t n = 0; n < wire::kMaxPendingPerConnection; ++n) {
            const auto header =
                wire::encode(wire::RequestHeader{tag++, kIoctlDeviceCommand, sizeof(record), kOut});
            ASSERT_TRUE(platform::writeFully(fd, {header, record}));
        }
    }
    const std::size_t asked = clients.size() * wire::kMaxPendingPerConnection;
    const std::size_t held = HostedDevice::kMaxPendingBytes / kOut;
    ASSERT_LT(held, asked);
    // Every request beyond the budget is answered at once, whichever
    // connection it came on; the held reads never answer.
    std::size_t refused = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (refused < asked - held && std::chrono::steady_clock::now() < deadline) {
        std::vector<pollfd> ready;
        for (int fd : clients) {
            ready.push_back({fd, POLLIN, 0});
        }
        if (::poll(ready.data(), ready.size(), 1000) <= 0) {
            continue;
        }
        for (const auto& p : ready) {
            if ((p.revents & POLLIN) == 0) {
                continue;
            }
            std::uint8_t raw[wire::kAnswerHeader];
            ASSERT_TRUE(platform::readFully(p.fd, raw, sizeof(raw), deadline));
            const auto answer = wire::decodeAnswer(raw);
            ASSERT_EQ(answer.status, kStatusInsufficientResources);
            ASSERT_EQ(answer.count, 0u);
            ++refused;
        }
    }
    EXPECT_EQ(refused, asked - held);
}

}  // namespace
}  // namespace zyn::driver
