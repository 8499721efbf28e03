#pragma once
// Watches the runtime directory's usb/ folder and reports device interfaces
// that arrive or go, on the thread of the EventLoop it was created on.
//
// Events: kArrival when an interface is published; kRemovePending when
// zynlinkd announces an orderly removal (a "NAME~remove" marker appears);
// kRemoveComplete when the interface is withdrawn.

#include <functional>
#include <string>

#include "platform/devif/event_loop.h"

namespace zyn::platform {

enum class DeviceChange : unsigned { kRemoveComplete = 0, kRemovePending = 1, kArrival = 3 };

class DeviceInterfaceWatcher {
  public:
    using Callback = std::function<void(DeviceChange change, const std::string& path)>;

    // Creates the runtime folder and its usb/ folder when missing, so devices
    // that come later are seen; not ok() when they are not the user's.
    DeviceInterfaceWatcher(EventLoop& loop, Callback callback);
    ~DeviceInterfaceWatcher();
    DeviceInterfaceWatcher(const DeviceInterfaceWatcher&) = delete;
    DeviceInterfaceWatcher& operator=(const DeviceInterfaceWatcher&) = delete;

    bool ok() const { return watchId_ != 0; }
    EventLoop& loop() const { return loop_; }

  private:
    void readEvents();

    EventLoop& loop_;
    Callback callback_;
    std::string folder_;
    int inotify_ = -1;
    int watchId_ = 0;
};

}  // namespace zyn::platform
