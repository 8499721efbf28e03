/*
 * Turns a finished device's LotRecord into one lot-log line and appends it to a file. lotLine
 * chooses the format: JSON goes through platform::JsonLine, while CSV is joined here with csvField
 * guarding the free-text columns. Both formats use lotTimeText and hexWord for the time and the
 * boot-loader version. parseLotTime reads lotTimeText's output back.
 */
#include "isptool/core/lot_log.h"

#include <cstdio>
#include <ctime>

#include "platform/cli/json_line.h"
#include "platform/files/file_io.h"

namespace zyn::isp {
namespace {

// Eight upper-case digits after the prefix, e.g. 0x1A gives "0x0000001A"; those ten characters fit
// the 16-byte buffer.
std::string hexWord(std::uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", value);
    return buffer;
}

// A CSV field, quoted when it holds a separator, a quote or a line break;
// a line break becomes a space, so one record stays one line.
std::string csvField(std::string text) {
    // Line breaks are replaced before the quoting test, so after this loop only a comma or a quote
    // makes the field quoted.
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    if (text.find_first_of(",\"") == std::string::npos) {
        return text;
    }
    // Each quote is doubled inside the surrounding quotes: a"b becomes "a""b".
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

}  // namespace

std::string lotTimeText(std::chrono::system_clock::time_point time) {
    // Milliseconds since the epoch are split into whole seconds for gmtime_r and the remainder for
    // the .%03d part.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms % 1000));
    return buffer;
}

std::optional<std::chrono::system_clock::time_point> parseLotTime(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0, used = 0;
    const std::string copy(text);
    // %n stores how many characters were consumed. All seven fields, the whole text used and
    // exactly 24 characters are required, so a shortened form such as 2026-5-04T10:20:30.123Z
    // fails on its length.
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ%n", &year, &month, &day, &hour, &minute,
                    &second, &ms, &used) != 7 ||
        used != static_cast<int>(copy.size()) || copy.size() != 24) {
        return std::nullopt;
    }
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    // The clock counts nanoseconds in 64 bits: years far from 1970 do not fit it.
    if (year < 1970 || year > 2200 || !date.ok() || hour > 23 || minute > 59 || second > 59 || hour < 0 ||
        minute < 0 || second < 0 || ms < 0) {
        return std::nullopt;
    }
    return sys_days(date) + hours(hour) + minutes(minute) + seconds(second) + milliseconds(ms);
}

std::string lotCsvHeader(bool numbered) {
    return std::string("time,interface,device,path,bootloader,image,sha1,result,duration_ms") +
           (numbered ? ",serial,device_id" : "");
}

std::string lotLine(const LotRecord& r, LotFormat format) {
    const char* result = r.success ? "success" : "failure";
    if (format == LotFormat::kJson) {
        platform::JsonLine line("lot");
        line.add("time", lotTimeText(r.time))
            .add("interface", r.interface)
            .add("device", r.device)
            .add("path", r.path)
            .add("bootloader", hexWord(r.bootLoaderVersion))
            .add("image", r.image)
            .add("sha1", r.sha1)
            .add("result", result)
            .add("duration_ms", static_cast<std::int64_t>(r.duration.count()));
        // serial and device_id are added together and only for a numbered lot, matching the two
        // extra CSV columns.
        if (r.serial) {
            line.add("serial", *r.serial).add("device_id", r.deviceId);
        }
        return line.text();
    }
    // Time, version, result and the numeric columns can never hold a comma or quote, so only the
    // text columns go through csvField.
    return lotTimeText(r.time) + "," + csvField(r.interface) + "," + std::to_string(r.device) + "," +
           csvField(r.path) + "," + hexWord(r.bootLoaderVersion) + "," + csvField(r.image) + "," +
           csvField(r.sha1) + "," + result + "," + std::to_string(r.duration.count()) +
           (r.serial ? "," + csvField(*r.serial) + "," + csvField(r.deviceId) : "");
}

bool appendLotRecord(const std::filesystem::path& file, const LotRecord& record, LotFormat format) {
    // The header follows the record's own serial, so a numbered record is paired with the
    // eleven-column header; JSON lines get an empty header.
    return platform::appendLine(file, lotLine(record, format),
                                format == LotFormat::kCsv ? lotCsvHeader(record.serial.has_value()) : "");
}

}  // namespace zyn::isp
