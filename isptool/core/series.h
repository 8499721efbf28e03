#pragma once
// The series table: what each chip series can do, and which boot-loader
// family speaks to it over which transport. Code that differs by series asks
// this table (or a family's own implementation) rather than comparing series
// numbers or chip names.

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zyn::isp {

// Series code of the ISP option record, which names the family for the
// outside library (not the series index of the tabs).
enum FamilyCode : std::uint8_t {
    kFamilyKX55x = 0,
    kFamilyKX56x = 1,
    kFamilyKX54x = 2,
    kFamilyKX57x = 3,
    kFamilyKX32F = 4,
    kFamilyKX32V = 5,
};

// Who speaks to the chip: the tool's own boot-loader frames of the KX56x or
// the KX55x family, the network download, or the outside ISP library.
enum class Family : std::uint8_t { kKX56x, kKX55x, kNetwork, kLibrary };

// How the bytes travel (the interface box's choice).
enum class Transport : std::uint8_t { kUsb, kSerial, kNetwork };

// A family over a transport: what a download or a DataFlash transfer runs.
struct Route {
    Family family = Family::kLibrary;
    Transport transport = Transport::kUsb;
    auto operator<=>(const Route&) const = default;
};

// "UsbDownloadKX56x", "NetDownload", "LibraryDownload": how messages name a route.
const char* routeName(Route route);

struct SeriesTraits {
    const char* name;           // "KX56x"
    std::uint8_t familyCode;    // the ISP option record's series code
    std::optional<Family> own;  // the own frames that serve it; none: only the outside library
    bool iapMerge;              // an IAP program may be merged into the user image
    bool protection;            // write-protection bits read and removed through the library
    bool autoDownload;          // Auto download is offered on USB
    bool debugStart;            // start debug / simulation through the library
    bool dataFlashErasedZero;   // erased DataFlash reads 0x00 (not 0xFF)
    bool keilDevice;            // 8051-class: listed in the Keil device database
    bool firstUsbDeviceOnly;    // the own USB listing stops at the first accepted device
};

// The traits of a series index; KX56x's for an index outside the table.
const SeriesTraits& seriesTraits(std::int32_t series);

// The route for a series over an interface type (0 serial, 1 USB,
// 2 network) when the own frames may serve it: none where the series has no
// own frames on that transport (the outside library serves it then).
std::optional<Route> ownRoute(std::int32_t series, std::uint32_t interfaceType);

// Chip rules the catalogue's file has no field for, decided by the model name
// in this one place: KX56x chips (not the KX55x names) have no network
// settings with USB; KX559 never has them.
bool chipKeepsNetControlsOnUsb(std::string_view chipName);
bool chipHasNetControls(std::string_view chipName);

}  // namespace zyn::isp
