#include "isptool/core/firmware_image.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>

#include "isptool/core/file_digest.h"
#include "isptool/core/hex_text.h"
#include "isptool/core/text_format.h"
#include "platform/files/file_io.h"

namespace zyn::isp {
namespace {

constexpr std::size_t kWorkAreaSize = 3'072'000;

#define TR(en, zh) ZYN_TR(ctx.log.chinese(), en, zh)

std::optional<ImageBuffer> tryAllocate(std::size_t size) {
    try {
        return ImageBuffer(size);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::string_view asText(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Reads a file named in the view, reporting the tool's failure texts.
std::optional<std::vector<std::uint8_t>> readNamedFile(LoaderContext& ctx, const std::string& path,
                                                       const char* missingText, const char* openText,
                                                       std::uintmax_t maxBytes, const char* tooLargeText) {
    if (!platform::fileExists(path)) {
        ctx.log.ReportError(missingText);
        return std::nullopt;
    }
    auto read = platform::readWholeFile(path, maxBytes);
    if (read.ok) {
        return std::move(read.bytes);
    }
    if (read.error == EFBIG && tooLargeText != nullptr) {
        ctx.log.ReportError(tooLargeText);
    } else {
        ctx.log.ReportError(formatText("GetLastError=%d", read.error));
        ctx.log.ReportError(openText);
    }
    return std::nullopt;
}

bool familyFlag(const LoaderContext& ctx) {
    return ctx.view.familyCode != kFamilyKX57x;
}

}  // namespace

std::uint8_t familyOfSeries(std::int32_t series) {
    static const std::uint8_t kFamilies[kSeriesCount] = {kFamilyKX56x, kFamilyKX55x, kFamilyKX54x,
                                                         kFamilyKX57x, kFamilyKX32F, kFamilyKX32V};
    return (series >= 0 && series < kSeriesCount) ? kFamilies[series] : std::uint8_t{kFamilyKX56x};
}

bool isHexFileName(const std::string& path) {
    return toUpperAscii(path).find(".HEX") != std::string::npos;
}

bool LoadUserImage(LoaderContext& ctx, std::uint32_t& capacity, FirmwareImage& image) {
    const std::string path = ctx.view.userFile;
    auto file =
        readNamedFile(ctx, path, TR("File not exist", "文件不存在"), TR("Open file error", "文件打开失败#1"),
                      std::uintmax_t{capacity} * 8, TR("Too large file", "加载的文件过大2"));
    if (!file) {
        return false;
    }
    auto buffer = tryAllocate(2 * file->size());
    if (!buffer) {
        ctx.log.ReportError(TR("Too large file", "加载的文件过大2"));
        return false;
    }
    image.pbData = std::move(*buffer);
    image.dwIapStart = 0;
    if (isHexFileName(path)) {
        std::uint32_t extent = 0;
        switch (ParseUserHex(asText(*file), image.pbData, extent)) {
            case HexParse::kOk:
                break;
            case HexParse::kWrongFile:
                ctx.log.ReportError(TR("Wrong Hex File", "错误的文件3"));
                return false;
            case HexParse::kOutOfRange:
                ctx.log.ReportError(TR("Too large file", "加载的文件过大2"));
                return false;
        }
        image.dwLength = extent;
    } else {
        std::copy(file->begin(), file->end(), image.pbData.begin());
        image.dwLength = static_cast<std::uint32_t>(file->size());
    }
    capacity = image.dwLength;

    if (ctx.profile != nullptr) {
        ctx.profile->writeString("AppPara", "LastHexFile", path);
    }
    ctx.state.g_blUserLoaded = true;
    ctx.log.AddLogLine(kLogGreen, TR("** User file name:%s", "** 用户程序文件名:%s"), path.c_str());
    ctx.log.AddLogLine(kLogGreen, TR("** Download bytes:%d B", "** 下载字节数:%d字节"),
                       static_cast<int>(image.dwLength));
    ctx.log.AddLogLine(kLogDefault, TR("User file HASH: %s", "用户程序文件HASH: %s"),
                       fileSha1Hex(path).c_str());
    return true;
}

bool LoadIapImage(LoaderContext& ctx, FirmwareImage& image, std::uint32_t& iapStart,
                  std::uint32_t& capacity) {
    const std::string path = ctx.view.iapFile;
    auto file =
        readNamedFile(ctx, path, TR("File not exist", "文件不存在"), TR("Open file error", "文件打开失败#2"),
                      std::uintmax_t{capacity} * 8, TR("Too large file", "加载的文件过大4"));
    if (!file) {
        return false;
    }
    auto buffer = tryAllocate(capacity);
    if (!buffer) {
        ctx.log.ReportError(TR("Too large file", "加载的文件过大4"));
        return false;
    }
    image.pbData = std::move(*buffer);
    if (isHexFileName(path)) {
        std::uint32_t extent = 0;
        std::uint32_t start = 0;
        HexParse result = ParseIapHex(asText(*file), image.pbData, familyFlag(ctx), extent, start);
        if (result == HexParse::kWrongFile) {
            ctx.log.ReportError(TR("Wrong Hex File", "错误的文件4"));
            return false;
        }
        if (result == HexParse::kOutOfRange || extent > capacity) {
            ctx.log.ReportError(TR("Too large file", "加载的文件过大5"));
            return false;
        }
        iapStart = start;
        capacity = extent;
    } else {
        // The buffer holds the chip's flash; a longer binary cannot be an IAP image.
        if (file->size() > capacity) {
            ctx.log.ReportError(TR("Too large file", "加载的文件过大5"));
            return false;
        }
        std::copy(file->begin(), file->end(), image.pbData.begin());
    }
    image.dwLength = capacity;
    image.dwIapStart = iapStart;

    if (ctx.profile != nullptr) {
        ctx.profile->writeString("AppPara", "LastIAPHexFile", path);
    }
    ctx.state.g_blIapLoaded = true;
    ctx.log.AddLogLine(kLogGreen, TR("** IAP file name:%s", "** IAP文件名:%s"), path.c_str());
    ctx.log.AddLogLine(kLogGreen, TR("** IAP file size:%d B", "** IAP文件大小:%d字节"),
                       static_cast<int>(file->size()));
    ctx.log.AddLogLine(kLogDefault, TR("IAP file HASH: %s", "IAP文件HASH: %s"), fileSha1Hex(path).c_str());
    return true;
}

bool ReadIapStartAddress(LoaderContext& ctx, std::uint32_t& address) {
    const std::string path = ctx.view.iapFile;
    auto file = readNamedFile(ctx, path, TR("File not exist", "文件不存在"),
                              TR("Open file error", "文件打开失败#3"), kWorkAreaSize * 8, nullptr);
    if (!file) {
        return false;
    }
    std::uint32_t start = 0;
    if (isHexFileName(path) && FindIapStart(asText(*file), familyFlag(ctx), start) == HexParse::kOk &&
        start != 0) {
        address = start;
    }
    return true;
}

bool BuildMergedImage(LoaderContext& ctx, FirmwareImage& merged) {
    const ChipDesc* chip = ctx.state.g_pCurChip;
    const std::uint32_t limit = chip != nullptr ? chip->MaxFlashSize : 0;
    const std::int32_t series = ctx.state.g_dwSeriesIdx;
    const bool kx57x = !familyFlag(ctx);
    const bool withIap =
        ctx.view.iapEnabled && (series == kSeriesKX55x || series == kSeriesKX54x || series == kSeriesKX57x);

    merged = FirmwareImage{};
    std::uint32_t total = 0;
    std::uint32_t iapStart = 0;

    if (withIap) {
        auto file = readNamedFile(ctx, ctx.view.iapFile, TR("IAP File not exist", "IAP文件不存在"),
                                  TR("IAP Open file error", "IAP文件打开失败"), kWorkAreaSize * 8, nullptr);
        if (!file) {
            return false;
        }
        auto work = tryAllocate(kWorkAreaSize);
        if (!work) {
            ctx.log.ReportError(TR("Fail to apply memory!#1", "申请内存失败#1"));
            return false;
        }
        std::uint32_t placedFrom = 0;  // where the work area's bytes go in the merged image
        std::uint32_t workBytes = 0;   // how many of them
        if (isHexFileName(ctx.view.iapFile)) {
            std::uint32_t extent = 0;
            HexParse result = ParseIapHex(asText(*file), *work, !kx57x, extent, iapStart);
            if (result == HexParse::kWrongFile) {
                ctx.log.ReportError(TR("Wrong Hex File", "错误的文件1"));
                return false;
            }
            if (result == HexParse::kOutOfRange) {
                ctx.log.ReportError(TR("IAP File is OverSize", "IAP文件过大"));
                return false;
            }
            ctx.view.iapAddressText = formatText("%x", iapStart);
            if (ctx.view.iapAddressChanged) {
                ctx.view.iapAddressChanged();
            }
            // KX57x records sit at their own addresses in the work area.
            placedFrom = kx57x ? 0 : iapStart;
            workBytes = extent;
            total = kx57x ? extent : iapStart + extent;
        } else {
            if (file->size() > kWorkAreaSize) {
                ctx.log.ReportError(TR("IAP File is OverSize", "IAP文件过大"));
                return false;
            }
            std::copy(file->begin(), file->end(), work->begin());
            iapStart = ParseHexText(ctx.view.iapAddressText);
            if (iapStart == 0 || std::uint64_t{iapStart} + 4 >= limit || iapStart + 4 > kWorkAreaSize) {
                ctx.log.ReportError(TR("Invalid IAP Address!", "IAP 跳转地址无效!"));
                return false;
            }
            if (!kx57x) {
                // The IAP's reset vector goes to the IAP address.
                std::copy_n(work->begin(), std::min<std::size_t>(4, file->size()), work->begin() + iapStart);
            }
            auto fileLength = static_cast<std::uint32_t>(file->size());
            total = fileLength < iapStart ? fileLength + iapStart : fileLength;
            workBytes = std::min<std::uint32_t>(total, kWorkAreaSize);
        }
        if (total > limit) {
            ctx.log.ReportError(TR("IAP File is OverSize", "IAP文件过大"));
            return false;
        }
        auto buffer = tryAllocate(std::size_t{total} + 1);
        if (!buffer) {
            ctx.log.ReportError(TR("Fail to apply memory!#2", "申请内存失败#2"));
            return false;
        }
        merged.pbData = std::move(*buffer);
        std::copy_n(work->begin(), std::min(workBytes, total - placedFrom),
                    merged.pbData.begin() + placedFrom);
        merged.dwIapStart = iapStart;
    }

    auto file = readNamedFile(ctx, ctx.view.userFile, TR("ISP File not exist", "ISP文件不存在"),
                              TR("ISP Open file error", "ISP文件打开失败"), kWorkAreaSize * 8, nullptr);
    if (!file) {
        return false;
    }
    std::uint32_t length = total;
    if (isHexFileName(ctx.view.userFile)) {
        auto work = tryAllocate(kWorkAreaSize);
        if (!work) {
            ctx.log.ReportError(TR("Fail to apply memory!#4", "申请内存失败#4"));
            return false;
        }
        std::uint32_t extent = 0;
        if (ParseUserHex(asText(*file), *work, extent) != HexParse::kOk) {
            ctx.log.ReportError(TR("Wrong Hex File", "错误的文件2"));
            return false;
        }
        if (!withIap) {
            length = (extent + 3) & ~3u;
            auto buffer = tryAllocate(2 * std::size_t{length});
            if (!buffer) {
                ctx.log.ReportError(TR("Fail to apply memory!#5", "申请内存失败#5"));
                return false;
            }
            merged.pbData = std::move(*buffer);
            std::copy_n(work->begin(), length, merged.pbData.begin());
        } else {
            if (extent > iapStart) {
                ctx.log.ReportError(TR("The size of UserFile is over flow!", "用户文件超过IAP起始地址#1！"));
                return false;
            }
            std::copy_n(work->begin(), kx57x ? iapStart : extent, merged.pbData.begin());
        }
    } else {
        auto fileLength = static_cast<std::uint32_t>(file->size());
        if (!withIap) {
            length = fileLength;
            auto buffer = tryAllocate(std::size_t{length} + 1);
            if (!buffer) {
                ctx.log.ReportError(TR("Fail to apply memory!#6", "申请内存失败#6"));
                return false;
            }
            merged.pbData = std::move(*buffer);
        } else if (fileLength > iapStart) {
            ctx.log.ReportError(TR("The size of UserFile is over flow!", "用户文件超过IAP起始地址#2！"));
            return false;
        } else if (kx57x) {
            // Everything below the IAP start belongs to the user program.
            std::fill_n(merged.pbData.begin(), iapStart, std::uint8_t{0});
        }
        std::copy(file->begin(), file->end(), merged.pbData.begin());
    }
    merged.dwLength = length;
    ctx.state.g_dwImageLen = length;
    return true;
}

}  // namespace zyn::isp
