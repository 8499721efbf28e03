/*
 * Keeps the table of hosted devices, numbered from 1, and answers the text control commands.
 * Devices arrive from a backend through plugLower and leave through unplugLocation, the unplug and
 * remove commands, or removeAll. On each path the entry is first taken out of devices_ under
 * lock_, and the device operation runs after the lock is released. busy_ marks a device whose
 * power change is running unlocked: take() then refuses it, and a second power command answers
 * busy.
 */
#include "driver/zynlinkd/daemon.h"

#include <cstdio>
#include <sstream>

namespace zyn::driver {
namespace {
// Formats a status as eight upper-case hex digits after 0x, as in "0x00000000".
std::string hex(NtStatus st) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", st);
    return text;
}
}  // namespace

Daemon::Daemon(std::filesystem::path runtimeDir) : usbFolder_(std::move(runtimeDir) / "usb") {}

Daemon::~Daemon() {
    removeAll();
}

int Daemon::plugLower(std::shared_ptr<LowerDevice> lower, std::string model, std::string location,
                      std::uint16_t vendorId, std::uint16_t productId, std::string& error) {
    int number;
    {
        std::lock_guard guard(lock_);
        // A number is drawn before the start and never reused, even when the start fails.
        number = next_++;
    }
    auto device = std::make_unique<HostedDevice>(
        HostedDevice::Identity{number, std::move(model), std::move(location), vendorId, productId}, lower,
        usbFolder_);
    // The start runs outside the lock, and only a started device enters the table, so list never
    // shows a failed one.
    const NtStatus st = device->start();
    if (failsIoControl(st)) {
        error = "device did not start: " + hex(st);
        return 0;
    }
    auto entry = std::make_unique<Entry>();
    entry->device = std::move(device);
    std::lock_guard guard(lock_);
    devices_[number] = std::move(entry);
    return number;
}

std::unique_ptr<Daemon::Entry> Daemon::take(int number) {
    std::lock_guard guard(lock_);
    auto it = devices_.find(number);
    // A device in the middle of a power change is refused, and the caller answers "no device N".
    if (it == devices_.end() || busy_[number]) {
        return nullptr;
    }
    auto entry = std::move(it->second);
    devices_.erase(it);
    return entry;
}

void Daemon::unplugLocation(const std::string& location) {
    std::unique_ptr<Entry> entry;
    {
        std::lock_guard guard(lock_);
        for (auto it = devices_.begin(); it != devices_.end(); ++it) {
            if (it->second->device->identity().location == location) {
                entry = std::move(it->second);
                devices_.erase(it);
                break;
            }
        }
    }
    if (entry) {
        // Removal after the backend lost the device is a surprise removal with nothing to do on
        // completion.
        entry->device->removeSurprise([] {});
    }
}

void Daemon::removeAll() {
    std::map<int, std::unique_ptr<Entry>> all;
    {
        std::lock_guard guard(lock_);
        // The swap empties the table at once, so commands arriving meanwhile see no devices.
        // Removal then runs unlocked, in number order.
        all.swap(devices_);
    }
    for (auto& [number, entry] : all) {
        entry->device->removeOrderly();
    }
}

std::string Daemon::command(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "plug" || verb == "models") {
        return "error zynlinkd serves real devices only; lab chips plug in as processes: zynsim usb --chip NAME";
    }
    if (verb == "list") {
        std::lock_guard guard(lock_);
        // The count comes first, then one line per device in number order, with D0 when powered
        // and D3 otherwise.
        std::string out = "ok " + std::to_string(devices_.size());
        for (const auto& [number, entry] : devices_) {
            out += "\n" + std::to_string(number) + " " + entry->device->identity().model + " " +
                   (entry->powered ? "D0" : "D3") + " " + entry->device->interfacePath().string();
        }
        return out;
    }
    int number = 0;
    // Every verb still left needs a number, so an unknown verb without one gets this error rather
    // than "unknown command".
    if (!(in >> number)) {
        return "error unknown command or missing device number: " + line;
    }
    if (verb == "unplug" || verb == "remove") {
        auto entry = take(number);
        if (!entry) {
            return "error no device " + std::to_string(number);
        }
        if (verb == "unplug") {
            entry->device->removeSurprise([] {});
        } else {
            entry->device->removeOrderly();
        }
        return "ok";
    }
    if (verb == "power-down" || verb == "power-up") {
        const bool on = verb == "power-up";
        HostedDevice* device = nullptr;
        {
            std::lock_guard guard(lock_);
            auto it = devices_.find(number);
            if (it == devices_.end()) {
                return "error no device " + std::to_string(number);
            }
            // A device already in the requested state answers ok without any call. Otherwise a
            // change already running answers busy.
            if (it->second->powered == on || busy_[number]) {
                return it->second->powered == on ? "ok" : "error device busy";
            }
            // `powered` is updated before setPower runs, so list shows the new state while the
            // change is still in progress.
            busy_[number] = true;
            it->second->powered = on;
            device = it->second->device.get();
        }
        device->setPower(on);
        std::lock_guard guard(lock_);
        // The busy mark is cleared only after setPower returns.
        busy_[number] = false;
        return "ok";
    }
    return "error unknown command: " + verb;
}

}  // namespace zyn::driver
