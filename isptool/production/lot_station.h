#pragma once
// A station's part of a lot: the serial numbers its devices get, their
// patched images, and the database record of each device's end. The command
// line's rounds ask it for each device's image and report each end to it.
// No Qt.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "isptool/core/chip_catalogue.h"
#include "isptool/production/device_images.h"
#include "isptool/production/lot_database.h"
#include "isptool/production/serial_format.h"

namespace zyn::isp::production {

// As the user gives them on the command line.
struct LotSettings {
    std::string serial;  // --serial START[:STEP]; empty: no numbers
    std::string serialAt;
    std::string serialFormat = "le32";
    std::string macPool;  // --mac-pool START/COUNT, with the mac format
    bool reuseVoid = false;
    std::string database;  // --lot-db FILE or URL; empty: none
    std::string lot = "default";
    std::string station;   // empty: the host's name
    bool chinese = false;  // the language of the errors

    bool numbered() const { return !serial.empty() || !macPool.empty(); }
    bool used() const { return numbered() || !database.empty(); }
};

// The settings' number plan, or an error that says which setting is wrong.
Parsed<NumberPlan> numberPlan(const LotSettings& settings);

struct RoundDevice {
    std::uint32_t number = 0;  // the device list's number
    std::string identity;      // UID or port
};

struct DeviceEnd {
    std::uint32_t number = 0;
    std::string path;
    bool success = false;
    std::string failedStep;
    std::chrono::milliseconds duration{0};
};

class LotStation {
  public:
    // Checks the settings, loads and checks the image for the chip, opens
    // the database. Null with `error` set.
    static std::unique_ptr<LotStation> open(const LotSettings& settings, const std::string& image,
                                            const ChipDesc& chip, std::string& error);

    // Takes a number for each device (committed, all or none) and writes its
    // image; false with `error` set before any device is touched.
    bool prepareRound(const std::vector<RoundDevice>& devices, std::string& error);
    // A round that did not start gives its numbers back.
    void roundNotStarted();
    // The file the device downloads: its own copy, or the image itself.
    std::string imageFor(std::uint32_t device) const;
    // What the device's lot line carries: its number as shown (none when not
    // numbered), its identity and the SHA-1 of its bytes.
    struct Assigned {
        std::optional<std::string> numberText;
        std::string identity;
        std::string sha1;
    };
    Assigned assigned(std::uint32_t device) const;
    // The device's record, in one transaction; false with `error` set.
    bool record(const DeviceEnd& end, std::string& error);

  private:
    struct Device {
        std::string identity;
        std::optional<std::uint64_t> number;
        std::string file;
        std::string sha1;
    };
    LotStation() = default;
    LotSettings settings_;
    std::optional<NumberPlan> plan_;
    std::string image_;
    std::string imageSha1_;
    std::string chip_;
    std::unique_ptr<DeviceImages> images_;
    std::unique_ptr<LotDatabase> db_;
    std::map<std::uint32_t, Device> devices_;  // the round's, by device number
};

}  // namespace zyn::isp::production
