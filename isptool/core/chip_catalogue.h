#pragma once
// The chip catalogue: the chip models the tool can download, read once from
// the INI file ChipType/typeall.zcfg that ships beside the program.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zyn::isp {

// Series numbering used everywhere (tab order, McuType, g_dwSeriesIdx).
enum Series : std::int32_t {
    kSeriesKX56x = 0,
    kSeriesKX55x = 1,
    kSeriesKX54x = 2,
    kSeriesKX57x = 3,
    kSeriesKX32F = 4,
    kSeriesKX32V = 5,
    kSeriesCount = 6,
};

// "KX56x" and so on; "?" outside 0 to 5 (the series table, series.h, says
// what each can do).
const char* seriesName(std::int32_t series);

struct ChipDesc {
    static constexpr std::size_t kMaxNameChars = 15;

    std::string name;
    std::uint32_t MaxFlashSize = 0;
    std::uint32_t MaxEepromSize = 0;
    std::uint32_t IsNetworkDown = 0;
    std::uint32_t IsUsbDown = 0;
    std::uint32_t IsSerialDown = 0;
    std::int32_t McuType = -1;
    std::uint8_t chipid = 0;
    std::uint32_t eepromStartAddr = 0;
    std::string Introduction;    // Chinese
    std::string IntroductionEn;  // English
};

// Descriptors stay where they are once loaded: g_pCurChip and the panels'
// lists point into the catalogue for the life of the program.
using ChipCatalogue = std::vector<ChipDesc>;

// Reads ChipName0 to ChipName29 of section ZYNCHIP and each named chip's
// section. Returns false when the file is missing or lists no usable chip
// (the tool cannot work without one).
bool LoadChipCatalogue(const std::filesystem::path& file, ChipCatalogue& catalogue);

// ChipType/typeall.zcfg beside the running program.
std::filesystem::path defaultCatalogueFile();

// The chips of one series in catalogue order, as a panel's model list holds them.
std::vector<const ChipDesc*> chipsOfSeries(const ChipCatalogue& catalogue, std::int32_t series);

// The chip with this name (case-insensitive), or nullptr.
const ChipDesc* findChip(const ChipCatalogue& catalogue, std::string_view name);

}  // namespace zyn::isp
