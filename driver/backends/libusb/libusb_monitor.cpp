/*
 * Watches USB hotplug through libusb and hands matching devices to the daemon. The hotplug
 * callback only queues a referenced device; a worker thread takes events from that queue and names
 * each device by bus and port path. On arrival it opens served vendor/product pairs as
 * LibusbLowerDevice and plugs them into the daemon; on departure it marks and unplugs the device
 * at that location. A second thread runs libusb's event loop, which delivers both hotplug
 * callbacks and transfer completions.
 */
#include "driver/backends/libusb/libusb_monitor.h"

#include <libusb.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "driver/backends/libusb/libusb_lower_device.h"
#include "driver/zynlinkd/daemon.h"

namespace zyn::driver {
namespace {

// The chips' USB boot loaders.
constexpr std::uint32_t kBootLoaderIds = 0x4B5855E0;

// Entries are separated by commas and read as up to four hex digits on each side of a colon, so
// "1234:abcd" adds 0x1234abcd; an entry that does not parse is skipped.
std::set<std::uint32_t> servedIds() {
    std::set<std::uint32_t> ids = {kBootLoaderIds};
    if (const char* extra = std::getenv("ZYN_USB_IDS")) {
        unsigned vid = 0;
        unsigned pid = 0;
        for (const char* p = extra; *p;) {
            if (std::sscanf(p, "%4x:%4x", &vid, &pid) == 2) {
                ids.insert((vid << 16) | pid);
            }
            while (*p && *p != ',') {
                ++p;
            }
            if (*p == ',') {
                ++p;
            }
        }
    }
    return ids;
}

class Monitor final : public LibusbMonitor {
  public:
    Monitor(Daemon& daemon, libusb_context* context)
        : daemon_(daemon), context_(context), ids_(servedIds()) {}

    bool begin(std::string& error) {
        events_ = std::thread([this] {
            // Sleeps until libusb has work; stopping interrupts it.
            while (!stopping_) {
                libusb_handle_events_completed(context_, nullptr);
            }
        });
        worker_ = std::thread([this] { work(); });
        // With the enumerate flag, devices already connected also produce arrival events during
        // registration.
        const int rc = libusb_hotplug_register_callback(
            context_, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
            LIBUSB_HOTPLUG_ENUMERATE, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
            LIBUSB_HOTPLUG_MATCH_ANY, &Monitor::onHotplug, this, &callback_);
        if (rc != LIBUSB_SUCCESS) {
            error = libusb_strerror(static_cast<libusb_error>(rc));
            return false;
        }
        return true;
    }

    // Order matters: the worker stops first so present_ is no longer touched, then each device is
    // marked gone and unplugged while the event thread still runs to deliver the completions that
    // lower devices' destructors wait for, and only then is the event loop interrupted and the
    // context freed.
    ~Monitor() override {
        if (callback_ != 0) {
            libusb_hotplug_deregister_callback(context_, callback_);
        }
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        cond_.notify_all();
        if (worker_.joinable()) {
            worker_.join();
        }
        for (const auto& [location, lower] : present_) {
            lower->markGone();
            daemon_.unplugLocation(location);
        }
        present_.clear();
        if (events_.joinable()) {
            libusb_interrupt_event_handler(context_);
            events_.join();
        }
        libusb_exit(context_);
    }

  private:
    struct Event {
        bool arrived;
        libusb_device* device;
    };

    static int LIBUSB_CALL onHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event,
                                     void* self) {
        auto* monitor = static_cast<Monitor*>(self);
        // The device is used on the worker after this returns, so it takes its own reference,
        // which work() drops; returning 0 keeps the callback registered.
        libusb_ref_device(device);
        {
            std::lock_guard guard(monitor->lock_);
            monitor->queue_.push_back({event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, device});
        }
        monitor->cond_.notify_all();
        return 0;
    }

    // Opening and starting run here, not in the hotplug callback.
    void work() {
        for (;;) {
            Event event{};
            {
                std::unique_lock guard(lock_);
                cond_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
                // Events still queued at stop are dropped, releasing their references.
                if (stopping_) {
                    for (auto& e : queue_) {
                        libusb_unref_device(e.device);
                    }
                    queue_.clear();
                    return;
                }
                event = queue_.front();
                queue_.pop_front();
            }
            std::uint8_t ports[8];
            // With a negative result the name has an empty port path, as in "b001-p".
            const int depth = libusb_get_port_numbers(event.device, ports, 8);
            const std::string location =
                locationName(libusb_get_bus_number(event.device), ports, depth < 0 ? 0 : depth);
            if (event.arrived) {
                arrive(event.device, location);
            } else if (auto it = present_.find(location); it != present_.end()) {
                it->second->markGone();
                present_.erase(it);
                daemon_.unplugLocation(location);
            }
            libusb_unref_device(event.device);
        }
    }

    void arrive(libusb_device* device, const std::string& location) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(device, &descriptor) != 0 ||
            !ids_.contains((static_cast<std::uint32_t>(descriptor.idVendor) << 16) | descriptor.idProduct)) {
            return;
        }
        libusb_device_handle* handle = nullptr;
        if (const int rc = libusb_open(device, &handle); rc != 0) {
            std::fprintf(stderr, "zynlinkd: cannot open USB device %04x:%04x at %s: %s\n",
                         descriptor.idVendor, descriptor.idProduct, location.c_str(),
                         libusb_strerror(static_cast<libusb_error>(rc)));
            return;
        }
        auto lower = std::make_shared<LibusbLowerDevice>(handle);
        std::string error;
        // A zero result is treated as failure: the lower device is dropped here, and its
        // destructor closes the handle.
        if (daemon_.plugLower(lower, "usb", location, descriptor.idVendor, descriptor.idProduct, error) ==
            0) {
            std::fprintf(stderr, "zynlinkd: USB device at %s: %s\n", location.c_str(), error.c_str());
            return;
        }
        present_[location] = lower;
    }

    Daemon& daemon_;
    libusb_context* context_;
    std::set<std::uint32_t> ids_;
    // Zero means not registered, which the destructor checks.
    libusb_hotplug_callback_handle callback_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex lock_;
    std::condition_variable cond_;
    std::deque<Event> queue_;
    // Touched only by the worker thread and by the destructor after that thread has joined.
    std::map<std::string, std::shared_ptr<LibusbLowerDevice>> present_;
    std::thread events_;
    std::thread worker_;
};

}  // namespace

std::unique_ptr<LibusbMonitor> LibusbMonitor::start(Daemon& daemon, std::string& error) {
    libusb_context* context = nullptr;
    if (const int rc = libusb_init(&context); rc != 0) {
        error = libusb_strerror(static_cast<libusb_error>(rc));
        return nullptr;
    }
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
        libusb_exit(context);
        error = "libusb has no hotplug support here";
        return nullptr;
    }
    auto monitor = std::make_unique<Monitor>(daemon, context);
    // A failed begin destroys the monitor, whose destructor joins its threads and exits the
    // context.
    if (!monitor->begin(error)) {
        return nullptr;
    }
    return monitor;
}

}  // namespace zyn::driver
