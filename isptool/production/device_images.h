#pragma once
// Each device's own copy of the firmware image with its number written in:
// the image is loaded once as the download loads it, every copy is checked
// and written to a private folder that goes when the round's images go.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "isptool/core/chip_catalogue.h"
#include "isptool/core/firmware_image.h"
#include "isptool/production/serial_format.h"

namespace zyn::isp::production {

class DeviceImages {
  public:
    // Null with `error` set when the image will not load, or the number's
    // bytes would fall outside it or on an area the download rewrites.
    static std::unique_ptr<DeviceImages> load(const std::string& file, const ChipDesc& chip,
                                              const NumberPlan& plan, bool chinese, std::string& error);
    ~DeviceImages();
    DeviceImages(const DeviceImages&) = delete;
    DeviceImages& operator=(const DeviceImages&) = delete;

    struct Copy {
        std::filesystem::path file;  // a raw binary image of the device's bytes
        std::string sha1;            // of those bytes
    };
    // The image with `number` at the plan's address.
    std::optional<Copy> write(std::uint64_t number, std::string& error);

  private:
    DeviceImages(FirmwareImage image, NumberPlan plan, std::filesystem::path folder, bool chinese);
    FirmwareImage image_;
    NumberPlan plan_;
    std::filesystem::path folder_;
    bool chinese_;
};

}  // namespace zyn::isp::production
