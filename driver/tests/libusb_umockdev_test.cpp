// The libusb backend against USB devices emulated by umockdev: sysfs and
// udev entries for enumeration and hotplug, and a usbfs stand-in that takes
// the URBs libusb submits (control requests answered from the descriptors,
// bulk OUT on 0x02 kept, bulk IN on 0x82 answered from it or left pending).
// Runs under umockdev-wrapper (CTest starts it so); skipped elsewhere.

#include <gtest/gtest.h>
#include <libusb.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/backends/libusb/libusb_lower_device.h"
#include "driver/backends/libusb/libusb_monitor.h"
#include "driver/core/device_command.h"
#include "driver/core/driver_device.h"
#include "driver/zynlinkd/daemon.h"
#include "tests/support/temp_dir.h"

namespace zyn::driver {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> descriptors(std::uint16_t vendor, std::uint16_t product) {
    std::vector<std::uint8_t> bytes = {18, 1, 0x00, 0x02, 0, 0, 0, 64};
    // Each id is appended low byte first, so vendor 0x4B58 becomes 0x58 then 0x4B.
    for (std::uint16_t id : {vendor, product}) {
        bytes.push_back(static_cast<std::uint8_t>(id));
        bytes.push_back(static_cast<std::uint8_t>(id >> 8));
    }
    // This completes the device part at exactly 18 bytes (8 + 4 + 6). submit() hard-codes that
    // split, so changing the size here means changing it there too.
    bytes.insert(bytes.end(), {0x00, 0x01, 0, 0, 0, 1});
    // Configuration 1: one interface with bulk IN 0x82 and OUT 0x02 of 64 bytes.
    bytes.insert(bytes.end(), {9, 2, 32, 0, 1, 1, 0, 0x80, 50});
    bytes.insert(bytes.end(), {9, 4, 0, 0, 2, 0xFF, 0, 0, 0});
    bytes.insert(bytes.end(), {7, 5, 0x82, 2, 64, 0, 0});
    bytes.insert(bytes.end(), {7, 5, 0x02, 2, 64, 0, 0});
    return bytes;
}

// One emulated device's usbfs node.
class UsbFs {
  public:
    // Creates its own ioctl handler and attaches it to the node path, so every ioctl libusb issues
    // on that /dev node reaches handle(). A failed attach is recorded as a test failure, not
    // thrown, and the object then never sees a call.
    UsbFs(UMockdevTestbed* testbed, const std::string& node, std::vector<std::uint8_t> descriptors)
        : descriptors_(std::move(descriptors)), handler_(umockdev_ioctl_base_new()) {
        // `this` is the signal's user data, so the UsbFs must live as long as the testbed can call
        // it. fs_ owns each one, and TearDown clears fs_ before it unrefs the testbed.
        g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&UsbFs::onIoctl), this);
        GError* error = nullptr;
        EXPECT_TRUE(umockdev_testbed_attach_ioctl(testbed, node.c_str(), handler_, &error));
        if (error) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
    }
    ~UsbFs() { g_object_unref(handler_); }

    // With false, bulk IN URBs wait in pending_ even when received data is available, so such a
    // read only ends when it is discarded. It takes the same lock as handle(), so the switch never
    // lands mid-request.
    void answerReads(bool answer) {
        std::lock_guard guard(lock_);
        answerReads_ = answer;
    }

  private:
    using Urb = usbdevfs_urb;

    // Static trampoline for the GObject signal. handle() completes every request itself and always
    // returns TRUE.
    static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
        return static_cast<UsbFs*>(self)->handle(client);
    }

    // Serves one ioctl under lock_, so submit, reap and discard see pending_ and done_
    // consistently. Every request is completed with a result or errno, and requests it does not
    // know get ENOTTY.
    gboolean handle(UMockdevIoctlClient* client) {
        const gulong request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        std::lock_guard guard(lock_);
        switch (request) {
            case USBDEVFS_GET_CAPABILITIES: {
                // The argument is the caller's pointer; what it points to is resolved.
                UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(std::uint32_t), nullptr);
                // Reports a capability word with every bit cleared, so no optional usbfs features
                // are advertised.
                std::memset(caps->data, 0, sizeof(std::uint32_t));
                umockdev_ioctl_data_unref(caps);
                umockdev_ioctl_client_complete(client, 0, 0);
                return TRUE;
            }
            case USBDEVFS_GETDRIVER:
            case USBDEVFS_IOCTL:
                // No kernel driver is bound, so there is none to detach.
                umockdev_ioctl_client_complete(client, -1, ENODATA);
                return TRUE;
            case USBDEVFS_CLAIMINTERFACE:
            case USBDEVFS_RELEASEINTERFACE:
            case USBDEVFS_SETCONFIGURATION:
            case USBDEVFS_SETINTERFACE:
            case USBDEVFS_CLEAR_HALT:
            case USBDEVFS_RESET:
                // These state changes succeed without effect. The emulated device has one
                // configuration and one interface, and its endpoints never halt.
                umockdev_ioctl_client_complete(client, 0, 0);
                return TRUE;
            case USBDEVFS_SUBMITURB:
                submit(client, arg);
                return TRUE;
            case USBDEVFS_REAPURB:
            case USBDEVFS_REAPURBNDELAY:
                // Both reap variants answer at once. With nothing finished they return EAGAIN, so
                // even the blocking variant never waits here.
                if (done_.empty()) {
                    umockdev_ioctl_client_complete(client, -1, EAGAIN);
                } else {
                    UMockdevIoctlData* urb = done_.front();
                    done_.pop_front();
                    // The reap argument points to a pointer slot. It is set to the finished URB's
                    // data, so the caller gets back the URB it submitted.
                    UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
                    umockdev_ioctl_data_set_ptr(slot, 0, urb);
                    umockdev_ioctl_data_unref(slot);
                    // Releases the reference that done_ held since finish().
                    umockdev_ioctl_data_unref(urb);
                    umockdev_ioctl_client_complete(client, 0, 0);
                }
                return TRUE;
            case USBDEVFS_DISCARDURB: {
                // The discard argument is the URB's address in the caller's memory, and it is
                // matched against each pending URB's client_addr.
                gulong address = 0;
                std::memcpy(&address, arg->data, sizeof(address));
                for (auto it = pending_.begin(); it != pending_.end(); ++it) {
                    if ((*it)->client_addr == address) {
                        // A discarded URB ends with -ENOENT and 0 bytes, and it goes to done_ so
                        // the caller still reaps it afterwards.
                        finish(*it, -ENOENT, 0);
                        pending_.erase(it);
                        umockdev_ioctl_client_complete(client, 0, 0);
                        return TRUE;
                    }
                }
                // A URB that already finished, or one never submitted, is not pending, so the
                // discard answers EINVAL.
                umockdev_ioctl_client_complete(client, -1, EINVAL);
                return TRUE;
            }
            default:
                umockdev_ioctl_client_complete(client, -1, ENOTTY);
                return TRUE;
        }
    }

    // Every URB finishes at once except a bulk IN with nothing to answer, which waits in pending_.
    // Control URBs serve GET_DESCRIPTOR only, OUT data is appended to received_, and IN reads
    // drain received_ first-in first-out.
    void submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
        // The URB stays referenced until it is reaped.
        UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(Urb), nullptr);
        auto* urb = reinterpret_cast<Urb*>(urbData->data);
        UMockdevIoctlData* buffer =
            umockdev_ioctl_data_resolve(urbData, offsetof(Urb, buffer), urb->buffer_length, nullptr);
        if (buffer == nullptr) {
            umockdev_ioctl_data_unref(urbData);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
        if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
            const std::uint8_t* setup = buffer->data;
            // Bytes 6 and 7 of the setup packet hold the requested length, low byte first.
            const std::uint16_t length = static_cast<std::uint16_t>(setup[6] | (setup[7] << 8));
            int moved = 0;
            // Only a device-to-host GET_DESCRIPTOR (0x80, request 6) returns data. Any other
            // control request succeeds with 0 bytes moved.
            if (setup[0] == 0x80 && setup[1] == 6) {
                // Device descriptor (type 1) first, the configuration after it.
                const std::size_t from = setup[3] == 1 ? 0 : 18;
                const std::size_t size = setup[3] == 1 ? 18 : descriptors_.size() - 18;
                moved = static_cast<int>(std::min<std::size_t>(length, size));
                // In a control URB the data follows the 8-byte setup packet in the same buffer.
                std::memcpy(buffer->data + 8, descriptors_.data() + from, moved);
            }
            finish(urbData, 0, moved);
        } else if ((urb->endpoint & 0x80) == 0) {
            // OUT data is kept whole, and the full buffer_length is reported as moved.
            received_.insert(received_.end(), buffer->data, buffer->data + urb->buffer_length);
            finish(urbData, 0, urb->buffer_length);
        } else if (answerReads_ && !received_.empty()) {
            // Example: with 100 bytes received and a 64-byte IN buffer, moved = 64 and the last 36
            // bytes stay for the next read.
            const int moved = static_cast<int>(std::min<std::size_t>(urb->buffer_length, received_.size()));
            std::memcpy(buffer->data, received_.data(), moved);
            received_.erase(received_.begin(), received_.begin() + moved);
            finish(urbData, 0, moved);
        } else {
            // Keeps the urbData reference until DISCARDURB finishes it.
            pending_.push_back(urbData);  // silent until discarded
        }
        umockdev_ioctl_data_unref(buffer);  // its URB keeps it
        // The submit ioctl itself always succeeds. The URB's outcome arrives later through reap.
        umockdev_ioctl_client_complete(client, 0, 0);
    }

    // Writes status and byte count into the caller-visible URB and queues it for reaping. done_
    // takes over the reference.
    void finish(UMockdevIoctlData* arg, int status, int moved) {
        auto* urb = reinterpret_cast<Urb*>(arg->data);
        urb->status = status;
        urb->actual_length = moved;
        done_.push_back(arg);
    }

    std::vector<std::uint8_t> descriptors_;
    UMockdevIoctlBase* handler_;
    std::mutex lock_;
    // Bytes from bulk OUT not yet read back, in arrival order. The echo test depends on this
    // order.
    std::vector<std::uint8_t> received_;
    bool answerReads_ = true;
    // Bulk IN URBs with no answer, held until they are discarded.
    std::vector<UMockdevIoctlData*> pending_;
    // Finished URBs in completion order, handed out one per reap.
    std::deque<UMockdevIoctlData*> done_;
};

