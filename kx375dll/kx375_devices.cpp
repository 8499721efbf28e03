// Slots, device lookup, opening and closing, and the interrupt threads.

#include <chrono>
#include <cstring>

#include "driver/core/device_command.h"
#include "kx375dll/slot_table.h"
#include "platform/devif/device_interface.h"

namespace zyn::kx375 {

std::array<Slot, kSlots>& slots() {
    static std::array<Slot, kSlots> table;
    return table;
}

int handleOf(std::uint32_t device) {
    if (device < kSlots) {
        return slots()[device].handle;
    }
    if (device == kAllBits || device > 0x7FFFFFFF) {
        return -1;
    }
    return static_cast<int>(device);
}

namespace {

using namespace std::chrono_literals;

// The path of present device i, when it fits the slot's path field.
bool lookUp(std::uint32_t i, std::string& path) {
    const auto present = platform::listDeviceInterfaces();
    if (i >= present.size() || present[i].size() >= sizeof(Slot::path)) {
        return false;
    }
    path = present[i];
    return true;
}

void interruptThread(std::uint32_t index) {
    Slot& slot = slots()[index];
    const int handle = platform::openDeviceInterface(slot.path);
    if (handle >= 0) {
        while (slot.intRoutine.load() != nullptr) {
            std::uint8_t record[72] = {driver::kCmdInterruptRead, 0, 0, 0, 8, 0, 0, 0};
            if (sendRecord(handle, record, sizeof(record), sizeof(record))) {
                if (auto routine = slot.intRoutine.load()) {
                    routine(record + 8);
                }
            } else if (slot.intRoutine.load() != nullptr) {
                std::this_thread::sleep_for(5ms);
            }
        }
        platform::closeDeviceInterface(handle);
    }
    slot.intThreadRunning = false;
}

void stopInterruptThread(std::uint32_t index) {
    Slot& slot = slots()[index];
    slot.intRoutine = nullptr;
    while (slot.intThreadRunning.load()) {
        KX375AbortInter(index);
        std::this_thread::sleep_for(20ms);
    }
    if (slot.intThread.joinable()) {
        slot.intThread.join();
    }
}

}  // namespace
}  // namespace zyn::kx375

using namespace zyn::kx375;
namespace platform = zyn::platform;

extern "C" {

KX375_HANDLE KX375OpenDevice(uint32_t iIndex) {
    if (iIndex >= kSlots && iIndex != kAllBits) {
        return KX375_INVALID_HANDLE;
    }
    const bool any = iIndex == kAllBits;
    for (std::uint32_t i = any ? 0 : iIndex;; ++i) {
        std::string path;
        if (!lookUp(i, path)) {
            return KX375_INVALID_HANDLE;  // the scan stops at the first missing device
        }
        const int handle = platform::openDeviceInterface(path);
        Slot& slot = slots()[i];
        if (handle >= 0) {
            std::memcpy(slot.path, path.c_str(), path.size() + 1);
            slot.handle = handle;
            return any ? reinterpret_cast<KX375_HANDLE>(static_cast<intptr_t>(i))
                       : reinterpret_cast<KX375_HANDLE>(static_cast<intptr_t>(handle));
        }
        if (!any) {
            slot.handle = -1;
            return KX375_INVALID_HANDLE;
        }
        if (i + 1 >= kSlots) {
            return KX375_INVALID_HANDLE;
        }
    }
}

int KX375CloseDevice(uint32_t iIndex) {
    if (iIndex >= kSlots) {
        return 0;
    }
    stopInterruptThread(iIndex);
    Slot& slot = slots()[iIndex];
    const bool closed = platform::closeDeviceInterface(slot.handle);
    slot.handle = -1;
    return closed ? 1 : 0;
}

char* KX375GetDeviceName(uint32_t iIndex) {
    if (iIndex >= kSlots) {
        return nullptr;
    }
    std::string path;
    if (!lookUp(iIndex, path)) {
        return nullptr;
    }
    Slot& slot = slots()[iIndex];
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    return slot.path;
}

uint32_t KX375GetVersion(void) {
    return 0x23;
}

uint32_t KX375GetDrvVersion(void) {
    for (auto& slot : slots()) {
        if (slot.handle >= 0) {
            std::uint8_t record[72] = {zyn::driver::kCmdGetDriverVersion};
            return sendRecord(slot.handle, record, sizeof(record), sizeof(record)) ? record[8] : 0;
        }
    }
    return 0;
}

uint32_t KX375GetUsbID(uint32_t iIndex) {
    if (iIndex == kAllBits) {
        return 0;
    }
    const bool opened = iIndex < kSlots && slots()[iIndex].handle < 0;
    if (opened && KX375OpenDevice(iIndex) == KX375_INVALID_HANDLE) {
        return 0;
    }
    std::uint8_t descriptor[18] = {};
    std::uint32_t length = sizeof(descriptor);
    const int ok = KX375GetDeviceDescr(iIndex, descriptor, &length);
    if (opened) {
        KX375CloseDevice(iIndex);
    }
    if (!ok || length != 18) {
        return 0;
    }
    return descriptor[8] | (descriptor[9] << 8) | (descriptor[10] << 16) |
           (static_cast<std::uint32_t>(descriptor[11]) << 24);
}

int KX375SetIntRoutine(uint32_t iIndex, KX375_INT_ROUTINE iIntRoutine) {
    if (iIndex >= kSlots) {
        return 0;
    }
    stopInterruptThread(iIndex);
    if (iIntRoutine == nullptr) {
        return 1;
    }
    Slot& slot = slots()[iIndex];
    slot.intRoutine = iIntRoutine;
    slot.intThreadRunning = true;
    try {
        slot.intThread = std::thread(interruptThread, iIndex);
    } catch (const std::system_error&) {
        slot.intRoutine = nullptr;
        slot.intThreadRunning = false;
        return 0;
    }
    return 1;
}

}  // extern "C"
