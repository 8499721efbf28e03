/*
 * Builds the chip catalogue in memory from an INI file and answers lookups on it.
 * LoadChipCatalogue must run first, because it fills the vector of descriptors. chipsOfSeries and
 * findChip return pointers into that vector, so those pointers stay valid only while the vector is
 * neither refilled nor resized.
 */
#include "isptool/core/chip_catalogue.h"

#include "isptool/core/text_format.h"
#include "platform/files/file_io.h"
#include "platform/ini/ini_document.h"

namespace zyn::isp {

bool LoadChipCatalogue(const std::filesystem::path& file, ChipCatalogue& catalogue) {
    // The catalogue is cleared first, so a failed or empty load never leaves descriptors from an
    // earlier load behind.
    catalogue.clear();
    // 16u << 20 is 16,777,216 bytes, the bound given to the read.
    auto read = platform::readWholeFile(file, 16u << 20);
    if (!read.ok) {
        return false;
    }
    auto ini = platform::IniDocument::parse(
        std::string_view(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size()));

    // The 30 slots are scanned in order and empty ones are skipped, so a file with only ChipName0
    // and ChipName5 gives a two-chip catalogue in that order.
    for (int i = 0; i < 30; ++i) {
        std::string name = truncateChars(ini.getString("ZYNCHIP", formatText("ChipName%d", i)), 30);
        if (name.empty()) {
            continue;
        }
        if (countChars(name) > ChipDesc::kMaxNameChars) {
            // The descriptor holds 15 characters; a cut name would no longer
            // match its section or what the user expects, so it is left out.
            DebugTrace("chip name %s is longer than %zu characters, skipped", name.c_str(),
                       ChipDesc::kMaxNameChars);
            continue;
        }
        ChipDesc chip;
        chip.name = name;
        // Each value comes from the section named after the chip, and a missing key gives 0.
        chip.MaxFlashSize = static_cast<std::uint32_t>(ini.getInt(name, "MaxFlashSize", 0));
        chip.MaxEepromSize = static_cast<std::uint32_t>(ini.getInt(name, "MaxEepromSize", 0));
        chip.IsNetworkDown = static_cast<std::uint32_t>(ini.getInt(name, "IsNetworkDown", 0));
        chip.IsUsbDown = static_cast<std::uint32_t>(ini.getInt(name, "IsUsbDown", 0));
        chip.IsSerialDown = static_cast<std::uint32_t>(ini.getInt(name, "IsSerialDown", 0));
        // A missing McuType gives -1, which is no series number, so such a chip can still be found
        // by findChip but is never returned by chipsOfSeries for series 0 to 5.
        chip.McuType = ini.getInt(name, "McuType", -1);
        // Only the low byte is kept, so 0x146 in the file becomes 0x46.
        chip.chipid = static_cast<std::uint8_t>(ini.getInt(name, "chipid", 0) & 0xFF);
        chip.eepromStartAddr = static_cast<std::uint32_t>(ini.getInt(name, "eepromStartAddr", 0));
        chip.Introduction = truncateChars(ini.getString(name, "Introduction"), 255);
        chip.IntroductionEn = truncateChars(ini.getString(name, "IntroductionEn"), 255);
        // These two boot loaders report fixed type bytes whatever the file says.
        if (chip.name == "KX561") {
            chip.chipid = 0x46;
        } else if (chip.name == "KX563") {
            chip.chipid = 0x42;
        }
        catalogue.push_back(std::move(chip));
    }
    // A file whose slots are all empty or too long returns false and leaves the catalogue empty.
    return !catalogue.empty();
}

std::filesystem::path defaultCatalogueFile() {
    return platform::findDataFile(std::filesystem::path("ChipType") / "typeall.zcfg");
}

std::vector<const ChipDesc*> chipsOfSeries(const ChipCatalogue& catalogue, std::int32_t series) {
    std::vector<const ChipDesc*> chips;
    for (const auto& chip : catalogue) {
        if (chip.McuType == series) {
            chips.push_back(&chip);
        }
    }
    return chips;
}

const ChipDesc* findChip(const ChipCatalogue& catalogue, std::string_view name) {
    for (const auto& chip : catalogue) {
        if (platform::equalsIgnoreCase(chip.name, name)) {
            return &chip;
        }
    }
    return nullptr;
}

}  // namespace zyn::isp