// One testbed per test and one UsbFs per emulated port.
class LibusbUmockdev : public ::testing::Test {
  protected:
    void SetUp() override {
        testbed_ = umockdev_testbed_new();  // the check below looks through its /sys
        if (!umockdev_in_mock_environment()) {
            GTEST_SKIP() << "needs umockdev (run under umockdev-wrapper)";
        }
    }
    void TearDown() override {
        fs_.clear();
        if (testbed_) {
            g_object_unref(testbed_);
        }
    }

    // Plugs a device in on bus 1 at `port` (its usbfs node first, so the
    // device is usable the moment udev announces it); its sysfs path.
    std::string add(int port, std::uint16_t vendor, std::uint16_t product) {
        const auto bytes = descriptors(vendor, product);
        char node[64];
        // The device number is port + 1, so port 1 becomes /dev/bus/usb/001/002.
        std::snprintf(node, sizeof(node), "/dev/bus/usb/001/%03d", port + 1);
        // Adding the same port again replaces its handler.
        fs_[port] = std::make_unique<UsbFs>(testbed_, node, bytes);
        std::string hex;
        // The `descriptors` attribute carries the same bytes as the usbfs handler, written as two
        // hex digits per byte.
        for (std::uint8_t b : bytes) {
            char two[3];
            std::snprintf(two, sizeof(two), "%02x", b);
            hex += two;
        }
        const std::string syspath = "/sys/devices/1-" + std::to_string(port);
        // node + 5 skips "/dev/" and node + 17 is the three-digit device number. For port 1 this
        // gives "N: bus/usb/001/002" and "DEVNUM=002".
        const std::string text = "P: /devices/1-" + std::to_string(port) + "\nN: " + (node + 5) +
                                 "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=" + node +
                                 "\nE: BUSNUM=001\nE: DEVNUM=" + (node + 17) +
                                 "\nA: busnum=1\nA: devnum=" + std::to_string(port + 1) +
                                 "\nA: speed=480\nA: bConfigurationValue=1\nH: descriptors=" + hex + "\n";
        GError* error = nullptr;
        EXPECT_TRUE(umockdev_testbed_add_from_string(testbed_, text.c_str(), &error));
        if (error) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
        return syspath;
    }

