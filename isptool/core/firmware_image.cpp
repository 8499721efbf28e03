/*
 * Loads user and IAP firmware files into buffers whose size is fixed before parsing, choosing
 * Intel HEX parsing or a raw copy by the file name, and reports each failure through the context's
 * log in English or Chinese. Every loader first goes through readNamedFile, which checks the name
 * length, the file's existence and a read bound. Allocation failures come back as false instead of
 * exceptions. LoadUserImage and LoadIapImage each fill one image, record its SHA-1, remember the
 * file in the profile and set a loaded flag. BuildMergedImage places the IAP program and then the
 * user program into one buffer bounded by the current chip's flash size.
 */
#include "isptool/core/firmware_image.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <initializer_list>
#include <new>
#include <optional>

#include "isptool/core/file_digest.h"
#include "isptool/core/hex_text.h"
#include "isptool/core/text_format.h"
#include "platform/files/file_io.h"

namespace zyn::isp {
namespace {

// Size of the scratch buffer for a merged image's IAP HEX file; eight times this is also the read
// bound for IAP files that are not bounded by a capacity.
constexpr std::size_t kWorkAreaSize = 3'072'000;

// Selects the English or Chinese text by the log's language; it refers to a variable named ctx, so
// every function using it must have a LoaderContext named ctx in scope.
#define TR(en, zh) ZYN_TR(ctx.log.chinese(), en, zh)

// Turns a failed allocation into an empty optional, so loaders can report it in the log instead of
// letting std::bad_alloc escape.
std::optional<ImageBuffer> tryAllocate(std::size_t size) {
    try {
        return ImageBuffer(size);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// The merged image's buffer for `total` bytes: refused past the flash, or
// when the memory is not there.
bool allocateMerged(LoaderContext& ctx, std::uint32_t total, std::uint32_t limit, FirmwareImage& merged) {
    // Checked before allocating, so an oversized merged image is reported as oversize and not as a
    // memory failure.
    if (total > limit) {
        ctx.log.ReportError(TR("IAP File is OverSize", "IAP文件过大"));
        return false;
    }
    // The buffer is one byte longer than total; the sum is formed in size_t, so a total of
    // 0xFFFFFFFF cannot wrap to zero.
    auto buffer = tryAllocate(std::size_t{total} + 1);
    if (!buffer) {
        ctx.log.ReportError(TR("Fail to apply memory!#2", "申请内存失败#2"));
        return false;
    }
    merged.pbData = std::move(*buffer);
    return true;
}

// Views the file bytes as characters for the HEX parsers without copying; the view is valid only
// while the vector lives.
std::string_view asText(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The failure texts of one file the loader reads.
struct FileTexts {
    const char* tooLongName;
    const char* missing;
    const char* openFailed;
    const char* tooLarge;  // null: a file over the read bound is an open failure
};

// Reads a file named in the view, reporting the tool's failure texts.
std::optional<std::vector<std::uint8_t>> readNamedFile(LoaderContext& ctx, const std::string& path,
                                                       const FileTexts& texts, std::uintmax_t maxBytes) {
    // A name over the system limits is reported as too long before the existence check, which
    // would otherwise report it as missing.
    if (isFileNameTooLong(path)) {
        ctx.log.ReportError(texts.tooLongName);
        return std::nullopt;
    }
    if (!platform::fileExists(path)) {
        ctx.log.ReportError(texts.missing);
        return std::nullopt;
    }
    auto read = platform::readWholeFile(path, maxBytes);
    if (read.ok) {
        return std::move(read.bytes);
    }
    // EFBIG gets the caller's too-large text when one is given; any other error, or EFBIG without
    // such a text, logs the error number and then the open-failure text.
    if (read.error == EFBIG && texts.tooLarge != nullptr) {
        ctx.log.ReportError(texts.tooLarge);
    } else {
        ctx.log.ReportError(formatText("GetLastError=%d", read.error));
        ctx.log.ReportError(texts.openFailed);
    }
    return std::nullopt;
}

// True for every family except KX57x. The IAP HEX parsers take it to shift records relative to the
// IAP start and to reserve four bytes below that start.
bool familyFlag(const LoaderContext& ctx) {
    return ctx.view.familyCode != kFamilyKX57x;
}

// The path is upper-cased, so marks must be given in upper case; a mark anywhere in the path
// counts, not only at its end, so "a.hex.bak" matches ".HEX".
bool containsAny(std::string_view path, std::initializer_list<std::string_view> marks) {
    const std::string upper = toUpperAscii(path);
    return std::ranges::any_of(marks,
                               [&](std::string_view mark) { return upper.find(mark) != std::string::npos; });
}

// Remembers a loaded file for the next start. The profile refuses a name it
// cannot keep (one with a line break); loading goes on and the log says so.
void rememberFile(LoaderContext& ctx, std::string_view key, const std::string& path) {
    // With no profile nothing is stored and nothing is logged.
    if (ctx.profile != nullptr && !ctx.profile->writeString("AppPara", key, path)) {
        ctx.log.AddLogLine(kLogDefault, "%s",
                           TR("The profile did not keep the file name", "配置未保存该文件名"));
    }
}

}  // namespace

bool isHexFileName(std::string_view path) {
    // .ihx and .ihex are what 8051 tool chains name their HEX output.
    return containsAny(path, {".HEX", ".IHX", ".IHEX"});
}

bool isFirmwareFileName(std::string_view path) {
    return isHexFileName(path) || containsAny(path, {".BIN"});
}

bool isFileNameTooLong(std::string_view path) {
    // PATH_MAX counts the terminating NUL.
    if (path.size() >= PATH_MAX) {
        return true;
    }
    // Each slash-separated name is measured against NAME_MAX. For "/a/bc", from takes 0 (an empty
    // name), 1 ("a") and 3 ("bc"), then 6, which ends the loop.
    for (std::size_t from = 0; from < path.size();) {
        // When no slash follows, npos is clamped to the path's end, so the last name is measured
        // too.
        std::size_t slash = std::min(path.find('/', from), path.size());
        if (slash - from > NAME_MAX) {
            return true;
        }
        from = slash + 1;
    }
    return false;
}

bool LoadUserImage(LoaderContext& ctx, std::uint32_t& capacity, FirmwareImage& image) {
    const std::string path = ctx.view.userFile;
    const char* tooLarge = TR("Too large file", "加载的文件过大2");
    // Files are read up to eight times the capacity; the check against the capacity itself comes
    // from the parser for HEX and from the size test for a binary.
    auto file = readNamedFile(ctx, path,
                              {TR("File name too long", "文件名太长"), TR("File not exist", "文件不存在"),
                               TR("Open file error", "文件打开失败#1"), tooLarge},
                              std::uintmax_t{capacity} * 8);
    if (!file) {
        return false;
    }
    // The image is the chip's flash: what lies beyond it cannot be programmed.
    auto buffer = tryAllocate(capacity);
    if (!buffer) {
        ctx.log.ReportError(tooLarge);
        return false;
    }
    image.pbData = std::move(*buffer);
    image.dwIapStart = 0;
    // A HEX file is placed by its record addresses, and its length is the end of the highest byte
    // written; a binary is copied from offset 0, and its length is the file size.
    if (isHexFileName(path)) {
        std::uint32_t extent = 0;
        switch (ParseUserHex(asText(*file), image.pbData, extent)) {
            case HexParse::kOk:
                break;
            case HexParse::kWrongFile:
                ctx.log.ReportError(TR("Wrong Hex File", "错误的文件3"));
                return false;
            case HexParse::kOutOfRange:
                ctx.log.ReportError(tooLarge);
                return false;
        }
        image.dwLength = extent;
    } else {
        // Needed because the buffer is exactly capacity bytes while the read bound allows up to
        // eight times that.
        if (file->size() > capacity) {
            ctx.log.ReportError(tooLarge);
            return false;
        }
        std::copy(file->begin(), file->end(), image.pbData.begin());
        image.dwLength = static_cast<std::uint32_t>(file->size());
    }
    // Nothing to program: a download would only erase the chip.
    if (image.dwLength == 0) {
        ctx.log.ReportError(TR("User file is empty", "用户程序文件为空"));
        return false;
    }
    capacity = image.dwLength;
    // The digest covers the file's bytes as read, HEX text included, not the parsed image.
    image.fileSha1 = sha1Hex(*file);

    // Reached only after every check passed, so a refused file is neither remembered nor marked as
    // loaded.
    rememberFile(ctx, "LastHexFile", path);
    ctx.state.g_blUserLoaded = true;
    ctx.log.AddLogLine(kLogGreen, TR("** User file name:%s", "** 用户程序文件名:%s"), path.c_str());
    ctx.log.AddLogLine(kLogGreen, TR("** Download bytes:%d B", "** 下载字节数:%d字节"),
                       static_cast<int>(image.dwLength));
    ctx.log.AddLogLine(kLogDefault, TR("User file HASH: %s", "用户程序文件HASH: %s"), image.fileSha1.c_str());
    return true;
}

// Unlike the user loader, this one does not refuse an empty file. For a binary, iapStart keeps its
// incoming value.
bool LoadIapImage(LoaderContext& ctx, FirmwareImage& image, std::uint32_t& iapStart,
                  std::uint32_t& capacity) {
    const std::string path = ctx.view.iapFile;
    auto file =
        readNamedFile(ctx, path,
                      {TR("File name too long", "文件名太长"), TR("File not exist", "文件不存在"),
                       TR("Open file error", "文件打开失败#2"), TR("Too large file", "加载的文件过大4")},
                      std::uintmax_t{capacity} * 8);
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
        // start enters as 0 and is set only when the file yields a non-zero IAP start, so a HEX
        // file without one leaves iapStart at 0 below.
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
    // For a binary, capacity was not changed, so the length is the whole buffer, not the file
    // size; the log line below shows the file size.
    image.dwLength = capacity;
    image.dwIapStart = iapStart;
    image.fileSha1 = sha1Hex(*file);

    rememberFile(ctx, "LastIAPHexFile", path);
    ctx.state.g_blIapLoaded = true;
    ctx.log.AddLogLine(kLogGreen, TR("** IAP file name:%s", "** IAP文件名:%s"), path.c_str());
    ctx.log.AddLogLine(kLogGreen, TR("** IAP file size:%d B", "** IAP文件大小:%d字节"),
                       static_cast<int>(file->size()));
    ctx.log.AddLogLine(kLogDefault, TR("IAP file HASH: %s", "IAP文件HASH: %s"), image.fileSha1.c_str());
    return true;
}

bool ReadIapStartAddress(LoaderContext& ctx, std::uint32_t& address) {
    const std::string path = ctx.view.iapFile;
    // No too-large text is given, so a file over the work-area bound is reported as an open error.
    // A binary file is still read, so a missing or unreadable file fails either way.
    auto file = readNamedFile(ctx, path,
                              {TR("File name too long", "文件名太长"), TR("File not exist", "文件不存在"),
                               TR("Open file error", "文件打开失败#3"), nullptr},
                              kWorkAreaSize * 8);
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
    // Without a current chip the limit is 0, which leaves no room for any image.
    const std::uint32_t limit = chip != nullptr ? chip->MaxFlashSize : 0;
    const std::int32_t series = ctx.state.g_dwSeriesIdx;
    const bool kx57x = !familyFlag(ctx);
    // The IAP part is merged only when the view's IAP box is ticked and the series allows merging.
    const bool withIap = ctx.view.iapEnabled && seriesTraits(series).iapMerge;

    // Reset at the start, so on failure merged holds at most what this call built, never an
    // earlier image.
    merged = FirmwareImage{};
    std::uint32_t total = 0;
    std::uint32_t iapStart = 0;

    if (withIap) {
        auto file = readNamedFile(
            ctx, ctx.view.iapFile,
            {TR("IAP File name too long", "IAP文件名太长"), TR("IAP File not exist", "IAP文件不存在"),
             TR("IAP Open file error", "IAP文件打开失败"), nullptr},
            kWorkAreaSize * 8);
        if (!file) {
            return false;
        }
        const auto fileLength = static_cast<std::uint32_t>(file->size());
        if (isHexFileName(ctx.view.iapFile)) {
            auto work = tryAllocate(kWorkAreaSize);
            if (!work) {
                ctx.log.ReportError(TR("Fail to apply memory!#1", "申请内存失败#1"));
                return false;
            }
            std::uint32_t extent = 0;
            // For KX57x, records keep their absolute addresses in the work area. For other
            // families, records whose 16-bit offset is non-zero are shifted down by the IAP start.
            HexParse result = ParseIapHex(asText(*file), *work, !kx57x, extent, iapStart);
            if (result == HexParse::kWrongFile) {
                ctx.log.ReportError(TR("Wrong Hex File", "错误的文件1"));
                return false;
            }
            if (result == HexParse::kOutOfRange) {
                ctx.log.ReportError(TR("IAP File is OverSize", "IAP文件过大"));
                return false;
            }
            // The start is written back to the view as lower-case hex, and a listener, when set,
            // is told. It stays 0 when the file gives no non-zero start.
            ctx.view.iapAddressText = formatText("%x", iapStart);
            if (ctx.view.iapAddressChanged) {
                ctx.view.iapAddressChanged(ctx.view.iapAddressText);
            }
            // KX57x records sit at their own addresses in the work area.
            const std::uint32_t placedAt = kx57x ? 0 : iapStart;
            // For example, a non-KX57x IAP starting at 0x7000 with 0x800 parsed bytes gives total
            // 0x7800; for KX57x the extent already counts from address 0.
            total = placedAt + extent;
            if (!allocateMerged(ctx, total, limit, merged)) {
                return false;
            }
            std::copy_n(work->begin(), extent, merged.pbData.begin() + placedAt);
        } else {
            // A binary carries no address, so the start comes from the view's text. ParseHexText
            // yields 0 for an empty or non-hex text, and the next check refuses 0.
            iapStart = ParseHexText(ctx.view.iapAddressText);
            // The 64-bit sum keeps an address near 0xFFFFFFFF from wrapping past the check; the
            // four bytes match the reset vector written below.
            if (iapStart == 0 || std::uint64_t{iapStart} + 4 >= limit) {
                ctx.log.ReportError(TR("Invalid IAP Address!", "IAP 跳转地址无效!"));
                return false;
            }
            // A file shorter than the address is the IAP code alone and goes
            // to the address, where the user program cannot cover it; a longer
            // one is a flash image from 0.
            const bool codeOnly = fileLength < iapStart;
            // With address 0x6000, a 0x1000-byte file is code only, and total becomes 0x7000; a
            // 0x8000-byte file is taken as an image from 0, and total stays 0x8000.
            total = codeOnly ? iapStart + fileLength : fileLength;
            if (!allocateMerged(ctx, total, limit, merged)) {
                return false;
            }
            std::copy(file->begin(), file->end(), merged.pbData.begin() + (codeOnly ? iapStart : 0));
            // Here the file is at least iapStart bytes long, so total is not below iapStart, and
            // the subtraction below cannot wrap.
            if (!codeOnly && !kx57x) {
                // The IAP's reset vector goes to the IAP address, as far as the image reaches.
                std::copy_n(file->begin(), std::min<std::uint32_t>(4, total - iapStart),
                            merged.pbData.begin() + iapStart);
            }
        }
        merged.dwIapStart = iapStart;
    }

    const char* tooLarge = TR("Too large file", "加载的文件过大6");
    const char* empty = TR("ISP File is empty", "ISP文件为空");
    auto file = readNamedFile(
        ctx, ctx.view.userFile,
        {TR("ISP File name too long", "ISP文件名太长"), TR("ISP File not exist", "ISP文件不存在"),
         TR("ISP Open file error", "ISP文件打开失败"), tooLarge},
        std::uintmax_t{limit} * 8);
    if (!file) {
        return false;
    }
    // length starts as the IAP part's total, which remains the merged length when an IAP part
    // exists; the paths without IAP replace it.
    std::uint32_t length = total;
    if (isHexFileName(ctx.view.userFile)) {
        // The chip's flash bounds the user program.
        auto work = tryAllocate(limit);
        if (!work) {
            ctx.log.ReportError(TR("Fail to apply memory!#4", "申请内存失败#4"));
            return false;
        }
        std::uint32_t extent = 0;
        // The user HEX is parsed into its own work buffer of flash size, then copied into merged.
        switch (ParseUserHex(asText(*file), *work, extent)) {
            case HexParse::kOk:
                break;
            case HexParse::kWrongFile:
                ctx.log.ReportError(TR("Wrong Hex File", "错误的文件2"));
                return false;
            case HexParse::kOutOfRange:
                ctx.log.ReportError(tooLarge);
                return false;
        }
        if (extent == 0) {
            ctx.log.ReportError(empty);
            return false;
        }
        if (!withIap) {
            // Without IAP the length is rounded up to a multiple of four, so extent 0x1235 gives
            // 0x1238. The buffer is twice that long, and its unwritten bytes are zero.
            length = (extent + 3) & ~3u;
            auto buffer = tryAllocate(2 * std::size_t{length});
            if (!buffer) {
                ctx.log.ReportError(TR("Fail to apply memory!#5", "申请内存失败#5"));
                return false;
            }
            merged.pbData = std::move(*buffer);
            std::copy_n(work->begin(), extent, merged.pbData.begin());
        } else {
            // The user program must end at or below the IAP start; equality is allowed, because
            // extent counts the bytes before that end.
            if (extent > iapStart) {
                ctx.log.ReportError(TR("The size of UserFile is over flow!", "用户文件超过IAP起始地址#1！"));
                return false;
            }
            // For KX57x every byte below the IAP start comes from the user work area, zeros
            // included; other families copy only the user extent.
            std::copy_n(work->begin(), kx57x ? iapStart : extent, merged.pbData.begin());
        }
    } else {
        const auto fileLength = static_cast<std::uint32_t>(file->size());
        if (fileLength == 0) {
            ctx.log.ReportError(empty);
            return false;
        }
        if (!withIap) {
            // Without IAP a binary is bounded by the flash; with IAP it is bounded by the IAP
            // start, in the branch below.
            if (fileLength > limit) {
                ctx.log.ReportError(tooLarge);
                return false;
            }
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
        // With IAP the binary is written over the start of a buffer that already holds the IAP
        // part; the size check above keeps it from reaching past the IAP start.
        std::copy(file->begin(), file->end(), merged.pbData.begin());
    }
    // The same length is also kept in the shared state.
    merged.dwLength = length;
    ctx.state.g_dwImageLen = length;
    return true;
}

}  // namespace zyn::isp
