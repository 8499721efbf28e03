// The driver core against simulated lower devices.

#include "driver/core/driver_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>

#include "sim/usbbus/generic_devices.h"
#include "sim/usbbus/sim_lower_device.h"
#include "driver/core/device_command.h"

namespace zyn::driver {
namespace {

using namespace std::chrono_literals;

// A record starts with a 4-byte status word and a length whose low 16 bits length() reads from
// bytes 4 and 5; the payload starts at byte 8, and records under 8 bytes count as length zero.
struct Answer {
    NtStatus status = 0;
    std::uint32_t information = 0;
    std::vector<std::uint8_t> record;
    std::uint32_t length() const { return record.size() >= 8 ? record[4] | (record[5] << 8) : 0; }
    std::uint32_t word(std::size_t at) const {
        return record[at] | (record[at + 1] << 8) | (record[at + 2] << 16) | (record[at + 3] << 24);
    }
};

class DriverDeviceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { sim::registerGenericSimDevices(); }

    // Each call replaces the simulated device and the driver; the callback records whether the
    // interface is published.
    NtStatus plug(const char* model) {
        sim_ = std::make_shared<SimLowerDevice>(sim::createSimDeviceModel(model));
        device_ = std::make_unique<DriverDevice>(sim_, [this](bool on) { interfaceOn_ = on; });
        return device_->startDevice();
    }

