// Device arrival and removal notification, delivered on the registering
// thread's event loop and filtered by the slot's upper-cased device text.

#include <algorithm>
#include <cctype>
#include <cstring>

#include "kx375dll/slot_table.h"

using namespace zyn::kx375;

extern "C" int KX375SetDeviceNotify(uint32_t iIndex, const char* iDeviceID,
                                    KX375_NOTIFY_ROUTINE iNotifyRoutine) {
    const std::uint32_t index = std::min<std::uint32_t>(iIndex, kSlots - 1);
    Slot& slot = slots()[index];
    if (iNotifyRoutine == nullptr || slot.notifyRoutine != nullptr) {
        slot.notifyRoutine = nullptr;
        slot.watcher.reset();
        if (iNotifyRoutine == nullptr) {
            return 1;
        }
    }
    auto watcher = std::make_unique<zyn::platform::DeviceInterfaceWatcher>(
        zyn::platform::EventLoop::forThisThread(),
        [index](zyn::platform::DeviceChange change, const std::string& path) {
            Slot& s = slots()[index];
            std::string upper = path.substr(0, 127);
            std::transform(upper.begin(), upper.end(), upper.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            if (!upper.empty() && upper.find(s.deviceText) != std::string::npos &&
                s.notifyRoutine != nullptr) {
                s.notifyRoutine(static_cast<std::uint32_t>(change));
            }
        });
    if (!watcher->ok()) {
        return 0;
    }
    std::memset(slot.deviceText, 0, sizeof(slot.deviceText));
    if (iDeviceID != nullptr) {
        for (std::size_t i = 0; i < sizeof(slot.deviceText) - 1 && iDeviceID[i] != '\0'; ++i) {
            slot.deviceText[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(iDeviceID[i])));
        }
    }
    slot.watcher = std::move(watcher);
    slot.notifyRoutine = iNotifyRoutine;
    return 1;
}