    UMockdevTestbed* testbed_ = nullptr;
    std::map<int, std::unique_ptr<UsbFs>> fs_;
};

// Waits for zynlinkd's list to satisfy `ready` (a hang guard, not a time limit).
template <typename Ready>
std::string waitForList(Daemon& daemon, Ready ready) {
    std::string list;
    // 600 tries 50 ms apart wait up to about 30 s. On giving up it returns the last list, and the
    // caller's checks then fail.
    for (int i = 0; i < 600; ++i) {
        list = daemon.command("list");
        if (ready(list)) {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    return list;
}

// A plain substring test on the whole list text.
bool has(const std::string& list, const char* ids) {
    return list.find(ids) != std::string::npos;
}

TEST_F(LibusbUmockdev, ServesItsIdsAsTheyComeAndGo) {
    ::setenv("ZYN_USB_IDS", "1a86:8011", 1);  // the probe too
    test::TempDir runtime;
    std::filesystem::create_directory(runtime.path() / "usb");
    // This device is present before the daemon and monitor start, so it must be found by
    // enumeration rather than hotplug.
    const std::string bootLoader = add(1, 0x4B58, 0x55E0);
    Daemon daemon(runtime.path());
    std::string error;
    auto monitor = LibusbMonitor::start(daemon, error);
    ASSERT_NE(monitor, nullptr) << error;
    // Present at start: found by enumeration.
    auto list = waitForList(daemon, [](const std::string& l) { return has(l, "vid_4b58&pid_55e0"); });
    // rfind at position 0 is a prefix test: exactly one device is served.
    EXPECT_EQ(list.rfind("ok 1\n", 0), 0u) << list;
    // The location name appears in the listed interface path.
    EXPECT_TRUE(has(list, "#b001-p")) << list;
    // Arrivals are served in order: the foreign device was judged before the probe.
    add(2, 0x1234, 0x5678);
    add(3, 0x1A86, 0x8011);
    list = waitForList(daemon, [](const std::string& l) { return has(l, "vid_1a86&pid_8011"); });
    // Two devices: the one found at start and the 1a86:8011 device.
    EXPECT_EQ(list.rfind("ok 2\n", 0), 0u) << list;
    EXPECT_FALSE(has(list, "vid_1234")) << list;
    // Removal.
    umockdev_testbed_uevent(testbed_, bootLoader.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, bootLoader.c_str());
    list = waitForList(daemon, [](const std::string& l) { return !has(l, "vid_4b58&pid_55e0"); });
    EXPECT_EQ(list.rfind("ok 1\n", 0), 0u) << list;
    // Same order as zynlinkd's own shutdown: the monitor stops before the daemon removes its
    // devices.
    monitor.reset();
    daemon.removeAll();
    ::unsetenv("ZYN_USB_IDS");
}

// Bulk transfers through the driver core on the libusb backend: an echo round
// trip, and a read of a silent device ended by its time-out.
TEST_F(LibusbUmockdev, BulkTransfersAndTheirTimeouts) {
    // This test drives the device directly through libusb and the driver core, without the monitor
    // or daemon.
    add(1, 0x4B58, 0x55E0);
    libusb_context* context = nullptr;
    ASSERT_EQ(libusb_init(&context), 0);
    libusb_device_handle* handle = libusb_open_device_with_vid_pid(context, 0x4B58, 0x55E0);
    ASSERT_NE(handle, nullptr);
    std::atomic<bool> stop{false};
    // This thread pumps libusb events so asynchronous transfers complete. The 100 ms waits let it
    // notice `stop`.
    std::thread events([&] {
        while (!stop) {
            timeval tv{0, 100000};
            libusb_handle_events_timeout_completed(context, &tv, nullptr);
        }
    });
    {
        // The scope ensures the device and its lower device are gone before the event thread stops
        // and the context exits.
        auto lower = std::make_shared<LibusbLowerDevice>(handle);
        DriverDevice device(lower, [](bool) {});
        ASSERT_EQ(device.startDevice(), kStatusSuccess);
        // Builds a device-command request: a 4-byte command and a 4-byte length, low byte first,
        // then the data. The buffer is sized to the larger of input and output. It blocks until
        // the completion callback and returns the status and the first `info` bytes of the buffer.
        auto call = [&](std::uint32_t command, std::vector<std::uint8_t> data, std::uint32_t length,
                        std::uint32_t out) {
            auto request = std::make_shared<IoRequest>();
            request->ioControlCode = kIoctlDeviceCommand;
            request->inputLength = static_cast<std::uint32_t>(8 + data.size());
            request->outputLength = out;
            request->buffer.assign(std::max(request->inputLength, out), 0);
            for (int i = 0; i < 4; ++i) {
                request->buffer[i] = static_cast<std::uint8_t>(command >> (8 * i));
                request->buffer[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
            }
            std::copy(data.begin(), data.end(), request->buffer.begin() + 8);
            std::promise<std::pair<NtStatus, std::vector<std::uint8_t>>> done;
            auto* raw = request.get();
            // The callback captures a raw pointer, because capturing the shared_ptr in the
            // request's own member would make the request own itself.
            request->complete = [&done, raw](NtStatus st, std::uint32_t info) {
                done.set_value(
                    {st, std::vector<std::uint8_t>(raw->buffer.begin(), raw->buffer.begin() + info)});
            };
            auto answer = done.get_future();
            device.deviceControl(std::move(request));
            return answer.get();
        };
        std::vector<std::uint8_t> sent(64);
        for (std::size_t i = 0; i < sent.size(); ++i) {
            // 7 is odd, so i * 7 + 3 gives 64 distinct byte values, and any shifted or reordered
            // byte shows up.
            sent[i] = static_cast<std::uint8_t>(i * 7 + 3);
        }
        // The 8-byte answer reports the count moved in byte 4, here 64.
        const auto written = call(kCmdBulkWrite, sent, 64, 8);
        ASSERT_EQ(written.first, kStatusSuccess);
        EXPECT_EQ(written.second[4], 64);
        // An output of 72 bytes is an 8-byte header plus 64 data bytes. The data matches `sent`
        // because UsbFs gives OUT data back on IN.
        const auto read = call(kCmdBulkRead, {}, 64, 72);
        ASSERT_EQ(read.first, kStatusSuccess);
        ASSERT_EQ(read.second.size(), 72u);
        EXPECT_EQ(std::vector<std::uint8_t>(read.second.begin() + 8, read.second.end()), sent);

        // From here on, IN URBs stay pending until they are discarded.
        fs_[1]->answerReads(false);
        // The payload is two 32-bit values of 100, low byte first, for 8 bytes in all.
        ASSERT_EQ(call(kCmdSetTimeouts, {100, 0, 0, 0, 100, 0, 0, 0}, 8, 72).first, kStatusSuccess);
        const auto silent = call(kCmdBulkRead, {}, 64, 72);
        // The read's URB never finishes on its own, so only the time-out ends it, with nothing
        // moved.
        EXPECT_EQ(silent.first, kStatusTimeout);
        ASSERT_GE(silent.second.size(), 8u);
        EXPECT_EQ(silent.second[4], 0);  // nothing moved
        device.removeDevice();
    }
    // The event thread stops only after the device is removed, so pending transfers can still
    // complete.
    stop = true;
    events.join();
    libusb_exit(context);
}

}  // namespace
}  // namespace zyn::driver
