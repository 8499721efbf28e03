/*
 * Turns inotify events on the usb/ folder into DeviceChange callbacks. The constructor makes the
 * folder, opens a non-blocking inotify descriptor and hands it to the EventLoop. The loop then
 * calls readEvents() on its own thread whenever events are queued, and readEvents() drains them,
 * calling the callback once per relevant name.
 */
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

#include "platform/devif/device_interface.h"
#include "platform/devif/device_watcher.h"

namespace zyn::platform {

DeviceInterfaceWatcher::DeviceInterfaceWatcher(EventLoop& loop, Callback callback)
    : loop_(loop), callback_(std::move(callback)), folder_(usbInterfaceDirectory().string()) {
    std::string error;
    // A refused folder is reported once and leaves watchId_ at 0, so ok() is false.
    if (!ensureRuntimeFolder("usb", error)) {
        reportRefusal(error);
        return;
    }
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) {
        return;
    }
    if (::inotify_add_watch(inotify_, folder_.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM) <
        0) {
        return;
    }
    // watchId_ is set only after every earlier step worked, so ok() is true only then.
    watchId_ = loop_.addWatch(inotify_, [this] { readEvents(); });
}

DeviceInterfaceWatcher::~DeviceInterfaceWatcher() {
    if (watchId_ != 0) {
        loop_.removeWatch(watchId_);
    }
    if (inotify_ >= 0) {
        ::close(inotify_);
    }
}

void DeviceInterfaceWatcher::readEvents() {
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        // The descriptor is non-blocking, so the loop ends when read() finds nothing left instead
        // of waiting.
        const ssize_t n = ::read(inotify_, buffer, sizeof(buffer));
        if (n <= 0) {
            return;
        }
        for (ssize_t pos = 0; pos + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + pos);
            // Advances past the name before any check, so the continue branches below cannot
            // revisit the same record.
            pos += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->len == 0) {
                continue;
            }
            std::string name(event->name, ::strnlen(event->name, event->len));
            if (name.rfind("usb#", 0) != 0) {
                continue;
            }
            const auto marker = name.find('~');
            if (marker != std::string::npos) {
                // Example: "usb#abc~remove" is created, marker is 7, and the callback gets
                // folder_/usb#abc. Deleting the marker, or any other text after "~", is ignored.
                if (name.substr(marker) == "~remove" && (event->mask & (IN_CREATE | IN_MOVED_TO))) {
                    callback_(DeviceChange::kRemovePending, folder_ + "/" + name.substr(0, marker));
                }
                continue;
            }
            const std::string path = folder_ + "/" + name;
            if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                callback_(DeviceChange::kArrival, path);
            } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                callback_(DeviceChange::kRemoveComplete, path);
            }
        }
    }
}

}  // namespace zyn::platform
