#pragma once
// The process-wide USB device table (16 entries; the device list shows entry
// d as device d + 1), the tool's own USB enumeration that probes, identifies
// and registers each boot loader, and the lookup of a device that has gone.
//
// An entry is occupied when it holds a device-interface path (our paths are
// the runtime directory's socket paths, so "non-empty and not a chip name"
// takes the place of looking for the system's path prefix): a path begins
// with '/', a chip name written in library mode does not.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "isptool/core/isp_state.h"

namespace zyn::isp {

struct UsbDevEntry {
    std::string szDevPath;  // at most 127 characters
    std::uint32_t dwBtVersion = 0;
    std::array<std::uint8_t, 8> abChipUid{};
    std::uint32_t dwRptChipType = 0;
    std::uint32_t blOwnProtocol = 0;
};

class UsbDevTable {
  public:
    static constexpr std::uint32_t kEntries = 16;

    UsbDevEntry entry(std::uint32_t position) const;
    void setEntry(std::uint32_t position, const UsbDevEntry& entry);
    // Empties every path; the other fields keep their values.
    void clear();
    bool occupied(std::uint32_t position) const;
    std::uint32_t version(std::uint32_t position) const;
    // The own-protocol mark of the 1-based device number (false outside 1..16).
    bool ownProtocol(std::uint32_t deviceNumber) const;
    // The device interfaces the last full scan found but could not list:
    // past the API's 16 slots, or met when every entry was taken.
    std::vector<std::string> unlisted() const;

  private:
    friend std::uint32_t EnumUsbDevices(UsbDevTable&, const IspState&, std::uint32_t);
    friend std::uint32_t FindRemovedUsbDevice(UsbDevTable&);
    static bool isPath(const std::string& text);
    static std::uint32_t scanSlots(UsbDevTable& table, const IspState& state, std::uint32_t scanAll);
    bool listed(const std::string& path) const;  // mutex_ held

    mutable std::mutex mutex_;
    std::array<UsbDevEntry, kEntries> entries_{};
    std::vector<std::string> unlisted_;
};

// The own scan over the KX375 API's 16 device slots for the series and chip
// of `state`. scanAll 0 stops at the first registered device and returns its
// position; otherwise (and when nothing more is found) 16. Series KX54x
// returns 0 at the first registered device. A full scan also notes the
// devices it could not list (unlisted()).
std::uint32_t EnumUsbDevices(UsbDevTable& table, const IspState& state, std::uint32_t scanAll);

// Position of the first entry whose device no longer opens (its path is
// emptied), or 16.
std::uint32_t FindRemovedUsbDevice(UsbDevTable& table);

// Probes of an open device handle: 0 accepted, 1 not.
int IdentifyUsbKX56x(std::intptr_t handle);
int IdentifyUsbKX55x(std::intptr_t handle, std::uint8_t chipid);
struct UsbInformation {
    std::array<std::uint8_t, 8> identity{};
    std::uint32_t version = 0;
    std::uint32_t chipType = 0;
};
// 1 on success with the outputs filled, 0 on failure.
int ReadUsbInformation(std::intptr_t handle, UsbInformation& info);

}  // namespace zyn::isp
