#include "isptool/production/device_images.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "isptool/core/file_digest.h"
#include "isptool/core/text_format.h"

namespace zyn::isp::production {
namespace {

// KX56x downloads OR the option word into the image's header word.
constexpr std::uint32_t kOptionWordStart = 20;
constexpr std::uint32_t kOptionWordEnd = 24;

std::string hex(std::uint64_t value) {
    return formatText("0x%llX", static_cast<unsigned long long>(value));
}

}  // namespace

DeviceImages::DeviceImages(FirmwareImage image, NumberPlan plan, std::filesystem::path folder)
    : image_(std::move(image)), plan_(plan), folder_(std::move(folder)) {}

DeviceImages::~DeviceImages() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::unique_ptr<DeviceImages> DeviceImages::load(const std::string& file, const ChipDesc& chip,
                                                 const NumberPlan& plan, std::string& error) {
    RecordLog log;
    IspState state;
    state.g_pCurChip = &chip;
    state.g_dwSeriesIdx = chip.McuType;
    ImageSources sources;
    sources.userFile = file;
    LoaderContext ctx{log, state, nullptr, sources};
    FirmwareImage image;
    std::uint32_t capacity = chip.MaxFlashSize;
    if (!LoadUserImage(ctx, capacity, image)) {
        error = file;
        for (const LogLine& line : log.lines()) {
            if (line.colour == kLogRed) {
                error += ": " + line.text;
            }
        }
        return nullptr;
    }
    const std::uint64_t begin = plan.address;
    const std::uint64_t end = begin + plan.format.width;
    if (end > image.dwLength) {
        error = "the number's bytes " + hex(begin) + ".." + hex(end - 1) + " lie outside the image (" +
                std::to_string(image.dwLength) + " bytes, up to " + hex(image.dwLength - 1) + ")";
        return nullptr;
    }
    if (chip.McuType == kSeriesKX56x && begin < kOptionWordEnd && end > kOptionWordStart) {
        error = "the number's bytes " + hex(begin) + ".." + hex(end - 1) +
                " overlap the option word the download writes at 0x14..0x17";
        return nullptr;
    }
    std::string folder = (std::filesystem::temp_directory_path() / "zynisp-serial-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        error = "cannot make a folder for the devices' images: " + std::string(std::strerror(errno));
        return nullptr;
    }
    return std::unique_ptr<DeviceImages>(new DeviceImages(std::move(image), plan, folder));
}

std::optional<DeviceImages::Copy> DeviceImages::write(std::uint64_t number, std::string& error) {
    const std::vector<std::uint8_t> bytes = encodeNumber(number, plan_.format);
    std::vector<std::uint8_t> copy(image_.bytes().begin(), image_.bytes().end());
    std::copy(bytes.begin(), bytes.end(), copy.begin() + plan_.address);
    std::string name = numberText(number, plan_.format);
    std::replace(name.begin(), name.end(), ':', '-');
    // A name of our own: the loader takes any name with ".HEX" in it for Intel HEX.
    Copy out{folder_ / ("device-" + name + ".bin"), sha1Hex(copy)};
    std::ofstream file(out.file, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(copy.data()), static_cast<std::streamsize>(copy.size()));
    file.close();
    if (!file) {
        error = "cannot write " + out.file.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return out;
}

}  // namespace zyn::isp::production
