#pragma once
// The process-wide table of 16 device slots behind the KX375 exports.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "kx375dll/kx375.h"
#include "platform/devif/device_watcher.h"

namespace zyn::kx375 {

inline constexpr std::uint32_t kSlots = 16;
inline constexpr std::uint32_t kAllBits = 0xFFFFFFFF;

struct Slot {
    int handle = -1;
    char path[128] = {};
    std::atomic<KX375_INT_ROUTINE> intRoutine{nullptr};
    std::atomic<bool> intThreadRunning{false};
    std::thread intThread;

    // Notification.
    KX375_NOTIFY_ROUTINE notifyRoutine = nullptr;
    char deviceText[64] = {};
    std::unique_ptr<platform::DeviceInterfaceWatcher> watcher;
};

std::array<Slot, kSlots>& slots();

// The handle a device argument names: slot 0..15 gives its stored handle.
int handleOf(std::uint32_t device);

// One device command with the given input and output sizes over `record`.
bool sendRecord(int handle, std::uint8_t* record, std::uint32_t inSize, std::uint32_t outSize);

}  // namespace zyn::kx375
