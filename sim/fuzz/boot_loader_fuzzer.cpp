// Random bytes into every boot-loader engine on every transport and into the
// network datagram parser: nothing may crash or touch memory out of bounds.
#include <cstddef>
#include <cstdint>
#include <span>

#include "sim/bootloader/boot_loaders.h"
#include "sim/bootloader/lab_chip.h"
#include "sim/net/net_boot_loader.h"
#include "sim/net/net_discovery.h"

namespace {

using namespace zyn::sim;

LabChipSpec spec(BootLoaderFamily family) {
    LabChipSpec s;
    s.name = family == BootLoaderFamily::kKX56x ? "KX561" : "KX552";
    s.family = family;
    s.chipType = s.reportedChipType = family == BootLoaderFamily::kKX56x ? 0x46 : 0x52;
    s.flashSize = family == BootLoaderFamily::kKX56x ? 65536 : 16384;
    s.dataFlashSize = 1024;
    s.dataFlashAddress = 0xF000;
    s.version = {2, 2, 0};
    s.rawVersion = 0x2200;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // First byte picks the split of the input into transfers / line reads.
    std::size_t piece = 1 + data[0] % 97;
    std::span<const std::uint8_t> input(data + 1, size - 1);

    for (auto family : {BootLoaderFamily::kKX56x, BootLoaderFamily::kKX55x}) {
        for (auto transport : {LabTransport::kUsb, LabTransport::kSerial}) {
            LabChip chip(spec(family));
            auto engine = makeBootLoader(chip, transport, {});
            EngineOutput out;
            for (std::size_t at = 0; at < input.size(); at += piece) {
                engine->receive(input.subspan(at, std::min(piece, input.size() - at)), out);
                if (at % (3 * piece) == 0) {
                    engine->endOfTransfer(out);
                    engine->lineIdle(out);
                }
            }
        }
    }

    LabChip netChip(spec(BootLoaderFamily::kKX56x));
    ChipFaultPlan faults;
    NetBootLoader net(netChip, faults);
    EngineOutput out;
    // Short inputs are stretched into whole 4116-byte frames so the
    // command handlers are reached, not only the frame assembler.
    std::vector<std::uint8_t> frames(input.begin(), input.end());
    if (frames.size() < kNetFrameSize) {
        frames.resize(kNetFrameSize, 0);
        if (input.size() >= 16) {
            frames[0] = 0xAB;
            frames[1] = 0x57;
            frames[2] = frames[3] = 0;
        }
    }
    net.receive(frames, out);

    NetDiscovery discovery(netChip.spec(), NetDeviceAddress{});
    discovery.handle(input);
    return 0;
}
