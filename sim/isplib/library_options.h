#pragma once
// What the library takes from the last ISP option record: the interface,
// series and chip, the options that become the chip's configuration, the
// network settings and the language. The chip's memory facts (flash and
// DataFlash sizes, DataFlash address) come from the chip catalogue beside
// the program, looked up by series and chip-type byte.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "isptool/core/chip_catalogue.h"
#include "isptool/panels/isp_option_record.h"

namespace zyn::isplib {

enum class Interface : std::uint8_t { kUsb, kSerial, kNetwork };

// The record's series codes.
enum class Series : std::uint8_t { kKX55x = 0, kKX56x = 1, kKX54x = 2, kKX57x = 3, kKX32F = 4, kKX32V = 5 };

// KX55x frames for KX55x and KX54x, KX56x frames for the others.
bool usesKX55xFrames(Series series);
std::uint8_t familyByte(Series series);

struct ChipFacts {
    bool known = false;
    std::uint32_t flashSize = 0;
    std::uint32_t dataFlashSize = 0;
    std::uint32_t dataFlashAddress = 0;
};

class LibraryOptions {
  public:
    LibraryOptions() = default;
    explicit LibraryOptions(std::span<const std::uint8_t, isp::isp_record::kSize> record);

    Interface interface() const;
    Series series() const;
    std::uint8_t chipId() const { return u8(isp::isp_record::kChipId); }
    bool chinese() const { return flag(isp::isp_record::kLanguage); }
    bool runAfterDownload() const { return flag(isp::isp_record::kRunAfterDownload); }
    std::uint32_t logToken() const { return u32(isp::isp_record::kLogRoutine); }
    std::uint32_t logAppendToken() const { return u32(isp::isp_record::kLogAppendRoutine); }
    std::uint32_t serialBaud() const;
    // Network: the local adapter (host order) and the selected device's MAC.
    std::uint32_t adapterAddress() const;
    std::array<std::uint8_t, 6> netDeviceIdentity() const;
    bool setDeviceIp() const { return flag(isp::isp_record::kSetDeviceIp); }
    std::uint32_t deviceIp() const;  // host order

    // The KX56x option word ORed into the image's header word at offset 20.
    std::uint32_t kx56xOptionWord() const;
    // The 16-bit configuration word of the KX55x, KX54x and KX57x series.
    std::uint16_t configurationWord() const;
    // KX55x configuration record options (0xBA).
    bool serialNoKey() const { return flag(isp::isp_record::kSerialNoKey); }
    bool bootPinOne() const { return u8(isp::isp_record::kBootPin) == 1; }
    // KX32F / KX32V option bytes as 0xC1 takes them and 0xC0 answers them.
    std::array<std::uint8_t, 12> kx32OptionBytes() const;

    // DataFlash reads this value where it is erased.
    std::uint8_t erasedDataFlashByte() const;
    ChipFacts chip() const;
    // Whether a chip of the options' series reports this chip-type byte.
    bool seriesHasChipType(std::uint8_t chipType) const;

  private:
    std::vector<const isp::ChipDesc*> seriesChips() const;
    std::uint8_t u8(std::size_t offset) const { return record_[offset]; }
    std::uint32_t u32(std::size_t offset) const;
    bool flag(std::size_t offset) const { return u32(offset) != 0; }

    std::array<std::uint8_t, isp::isp_record::kSize> record_{};
};

}  // namespace zyn::isplib
