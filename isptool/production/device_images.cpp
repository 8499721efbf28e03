/*
 * Prepares per-device firmware copies, each with its serial number written in. load reads the user
 * image once through LoadUserImage and rejects a plan whose number bytes fall outside the image,
 * or, on the KX56x, over bytes 20..23. It then creates a private temporary folder. write copies
 * the image, places the encoded number at the plan's address, and saves it as a raw binary with
 * its SHA-1. The destructor removes the folder together with every copy in it.
 */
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
// Together with kOptionWordStart this gives the half-open range [20, 24), which is 0x14..0x17.
constexpr std::uint32_t kOptionWordEnd = 24;

std::string hex(std::uint64_t value) {
    return formatText("0x%llX", static_cast<unsigned long long>(value));
}

}  // namespace

DeviceImages::DeviceImages(FirmwareImage image, NumberPlan plan, std::filesystem::path folder, bool chinese)
    : image_(std::move(image)), plan_(plan), folder_(std::move(folder)), chinese_(chinese) {}

DeviceImages::~DeviceImages() {
    // The error code is ignored so that destruction never throws, even if the folder is already
    // gone.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::unique_ptr<DeviceImages> DeviceImages::load(const std::string& file, const ChipDesc& chip,
                                                 const NumberPlan& plan, bool chinese, std::string& error) {
    RecordLog log(chinese);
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
        // Each red log line is appended after ": " to the file name, so one error can carry
        // several reasons.
        for (const LogLine& line : log.lines()) {
            if (line.colour == kLogRed) {
                error += ": " + line.text;
            }
        }
        return nullptr;
    }
    const std::uint64_t begin = plan.address;
    // end is one past the last number byte: address 0x100 with width 4 covers 0x100..0x103, end is
    // 0x104, and it may equal dwLength but not exceed it.
    const std::uint64_t end = begin + plan.format.width;
    if (end > image.dwLength) {
        error = formatText(
            ZYN_TR(chinese, "the number's bytes %s..%s lie outside the image (%u bytes, up to %s)",
                   "序号字节 %s..%s 超出映像 (%u字节, 至 %s)"),
            hex(begin).c_str(), hex(end - 1).c_str(), image.dwLength, hex(image.dwLength - 1).c_str());
        return nullptr;
    }
    // The ranges [begin, end) and [20, 24) overlap when each starts before the other ends: a
    // 2-byte number at 22 is rejected, while one at 24 is accepted.
    if (chip.McuType == kSeriesKX56x && begin < kOptionWordEnd && end > kOptionWordStart) {
        error = formatText(
            ZYN_TR(chinese,
                   "the number's bytes %s..%s overlap the option word the download writes at 0x14..0x17",
                   "序号字节 %s..%s 与下载写入的选项字 (0x14..0x17) 重叠"),
            hex(begin).c_str(), hex(end - 1).c_str());
        return nullptr;
    }
    std::string folder = (std::filesystem::temp_directory_path() / "zynisp-serial-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so the string's own writable buffer is
    // passed.
    if (::mkdtemp(folder.data()) == nullptr) {
        error =
            ZYN_TR(chinese, "cannot make a folder for the devices' images: ", "无法创建设备映像文件夹: ") +
            std::string(std::strerror(errno));
        return nullptr;
    }
    // The constructor is private, so the object is built with new here rather than through
    // make_unique.
    return std::unique_ptr<DeviceImages>(new DeviceImages(std::move(image), plan, folder, chinese));
}

std::optional<DeviceImages::Copy> DeviceImages::write(std::uint64_t number, std::string& error) {
    const std::vector<std::uint8_t> bytes = encodeNumber(number, plan_.format);
    std::vector<std::uint8_t> copy(image_.bytes().begin(), image_.bytes().end());
    // load checked that plan_.format.width bytes from plan_.address lie inside the image.
    std::copy(bytes.begin(), bytes.end(), copy.begin() + plan_.address);
    std::string name = numberText(number, plan_.format);
    // Colons in the number's text become dashes for the file name.
    std::replace(name.begin(), name.end(), ':', '-');
    // A name of our own: the loader takes any name with ".HEX" in it for Intel HEX.
    Copy out{folder_ / ("device-" + name + ".bin"), sha1Hex(copy)};
    std::ofstream file(out.file, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(copy.data()), static_cast<std::streamsize>(copy.size()));
    // The stream is closed before the check so that a failed final flush also shows in its state.
    file.close();
    if (!file) {
        error = formatText(ZYN_TR(chinese_, "cannot write %s: %s", "无法写入 %s: %s"), out.file.c_str(),
                           std::strerror(errno));
        return std::nullopt;
    }
    return out;
}

}  // namespace zyn::isp::production
