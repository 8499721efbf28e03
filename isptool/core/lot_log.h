#pragma once
// The lot log of a production line: one line per device with the time,
// interface, device, boot-loader version, image name and SHA-1, result and
// duration (and a numbered lot's serial number and device identity), as CSV (with a header line) or as JSON
// lines. Lines are appended whole (platform::appendLine), so a crash never leaves half a line that the next
// one runs into.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zyn::isp {

enum class LotFormat { kCsv, kJson };

struct LotRecord {
    std::chrono::system_clock::time_point time;  // when the device ended
    std::string interface = "usb";
    std::uint32_t device = 0;  // the device number in the list
    std::string path;          // the device interface it was reached at
    std::uint32_t bootLoaderVersion = 0;
    std::string image;  // the firmware file as named
    std::string sha1;   // its digest, 40 upper-case hex digits
    bool success = false;
    std::chrono::milliseconds duration{0};
    // A numbered lot: the device's number as shown, and its identity (UID or port).
    std::optional<std::string> serial;
    std::string deviceId;
};

// UTC with milliseconds, e.g. 2026-05-04T10:20:30.123Z: the lot's times.
std::string lotTimeText(std::chrono::system_clock::time_point time);
// That text read back (years 1970 to 2200); nothing when it is not one.
std::optional<std::chrono::system_clock::time_point> parseLotTime(std::string_view text);

// The CSV header line; a numbered lot's lines have two more columns.
std::string lotCsvHeader(bool numbered = false);
// The record as one line, without a line end.
std::string lotLine(const LotRecord& record, LotFormat format);
// Appends the record; false (errno set) when the file cannot be written.
bool appendLotRecord(const std::filesystem::path& file, const LotRecord& record, LotFormat format);

}  // namespace zyn::isp
