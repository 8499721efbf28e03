#pragma once
// The process-wide table of 16 device slots behind the KX375 exports.
//
// Threads: every export may be called from any thread. The slot fields are
// guarded by slotsLock(), held only while a field is read or written, never
// across a device call, a join or a caller's routine:
//   - handle and path: written by open, close and name lookups, read by
//     every transfer (handleOf);
//   - interrupt: the slot's interrupt thread (see kx375_devices.cpp), taken
//     out of the slot under the lock and stopped outside it;
//   - the notification fields: read by the watcher's callback, which copies
//     them under the lock and calls the routine outside it.
// KX375GetDeviceName hands out a pointer to the slot's path field, which the
// caller reads without the lock; the field is rewritten only when the
// device at that position has changed.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "kx375dll/kx375.h"
#include "platform/devif/device_watcher.h"

namespace zyn::kx375 {

inline constexpr std::uint32_t kSlots = 16;
inline constexpr std::uint32_t kAllBits = 0xFFFFFFFF;

struct InterruptWorker;

struct Slot {
    int handle = -1;
    char path[128] = {};
    std::shared_ptr<InterruptWorker> interrupt;  // null while no interrupt thread runs

    // Notification.
    KX375_NOTIFY_ROUTINE notifyRoutine = nullptr;
    char deviceText[64] = {};
    std::unique_ptr<platform::DeviceInterfaceWatcher> watcher;
    std::uint64_t notifyGeneration = 0;  // counts changes; a replaced watcher calls nothing
};

// Never destroyed: the library's threads may still use them while the process
// exits, after the callers' thread-local event loops are gone.
std::array<Slot, kSlots>& slots();
std::mutex& slotsLock();

// The handle a device argument names: slot 0..15 gives its stored handle.
int handleOf(std::uint32_t device);

// One device command with the given input and output sizes over `record`.
bool sendRecord(int handle, std::uint8_t* record, std::uint32_t inSize, std::uint32_t outSize);

}  // namespace zyn::kx375
