// The configuration the library derives from an ISP option record.

#include "sim/isplib/library_options.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace zyn::isplib {
namespace {

namespace rec = isp::isp_record;

LibraryOptions optionsOf(Series series, std::uint8_t chipId, std::initializer_list<std::size_t> flags) {
    isp::IspOptionRecord record;
    record.setU8(rec::kSeriesCode, static_cast<std::uint8_t>(series));
    record.setU8(rec::kChipId, chipId);
    for (auto offset : flags) {
        record.setFlag(offset, true);
    }
    return LibraryOptions(record.bytes());
}

// Each case builds a fresh record, so a flag listed in one case never carries over into the next;
// the chip id picks the sub-family within a series.
TEST(LibraryOptions, ConfigurationWordsPerSeries) {
    struct Case {
        Series series;
        std::uint8_t chipId;
        std::initializer_list<std::size_t> flags;
        std::uint16_t word;
    };
    const Case cases[] = {
        {Series::kKX55x, 0x59, {}, 0x42FF},
        {Series::kKX55x,
         0x59,
         {rec::kLongResetDelay, rec::kCrystalDrive, rec::kResetPin, rec::kP0PullUp},
         0x7EFF},
        // 0x51-0x54 keep the reset-pin choice in bit 12 and have no crystal or P0 bits.
        {Series::kKX55x, 0x52, {rec::kCrystalDrive, rec::kResetPin, rec::kP0PullUp}, 0x52FF},
        {Series::kKX55x, 0x52, {rec::kCrystalDrive, rec::kP0PullUp}, 0x42FF},
        {Series::kKX54x, 0x45, {rec::kProtection, rec::kLongResetDelay}, 0x62FF},
        {Series::kKX57x, 0x75, {}, 0x40FF},
        {Series::kKX57x, 0x75, {rec::kProtection}, 0x407F},
        {Series::kKX57x, 0x75, {rec::kLongResetDelay}, 0x40FF},
    };
    // The message names the failing case, since the table has several entries with the same
    // series.
    for (const auto& c : cases) {
        EXPECT_EQ(optionsOf(c.series, c.chipId, c.flags).configurationWord(), c.word)
            << "series " << int(c.series) << " chip " << int(c.chipId);
    }
}

// On chip 0x65 the protection flag leaves the word at 0x10000000, while on chip 0x46 protection
// with the RAM buffer flag yields 0x20FFF000.
TEST(LibraryOptions, KX56xOptionWordHonoursProtectionOnlyWhereThePanelOffersIt) {
    EXPECT_EQ(optionsOf(Series::kKX56x, 0x65, {rec::kProtection, rec::kIceSimulation}).kx56xOptionWord(),
              0x10000000u);
    EXPECT_EQ(optionsOf(Series::kKX56x, 0x46, {rec::kProtection, rec::kRamBuffer}).kx56xOptionWord(),
              0x20FFF000u);
}

// One record is reused for both series, so the KX32F check below inherits every flag and data byte
// set for the KX32V.
TEST(LibraryOptions, KX32OptionBytes) {
    isp::IspOptionRecord record;
    record.setU8(rec::kSeriesCode, static_cast<std::uint8_t>(Series::kKX32V));
    // The USBD fields belong to the KX32F and are ignored on the KX32V.
    for (auto offset : {rec::kLongPowerOnReset, rec::kUsbdPullUp, rec::kUsbdLowSpeed, rec::kNoStopReset}) {
        record.setFlag(offset, true);
    }
    record.setU8(rec::kData0, 0x11);
    record.setU8(rec::kData1, 0x22);
    record.setU8(rec::kWrp + 3, 0x80);
    // Data0 shows up at index 4, Data1 at index 6 and the fourth WRP byte at index 11, with zeros
    // between them.
    const auto v = LibraryOptions(record.bytes()).kx32OptionBytes();
    EXPECT_EQ(v, (std::array<std::uint8_t, 12>{0xA5, 0, 0xDA, 0, 0x11, 0, 0x22, 0, 0, 0, 0, 0x80}));

    // Switching to the KX32F brings the USBD flags into effect and adds protection, which changes
    // bytes 0 and 2 from 0xA5 and 0xDA to 0x00 and 0xC2.
    record.setU8(rec::kSeriesCode, static_cast<std::uint8_t>(Series::kKX32F));
    record.setFlag(rec::kProtection, true);
    const auto f = LibraryOptions(record.bytes()).kx32OptionBytes();
    EXPECT_EQ(f[0], 0x00);
    EXPECT_EQ(f[2], 0xC2);
}

// Chip 0x55 gives 0x00 under KX55x but 0xFF under KX56x, so the erased value depends on the series
// as well as the chip id.
TEST(LibraryOptions, ErasedDataFlashIsZeroOnKX54xAndKX555) {
    const std::pair<LibraryOptions, std::uint8_t> cases[] = {
        {optionsOf(Series::kKX54x, 0x45, {}), 0x00}, {optionsOf(Series::kKX55x, 0x55, {}), 0x00},
        {optionsOf(Series::kKX55x, 0x59, {}), 0xFF}, {optionsOf(Series::kKX56x, 0x55, {}), 0xFF},
        {optionsOf(Series::kKX57x, 0x75, {}), 0xFF},
    };
    for (const auto& [options, erased] : cases) {
        EXPECT_EQ(options.erasedDataFlashByte(), erased) << int(options.chipId());
    }
}

// On the KX57x a recognised rate (1000000) is kept and an unrecognised one (12345) falls back to
// 115200. Records with no rate set give 57600 on the KX54x and 115200 on the KX32F.
TEST(LibraryOptions, SerialBaudPerSeries) {
    isp::IspOptionRecord record;
    record.setU8(rec::kSeriesCode, static_cast<std::uint8_t>(Series::kKX57x));
    record.setU32(rec::kBaudRate, 1000000);
    EXPECT_EQ(LibraryOptions(record.bytes()).serialBaud(), 1000000u);
    record.setU32(rec::kBaudRate, 12345);
    EXPECT_EQ(LibraryOptions(record.bytes()).serialBaud(), 115200u);
    EXPECT_EQ(optionsOf(Series::kKX54x, 0x45, {}).serialBaud(), 57600u);
    EXPECT_EQ(optionsOf(Series::kKX32F, 0x30, {}).serialBaud(), 115200u);
}

}  // namespace
}  // namespace zyn::isplib
