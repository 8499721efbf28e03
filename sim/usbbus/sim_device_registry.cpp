/*
 * Keeps one process-wide table of simulated device models, keyed by name. Registering adds a
 * factory under a checked name, creating looks a name up and builds a model, and listing reports
 * every name with its description in name order. Every call goes through the same function-local
 * static Registry and takes its mutex, so these calls may come from any thread.
 */
#include <algorithm>
#include <map>
#include <mutex>

#include "sim/usbbus/sim_device_model.h"

namespace zyn::sim {
namespace {

struct Entry {
    std::string description;
    SimDeviceFactory factory;
};

struct Registry {
    std::mutex lock;
    // std::less<> makes the map transparent, so find can take a string_view without building a
    // std::string.
    std::map<std::string, Entry, std::less<>> models;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

bool isValidName(std::string_view name) {
    // A name is 1 to 64 ASCII letters, digits, '-', '_' or '.'; "hid-mouse.v2" passes, while ""
    // and "a b" fail.
    if (name.empty() || name.size() > 64) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_' || c == '.';
    });
}

}  // namespace

bool registerSimDeviceModel(std::string name, std::string description, SimDeviceFactory factory) {
    if (!isValidName(name) || !factory) {
        return false;
    }
    auto& reg = registry();
    std::lock_guard guard(reg.lock);
    // emplace leaves an existing entry as it is, so registering a name already taken returns false
    // and the first factory stays.
    return reg.models.emplace(std::move(name), Entry{std::move(description), std::move(factory)}).second;
}

std::unique_ptr<SimDeviceModel> createSimDeviceModel(std::string_view name) {
    SimDeviceFactory factory;
    {
        auto& reg = registry();
        std::lock_guard guard(reg.lock);
        auto it = reg.models.find(name);
        if (it == reg.models.end()) {
            return nullptr;
        }
        // The factory is copied out and called after the lock is released, so a factory that
        // registers or lists models does not block on the registry's non-recursive mutex.
        factory = it->second.factory;
    }
    return factory();
}

std::vector<SimDeviceModelInfo> listSimDeviceModels() {
    auto& reg = registry();
    std::lock_guard guard(reg.lock);
    std::vector<SimDeviceModelInfo> out;
    for (const auto& [name, entry] : reg.models) {
        out.push_back({name, entry.description});
    }
    return out;
}

}  // namespace zyn::sim
