#pragma once
// Firmware images: the user program, the IAP program and the merged image
// the download workers send, loaded from Intel HEX or raw binary files with
// the log lines the tool shows for them.
//
// Every buffer has a fixed size decided before parsing (the chip's flash for
// a user image, an IAP image and a merged image's user part, a 3,072,000-byte
// work area for a merged image's IAP part); a record that would land outside
// its buffer refuses the file, it is never written. docs/firmware-images.md
// says which files load and where their bytes go.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "isptool/core/image_buffer.h"
#include "isptool/core/isp_state.h"
#include "isptool/core/record_log.h"
#include "isptool/core/series.h"
#include "platform/profile/user_profile.h"

namespace zyn::isp {

struct FirmwareImage {
    ImageBuffer pbData;            // the whole buffer; bytes never written are 0x00
    std::uint32_t dwLength = 0;    // meaningful bytes
    std::uint32_t dwIapStart = 0;  // IAP images and merged images with an IAP part
    // SHA-1 of the file bytes the image was made from, as read for it (user
    // and IAP images): what the log shows is what goes to the chip.
    std::string fileSha1;

    std::span<const std::uint8_t> bytes() const { return {pbData.data(), dwLength}; }
};

// What the loaders read from the main view and the active panel.
struct ImageSources {
    std::string userFile;                    // user program file box
    std::string iapFile;                     // IAP program file box
    std::uint8_t familyCode = kFamilyKX56x;  // as last collected into the option record
    bool iapEnabled = false;                 // IAP box of the series on the tab
    std::string iapAddressText;              // the family's IAP address box (in and out)
    // Called with the new text after a loader or worker wrote a found IAP
    // start into iapAddressText (a copy of the view's values): the view's box
    // takes it and the outside-library options are collected again.
    std::function<void(const std::string& text)> iapAddressChanged;
};

struct LoaderContext {
    RecordLog& log;
    IspState& state;
    platform::UserProfile* profile;  // LastHexFile / LastIAPHexFile; may be null
    ImageSources& view;
};

// The file kind rule: Intel HEX when the upper-cased path contains ".HEX",
// ".IHX" or ".IHEX"; raw binary otherwise.
bool isHexFileName(std::string_view path);
// The file type check before a download: a HEX name or one containing ".BIN".
bool isFirmwareFileName(std::string_view path);
// A path the system refuses to open for its length (ENAMETOOLONG): the whole
// path, or one name in it. Such a file is a bad name, not a missing file.
bool isFileNameTooLong(std::string_view path);

// capacity: in, the chip's MaxFlashSize, which bounds the image; out, the
// image length. An empty image is refused.
bool LoadUserImage(LoaderContext& ctx, std::uint32_t& capacity, FirmwareImage& image);
bool LoadIapImage(LoaderContext& ctx, FirmwareImage& image, std::uint32_t& iapStart, std::uint32_t& capacity);
// Replaces address only when the IAP file is HEX and a non-zero start was found.
bool ReadIapStartAddress(LoaderContext& ctx, std::uint32_t& address);
// User program plus, when the tab's series has its IAP box ticked, the IAP
// program, within the chip's flash; the length also goes to g_dwImageLen.
// False on any failure, also for an empty user program.
bool BuildMergedImage(LoaderContext& ctx, FirmwareImage& merged);

}  // namespace zyn::isp
