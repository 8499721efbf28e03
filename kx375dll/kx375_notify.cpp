// Device arrival and removal notification, filtered by the slot's upper-cased
// device text. A thread that runs an event loop of ours (it has asked for
// EventLoop::forThisThread() before registering) gets the routine called on
// it; any other thread, such as a C program's, gets it called on the library's
// notification thread, which runs its own loop until the process ends.
// The slot's notification fields are read and written under slotsLock();
// the routine runs outside it.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "kx375dll/slot_table.h"

using namespace zyn::kx375;
using zyn::platform::DeviceInterfaceWatcher;
using zyn::platform::EventLoop;

namespace {

// The loop of the library's notification thread once it runs.
std::atomic<EventLoop*> g_libraryLoop{nullptr};

// Starts the library's notification thread on first use; null when it cannot
// be started. It is never stopped: its loop outlives every watcher on it.
EventLoop* libraryLoop() {
    static EventLoop* const loop = []() -> EventLoop* {
        try {
            std::promise<EventLoop*> started;
            auto loopOfThread = started.get_future();
            std::thread([started = std::move(started)]() mutable {
                EventLoop& own = EventLoop::forThisThread();
                started.set_value(&own);
                own.run();
            }).detach();
            return loopOfThread.get();
        } catch (const std::system_error&) {
            return nullptr;
        }
    }();
    g_libraryLoop = loop;
    return loop;
}

// Runs `work` on the loop's thread and returns once it ran; another thread
// reaches the library's loop through a task.
void onLoopThread(EventLoop& loop, std::function<void()> work) {
    if (&loop == EventLoop::existingForThisThread()) {
        work();
        return;
    }
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(work));
    auto finished = task->get_future();
    loop.post([task] { (*task)(); });
    finished.wait();
}

// Destroys a watcher on its loop's thread. A caller's loop is changed from its
// own thread. On the library's thread a routine is changing its slot while the
// watcher calls it, so the watcher goes after the current dispatch.
void retire(std::unique_ptr<DeviceInterfaceWatcher> watcher) {
    if (!watcher) {
        return;
    }
    EventLoop& loop = watcher->loop();
    if (&loop != g_libraryLoop.load()) {
        watcher.reset();
    } else if (&loop == EventLoop::existingForThisThread()) {
        loop.post([gone = std::shared_ptr<DeviceInterfaceWatcher>(std::move(watcher))] {});
    } else {
        onLoopThread(loop, [&watcher] { watcher.reset(); });
    }
}

}  // namespace

extern "C" int KX375SetDeviceNotify(uint32_t iIndex, const char* iDeviceID,
                                    KX375_NOTIFY_ROUTINE iNotifyRoutine) {
    const std::uint32_t index = std::min<std::uint32_t>(iIndex, kSlots - 1);
    Slot& slot = slots()[index];
    std::unique_ptr<DeviceInterfaceWatcher> old;
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(slotsLock());
        if (iNotifyRoutine == nullptr || slot.notifyRoutine != nullptr) {
            slot.notifyRoutine = nullptr;
            old = std::move(slot.watcher);
        }
        generation = ++slot.notifyGeneration;
    }
    retire(std::move(old));  // outside the lock: its callback takes it
    if (iNotifyRoutine == nullptr) {
        return 1;
    }
    EventLoop* loop = EventLoop::existingForThisThread();
    if (loop == nullptr) {
        loop = libraryLoop();
    }
    if (loop == nullptr) {
        return 0;
    }
    auto notify = [index, generation](zyn::platform::DeviceChange change, const std::string& path) {
        KX375_NOTIFY_ROUTINE routine;
        std::string text;
        {
            std::lock_guard guard(slotsLock());
            const Slot& current = slots()[index];
            if (current.notifyGeneration != generation) {
                return;  // a watcher already replaced, waiting to be destroyed
            }
            routine = current.notifyRoutine;
            text = current.deviceText;
        }
        std::string upper = path.substr(0, 127);
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (!upper.empty() && upper.find(text) != std::string::npos && routine != nullptr) {
            routine(static_cast<std::uint32_t>(change));
        }
    };
    std::unique_ptr<DeviceInterfaceWatcher> watcher;
    onLoopThread(*loop, [&] {
        watcher = std::make_unique<DeviceInterfaceWatcher>(*loop, notify);
        if (!watcher->ok()) {
            watcher.reset();
        }
    });
    if (!watcher) {
        return 0;
    }
    {
        std::lock_guard guard(slotsLock());
        std::memset(slot.deviceText, 0, sizeof(slot.deviceText));
        if (iDeviceID != nullptr) {
            for (std::size_t i = 0; i < sizeof(slot.deviceText) - 1 && iDeviceID[i] != '\0'; ++i) {
                slot.deviceText[i] =
                    static_cast<char>(std::toupper(static_cast<unsigned char>(iDeviceID[i])));
            }
        }
        old = std::exchange(slot.watcher, std::move(watcher));
        slot.notifyRoutine = iNotifyRoutine;
    }
    retire(std::move(old));  // one set by another thread meanwhile
    return 1;
}
