// Device command records come from any program that may open the device: each
// must be carried out or refused without reaching past its request, and must
// complete. Input: the output size (u32), then the record as the host hands
// it over (command, length, data), in a buffer of exactly max(input, output)
// bytes as the host allocates it.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "driver/core/device_command.h"
#include "driver/core/driver_device.h"
#include "platform/devif/devif_wire.h"
#include "sim/usbbus/generic_devices.h"
#include "sim/usbbus/sim_lower_device.h"

namespace {

using namespace zyn::driver;
namespace wire = zyn::platform::wire;

// The echo device has every named pipe, so transfers reach the bus as well.
DriverDevice& device() {
    static DriverDevice* const served = [] {
        zyn::sim::registerGenericSimDevices();
        auto lower = std::make_shared<SimLowerDevice>(zyn::sim::createSimDeviceModel("echo"));
        auto* made = new DriverDevice(lower, [](bool) {});
        made->startDevice();
        return made;
    }();
    return *served;
}

struct Done {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
};

std::shared_ptr<Done> submit(std::vector<std::uint8_t> buffer, std::uint32_t in, std::uint32_t out) {
    auto done = std::make_shared<Done>();
    auto request = std::make_shared<IoRequest>();
    request->ioControlCode = kIoctlDeviceCommand;
    request->inputLength = in;
    request->outputLength = out;
    request->buffer = std::move(buffer);
    IoRequest* raw = request.get();
    request->complete = [done, raw](NtStatus, std::uint32_t information) {
        // The host sends this many bytes of the buffer back.
        volatile std::uint8_t last = information > 0 ? raw->buffer.at(information - 1) : 0;
        (void)last;
        std::lock_guard guard(done->lock);
        done->done = true;
        done->changed.notify_all();
    };
    device().deviceControl(std::move(request));
    return done;
}

void wait(const std::shared_ptr<Done>& done) {
    std::unique_lock guard(done->lock);
    done->changed.wait(guard, [&] { return done->done; });
}

// A small command the fuzzer issues itself, waited for.
void command(std::uint32_t code, std::vector<std::uint8_t> data) {
    std::vector<std::uint8_t> record(8 + data.size());
    wire::putU32(record.data(), code);
    wire::putU32(record.data() + 4, static_cast<std::uint32_t>(data.size()));
    std::copy(data.begin(), data.end(), record.begin() + 8);
    const auto size = static_cast<std::uint32_t>(record.size());
    wait(submit(std::move(record), size, size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || size - 4 > wire::kMaxIoSize) {
        return 0;
    }
    const std::uint32_t in = static_cast<std::uint32_t>(size - 4);
    const std::uint32_t out = wire::getU32(data) % (wire::kMaxIoSize + 1);
    std::vector<std::uint8_t> buffer(std::max(in, out));
    std::copy(data + 4, data + size, buffer.begin());
    const auto done = submit(std::move(buffer), in, out);
    // Transfers without a time-out pend until aborted; buffering is stopped so
    // that every input starts from the same device.
    for (std::uint32_t pipe : {kPipeInterrupt, kPipeBulkIn, kPipeBulkOut, kPipeAuxOut}) {
        command(kCmdAbortPipe, {static_cast<std::uint8_t>(pipe), 0, 0, 0});
    }
    for (std::uint32_t slot = 0; slot < 16; ++slot) {
        command(kCmdAbortPipe, {static_cast<std::uint8_t>(kPipeEndpointBase + slot), 0, 0, 0});
    }
    command(kCmdUploadBuffer, {kBufferingStop});
    command(kCmdDownloadBuffer, {kBufferingStop});
    // The defaults: no time-out but 2000 ms on the auxiliary pipe.
    command(kCmdSetTimeouts,
            {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xD0, 0x07, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    command(kCmdSetExclusive, {0});
    command(kCmdResetDevice, {});
    wait(done);
    return 0;
}