    // One device control, waited for.
    Answer call(std::uint32_t command, std::vector<std::uint8_t> data, std::uint32_t length,
                std::uint32_t inSize, std::uint32_t outSize) {
        // The buffer's first eight bytes hold command and length, little-endian, with data from
        // byte 8, so it must hold at least eight plus the data's size.
        auto request = std::make_shared<IoRequest>();
        request->ioControlCode = kIoctlDeviceCommand;
        request->inputLength = inSize;
        request->outputLength = outSize;
        request->buffer.assign(std::max(inSize, outSize), 0);
        for (int i = 0; i < 4; ++i) {
            request->buffer[i] = static_cast<std::uint8_t>(command >> (8 * i));
            request->buffer[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
        }
        std::copy(data.begin(), data.end(), request->buffer.begin() + 8);
        std::promise<Answer> done;
        auto* raw = request.get();
        // The promise is captured by reference, which holds only because call waits on the future
        // before returning.
        request->complete = [&done, raw](NtStatus st, std::uint32_t info) {
            done.set_value(
                {st, info, std::vector<std::uint8_t>(raw->buffer.begin(), raw->buffer.begin() + info)});
        };
        auto future = done.get_future();
        device_->deviceControl(std::move(request));
        return future.get();
    }
    Answer small(std::uint32_t command, std::vector<std::uint8_t> data) {
        const auto length = static_cast<std::uint32_t>(data.size());
        // 72 bytes are the 8-byte header plus 64 data bytes each way.
        return call(command, std::move(data), length, 72, 72);
    }
    Answer write(std::uint32_t length, std::uint8_t fill = 0x11) {
        // A write carries its payload in the input and gets back only the 8-byte record; read is
        // the mirror image.
        return call(kCmdBulkWrite, std::vector<std::uint8_t>(length, fill), length, length + 8, 8);
    }
    Answer read(std::uint32_t length) { return call(kCmdBulkRead, {}, length, 8, length + 8); }
    Answer timeouts(std::uint32_t w, std::uint32_t r) {
        // Two 32-bit little-endian words, write then read, of which only the low 16 bits are set:
        // timeouts(0, 300) sends 0,0,0,0,0x2C,0x01,0,0.
        return small(kCmdSetTimeouts, {std::uint8_t(w), std::uint8_t(w >> 8), 0, 0, std::uint8_t(r),
                                       std::uint8_t(r >> 8), 0, 0});
    }

    std::shared_ptr<SimLowerDevice> sim_;
    std::unique_ptr<DriverDevice> device_;
    std::atomic<bool> interfaceOn_{false};  // set on the watchdog's thread too
};

TEST_F(DriverDeviceTest, StartChecksEndpointAndDescriptorSize) {
    // A refused start leaves the interface unpublished; only the echo model starts and publishes
    // it.
    EXPECT_EQ(plug("small-ep82"), kStatusNoSuchDevice);
    EXPECT_FALSE(interfaceOn_);
    EXPECT_EQ(plug("big-config"), kStatusDeviceDataError);
    EXPECT_EQ(plug("echo"), kStatusSuccess);
    EXPECT_TRUE(interfaceOn_);
    EXPECT_EQ(device_->bulkInMaxPacket(), 64);
}

TEST_F(DriverDeviceTest, CommandTableAnswersAndRefusals) {
    ASSERT_EQ(plug("echo"), kStatusSuccess);
    const auto version = small(kCmdGetDriverVersion, {});
    EXPECT_EQ(version.status, kStatusSuccess);
    // Nine bytes are the 8-byte record header plus one version byte.
    EXPECT_EQ(version.information, 9u);
    EXPECT_EQ(version.record[8], 0x28);

    struct Case {
        std::uint32_t command;
        NtStatus expected;
    };
    for (const Case c : {Case{3, kStatusInvalidParameter}, Case{9, kStatusInvalidParameter},
                         Case{0xFFFF, kStatusInvalidParameter}, Case{0x10008, kStatusNoSuchDevice},
                         Case{0x20008, kStatusNoSuchDevice}, Case{0x30000, kStatusSuccess}}) {
        // A failing case prints its command code in hex.
        EXPECT_EQ(small(c.command, {}).status, c.expected) << std::hex << c.command;
    }
    // Class requests are refused; standard and vendor ones go through.
    EXPECT_EQ(small(kCmdControlTransfer, {0x21, 0x09, 0, 0, 0, 0, 0, 0}).status, kStatusInvalidParameter);
    // A standard GET_DESCRIPTOR for the 18-byte device descriptor; output 26 is the record header
    // plus 18, and record[16] is descriptor byte 8.
    const auto descriptor = call(kCmdControlTransfer, {0x80, 0x06, 0x00, 0x01, 0, 0, 18, 0}, 8, 72, 26);
    ASSERT_EQ(descriptor.status, kStatusSuccess);
    EXPECT_EQ(descriptor.length(), 18u);
    EXPECT_EQ(descriptor.record[8 + 8], 0x09);  // vendor 0x1209
    // A record that announces more than its buffer holds moves nothing.
    EXPECT_EQ(call(kCmdBulkWrite, {}, 4096, 16, 8).status, kStatusBufferTooSmall);
    EXPECT_EQ(call(kCmdBulkRead, {}, 1, 4, 72).status, kStatusBufferTooSmall);
}

TEST_F(DriverDeviceTest, TimeoutZeroIsStoredAsOneMillisecond) {
    ASSERT_EQ(plug("echo"), kStatusSuccess);
    // The defaults: 2000 ms on the auxiliary out pipe, no limit (0xFFFFFFFF) on bulk out.
    EXPECT_EQ(device_->pipeTimeoutMs(kPipeAuxOut), 2000u);
    EXPECT_EQ(device_->pipeTimeoutMs(kPipeBulkOut), 0xFFFFFFFFu);
    ASSERT_EQ(timeouts(0, 300).status, kStatusSuccess);
    EXPECT_EQ(device_->pipeTimeoutMs(kPipeBulkOut), 1u);
    EXPECT_EQ(device_->pipeTimeoutMs(kPipeBulkIn), 300u);
    // Eight pairs of endpoint pipes from kPipeEndpointBase: each even pipe takes the write
    // timeout, each odd pipe the read timeout.
    for (std::uint32_t n = 1; n <= 8; ++n) {
        EXPECT_EQ(device_->pipeTimeoutMs(kPipeEndpointBase + 2 * (n - 1)), 1u);
        EXPECT_EQ(device_->pipeTimeoutMs(kPipeEndpointBase + 2 * (n - 1) + 1), 300u);
    }
}

TEST_F(DriverDeviceTest, SilentReadIsCutOffByItsTimeout) {
    ASSERT_EQ(plug("silent"), kStatusSuccess);
    ASSERT_EQ(timeouts(200, 200).status, kStatusSuccess);
    const auto start = std::chrono::steady_clock::now();
    const auto answer = read(64);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answer.status, kStatusTimeout);
    EXPECT_EQ(answer.word(0), kStatusTimeout);
    EXPECT_EQ(answer.length(), 0u);
    // 190 ms leaves slack for the clock around the 200 ms timeout; 3 s catches a timeout that was
    // never applied.
    EXPECT_GE(took, 190ms);
    EXPECT_LT(took, 3s);
}

TEST_F(DriverDeviceTest, BufferedWriteTakesWholeRecords) {
    ASSERT_EQ(plug("silent"), kStatusSuccess);  // nothing is ever sent, so the count stays
    EXPECT_EQ(small(kCmdDownloadBuffer, {kBufferingQuery}).status, kStatusInsufficientResources);
    ASSERT_EQ(small(kCmdDownloadBuffer, {kBufferingStart}).status, kStatusSuccess);
    // The silent model never drains the queue, so the query counts what was queued: 130 bytes are
    // cut into records of 64, 64 and 2.
    const auto answer = write(130);
    ASSERT_EQ(answer.status, kStatusSuccess);
    EXPECT_EQ(answer.length(), 130u);
    const auto query = small(kCmdDownloadBuffer, {kBufferingQuery});
    ASSERT_EQ(query.status, kStatusSuccess);
    EXPECT_EQ(query.word(8), 3u);  // records of 64, 64 and 2 bytes, 195 ring bytes
    EXPECT_EQ(small(kCmdDownloadBuffer, {kBufferingStop}).status, kStatusSuccess);
    // 7 is not one of the buffering subcommands.
    EXPECT_EQ(small(kCmdDownloadBuffer, {7}).status, kStatusInvalidParameter);
}

TEST_F(DriverDeviceTest, BufferedWritesReachTheDeviceInOrder) {
    ASSERT_EQ(plug("echo"), kStatusSuccess);
    ASSERT_EQ(small(kCmdDownloadBuffer, {kBufferingStart}).status, kStatusSuccess);
    std::vector<std::uint8_t> sent(130);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // Each byte is i*7 modulo 256, so misordered or dropped bytes show in the comparison.
        sent[i] = static_cast<std::uint8_t>(i * 7);
    }
    ASSERT_EQ(call(kCmdBulkWrite, sent, 130, 138, 8).status, kStatusSuccess);
    // Stopping drops what is unsent, so wait until the queue drained.
    for (int i = 0; i < 400 && small(kCmdDownloadBuffer, {kBufferingQuery}).word(8) != 0; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(small(kCmdDownloadBuffer, {kBufferingStop}).status, kStatusSuccess);
    ASSERT_EQ(timeouts(500, 500).status, kStatusSuccess);
    std::vector<std::uint8_t> back;
    // The echo returns the 130 bytes as packets of 64, 64 and 2, one per read.
    for (int i = 0; i < 3; ++i) {
        const auto answer = read(64);
        back.insert(back.end(), answer.record.begin() + 8, answer.record.begin() + 8 + answer.length());
    }
    EXPECT_EQ(back, sent);
}

TEST_F(DriverDeviceTest, UploadRestartDiscardsQueueAndCloseStopsIt) {
    ASSERT_EQ(plug("echo"), kStatusSuccess);
    EXPECT_EQ(small(kCmdUploadBuffer, {kBufferingQuery}).status, kStatusInsufficientResources);
    ASSERT_EQ(small(kCmdUploadBuffer, {kBufferingStart}).status, kStatusSuccess);
    write(64);
    write(10);
    for (int i = 0; i < 200 && small(kCmdUploadBuffer, {kBufferingQuery}).word(8) < 2; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(small(kCmdUploadBuffer, {kBufferingQuery}).word(8), 2u);
    // Whole packets only: 70 bytes asked take the 64-byte packet, not the 10.
    const auto first = read(70);
    EXPECT_EQ(first.length(), 64u);
    write(5);
    for (int i = 0; i < 200 && small(kCmdUploadBuffer, {kBufferingQuery}).word(8) < 2; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    // By now the queue holds the 10- and 5-byte packets; starting again discards them, so the next
    // read finds nothing.
    ASSERT_EQ(small(kCmdUploadBuffer, {kBufferingStart}).status, kStatusSuccess);
    EXPECT_EQ(small(kCmdUploadBuffer, {kBufferingQuery}).word(8), 0u);
    EXPECT_EQ(read(64).length(), 0u);  // never waits
    device_->close();
    // Closing the handle stopped upload buffering, so the query answers as it did before the
    // start.
    EXPECT_EQ(small(kCmdUploadBuffer, {kBufferingQuery}).status, kStatusInsufficientResources);
}

TEST_F(DriverDeviceTest, ExclusiveRefusesOpensUntilAnyClose) {
    ASSERT_EQ(plug("echo"), kStatusSuccess);
    ASSERT_EQ(device_->create(), kStatusSuccess);
    ASSERT_EQ(device_->create(), kStatusSuccess);
    const auto answer = small(kCmdSetExclusive, {1});
    // Word 8 of the answer is the number of open handles, here 2.
    EXPECT_EQ(answer.word(8), 2u);
    EXPECT_EQ(device_->create(), kStatusAccessDenied);
    device_->cleanup();
    device_->close();
    EXPECT_EQ(device_->create(), kStatusSuccess);
}

TEST_F(DriverDeviceTest, SurpriseRemovalCancelsBufferedIo) {
    ASSERT_EQ(plug("echo"), kStatusSuccess);
    ASSERT_EQ(small(kCmdUploadBuffer, {kBufferingStart}).status, kStatusSuccess);
    ASSERT_EQ(small(kCmdDownloadBuffer, {kBufferingStart}).status, kStatusSuccess);
    device_->surpriseRemoval();
    // Buffered reads and writes are cancelled and the interface withdrawn, while plain commands
    // still reach the driver; unplugging before removeDevice lets removal complete.
    EXPECT_FALSE(interfaceOn_);
    EXPECT_EQ(read(64).status, kStatusCancelled);
    EXPECT_EQ(write(10).status, kStatusCancelled);
    EXPECT_EQ(small(kCmdGetDriverVersion, {}).status, kStatusSuccess);  // still reaches the driver
    sim_->unplug();
    device_->removeDevice();
}

TEST_F(DriverDeviceTest, PowerDownStopsUploadAndPowerUpRestartsIt) {
    ASSERT_EQ(plug("echo"), kStatusSuccess);
    ASSERT_EQ(small(kCmdUploadBuffer, {kBufferingStart}).status, kStatusSuccess);
    device_->setPower(DevicePower::kD3);
    EXPECT_FALSE(device_->started());
    // In D3 the device is stopped and buffering queries answer delete pending; back in D0 the
    // 3-byte write shows up as one queued packet.
    EXPECT_EQ(small(kCmdUploadBuffer, {kBufferingQuery}).status, kStatusDeletePending);
    device_->setPower(DevicePower::kD0);
    EXPECT_TRUE(device_->started());
    write(3);
    Answer query;
    for (int i = 0; i < 200; ++i) {
        query = small(kCmdUploadBuffer, {kBufferingQuery});
        if (query.status != kStatusSuccess || query.word(8) == 1) {
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(query.status, kStatusSuccess);
    EXPECT_EQ(query.word(8), 1u);
}

TEST_F(DriverDeviceTest, QueryStopFailsWhileATransferIsPending) {
    ASSERT_EQ(plug("silent"), kStatusSuccess);
    std::promise<NtStatus> done;
    auto request = std::make_shared<IoRequest>();
    request->ioControlCode = kIoctlDeviceCommand;
    request->inputLength = 8;
    request->outputLength = 72;
    request->buffer.assign(72, 0);
    // A 64-byte bulk read: command in byte 0, length in byte 4; the silent model leaves it pending
    // until the pipe is aborted.
    request->buffer[0] = kCmdBulkRead;
    request->buffer[4] = 64;
    request->complete = [&done](NtStatus st, std::uint32_t) { done.set_value(st); };
    device_->deviceControl(request);
    EXPECT_EQ(device_->queryStop(), kStatusUnsuccessful);
    EXPECT_EQ(small(kCmdAbortPipe, {kPipeBulkIn, 0, 0, 0}).status, kStatusSuccess);
    EXPECT_EQ(done.get_future().get(), kStatusTimeout);  // an aborted transfer is cut off, not failed
    EXPECT_EQ(device_->queryStop(), kStatusSuccess);
    EXPECT_FALSE(device_->started());
}

}  // namespace
}  // namespace zyn::driver
