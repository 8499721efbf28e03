#pragma once
// The ISP option record handed to the outside ISP library: a packed byte
// layout the library reads in place. Set ISP option rewrites the fields of
// the visible series and the common fields; everything else keeps the value
// it last had, so one record lives for the whole process.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "isptool/core/chip_catalogue.h"
#include "isptool/panels/panel_state.h"

namespace zyn::isp {

// Byte offsets of the record's fields (u32 fields are little-endian and may
// be unaligned).
namespace isp_record {
inline constexpr std::size_t kInterface = 0x000;   // u32: 0 USB, 1 serial, 2 network
inline constexpr std::size_t kChipId = 0x004;      // u8
inline constexpr std::size_t kSeriesCode = 0x005;  // u8: KX55x 0, KX56x 1, KX54x 2, ...
inline constexpr std::size_t kLongResetDelay = 0x006;
inline constexpr std::size_t kCrystalDrive = 0x00A;
inline constexpr std::size_t kResetPin = 0x00E;
inline constexpr std::size_t kP0PullUp = 0x012;
inline constexpr std::size_t kRunAfterDownload = 0x016;
inline constexpr std::size_t kRamBuffer = 0x01A;
inline constexpr std::size_t kIceSimulation = 0x01E;
inline constexpr std::size_t kNetDeviceIdentity = 0x02A;  // 6 bytes
inline constexpr std::size_t kProtection = 0x030;
inline constexpr std::size_t kIapEnabled = 0x038;
inline constexpr std::size_t kIapAddress = 0x03C;
inline constexpr std::size_t kUserFile = 0x040;  // 260 bytes each
inline constexpr std::size_t kIapFile = 0x144;
inline constexpr std::size_t kDataFlashFile = 0x248;
inline constexpr std::size_t kSerialNoKey = 0x34C;
inline constexpr std::size_t kBootPin = 0x350;  // u8
inline constexpr std::size_t kClearDataFlash = 0x351;
inline constexpr std::size_t kUsbMarker = 0x355;
inline constexpr std::size_t kKX32Marker = 0x359;
inline constexpr std::size_t kAdapterAddress = 0x365;  // network byte order
inline constexpr std::size_t kSetDeviceIp = 0x371;
inline constexpr std::size_t kDeviceIp = 0x375;    // network byte order
inline constexpr std::size_t kLogRoutine = 0x379;  // 4-byte routine slots
inline constexpr std::size_t kLogAppendRoutine = 0x37D;
inline constexpr std::size_t kLanguage = 0x381;      // 1 Chinese, 0 English
inline constexpr std::size_t kLvrThreshold = 0x385;  // u8
inline constexpr std::size_t kTwoWireDebug = 0x386;
inline constexpr std::size_t kBootLoader = 0x38A;
inline constexpr std::size_t kLongPowerOnReset = 0x38E;
inline constexpr std::size_t kUsbdPullUp = 0x392;
inline constexpr std::size_t kUsbdLowSpeed = 0x396;
inline constexpr std::size_t kNoStandbyReset = 0x39A;
inline constexpr std::size_t kNoStopReset = 0x39E;
inline constexpr std::size_t kSoftwareWatchdog = 0x3A2;
inline constexpr std::size_t kData0 = 0x3A6;  // u8, then a zero byte
inline constexpr std::size_t kData1 = 0x3A8;  // u8, then a zero byte
inline constexpr std::size_t kWrp = 0x3AA;    // WRP0-WRP3
inline constexpr std::size_t kLockupReset = 0x3AE;
inline constexpr std::size_t kExternalReset = 0x3B2;
inline constexpr std::size_t kDebugInterface = 0x3B6;
inline constexpr std::size_t kRamxSplit = 0x3BA;  // u8
inline constexpr std::size_t kBaudRate = 0x3BB;
inline constexpr std::size_t kSize = 0x3BF;  // 959 bytes
inline constexpr std::size_t kPathBytes = 260;
}  // namespace isp_record

class IspOptionRecord {
  public:
    std::span<const std::uint8_t, isp_record::kSize> bytes() const { return bytes_; }
    std::uint8_t* data() { return bytes_.data(); }

    std::uint8_t u8(std::size_t offset) const { return bytes_.at(offset); }
    std::uint32_t u32(std::size_t offset) const;
    // The zero-terminated text of a path field.
    std::string path(std::size_t offset) const;

    void setU8(std::size_t offset, std::uint8_t value) { bytes_.at(offset) = value; }
    void setU32(std::size_t offset, std::uint32_t value);
    void setFlag(std::size_t offset, bool value) { setU32(offset, value ? 1 : 0); }
    // False (field untouched) when the text does not fit with its terminator.
    bool setPath(std::size_t offset, std::string_view text);

  private:
    std::array<std::uint8_t, isp_record::kSize> bytes_{};
};

// Everything set ISP option reads besides the panels.
struct IspOptionInputs {
    std::int32_t series = kSeriesKX56x;  // g_dwSeriesIdx
    const ChipDesc* chip = nullptr;      // g_pCurChip
    std::uint32_t dwDnInterType = 1;     // 0 serial, 1 USB, 2 network
    std::string userFile;                // the view's file boxes
    std::string iapFile;
    std::string dataFlashFile;
    std::uint32_t logRoutine = 0;  // values for the two routine slots
    std::uint32_t logAppendRoutine = 0;
    bool chinese = false;  // g_bLanguage
    // Selected device of the view's list: network identity (entry bytes
    // 61-66) and boot-loader version digits, when a device is selected.
    std::optional<std::array<std::uint8_t, 6>> netDeviceIdentity;
    std::optional<std::array<std::uint8_t, 4>> bootLoaderVersion;
};

enum class IspOptionFill {
    kFilled,
    kNoChip,       // no chip selected: nothing to send
    kPathTooLong,  // a file path does not fit its 260-byte field
};

// Interface field from dwDnInterType: network only for the KX56x.
std::uint32_t recordInterface(std::int32_t series, std::uint32_t dwDnInterType);

// The KX57x keeps its IAP start address only for boot loaders that run it.
bool bootLoaderRunsIap(const std::array<std::uint8_t, 4>& version);

// Download baud rate of the KX57x baud list selection.
std::uint32_t kx57xBaudRate(int selection);

// Fills the record from the panel of inputs.series. On kPathTooLong the
// record is left as it was.
IspOptionFill fillIspOptionRecord(const SeriesPanels& panels, const IspOptionInputs& inputs,
                                  IspOptionRecord& record);

}  // namespace zyn::isp
