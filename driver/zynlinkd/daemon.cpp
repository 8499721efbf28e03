#include "driver/zynlinkd/daemon.h"

#include <cstdio>
#include <sstream>

#include "driver/backends/sim/sim_lower_device.h"

namespace zyn::driver {
namespace {
std::string hex(NtStatus st) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", st);
    return text;
}
}  // namespace

Daemon::Daemon(std::filesystem::path runtimeDir)
    : usbFolder_(std::move(runtimeDir) / "usb"), unplugThread_([this] { unplugRequests(); }) {}

Daemon::~Daemon() {
    {
        std::lock_guard guard(unplugLock_);
        stopping_ = true;
    }
    unplugCond_.notify_all();
    unplugThread_.join();
    removeAll();
}

void Daemon::requestUnplug(std::string location) {
    {
        std::lock_guard guard(unplugLock_);
        unplugQueue_.push_back(std::move(location));
    }
    unplugCond_.notify_all();
}

void Daemon::unplugRequests() {
    std::unique_lock guard(unplugLock_);
    for (;;) {
        unplugCond_.wait(guard, [this] { return stopping_ || !unplugQueue_.empty(); });
        if (stopping_) {
            return;
        }
        auto locations = std::move(unplugQueue_);
        unplugQueue_.clear();
        guard.unlock();
        for (const auto& location : locations) {
            unplugLocation(location);
        }
        guard.lock();
    }
}

int Daemon::plugLower(std::shared_ptr<LowerDevice> lower, std::string model, std::string location,
                      std::uint16_t vendorId, std::uint16_t productId, std::string& error) {
    int number;
    {
        std::lock_guard guard(lock_);
        number = next_++;
    }
    auto device = std::make_unique<HostedDevice>(
        HostedDevice::Identity{number, std::move(model), std::move(location), vendorId, productId}, lower,
        usbFolder_);
    const NtStatus st = device->start();
    if (failsIoControl(st)) {
        error = "device did not start: " + hex(st);
        return 0;
    }
    auto entry = std::make_unique<Entry>();
    entry->device = std::move(device);
    entry->sim = std::dynamic_pointer_cast<SimLowerDevice>(lower);
    std::lock_guard guard(lock_);
    devices_[number] = std::move(entry);
    return number;
}

std::string Daemon::plugSim(const std::string& model) {
    auto instance = sim::createSimDeviceModel(model);
    if (!instance) {
        return "error no simulated device model named '" + model + "'";
    }
    auto lower = std::make_shared<SimLowerDevice>(std::move(instance));
    char location[32];
    {
        std::lock_guard guard(lock_);
        std::snprintf(location, sizeof(location), "sim-%04d", next_);
    }
    lower->setLeaveBusHandler([this, where = std::string(location)] { requestUnplug(where); });
    std::string error;
    const int number = plugLower(lower, model, location, lower->vendorId(), lower->productId(), error);
    if (number == 0) {
        return "error " + error;
    }
    std::lock_guard guard(lock_);
    return "ok " + std::to_string(number) + " " + devices_[number]->device->interfacePath().string();
}

std::unique_ptr<Daemon::Entry> Daemon::take(int number) {
    std::lock_guard guard(lock_);
    auto it = devices_.find(number);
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
        entry->device->removeSurprise([] {});
    }
}

void Daemon::removeAll() {
    std::map<int, std::unique_ptr<Entry>> all;
    {
        std::lock_guard guard(lock_);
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
    if (verb == "plug") {
        std::string model;
        in >> model;
        return model.empty() ? "error usage: plug NAME" : plugSim(model);
    }
    if (verb == "list") {
        std::lock_guard guard(lock_);
        std::string out = "ok " + std::to_string(devices_.size());
        for (const auto& [number, entry] : devices_) {
            out += "\n" + std::to_string(number) + " " + entry->device->identity().model + " " +
                   (entry->powered ? "D0" : "D3") + " " + entry->device->interfacePath().string();
        }
        return out;
    }
    if (verb == "models") {
        const auto models = sim::listSimDeviceModels();
        std::string out = "ok " + std::to_string(models.size());
        for (const auto& m : models) {
            out += "\n" + m.name + " - " + m.description;
        }
        return out;
    }
    int number = 0;
    if (!(in >> number)) {
        return "error unknown command or missing device number: " + line;
    }
    if (verb == "unplug" || verb == "remove") {
        auto entry = take(number);
        if (!entry) {
            return "error no device " + std::to_string(number);
        }
        if (verb == "unplug") {
            auto sim = entry->sim;
            entry->device->removeSurprise([sim] {
                if (sim) {
                    sim->unplug();
                }
            });
        } else {
            entry->device->removeOrderly();
        }
        return "ok";
    }
    if (verb == "power-down" || verb == "power-up") {
        const bool on = verb == "power-up";
        HostedDevice* device = nullptr;
        std::shared_ptr<SimLowerDevice> sim;
        {
            std::lock_guard guard(lock_);
            auto it = devices_.find(number);
            if (it == devices_.end()) {
                return "error no device " + std::to_string(number);
            }
            if (it->second->powered == on || busy_[number]) {
                return it->second->powered == on ? "ok" : "error device busy";
            }
            busy_[number] = true;
            it->second->powered = on;
            device = it->second->device.get();
            sim = it->second->sim;
        }
        if (on && sim) {
            sim->setPowered(true);
        }
        device->setPower(on);
        if (!on && sim) {
            sim->setPowered(false);
        }
        std::lock_guard guard(lock_);
        busy_[number] = false;
        return "ok";
    }
    return "error unknown command: " + verb;
}

}  // namespace zyn::driver
