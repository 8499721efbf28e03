#pragma once
// The outside ISP library's 71-byte device records as the tool reads them,
// and the texts the tool shows for library devices: the status-bar chip name
// from the library's family and model bytes, the device-list entries and the
// device log lines.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zyn::isp {

class LibraryDeviceRecord {
  public:
    static constexpr std::size_t kSize = 71;
    static constexpr std::size_t kVersion = 9;       // 4 boot-loader version digits
    static constexpr std::size_t kUid = 13;          // 8 identity bytes
    static constexpr std::size_t kPortName = 21;     // zero-terminated ANSI text
    static constexpr std::size_t kNetIdentity = 61;  // 6 bytes

    LibraryDeviceRecord() = default;
    // The first kSize bytes (missing bytes stay zero).
    explicit LibraryDeviceRecord(std::span<const std::uint8_t> bytes);

    std::uint8_t* data() { return bytes_.data(); }
    std::array<std::uint8_t, 4> versionDigits() const;
    std::array<std::uint8_t, 8> uid() const;
    std::array<std::uint8_t, 6> netIdentity() const;
    // Up to the terminator, never past the record's end.
    std::string portName() const;

  private:
    std::array<std::uint8_t, kSize> bytes_{};
};

// Which routine names the chip: the USB enumeration and the network search
// share one rule; the library's own device scan shows nothing for a family
// from 0x10 to 0x3F other than 0x14 / 0x15 with a model up to 0x20.
enum class ChipNaming { kEnumeration, kDeviceScan };

// "Linked Device is: ..." for the family and model bytes, or none.
std::optional<std::string> linkedDeviceText(std::uint8_t family, std::uint8_t model, ChipNaming rule);

// "Device#%d  UID:..., BTVER:%X%X.%X%X" for device i of the library's table.
std::string libraryDeviceLogLine(int index, const LibraryDeviceRecord& record);

// A USB device-list entry: the device's number (1-based) and what tells it
// from a look-alike chip of the same model (its identity, see below); an
// empty identity leaves the number alone.
std::string usbDeviceEntry(const std::string& chipName, int number, const std::string& identity,
                           bool chinese);
// "UID:A0-A1-A2-A3-A4-A5-A6-A7", or empty when the chip gave no identity.
std::string uidText(const std::array<std::uint8_t, 8>& uid);

// The network search's device-list line for device i.
std::string libraryNetDeviceEntry(int index, const LibraryDeviceRecord& record, bool chinese);

}  // namespace zyn::isp
