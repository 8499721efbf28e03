// Random bytes into every boot-loader engine set-up on every transport and
// into the network datagram parser: nothing may crash or touch memory out
// of bounds.
#include <cstddef>
#include <cstdint>
#include <span>

#include "sim/bootloader/boot_loaders.h"
#include "sim/bootloader/lab_chip.h"
#include "sim/net/net_boot_loader.h"
#include "sim/net/net_discovery.h"

namespace {

using namespace zyn::sim;

// One chip per way an engine is set up: plain KX56x, KX55x, the KX57x
// configuration word with debug start, and KX32 option bytes started
// read-protected and not.
struct Variant {
    const char* name;
    BootLoaderFamily family;
    LibraryOptionStore options;
    bool debugStart;
    bool readProtected;
};

constexpr Variant kVariants[] = {
    {"KX561", BootLoaderFamily::kKX56x, LibraryOptionStore::kNone, false, false},
    {"KX552", BootLoaderFamily::kKX55x, LibraryOptionStore::kNone, false, false},
    {"KX575", BootLoaderFamily::kKX56x, LibraryOptionStore::kKx57xWord, true, false},
    {"KX32F103", BootLoaderFamily::kKX56x, LibraryOptionStore::kKx32OptionBytes, false, false},
    {"KX32V103", BootLoaderFamily::kKX56x, LibraryOptionStore::kKx32OptionBytes, false, true},
};

LabChipSpec spec(const Variant& v) {
    LabChipSpec s;
    s.name = v.name;
    s.family = v.family;
    s.chipType = s.reportedChipType = v.family == BootLoaderFamily::kKX56x ? 0x46 : 0x52;
    s.flashSize = v.family == BootLoaderFamily::kKX56x ? 65536 : 16384;
    s.dataFlashSize = 1024;
    s.dataFlashAddress = 0xF000;
    s.version = {2, 2, 0};
    s.rawVersion = 0x2200;
    s.library = {v.options, v.debugStart};
    s.startReadProtected = v.readProtected;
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

    for (const auto& variant : kVariants) {
        for (auto transport : {LabTransport::kUsb, LabTransport::kSerial}) {
            LabChip chip(spec(variant));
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

    LabChip netChip(spec(kVariants[0]));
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
