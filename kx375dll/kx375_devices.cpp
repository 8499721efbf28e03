// Slots, device lookup, opening and closing, and the interrupt threads.
// The slot table's lock and what it guards: slot_table.h.

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "driver/core/device_command.h"
#include "kx375dll/slot_table.h"
#include "platform/devif/device_interface.h"

namespace zyn::kx375 {

// A slot's interrupt thread: it opens the slot's path with a handle of its
// own and reads interrupt packets for the routine until it is stopped.
// Stopping wakes it at once: the read pending in the driver is aborted, the
// thread's handle is interrupted (every call on it fails from then on), and
// the wait after a failed read is cut short. The thread closes its handle
// when it ends; the stopper touches the handle only under `lock`, so it
// never reaches a closed (or reused) handle.
struct InterruptWorker {
    KX375_INT_ROUTINE routine = nullptr;
    std::string path;
    std::thread thread;

    std::mutex lock;  // guards stop and handle
    std::condition_variable wake;
    bool stop = false;
    int handle = -1;
};

std::array<Slot, kSlots>& slots() {
    static auto* const table = new std::array<Slot, kSlots>;
    return *table;
}

std::mutex& slotsLock() {
    static auto* const lock = new std::mutex;
    return *lock;
}

int handleOf(std::uint32_t device) {
    if (device < kSlots) {
        std::lock_guard guard(slotsLock());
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

// Stores the path in the slot's field; slotsLock() held. The field is
// rewritten only when it changes, so callers reading a pointer they got
// from KX375GetDeviceName race with nothing while the device stays.
void storePath(Slot& slot, const std::string& path) {
    if (std::strcmp(slot.path, path.c_str()) != 0) {
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
    }
}

void interruptThread(const std::shared_ptr<InterruptWorker>& owner) {
    InterruptWorker& worker = *owner;
    const int handle = platform::openDeviceInterface(worker.path);
    if (handle < 0) {
        return;
    }
    {
        std::lock_guard guard(worker.lock);
        if (worker.stop) {
            platform::closeDeviceInterface(handle);
            return;
        }
        worker.handle = handle;
    }
    for (;;) {
        std::uint8_t record[72] = {driver::kCmdInterruptRead, 0, 0, 0, 8, 0, 0, 0};
        const bool ok = sendRecord(handle, record, sizeof(record), sizeof(record));
        std::unique_lock guard(worker.lock);
        if (worker.stop) {
            break;
        }
        if (ok) {
            guard.unlock();
            worker.routine(record + 8);  // still set: a stop has not begun
        } else if (worker.wake.wait_for(guard, 5ms, [&] { return worker.stop; })) {
            break;
        }
    }
    {
        std::lock_guard guard(worker.lock);
        worker.handle = -1;
    }
    platform::closeDeviceInterface(handle);
}

// Ends the worker's thread and returns once it has ended (at once when
// called from the interrupt routine itself, which cannot wait for its own
// thread: the thread then ends when the routine returns).
void stopWorker(const std::shared_ptr<InterruptWorker>& worker) {
    {
        std::lock_guard guard(worker->lock);
        worker->stop = true;
        if (worker->handle >= 0) {
            // The read pending in the driver ends now, as KX375AbortInter ends
            // it; a read sent after the abort fails at once on the
            // interrupted handle.
            std::uint8_t abort[72] = {driver::kCmdAbortPipe, 0, 0, 0, 4, 0, 0, 0, driver::kPipeInterrupt};
            sendRecord(worker->handle, abort, sizeof(abort), sizeof(abort));
            platform::interruptDeviceInterface(worker->handle);
        }
    }
    worker->wake.notify_all();
    if (worker->thread.get_id() == std::this_thread::get_id()) {
        worker->thread.detach();
    } else {
        worker->thread.join();
    }
}

void stopInterruptThread(std::uint32_t index) {
    std::shared_ptr<InterruptWorker> worker;
    {
        std::lock_guard guard(slotsLock());
        worker = std::move(slots()[index].interrupt);
    }
    if (worker) {
        stopWorker(worker);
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
            {
                std::lock_guard guard(slotsLock());
                storePath(slot, path);
                slot.handle = handle;
            }
            return any ? reinterpret_cast<KX375_HANDLE>(static_cast<intptr_t>(i))
                       : reinterpret_cast<KX375_HANDLE>(static_cast<intptr_t>(handle));
        }
        if (!any) {
            std::lock_guard guard(slotsLock());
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
    int handle;
    {
        std::lock_guard guard(slotsLock());
        handle = std::exchange(slots()[iIndex].handle, -1);
    }
    return platform::closeDeviceInterface(handle) ? 1 : 0;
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
    std::lock_guard guard(slotsLock());
    storePath(slot, path);
    return slot.path;
}

uint32_t KX375GetVersion(void) {
    return 0x23;
}

uint32_t KX375GetDrvVersion(void) {
    int handle = -1;
    {
        std::lock_guard guard(slotsLock());
        for (const auto& slot : slots()) {
            if (slot.handle >= 0) {
                handle = slot.handle;
                break;
            }
        }
    }
    if (handle < 0) {
        return 0;
    }
    std::uint8_t record[72] = {zyn::driver::kCmdGetDriverVersion};
    return sendRecord(handle, record, sizeof(record), sizeof(record)) ? record[8] : 0;
}

uint32_t KX375GetUsbID(uint32_t iIndex) {
    if (iIndex == kAllBits) {
        return 0;
    }
    const bool opened = iIndex < kSlots && handleOf(iIndex) < 0;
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
    auto worker = std::make_shared<InterruptWorker>();
    worker->routine = iIntRoutine;
    {
        std::lock_guard guard(slotsLock());
        worker->path = slots()[iIndex].path;
    }
    try {
        worker->thread = std::thread(interruptThread, worker);
    } catch (const std::system_error&) {
        return 0;
    }
    std::shared_ptr<InterruptWorker> replaced;
    {
        std::lock_guard guard(slotsLock());
        replaced = std::exchange(slots()[iIndex].interrupt, worker);
    }
    if (replaced) {
        stopWorker(replaced);  // another thread set a routine meanwhile: the last one stays
    }
    return 1;
}

}  // extern "C"
