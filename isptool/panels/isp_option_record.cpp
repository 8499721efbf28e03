/*
 * Builds the ISP option record that is handed to the library. IspOptionRecord stores little-endian
 * 32-bit values and zero-terminated path fields at fixed offsets. fillIspOptionRecord works on a
 * copy: it writes the three paths, the chip id and the interface, calls one per-series fill for
 * that panel's options, then writes the log routine tokens and the language. The copy replaces the
 * caller's record only at the end, so an early return leaves the record as it was. Any series the
 * switch does not name is filled as KX56x.
 */
#include "isptool/panels/isp_option_record.h"

#include <algorithm>
#include <cstring>

#include "isptool/core/hex_text.h"

namespace zyn::isp {

using namespace isp_record;

// Little-endian: bytes 01 02 03 04 give 0x04030201. at() throws when offset+3 lies outside the
// record.
std::uint32_t IspOptionRecord::u32(std::size_t offset) const {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(bytes_.at(offset + i)) << (8 * i);
    }
    return value;
}

std::string IspOptionRecord::path(std::size_t offset) const {
    const auto* first = bytes_.data() + offset;
    // The field is limited to kPathBytes or the end of the record. Reading stops at the first
    // zero, or covers the whole field if there is none.
    const auto* last = first + std::min(kPathBytes, kSize - offset);
    return std::string(first, std::find(first, last, std::uint8_t{0}));
}

void IspOptionRecord::setU32(std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes_.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

bool IspOptionRecord::setPath(std::size_t offset, std::string_view text) {
    // The text must be shorter than the field to leave room for a terminator, and the field must
    // lie wholly inside the record.
    if (text.size() >= kPathBytes || offset + kPathBytes > kSize) {
        return false;
    }
    // Clearing the whole field first leaves no tail of a longer earlier path and guarantees the
    // terminator.
    std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), kPathBytes, std::uint8_t{0});
    std::memcpy(bytes_.data() + offset, text.data(), text.size());
    return true;
}

// Type 0 gives 1. Type 2 gives 2 for KX56x and 0 for any other series. Every other type gives 0.
std::uint32_t recordInterface(std::int32_t series, std::uint32_t dwDnInterType) {
    switch (dwDnInterType) {
        case 0:
            return 1;
        case 2:
            return series == kSeriesKX56x ? 2 : 0;
        default:
            return 0;
    }
}

// Needs a non-zero second digit and either a third digit above 3 or a second above 2. {0,2,4,1}
// passes, {0,2,3,9} fails and {0,3,0,0} passes.
bool bootLoaderRunsIap(const std::array<std::uint8_t, 4>& version) {
    return version[1] != 0 && (version[2] > 3 || version[1] > 2);
}

// Selections 1 and 2 pick the higher rates; any other value, negative included, gives 115200.
std::uint32_t kx57xBaudRate(int selection) {
    switch (selection) {
        case 1:
            return 1000000;
        case 2:
            return 2000000;
        default:
            return 115200;
    }
}

