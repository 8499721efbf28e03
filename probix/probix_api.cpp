// The exported functions: one process-wide probe handle, checked first by
// every call; each call runs its own exchange on it.

#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/hid/hid_device.h"
#include "probix/firmware_loader.h"
#include "probix/probe_commands.h"
#include "probix/probix.h"

namespace {

using namespace zyn::probix;

// Only a HID device that reports both of these IDs is taken as the probe.
constexpr std::uint16_t kProbeVendorId = 0x1A86;
constexpr std::uint16_t kProbeProductId = 0x8011;

// Callers are expected one at a time; the lock keeps the handle sound if
// they are not.
std::mutex probeMutex;
// The single open probe, or null. It is read and replaced only while probeMutex is held.
std::unique_ptr<zyn::platform::HidDevice> probe;

// Holds the lock for the whole action, so another call cannot drop the handle in the middle of an
// exchange. Without a probe it returns 2 before the action runs.
template <typename Action>
int withProbe(Action action) {
    std::lock_guard lock(probeMutex);
    if (!probe) {
        return PROBIX_NO_PROBE;
    }
    ProbeLink link(*probe);
    return action(link);
}

}  // namespace

extern "C" {

// The old handle is dropped first, so a failed search leaves no probe open. The first device with
// matching IDs decides the outcome: if it has no capabilities the search stops with 1 instead of
// trying later matches.
int McuCompilerSWD_OpenDevice(void) {
    std::lock_guard lock(probeMutex);
    probe.reset();
    for (const auto& path : zyn::platform::enumerateHidDevicePaths()) {
        auto device = zyn::platform::openHidDevice(path);
        if (!device) {
            continue;
        }
        auto ids = device->attributes();
        if (ids.vendorId != kProbeVendorId || ids.productId != kProbeProductId) {
            continue;
        }
        if (!device->capabilities()) {
            return PROBIX_UNEXPECTED_REPLY;
        }
        probe = std::move(device);
        return PROBIX_OK;
    }
    return PROBIX_UNEXPECTED_REPLY;
}

int McuCompilerSWD_CloseDevice(void) {
    std::lock_guard lock(probeMutex);
    probe.reset();
    return PROBIX_OK;
}

int McuCompilerSWD_GetDeviceVersion(int* version) {
    return withProbe([&](ProbeLink& link) {
        return version ? getDeviceVersion(link, *version) : int{PROBIX_MISSING_ARGUMENT};
    });
}

int McuCompilerSWD_SetChipType(int chipType, int clockSpeed) {
    return withProbe([&](ProbeLink& link) { return setChipType(link, chipType, clockSpeed); });
}

// Command functions that take only the link are passed straight to withProbe.
int McuCompilerSWD_CheckReadPro(void) {
    return withProbe(checkReadProtection);
}

int McuCompilerSWD_EnableReadPro(void) {
    return withProbe(enableReadProtection);
}

int McuCompilerSWD_DisableReadPro(void) {
    return withProbe(disableReadProtection);
}

int McuCompilerSWD_Reset(void) {
    return withProbe(resetTarget);
}

int McuCompilerSWD_Clear(void) {
    return withProbe(eraseChip);
}

int McuCompilerSWD_Download(int mode, int chipType, int addressChoice, const char* firmwarePath,
                            const unsigned char* routineDescriptor, int descriptorLength,
                            const unsigned char* routineCode, int codeLength) {
    // The zero-filled buffer that loadFirmwareImage requires is allocated before the lock, so
    // running out of memory returns 12 even when no probe is open.
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kImageCapacity]());
    if (!buffer) {
        return PROBIX_NO_MEMORY;
    }
    return withProbe([&](ProbeLink& link) {
        // Argument checks run inside withProbe, so a missing probe gives 2 before a null path or a
        // bad mode gives 3.
        if (firmwarePath == nullptr || mode < 0 || mode > 2) {
            return int{PROBIX_MISSING_ARGUMENT};
        }
        ImageBuffer image(buffer.get(), kImageCapacity);
        std::size_t length = loadFirmwareImage(firmwarePath, image);
        if (length == 0) {
            return int{PROBIX_NO_IMAGE};
        }
        // A null pointer or non-positive length leaves that span empty; in the programming modes
        // the download then ends with 104.
        FlashRoutine routine;
        if (routineDescriptor && descriptorLength > 0) {
            routine.descriptor = {routineDescriptor, static_cast<std::size_t>(descriptorLength)};
        }
        if (routineCode && codeLength > 0) {
            routine.code = {routineCode, static_cast<std::size_t>(codeLength)};
        }
        // Only the loaded length, already padded to a multiple of 4, is sent, not the whole
        // buffer.
        return downloadImage(link, static_cast<DownloadMode>(mode),
                             downloadStartAddress(chipType, addressChoice), image.first(length), routine);
    });
}

int McuCompilerSWD_ReadDevMemory(uint32_t start, uint32_t length, unsigned char* buffer,
                                 uint32_t* readLength) {
    return withProbe([&](ProbeLink& link) {
        // A non-null buffer is taken as holding length bytes, as the header requires.
        if (length == 0 || buffer == nullptr || readLength == nullptr) {
            return int{PROBIX_MISSING_ARGUMENT};
        }
        return readMemory(link, start, {buffer, length}, *readLength);
    });
}

int McuCompilerSWD_GetChipInfo(unsigned char* info, int* infoLength) {
    return withProbe([&](ProbeLink& link) {
        if (info == nullptr || infoLength == nullptr) {
            return int{PROBIX_MISSING_ARGUMENT};
        }
        ChipInfo record{};
        int result = getChipInfo(link, record);
        // The caller's info buffer and length are written only when the record arrived.
        if (result == 0) {
            std::copy(std::begin(record.bytes), std::end(record.bytes), info);
            *infoLength = static_cast<int>(sizeof record.bytes);
        }
        return result;
    });
}

int McuCompilerSWD_ResetToRV(void) {
    return withProbe(resetToRv);
}

}  // extern "C"
