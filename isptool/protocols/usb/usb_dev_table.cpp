/*
 * Keeps a mutex-guarded table of kEntries USB device paths, each with its boot-loader version,
 * identity and reported chip type, and fills it by scanning the KX375 API's slots. scanSlots takes
 * each slot's path, skips paths already listed, picks the first free place, opens the device,
 * checks the vendor and product IDs in its descriptor, identifies it with a frame for the current
 * series and stores a fresh entry. EnumUsbDevices runs that scan and, on a full scan, also records
 * the present device interfaces the table does not list. FindRemovedUsbDevice frees the first
 * entry whose path no longer opens.
 */
#include "isptool/protocols/usb/usb_dev_table.h"

#include <algorithm>
#include <vector>

#include "isptool/core/series.h"
#include "isptool/protocols/exchange/isp_frames.h"
#include "kx375dll/kx375.h"
#include "platform/devif/device_interface.h"

namespace zyn::isp {
namespace {

constexpr std::uint16_t kVendorId = 0x4B58;
constexpr std::uint16_t kProductId = 0x55E0;
// Paths are cut to this length both when stored and when compared in scanSlots, so a long name
// still matches its stored copy.
constexpr std::size_t kMaxPathChars = 127;

std::uint32_t dev(std::intptr_t handle) {
    return static_cast<std::uint32_t>(handle);
}

// Only the API's success result counts; the byte count it writes back into n is not checked here,
// unlike in ReadUsbInformation.
bool writeAll(std::intptr_t handle, std::vector<std::uint8_t> frame) {
    auto n = static_cast<std::uint32_t>(frame.size());
    return KX375WriteData(dev(handle), frame.data(), &n) != 0;
}

}  // namespace

bool UsbDevTable::isPath(const std::string& text) {
    return !text.empty() && text.front() == '/';
}

UsbDevEntry UsbDevTable::entry(std::uint32_t position) const {
    std::lock_guard lock(mutex_);
    return position < kEntries ? entries_[position] : UsbDevEntry{};
}

void UsbDevTable::setEntry(std::uint32_t position, const UsbDevEntry& entry) {
    std::lock_guard lock(mutex_);
    if (position < kEntries) {
        entries_[position] = entry;
        entries_[position].szDevPath = entry.szDevPath.substr(0, kMaxPathChars);
    }
}

// Only the paths are cleared; versions and identities stay until setEntry overwrites them, but
// occupied() already reports each place as free.
void UsbDevTable::clear() {
    std::lock_guard lock(mutex_);
    for (auto& e : entries_) {
        e.szDevPath.clear();
    }
}

// A place counts as occupied only while its path starts with '/', so text that is not a path
// leaves it free.
bool UsbDevTable::occupied(std::uint32_t position) const {
    std::lock_guard lock(mutex_);
    return position < kEntries && isPath(entries_[position].szDevPath);
}

std::uint32_t UsbDevTable::version(std::uint32_t position) const {
    std::lock_guard lock(mutex_);
    return position < kEntries ? entries_[position].dwBtVersion : 0;
}

// Takes a 1-based device number: device 1 reads entries_[0], and both 0 and anything above
// kEntries give false.
bool UsbDevTable::ownProtocol(std::uint32_t deviceNumber) const {
    std::lock_guard lock(mutex_);
    return deviceNumber >= 1 && deviceNumber <= kEntries && entries_[deviceNumber - 1].blOwnProtocol != 0;
}

std::vector<std::string> UsbDevTable::unlisted() const {
    std::lock_guard lock(mutex_);
    return unlisted_;
}

// Takes no lock, so callers must already hold mutex_, as EnumUsbDevices and scanSlots do. Matching
// is by substring, so a path contained in a longer stored path also counts as listed.
bool UsbDevTable::listed(const std::string& path) const {
    return std::ranges::any_of(entries_, [&](const UsbDevEntry& e) {
        return !e.szDevPath.empty() && e.szDevPath.find(path) != std::string::npos;
    });
}

// Returns 0 when the device answers 00 00, otherwise 1. The answer starts as 01 01, so a failed
// read cannot pass.
int IdentifyUsbKX56x(std::intptr_t handle) {
    KX375SetTimeout(dev(handle), 1000, 1000);
    const bool wrote = writeAll(handle, kx56xUsbIdentifyFrame());
    std::uint8_t answer[2] = {0x01, 0x01};
    std::uint32_t n = 2;
    const bool read = KX375ReadData(dev(handle), answer, &n) != 0;
    return wrote && read && answer[0] == 0 && answer[1] == 0 ? 0 : 1;
}

// The identify body is padded with zeros to 63 bytes. The first answer byte must equal the current
// chip's chipid.
int IdentifyUsbKX55x(std::intptr_t handle, std::uint8_t chipid) {
    KX375SetTimeout(dev(handle), 200, 200);
    auto frame = kx55xIdentifyBody();
    frame.resize(63, 0);
    const bool wrote = writeAll(handle, frame);
    std::uint8_t answer[2] = {0x01, 0x01};
    std::uint32_t n = 2;
    const bool read = KX375ReadData(dev(handle), answer, &n) != 0;
    return wrote && read && answer[0] == chipid && answer[1] == 0 ? 0 : 1;
}

int ReadUsbInformation(std::intptr_t handle, UsbInformation& info) {
    std::vector<std::uint8_t> frame{kCodeInformation, 0};
    auto n = static_cast<std::uint32_t>(frame.size());
    // Both bytes of the request must go out, or the read is not tried.
    if (KX375WriteData(dev(handle), frame.data(), &n) == 0 || n != 2) {
        return 0;
    }
    std::uint8_t answer[kInformationLength] = {};
    std::uint32_t got = sizeof(answer);
    if (KX375ReadData(dev(handle), answer, &got) == 0) {
        return 0;
    }
    InformationRecord record;
    // got is clamped to the buffer before parsing, and a record marked refused also counts as a
    // failure.
    if (!parseInformationRecord({answer, std::min<std::size_t>(got, sizeof(answer))}, record) ||
        record.refused) {
        return 0;
    }
    info.identity = record.identity;
    info.version = record.version;
    info.chipType = record.chipType;
    return 1;
}

std::uint32_t EnumUsbDevices(UsbDevTable& table, const IspState& state, std::uint32_t scanAll) {
    const std::uint32_t result = UsbDevTable::scanSlots(table, state, scanAll);
    if (scanAll != 0) {
        const auto present = platform::listDeviceInterfaces();
        std::lock_guard lock(table.mutex_);
        // With every place holding a path, each present interface the table does not list is
        // recorded. Otherwise only those at index kEntries or beyond are recorded.
        const bool full = std::ranges::all_of(
            table.entries_, [](const UsbDevEntry& e) { return UsbDevTable::isPath(e.szDevPath); });
        table.unlisted_.clear();
        for (std::size_t i = 0; i < present.size(); ++i) {
            if ((full || i >= UsbDevTable::kEntries) && !table.listed(present[i])) {
                table.unlisted_.push_back(present[i]);
            }
        }
    }
    return result;
}

// Returns the place just filled when scanAll is 0, and 0 when the series takes only its first
// device. It returns kEntries when the table is full, when a descriptor does not match, or when
// the slots run out.
std::uint32_t UsbDevTable::scanSlots(UsbDevTable& table, const IspState& state, std::uint32_t scanAll) {
    const ChipDesc* chip = state.g_pCurChip;
    const std::uint8_t chipid = chip != nullptr ? chip->chipid : 0;
    const std::int32_t series = state.g_dwSeriesIdx;
    for (std::uint32_t slot = 0; slot < UsbDevTable::kEntries; ++slot) {
        const char* name = KX375GetDeviceName(slot);
        if (name == nullptr) {
            continue;
        }
        const std::string path = std::string(name).substr(0, kMaxPathChars);
        std::uint32_t free = UsbDevTable::kEntries;
        {
            std::lock_guard lock(table.mutex_);
            if (table.listed(path)) {
                continue;
            }
            for (std::uint32_t d = 0; d < UsbDevTable::kEntries; ++d) {
                if (!UsbDevTable::isPath(table.entries_[d].szDevPath)) {
                    free = d;
                    break;
                }
            }
        }
        // With no free place left, the scan ends before any device is opened.
        if (free == UsbDevTable::kEntries) {
            return UsbDevTable::kEntries;
        }
        const int handle = platform::openDeviceInterface(path);
        if (handle == platform::kInvalidDeviceHandle) {
            continue;
        }
        KX375SetTimeout(dev(handle), 200, 200);
        std::uint8_t descriptor[18] = {};
        std::uint32_t length = sizeof(descriptor);
        // The vendor and product IDs sit at descriptor bytes 8 to 11, so fewer than 12 bytes
        // cannot be checked.
        const bool described = KX375GetDeviceDescr(dev(handle), descriptor, &length) != 0 && length >= 12;
        const auto vid = static_cast<std::uint16_t>(descriptor[8] | descriptor[9] << 8);
        const auto pid = static_cast<std::uint16_t>(descriptor[10] | descriptor[11] << 8);
        // A device with other IDs ends the whole scan instead of being skipped like a rejected
        // one.
        if (!described || vid != kVendorId || pid != kProductId) {
            platform::closeDeviceInterface(handle);
            return UsbDevTable::kEntries;
        }
        // A fresh entry: what an earlier device left in this place must not
        // name the new one.
        UsbDevEntry entry;
        bool accepted = true;
        if (series == kSeriesKX56x) {
            accepted = IdentifyUsbKX56x(handle) == 0;
            if (accepted) {
                UsbInformation info;
                if (ReadUsbInformation(handle, info) != 0) {
                    entry.dwBtVersion = info.version;
                    entry.abChipUid = info.identity;
                    entry.dwRptChipType = info.chipType;
                    const auto type = static_cast<std::uint8_t>(info.chipType);
                    // A nonzero reported type must equal chipid. A type of 0 is accepted only when
                    // chipid is 'F'.
                    accepted = (type != 0 && type == chipid) || (type == 0 && chipid == 'F');
                } else {
                    // When the information cannot be read, the device is still accepted, unless
                    // chipid is 'F'.
                    accepted = chipid != 'F';
                }
            }
        } else if (series == kSeriesKX55x) {
            accepted = IdentifyUsbKX55x(handle, chipid) == 0;
        }
        if (!accepted) {
            platform::closeDeviceInterface(handle);
            continue;
        }
        entry.szDevPath = path;
        entry.blOwnProtocol = 1;
        // Only two bytes of the 64-byte buffer are sent, since n is 2. If the write or read fails,
        // or the answer is short, the version is stored as 0.
        if (series == kSeriesKX55x) {
            KX375SetTimeout(dev(handle), 500, 500);
            std::vector<std::uint8_t> frame(64, 0);
            frame[0] = kCodeReadVersion;
            std::uint32_t n = 2;
            std::uint8_t answer[2] = {};
            std::uint32_t got = 2;
            const bool ok = KX375WriteData(dev(handle), frame.data(), &n) != 0 &&
                            KX375ReadData(dev(handle), answer, &got) != 0 && got == 2;
            entry.dwBtVersion = ok ? kx55xVersionFromAnswer(answer[0], answer[1]) : 0;
        }
        // The entry is stored and the handle is closed before the scan decides whether to go on.
        table.setEntry(free, entry);
        platform::closeDeviceInterface(handle);
        if (seriesTraits(series).firstUsbDeviceOnly) {
            return 0;
        }
        if (scanAll == 0) {
            return free;
        }
    }
    return UsbDevTable::kEntries;
}

// Returns the first place whose path no longer opens, after clearing only its path, or kEntries
// when every listed device still opens.
std::uint32_t FindRemovedUsbDevice(UsbDevTable& table) {
    for (std::uint32_t d = 0; d < UsbDevTable::kEntries; ++d) {
        const std::string path = table.entry(d).szDevPath;
        if (path.empty()) {
            continue;
        }
        const int handle = platform::openDeviceInterface(path);
        if (handle == platform::kInvalidDeviceHandle) {
            std::lock_guard lock(table.mutex_);
            table.entries_[d].szDevPath.clear();
            return d;
        }
        platform::closeDeviceInterface(handle);
    }
    return UsbDevTable::kEntries;
}

}  // namespace zyn::isp