namespace {

// Network byte order in memory: first octet first.
void setNetworkOrder(IspOptionRecord& record, std::size_t offset, std::uint32_t hostOrder) {
    // The most significant byte goes first: 0x01020304 is stored as 01 02 03 04.
    for (std::size_t i = 0; i < 4; ++i) {
        record.setU8(offset + i, static_cast<std::uint8_t>(hostOrder >> (24 - 8 * i)));
    }
}

void fillKX55x(const KX55xPanel& p, std::uint8_t chipid, IspOptionRecord& r) {
    r.setFlag(kProtection, p.protection);
    r.setFlag(kSerialNoKey, p.serialNoKey);
    r.setU8(kBootPin, p.bootPinRight ? 1 : 0);
    r.setFlag(kLongResetDelay, p.longResetDelay);
    r.setFlag(kCrystalDrive, p.crystalDrive);
    r.setFlag(kResetPin, p.resetPin);
    r.setFlag(kP0PullUp, p.p0PullUp);
    r.setFlag(kRunAfterDownload, p.runAfterDownload);
    r.setFlag(kClearDataFlash, p.clearDataFlash);
    // Only chip ids 0x55 to 0x57 write the threshold; other KX55x chips keep whatever byte the
    // record already held.
    if (chipid >= 0x55 && chipid <= 0x57) {
        r.setU8(kLvrThreshold, static_cast<std::uint8_t>(p.lvrThreshold));
    }
    r.setU8(kSeriesCode, 0);
    // IAP is off for this series, yet the address is still written from the panel text.
    r.setU32(kIapEnabled, 0);
    r.setU32(kIapAddress, ParseHexText(p.iapAddress));
}

void fillKX54x(const KX54xPanel& p, IspOptionRecord& r) {
    r.setFlag(kProtection, p.protection);
    r.setFlag(kSerialNoKey, p.serialNoKey);
    r.setU8(kBootPin, p.bootPinRight ? 1 : 0);
    r.setFlag(kLongResetDelay, p.longResetDelay);
    r.setFlag(kResetPin, p.resetPin);
    r.setFlag(kRunAfterDownload, p.runAfterDownload);
    r.setFlag(kClearDataFlash, p.clearDataFlash);
    r.setU8(kLvrThreshold, static_cast<std::uint8_t>(p.lvrThreshold));
    // Series codes as written by the fills: KX55x 0, KX56x 1, KX54x 2, KX57x 3, KX32F 4, KX32V 5.
    r.setU8(kSeriesCode, 2);
    r.setU32(kIapEnabled, 0);
    r.setU32(kIapAddress, ParseHexText(p.iapAddress));
}

void fillKX57x(const KX57xPanel& p, const IspOptionInputs& in, IspOptionRecord& r) {
    r.setFlag(kProtection, p.protection);
    r.setFlag(kSerialNoKey, p.serialNoKey);
    r.setU8(kBootPin, p.bootPinRight ? 1 : 0);
    r.setFlag(kLongResetDelay, p.longResetDelay);
    r.setFlag(kResetPin, p.resetPin);
    r.setFlag(kRunAfterDownload, p.runAfterDownload);
    r.setFlag(kClearDataFlash, p.clearDataFlash);
    r.setFlag(kBootLoader, p.bootLoader);
    r.setFlag(kTwoWireDebug, p.twoWireDebug);
    r.setU8(kSeriesCode, 3);
    r.setU32(kBaudRate, kx57xBaudRate(p.baudRate));
    r.setFlag(kIapEnabled, p.iapEnabled);
    // Without a selected device there is no version to test: the address
    // stays out, as for a boot loader that cannot run the IAP.
    const bool keep = p.runIapAtPowerOn && in.bootLoaderVersion && bootLoaderRunsIap(*in.bootLoaderVersion);
    // A dropped address is written as 0xFFFFFFFF rather than left unchanged.
    r.setU32(kIapAddress, keep ? ParseHexText(p.iapAddress) : 0xFFFFFFFF);
}

void fillKX32(const KX32Panel& p, bool isKX32F, IspOptionRecord& r) {
    r.setU8(kSeriesCode, isKX32F ? 4 : 5);
    // Writing four bytes here clears the slot past its flag byte as well.
    r.setU32(kSerialNoKey, 0);
    r.setU32(kRunAfterDownload, 0);
    r.setU32(kKX32Marker, 1);
    r.setFlag(kProtection, p.readProtect);
    r.setFlag(kNoStandbyReset, p.noStandbyReset);
    r.setFlag(kSoftwareWatchdog, p.softwareWatchdog);
    r.setFlag(kLongPowerOnReset, p.longPowerOnReset);
    r.setFlag(kNoStopReset, p.noStopReset);
    if (isKX32F) {
        r.setFlag(kUsbdPullUp, p.usbdPullUp);
        r.setFlag(kUsbdLowSpeed, p.usbdLowSpeed);
    }
    // Both four-byte blocks are cleared first, so bytes in them that the single-byte writes below
    // do not touch read zero.
    r.setU32(kData0, 0);
    r.setU32(kWrp, 0);
    // Only the low byte of each parsed value is kept.
    r.setU8(kData0, static_cast<std::uint8_t>(ParseHexText(p.data0)));
    r.setU8(kData1, static_cast<std::uint8_t>(ParseHexText(p.data1)));
    for (std::size_t k = 0; k < 4; ++k) {
        r.setU8(kWrp + k, static_cast<std::uint8_t>(ParseHexText(p.wrp[k])));
    }
}

void fillKX56x(const KX56xPanel& p, const IspOptionInputs& in, std::uint32_t interface, IspOptionRecord& r) {
    const std::uint8_t chipid = in.chip->chipid;
    r.setU8(kSeriesCode, 1);
    r.setU32(kIapEnabled, 0);
    // Only chip ids 0x65 and 0x69 take the protection, reset, debug and RAMX fields; others keep
    // the record's earlier bytes there.
    if (chipid == 0x65 || chipid == 0x69) {
        r.setFlag(kProtection, p.protection);
        r.setFlag(kLockupReset, p.lockupReset);
        r.setFlag(kExternalReset, p.outsideReset);
        r.setFlag(kDebugInterface, p.debugInterface);
        r.setU8(kRamxSplit, static_cast<std::uint8_t>(p.ramxSplit));
    }
    r.setFlag(kIceSimulation, p.iceSimulation);
    r.setFlag(kRamBuffer, p.ramBuffer);
    r.setFlag(kRunAfterDownload, p.runAfterDownload);
    r.setFlag(kClearDataFlash, p.clearDataFlash);
    r.setFlag(kResetPin, p.resetPin);
    // The network fields are written only for record interface 2, which recordInterface gives only
    // to KX56x.
    if (interface == 2) {
        r.setFlag(kSetDeviceIp, p.setDeviceIp);
        setNetworkOrder(r, kDeviceIp, p.deviceIp);
        r.setU32(kAdapterAddress, p.adapterAddress);
        const std::array<std::uint8_t, 6> none{};
        // Without an identity, six zeros are written, replacing any identity left from an earlier
        // fill.
        const auto& identity = in.netDeviceIdentity ? *in.netDeviceIdentity : none;
        for (std::size_t i = 0; i < identity.size(); ++i) {
            r.setU8(kNetDeviceIdentity + i, identity[i]);
        }
    }
}

}  // namespace

