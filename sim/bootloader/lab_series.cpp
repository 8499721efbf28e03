#include "sim/bootloader/lab_series.h"

#include <algorithm>

namespace zyn::sim {
namespace {

struct SeriesRow {
    std::int32_t series;
    BootLoaderFamily family;
    std::vector<unsigned> serialBauds;
    LibraryOptionStore options;
    bool debugStart;  // every chip of the series answers 0xC3 (KX57x: simulation)
    std::uint8_t dataFlashErased;
};

const SeriesRow kSeries[] = {
    {isp::kSeriesKX56x, BootLoaderFamily::kKX56x, {115200}, LibraryOptionStore::kNone, false, kErased},
    {isp::kSeriesKX55x, BootLoaderFamily::kKX55x, {57600}, LibraryOptionStore::kNone, false, kErased},
    {isp::kSeriesKX54x, BootLoaderFamily::kKX55x, {57600}, LibraryOptionStore::kNone, false, 0x00},
    {isp::kSeriesKX57x,
     BootLoaderFamily::kKX56x,
     {115200, 1000000, 2000000},
     LibraryOptionStore::kKx57xWord,
     true,
     kErased},
    {isp::kSeriesKX32F,
     BootLoaderFamily::kKX56x,
     {115200},
     LibraryOptionStore::kKx32OptionBytes,
     false,
     kErased},
    {isp::kSeriesKX32V,
     BootLoaderFamily::kKX56x,
     {115200},
     LibraryOptionStore::kKx32OptionBytes,
     false,
     kErased},
};

// The KX56x models with a debug interface.
constexpr std::uint8_t kKx56xDebugTypes[] = {0x65, 0x69};
// The one KX55x model whose DataFlash erases to zero, as the KX54x chips'.
constexpr std::uint8_t kKx555Type = 0x55;

}  // namespace

std::optional<LabSeriesFacts> labSeriesFacts(const isp::ChipDesc& chip) {
    const auto* row = std::find_if(std::begin(kSeries), std::end(kSeries),
                                   [&](const SeriesRow& r) { return r.series == chip.McuType; });
    if (row == std::end(kSeries)) {
        return std::nullopt;
    }
    LabSeriesFacts facts;
    facts.family = row->family;
    // A KX56x Erase frame clears the whole code flash; KX55x erases 1 KB blocks.
    facts.eraseBlock = row->family == BootLoaderFamily::kKX56x ? chip.MaxFlashSize : 1024;
    facts.dataFlashErased = row->dataFlashErased;
    facts.serialBauds = row->serialBauds;
    facts.library.options = row->options;
    facts.library.debugStart = row->debugStart;
    if (chip.McuType == isp::kSeriesKX56x) {
        facts.library.debugStart = std::find(std::begin(kKx56xDebugTypes), std::end(kKx56xDebugTypes),
                                             chip.chipid) != std::end(kKx56xDebugTypes);
    }
    if (chip.McuType == isp::kSeriesKX55x && chip.chipid == kKx555Type) {
        facts.dataFlashErased = 0x00;
    }
    return facts;
}

}  // namespace zyn::sim
