#include "sim/usb/lab_usb_devices.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "sim/bootloader/lab_options.h"
#include "sim/bootloader/lab_series.h"
#include "sim/bootloader/memory_store.h"
#include "sim/usb/lab_usb_device.h"

namespace zyn::sim {
namespace {

struct LabUsbChip {
    std::shared_ptr<LabChip> chip;
    std::unique_ptr<MemoryStore> store;
    std::vector<ChipFaultRule> faults;
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, LabOptions, std::less<>> options;
    std::map<std::string, LabUsbChip, std::less<>> chips;
};

Registry& registry() {
    static Registry r;
    return r;
}

// The chip behind a model name, made on first use from its options.
std::unique_ptr<SimDeviceModel> createModel(const isp::ChipDesc& desc) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.chips.find(desc.name);
    if (it == r.chips.end()) {
        LabOptions options = r.options.count(desc.name) ? r.options[desc.name] : LabOptions{};
        options.chip = desc.name;
        std::string error;
        auto setup = prepareLabChip(desc, options, "usb", error);
        if (!setup) {
            std::fprintf(stderr, "lab USB %s: %s\n", desc.name.c_str(), error.c_str());
            return nullptr;
        }
        LabUsbChip entry;
        entry.chip = std::make_shared<LabChip>(setup->spec);
        entry.store = std::make_unique<MemoryStore>(*entry.chip, options.flashFile, options.dataFlashFile);
        if (!entry.store->load(error)) {
            std::fprintf(stderr, "lab USB %s: %s\n", desc.name.c_str(), error.c_str());
            return nullptr;
        }
        entry.store->flush();
        entry.store->start();
        entry.faults = setup->faults;
        it = r.chips.emplace(desc.name, std::move(entry)).first;
    }
    return std::make_unique<LabUsbBootLoader>(it->second.chip, it->second.faults);
}

}  // namespace

bool registerLabUsbDevices() {
    const auto& catalogue = labCatalogue();
    bool ok = !catalogue.empty();
    for (const auto& chip : catalogue) {
        if (!labSeriesFacts(chip)) {
            continue;
        }
        std::string description = chip.name + " in its " + isp::seriesName(chip.McuType) + " boot loader (" +
                                  std::to_string(chip.MaxFlashSize / 1024) + " KB flash)";
        ok = registerSimDeviceModel(chip.name, description, [chip] { return createModel(chip); }) && ok;
    }
    return ok;
}

bool setLabUsbOption(std::string_view text, std::string& error) {
    auto colon = text.find(':');
    auto eq = text.find('=', colon == std::string_view::npos ? 0 : colon);
    if (colon == std::string_view::npos || eq == std::string_view::npos) {
        error = "expected NAME:KEY=VALUE, got '" + std::string(text) + "'";
        return false;
    }
    const auto* chip = isp::findChip(labCatalogue(), text.substr(0, colon));
    if (chip == nullptr) {
        error = "no chip model '" + std::string(text.substr(0, colon)) + "' in the catalogue";
        return false;
    }
    std::string key(text.substr(colon + 1, eq - colon - 1));
    std::string value(text.substr(eq + 1));
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto known = r.options.find(chip->name);
    LabOptions o = known != r.options.end() ? known->second : LabOptions{};
    o.chip = chip->name;
    if (key == "flash-file") {
        o.flashFile = value;
    } else if (key == "dataflash-file") {
        o.dataFlashFile = value;
    } else if (key == "version") {
        o.version = value;
    } else if (key == "identity") {
        o.identity = value;
    } else if (key == "reported-type") {
        o.reportedType = value;
    } else if (key == "read-protected") {
        if (value != "0" && value != "1") {
            error = "read-protected wants 0 or 1";
            return false;
        }
        o.readProtected = value == "1";
    } else if (key == "fault") {
        o.faults.push_back(value);
    } else if (key == "slow") {
        char* end = nullptr;
        o.slowMs = static_cast<unsigned>(std::strtoul(value.c_str(), &end, 10));
        if (value.empty() || *end != '\0') {
            error = "slow wants milliseconds";
            return false;
        }
    } else {
        error = "unknown lab option '" + key + "'";
        return false;
    }
    // Check the whole set now, so a mistake shows at start-up, not at plug time.
    if (!prepareLabChip(*chip, o, "usb", error)) {
        return false;
    }
    r.options[chip->name] = std::move(o);
    return true;
}

}  // namespace zyn::sim