IspOptionFill fillIspOptionRecord(const SeriesPanels& panels, const IspOptionInputs& in,
                                  IspOptionRecord& record) {
    // Without a chip nothing is written and the record is unchanged.
    if (in.chip == nullptr) {
        return IspOptionFill::kNoChip;
    }
    // Paths first, into a copy, so a path that does not fit changes nothing.
    IspOptionRecord next = record;
    // The checks run in order and stop at the first path that does not fit; the caller's record is
    // untouched in that case.
    if (!next.setPath(kUserFile, in.userFile) || !next.setPath(kDataFlashFile, in.dataFlashFile) ||
        !next.setPath(kIapFile, in.iapFile)) {
        return IspOptionFill::kPathTooLong;
    }
    const std::uint32_t interface = recordInterface(in.series, in.dwDnInterType);
    next.setU8(kChipId, in.chip->chipid);
    next.setU32(kInterface, interface);
    switch (in.series) {
        case kSeriesKX55x:
            fillKX55x(panels.kx55x, in.chip->chipid, next);
            break;
        case kSeriesKX54x:
            fillKX54x(panels.kx54x, next);
            break;
        case kSeriesKX57x:
            fillKX57x(panels.kx57x, in, next);
            break;
        case kSeriesKX32F:
            fillKX32(panels.kx32f, true, next);
            break;
        case kSeriesKX32V:
            fillKX32(panels.kx32v, false, next);
            break;
        default:
            fillKX56x(panels.kx56x, in, interface, next);
            break;
    }
    next.setU32(kLogRoutine, in.logRoutine);
    next.setU32(kLogAppendRoutine, in.logAppendRoutine);
    next.setFlag(kLanguage, in.chinese);
    // Only record interface 0 sets the USB marker; other interfaces leave that slot as it was.
    if (interface == 0) {
        next.setU32(kUsbMarker, 1);
    }
    // The finished copy replaces the caller's record only here.
    record = next;
    return IspOptionFill::kFilled;
}

}  // namespace zyn::isp
