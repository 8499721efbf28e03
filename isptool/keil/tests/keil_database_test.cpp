// Our device database from the catalogue that ships with the tool.

#include "isptool/keil/keil_database.h"

#include <gtest/gtest.h>

namespace zyn::isp::keil {
namespace {

// The catalogue beside the test program, as beside the tool.
ChipCatalogue shippedCatalogue() {
    // A load failure is recorded, but the catalogue, possibly empty, is still returned, so the
    // later expectations report their own failures.
    ChipCatalogue catalogue;
    EXPECT_TRUE(LoadChipCatalogue(defaultCatalogueFile(), catalogue));
    return catalogue;
}

TEST(KeilDatabase, ListsThe8051ClassChipsWithTheirMemory) {
    const ChipCatalogue catalogue = shippedCatalogue();
    const std::string cdb = keilDatabase(catalogue);
    int listed = 0;
    for (const ChipDesc& chip : catalogue) {
        // The expected set is written independently of seriesTraits: a chip must appear exactly
        // when it is in one of these two series.
        const bool ours = chip.McuType == kSeriesKX55x || chip.McuType == kSeriesKX54x;
        // The trailing CR LF keeps a name that is the start of another, such as KX55 in KX551,
        // from matching.
        const bool found = cdb.find("$$Device:" + chip.name + "\r\n") != std::string::npos;
        EXPECT_EQ(found, ours) << chip.name;
        listed += ours ? 1 : 0;
    }
    EXPECT_EQ(listed, 13);
    // KX551's IROM range 0-0x1FFF spans 8 KiB, which matches the 8KB in its description.
    EXPECT_NE(cdb.find("$$Device:KX551\r\n$$Vendor:ZYN\r\n$$Family:MCS-51\r\n$$Core:8051\r\n"
                       "$$Cpu:IRAM(0-0xFF) IROM(0-0x1FFF) CLOCK(24000000)\r\n"
                       "$$Description:8051-core MCU, 8KB code flash, 512B DataFlash\r\n$$End\r\n"),
              std::string::npos);
    EXPECT_NE(cdb.find("$$Device:KX557\r\n$$Vendor:ZYN\r\n$$Family:MCS-51\r\n$$Core:8051\r\n"
                       "$$Cpu:IRAM(0-0xFF) IROM(0-0xEFFF) CLOCK(24000000)"),
              std::string::npos);
}

TEST(KeilDatabase, IsPrintableTextWithCrLfLines) {
    ChipCatalogue catalogue = shippedCatalogue();
    ChipDesc odd;
    odd.name = "KX55Z";
    odd.McuType = kSeriesKX55x;
    // Tab, CR, LF and the three UTF-8 bytes of the last character each become '?', giving
    // "tab?here" and five '?' after it. The expected Cpu line has no IROM range for this chip.
    odd.IntroductionEn = "tab\there\r\n中";
    catalogue.push_back(odd);
    const std::string cdb = keilDatabase(catalogue);
    EXPECT_NE(cdb.find("$$Cpu:IRAM(0-0xFF) CLOCK(24000000)\r\n$$Description:tab?here?????\r\n"),
              std::string::npos);
    // Each LF must follow a CR, and each other byte except CR must be printable ASCII.
    for (std::size_t i = 0; i < cdb.size(); ++i) {
        const char c = cdb[i];
        if (c == '\n') {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(cdb[i - 1], '\r') << i;
        } else if (c != '\r') {
            EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << i;
        }
    }
}

}  // namespace
}  // namespace zyn::isp::keil
