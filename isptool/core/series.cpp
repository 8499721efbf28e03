/*
 * Holds the per-series traits table and answers what the tool asks of it. That covers traits and
 * names by series index, which own boot-loader route serves a series over an interface type, and
 * the two network-control rules decided by chip name. Each lookup checks the index before reading
 * the table.
 */
#include "isptool/core/series.h"

#include "isptool/core/chip_catalogue.h"

namespace zyn::isp {
namespace {

// Rows are read by series index, so their order is the index order; only the KX56x and KX55x rows
// name own frames.
constexpr SeriesTraits kSeries[kSeriesCount] = {
    // name    family code    own frames      IAP    prot.  auto   debug  DF 00  Keil   first
    {"KX56x", kFamilyKX56x, Family::kKX56x, false, false, true, true, false, false, false},
    {"KX55x", kFamilyKX55x, Family::kKX55x, true, false, true, false, false, true, false},
    {"KX54x", kFamilyKX54x, std::nullopt, true, false, true, false, true, true, true},
    {"KX57x", kFamilyKX57x, std::nullopt, true, false, true, true, false, false, false},
    {"KX32F", kFamilyKX32F, std::nullopt, false, true, false, false, false, false, false},
    {"KX32V", kFamilyKX32V, std::nullopt, false, true, true, false, false, false, false},
};

}  // namespace

const SeriesTraits& seriesTraits(std::int32_t series) {
    // Any index outside the table, e.g. -1, reads KX56x's row; seriesName gives "?" instead.
    return kSeries[(series >= 0 && series < kSeriesCount) ? series : kSeriesKX56x];
}

const char* seriesName(std::int32_t series) {
    return (series >= 0 && series < kSeriesCount) ? kSeries[series].name : "?";
}

const char* routeName(Route route) {
    switch (route.family) {
        case Family::kNetwork:
            return "NetDownload";
        case Family::kLibrary:
            return "LibraryDownload";
        case Family::kKX56x:
            // Only USB is tested here: any other transport is named as serial.
            return route.transport == Transport::kUsb ? "UsbDownloadKX56x" : "SerialDownloadKX56x";
        case Family::kKX55x:
            return route.transport == Transport::kUsb ? "UsbDownloadKX55x" : "SerialDownloadKX55x";
    }
    return "?";
}

std::optional<Route> ownRoute(std::int32_t series, std::uint32_t interfaceType) {
    if (series < 0 || series >= kSeriesCount) {
        return std::nullopt;
    }
    switch (interfaceType) {
        // Network serves every series in the table, with or without own frames. Serial and USB
        // need own frames, so KX54x over USB gives none, while KX55x over 0 gives its own frames
        // on serial.
        case 2:
            return Route{Family::kNetwork, Transport::kNetwork};
        case 0:
        case 1: {
            const auto family = kSeries[series].own;
            if (!family) {
                return std::nullopt;
            }
            return Route{*family, interfaceType == 1 ? Transport::kUsb : Transport::kSerial};
        }
        default:
            return std::nullopt;
    }
}

bool chipKeepsNetControlsOnUsb(std::string_view chipName) {
    // KX561 gives false; KX555, and a name with neither substring, give true.
    return chipName.find("KX56") == std::string_view::npos || chipName.find("KX55") != std::string_view::npos;
}

bool chipHasNetControls(std::string_view chipName) {
    return chipName.find("KX559") == std::string_view::npos;
}

}  // namespace zyn::isp
