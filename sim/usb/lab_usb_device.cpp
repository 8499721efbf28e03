/*
 * Puts a boot loader engine on the simulated USB bus. onOut feeds bulk OUT data to the engine,
 * queues each answer with the time it becomes ready and wakes the bus. onIn hands out the oldest
 * answer in pieces of at most 64 bytes once that time has passed. When the engine reports an
 * unplug, the model leaves the bus and stalls from then on, though answers already queued are
 * still delivered.
 */
#include "sim/usb/lab_usb_device.h"

#include <algorithm>

#include "platform/trace/debug_trace.h"
#include "sim/bootloader/boot_loaders.h"

namespace zyn::sim {
namespace {

constexpr std::uint8_t kBulkOut = 0x02;
constexpr std::uint8_t kBulkIn = 0x82;
constexpr std::uint16_t kPacket = 64;

}  // namespace

LabUsbBootLoader::LabUsbBootLoader(std::shared_ptr<LabChip> chip, std::vector<ChipFaultRule> faults,
                                   std::function<void(const std::string&)> notice)
    : chip_(std::move(chip)),
      engine_(makeBootLoader(*chip_, LabTransport::kUsb, ChipFaultPlan(std::move(faults)))),
      notice_(std::move(notice)) {}

void LabUsbBootLoader::attach(SimBusContext& bus) {
    bus_ = &bus;
}

std::vector<std::uint8_t> LabUsbBootLoader::deviceDescriptor() const {
    const auto& v = chip_->spec().version;
    // The three version parts fill the nibbles of the BCD release: {2, 5, 1} gives 0x0251.
    auto bcd = static_cast<std::uint16_t>(v[0] << 8 | v[1] << 4 | v[2]);
    return buildDeviceDescriptor(kLabUsbVendorId, kLabUsbProductId, bcd);
}

std::vector<std::uint8_t> LabUsbBootLoader::configurationDescriptor() const {
    const SimEndpoint endpoints[] = {
        {0x81, SimEndpointType::kInterrupt, 8, 1},
        {0x01, SimEndpointType::kBulk, kPacket},
        {kBulkIn, SimEndpointType::kBulk, kPacket},
        {kBulkOut, SimEndpointType::kBulk, kPacket},
    };
    return buildConfigurationDescriptor(endpoints);
}

SimReply LabUsbBootLoader::onOut(std::uint8_t endpoint, std::span<const std::uint8_t> data) {
    if (gone_) {
        return SimReply::stall();
    }
    if (endpoint != kBulkOut) {
        return SimReply::done(static_cast<std::uint32_t>(data.size()));  // auxiliary pipe: unused
    }
    EngineOutput out;
    engine_->receive(data, out);
    // A 263-byte frame arrives as 64, 64, 64, 64 and 7 bytes, and only the 7-byte piece ends the
    // transfer. A frame of exactly 64 bytes gets no end of transfer here.
    if (data.size() % kPacket != 0) {
        engine_->endOfTransfer(out);  // a short last packet ends the host's transfer
    }
    for (const auto& line : out.notices) {
        if (notice_) {
            notice_(line);
        } else {
            platform::debugOutput(line);
        }
    }
    if (!out.bytes.empty()) {
        answers_.push_back(std::move(out.bytes));
        // Each new answer resets the ready time, while onIn checks it only against the front of
        // the queue.
        readyAt_ = std::chrono::steady_clock::now() + out.delay;
        if (bus_ != nullptr) {
            if (out.delay.count() > 0) {
                bus_->wakeAfter(out.delay);
            } else {
                bus_->wake();
            }
        }
    }
    // The answer made alongside the unplug is already queued, so the frame that causes the unplug
    // still gets its answer.
    if (out.unplugged && !gone_) {
        gone_ = true;
        if (bus_ != nullptr) {
            bus_->leaveBus();  // the chip drops off the bus
        }
    }
    return SimReply::done(static_cast<std::uint32_t>(data.size()));
}

SimReply LabUsbBootLoader::onIn(std::uint8_t endpoint, std::span<std::uint8_t> packet) {
    if (endpoint != kBulkIn) {
        return SimReply::nak();  // the interrupt pipe never reports anything
    }
    if (answers_.empty()) {
        return gone_ ? SimReply::stall() : SimReply::nak();
    }
    if (std::chrono::steady_clock::now() < readyAt_) {
        return SimReply::nak();  // a slow chip is still working
    }
    const auto& answer = answers_.front();
    // sent_ keeps the offset into the front answer, so a 2048-byte answer goes out as 32 packets
    // of 64.
    auto n = std::min<std::size_t>({packet.size(), kPacket, answer.size() - sent_});
    std::copy_n(answer.begin() + static_cast<std::ptrdiff_t>(sent_), n, packet.begin());
    sent_ += n;
    if (sent_ == answer.size()) {
        answers_.pop_front();
        sent_ = 0;
    }
    return SimReply::done(static_cast<std::uint32_t>(n));
}

// gone_ stays set, so a port reset does not bring back an unplugged chip.
void LabUsbBootLoader::onPortReset() {
    answers_.clear();
    sent_ = 0;
    engine_->powerOnReset();
}

}  // namespace zyn::sim
