// Device arrival and removal notification, delivered on the registering
// thread's event loop and filtered by the slot's upper-cased device text.
// The slot's notification fields are read and written under slotsLock();
// the routine runs outside it.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>

#include "kx375dll/slot_table.h"

using namespace zyn::kx375;

extern "C" int KX375SetDeviceNotify(uint32_t iIndex, const char* iDeviceID,
                                    KX375_NOTIFY_ROUTINE iNotifyRoutine) {
    const std::uint32_t index = std::min<std::uint32_t>(iIndex, kSlots - 1);
    Slot& slot = slots()[index];
    std::unique_ptr<zyn::platform::DeviceInterfaceWatcher> old;
    {
        std::lock_guard guard(slotsLock());
        if (iNotifyRoutine == nullptr || slot.notifyRoutine != nullptr) {
            slot.notifyRoutine = nullptr;
            old = std::move(slot.watcher);
        }
    }
    old.reset();  // outside the lock: its callback takes it
    if (iNotifyRoutine == nullptr) {
        return 1;
    }
    auto watcher = std::make_unique<zyn::platform::DeviceInterfaceWatcher>(
        zyn::platform::EventLoop::forThisThread(),
        [index](zyn::platform::DeviceChange change, const std::string& path) {
            KX375_NOTIFY_ROUTINE routine;
            std::string text;
            {
                std::lock_guard guard(slotsLock());
                routine = slots()[index].notifyRoutine;
                text = slots()[index].deviceText;
            }
            std::string upper = path.substr(0, 127);
            std::transform(upper.begin(), upper.end(), upper.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            if (!upper.empty() && upper.find(text) != std::string::npos && routine != nullptr) {
                routine(static_cast<std::uint32_t>(change));
            }
        });
    if (!watcher->ok()) {
        return 0;
    }
    std::lock_guard guard(slotsLock());
    std::memset(slot.deviceText, 0, sizeof(slot.deviceText));
    if (iDeviceID != nullptr) {
        for (std::size_t i = 0; i < sizeof(slot.deviceText) - 1 && iDeviceID[i] != '\0'; ++i) {
            slot.deviceText[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(iDeviceID[i])));
        }
    }
    old = std::exchange(slot.watcher, std::move(watcher));
    slot.notifyRoutine = iNotifyRoutine;
    return 1;
}
