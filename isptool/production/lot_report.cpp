/*
 * Turns a lot's records into a report, reading them either from the lot database or from a lot log
 * whose lines are CSV (after a header line starting "time,") or flat JSON objects with
 * "event":"lot". readLotSource chooses the source, readLotLog parses each log line into fields
 * with csvFields or jsonObject, and recordOf turns those fields into a DeviceRecord. makeReport
 * counts the records and groups them by hour. reportText and reportJson then render the same
 * LotReport, for people or as one JSON line.
 */
#include "isptool/production/lot_report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "isptool/core/lot_log.h"
#include "isptool/core/text_format.h"
#include "platform/cli/json_line.h"
#include "platform/files/file_io.h"

namespace zyn::isp::production {
namespace {

using Fields = std::map<std::string, std::string>;

// One CSV line's fields; quoted fields may hold separators and doubled quotes.
std::optional<std::vector<std::string>> csvFields(std::string_view line) {
    // Starts with one empty field, so an empty line gives one empty field rather than none.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"' && fields.back().empty()) {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    // An unterminated quote makes the whole line unusable, so readLotLog skips it or ignores it as
    // a header.
    if (quoted) {
        return std::nullopt;
    }
    return fields;
}

void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A JSON string at `pos` (its opening quote), unescaped; pos ends after it.
std::optional<std::string> jsonString(std::string_view text, std::size_t& pos) {
    std::string out;
    for (++pos; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '"') {
            ++pos;
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character leaves the escape unfinished, so the string is
        // rejected.
        if (++pos >= text.size()) {
            return std::nullopt;
        }
        switch (text[pos]) {
            case '"':
            case '\\':
            case '/':
                out += text[pos];
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                // Needs four hex digits and at least one more character after them for the closing
                // quote.
                if (pos + 4 >= text.size()) {
                    return std::nullopt;
                }
                std::uint32_t code = 0;
                for (int i = 0; i < 4; ++i) {
                    const char h = text[++pos];
                    const int digit = h >= '0' && h <= '9'   ? h - '0'
                                      : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                      : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                             : -1;
                    if (digit < 0) {
                        return std::nullopt;
                    }
                    code = code * 16 + static_cast<std::uint32_t>(digit);
                }
                appendUtf8(out, code);
                break;
            }
            default:
                return std::nullopt;
        }
    }
    // Reached when the text ends before the closing quote.
    return std::nullopt;
}

// A flat JSON object of strings, numbers, booleans and nulls, as the lot log writes them.
std::optional<Fields> jsonObject(std::string_view text) {
    Fields fields;
    std::size_t pos = 0;
    auto skipSpace = [&] {
        // Newlines are not skipped, because readLotLog has already split the text into lines.
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r')) {
            ++pos;
        }
    };
    skipSpace();
    if (pos >= text.size() || text[pos++] != '{') {
        return std::nullopt;
    }
    skipSpace();
    if (pos < text.size() && text[pos] == '}') {
        ++pos;
        skipSpace();
        // Anything after the closing brace, such as a second object, rejects the line.
        return pos == text.size() ? std::optional(fields) : std::nullopt;
    }
    while (true) {
        skipSpace();
        if (pos >= text.size() || text[pos] != '"') {
            return std::nullopt;
        }
        auto key = jsonString(text, pos);
        skipSpace();
        if (!key || pos >= text.size() || text[pos++] != ':') {
            return std::nullopt;
        }
        skipSpace();
        if (pos >= text.size()) {
            return std::nullopt;
        }
        std::string value;
        if (text[pos] == '"') {
            auto s = jsonString(text, pos);
            if (!s) {
                return std::nullopt;
            }
            value = std::move(*s);
        } else {
            // Numbers, booleans and null are kept as their raw text up to a comma, a brace or a
            // space. For example, null is stored as the text "null", and recordOf later reads
            // duration_ms from this text.
            const std::size_t start = pos;
            while (pos < text.size() && text[pos] != ',' && text[pos] != '}' && text[pos] != ' ') {
                ++pos;
            }
            value = std::string(text.substr(start, pos - start));
            if (value.empty()) {
                return std::nullopt;
            }
        }
        // A repeated key keeps its last value.
        fields[*key] = std::move(value);
        skipSpace();
        if (pos >= text.size()) {
            return std::nullopt;
        }
        if (text[pos] == '}') {
            ++pos;
            skipSpace();
            return pos == text.size() ? std::optional(fields) : std::nullopt;
        }
        if (text[pos++] != ',') {
            return std::nullopt;
        }
    }
}

// Accepts only text that sscanf reads completely as a non-negative integer. For example, "12ms"
// stops after 2 of its 4 characters and is rejected, and "-5" is rejected as well.
std::optional<std::int64_t> integer(const std::string& text) {
    std::int64_t value = 0;
    int used = 0;
    if (std::sscanf(text.c_str(), "%lld%n", reinterpret_cast<long long*>(&value), &used) != 1 ||
        used != static_cast<int>(text.size()) || value < 0) {
        return std::nullopt;
    }
    return value;
}

// The named fields of one lot line as a record; nothing when one is missing or wrong.
std::optional<DeviceRecord> recordOf(const Fields& f) {
    auto get = [&](const char* key) -> const std::string* {
        const auto it = f.find(key);
        return it != f.end() ? &it->second : nullptr;
    };
    const std::string* time = get("time");
    const std::string* result = get("result");
    const std::string* duration = get("duration_ms");
    if (time == nullptr || result == nullptr || duration == nullptr ||
        (*result != "success" && *result != "failure")) {
        return std::nullopt;
    }
    const auto ended = parseLotTime(*time);
    const auto ms = integer(*duration);
    // Longer than a year is no device's download, and would not fit the clock's nanoseconds.
    constexpr std::int64_t kLongest = std::int64_t{366} * 24 * 3600 * 1000;
    if (!ended || !ms || *ms > kLongest) {
        return std::nullopt;
    }
    DeviceRecord r;
    r.ended = *ended;
    r.duration = std::chrono::milliseconds(*ms);
    // The log stores only the end time and the duration, so the start time is worked out from
    // them.
    r.started = r.ended - r.duration;
    r.success = *result == "success";
    // Any of these fields that is missing keeps its default value: empty, or "usb" for interface.
    // Lot, station, chip, failed step and number are never read here.
    for (const auto& [key, target] : {std::pair{"interface", &r.interface},
                                      {"path", &r.path},
                                      {"image", &r.image},
                                      {"sha1", &r.sha1},
                                      {"serial", &r.numberText}}) {
        if (const std::string* value = get(key)) {
            *target = *value;
        }
    }
    const std::string* id = get("device_id");
    // Without device_id, the path stands in as the identity; it may be empty as well.
    r.identity = id != nullptr ? *id : r.path;
    return r;
}

std::string percentText(double share) {
    char text[32];
    // For example, a share of 0.9876 gives "98.8%".
    std::snprintf(text, sizeof text, "%.1f%%", share * 100.0);
    return text;
}

std::string deviceText(const DeviceRecord& d, bool zh) {
    std::string text = lotTimeText(d.ended) + "  " + d.identity;
    if (!d.numberText.empty()) {
        text += ZYN_TR(zh, "  serial ", "  序号 ") + d.numberText;
    }
    if (!d.station.empty()) {
        text += ZYN_TR(zh, "  station ", "  工位 ") + d.station;
    }
    return text + "  " + (d.success ? ZYN_TR(zh, "success", "成功") : ZYN_TR(zh, "failure", "失败"));
}

std::string jsonObjectOf(const std::map<std::string, std::uint32_t>& counts) {
    std::string out = "{";
    for (const auto& [key, count] : counts) {
        // A length above 1 means a member has already been written, so a comma goes before the
        // next one. For example, {"a":1,"b":2}, with keys in map order.
        out += (out.size() > 1 ? "," : "") + platform::jsonQuoted(key) + ":" + std::to_string(count);
    }
    return out + "}";
}

std::string jsonDevice(const std::optional<DeviceRecord>& d) {
    if (!d) {
        return "null";
    }
    // A missing serial is written as JSON null instead of an empty string.
    return "{\"time\":" + platform::jsonQuoted(lotTimeText(d->ended)) +
           ",\"device\":" + platform::jsonQuoted(d->identity) + ",\"serial\":" +
           (d->numberText.empty() ? std::string("null") : platform::jsonQuoted(d->numberText)) +
           ",\"station\":" + platform::jsonQuoted(d->station) +
           ",\"result\":" + platform::jsonQuoted(d->success ? "success" : "failure") + "}";
}

}  // namespace

LotSourceRead readLotSource(const std::string& source, const std::string& lot, bool chinese) {
    LotSourceRead read;
    // A database read ends here whether or not it worked. An error from open or records appears
    // only as the formatted message, and the records read so far are kept.
    if (LotDatabase::isDatabase(source)) {
        std::string error;
        auto db = LotDatabase::open(source, error);
        if (db) {
            read.records = db->records(lot, error);
        }
        if (!error.empty()) {
            read.error = formatText(
                ZYN_TR(chinese, "cannot read the lot database %s: %s", "无法读取批次数据库 %s: %s"),
                source.c_str(), error.c_str());
        }
        return read;
    }
    const platform::FileReadResult file = platform::readWholeFile(source);
    if (!file.ok) {
        read.error = formatText(ZYN_TR(chinese, "cannot read the lot log %s: %s", "无法读取批次记录 %s: %s"),
                                source.c_str(), std::strerror(file.error));
        return read;
    }
    LotLogRead log =
        readLotLog(std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()));
    read.records = std::move(log.records);
    read.skipped = log.skipped;
    return read;
}

LotLogRead readLotLog(std::string_view text) {
    LotLogRead read;
    std::vector<std::string> header;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Removes the CR from CRLF line ends so that both line-end styles parse the same way.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            continue;
        }
        std::optional<Fields> fields;
        if (line.front() == '{') {
            fields = jsonObject(line);
            // Reading "event" with operator[] adds an empty entry when the key is missing, which
            // then fails the comparison. Valid JSON lines of other events are counted as skipped.
            if (fields && (*fields)["event"] != "lot") {
                fields.reset();
            }
        } else if (line.starts_with("time,")) {
            // Each header line replaces the previous one, so CSV lines are mapped by the latest
            // header. A header that cannot be parsed leaves the header empty, and every CSV line
            // after it is skipped until a valid header appears. Header lines themselves are not
            // counted as skipped.
            header = csvFields(line).value_or(std::vector<std::string>{});
            continue;
        } else if (auto values = csvFields(line);
                   values && !header.empty() && values->size() == header.size()) {
            fields.emplace();
            for (std::size_t i = 0; i < header.size(); ++i) {
                (*fields)[header[i]] = (*values)[i];
            }
        }
        std::optional<DeviceRecord> record = fields ? recordOf(*fields) : std::nullopt;
        if (record) {
            read.records.push_back(std::move(*record));
        } else {
            ++read.skipped;
        }
    }
    return read;
}

LotReport makeReport(std::vector<DeviceRecord> records) {
    LotReport report;
    // The sort is stable, so records with the same end time keep their input order, and first and
    // last are the earliest and the latest end.
    std::stable_sort(records.begin(), records.end(),
                     [](const DeviceRecord& a, const DeviceRecord& b) { return a.ended < b.ended; });
    for (const DeviceRecord& d : records) {
        ++report.devices;
        if (d.success) {
            ++report.succeeded;
        } else {
            ++report.failed;
            // A failure with no step or no station is counted under "unknown", so every failure
            // appears once in each map.
            ++report.failuresByStep[d.failedStep.empty() ? "unknown" : d.failedStep];
            ++report.failuresByStation[d.station.empty() ? "unknown" : d.station];
        }
    }
    // With no records, the yield stays 0 and no division by zero happens; hours, first and last
    // stay empty.
    if (records.empty()) {
        return report;
    }
    report.yield = static_cast<double>(report.succeeded) / report.devices;
    report.first = records.front();
    report.last = records.back();
    std::map<std::chrono::system_clock::time_point, HourRow> hours;
    for (const DeviceRecord& d : records) {
        // Rounds each end time down to its hour. For example, 10:59:59 and 11:00:00 fall in
        // different rows. The map keeps the hours in ascending order.
        const auto hour = std::chrono::floor<std::chrono::hours>(d.ended);
        HourRow& row = hours.try_emplace(hour, HourRow{hour, 0, 0}).first->second;
        ++row.devices;
        row.succeeded += d.success ? 1 : 0;
    }
    for (const auto& [_, row] : hours) {
        report.hours.push_back(row);
    }
    return report;
}

std::string reportText(const LotReport& r, bool zh) {
    std::string text = formatText(ZYN_TR(zh, "Devices: %u, %u succeeded, %u failed\nYield: %s\n",
                                         "设备: %u个, 成功%u个, 失败%u个\n良率: %s\n"),
                                  r.devices, r.succeeded, r.failed, percentText(r.yield).c_str());
    // Both maps receive an entry for every failure, so checking the step map is enough to cover
    // the station map too.
    if (!r.failuresByStep.empty()) {
        text += ZYN_TR(zh, "Failures by step:\n", "各步骤失败数:\n");
        for (const auto& [step, count] : r.failuresByStep) {
            text += "  " + std::to_string(count) + "  " + step + "\n";
        }
        text += ZYN_TR(zh, "Failures by station:\n", "各工位失败数:\n");
        for (const auto& [station, count] : r.failuresByStation) {
            text += "  " + std::to_string(count) + "  " + station + "\n";
        }
    }
    if (!r.hours.empty()) {
        text += ZYN_TR(zh, "Throughput per hour (UTC):\n", "每小时产量 (UTC):\n");
        for (const HourRow& h : r.hours) {
            // Shows only the first 16 characters of each hour's time text.
            text += "  " + lotTimeText(h.hour).substr(0, 16) + "  " +
                    formatText(ZYN_TR(zh, "%u devices, %u succeeded\n", "%u个设备, 成功%u个\n"), h.devices,
                               h.succeeded);
        }
    }
    // first and last are set together by makeReport, so dereferencing last here relies on first
    // being present.
    if (r.first) {
        text += ZYN_TR(zh, "First device: ", "第一个设备: ") + deviceText(*r.first, zh) +
                ZYN_TR(zh, "\nLast device: ", "\n最后一个设备: ") + deviceText(*r.last, zh) + "\n";
    }
    return text;
}

std::string reportJson(const LotReport& r) {
    char yield[32];
    // The yield is written with four decimals; for example, 0.75 becomes 0.7500.
    std::snprintf(yield, sizeof yield, "%.4f", r.yield);
    std::string hours = "[";
    for (const HourRow& h : r.hours) {
        hours += (hours.size() > 1 ? "," : "") + std::string("{\"hour\":") +
                 platform::jsonQuoted(lotTimeText(h.hour)) + ",\"devices\":" + std::to_string(h.devices) +
                 ",\"succeeded\":" + std::to_string(h.succeeded) + "}";
    }
    hours += "]";
    return "{\"event\":\"lot-report\",\"devices\":" + std::to_string(r.devices) +
           ",\"succeeded\":" + std::to_string(r.succeeded) + ",\"failed\":" + std::to_string(r.failed) +
           ",\"yield\":" + yield + ",\"failures_by_step\":" + jsonObjectOf(r.failuresByStep) +
           ",\"failures_by_station\":" + jsonObjectOf(r.failuresByStation) + ",\"per_hour\":" + hours +
           ",\"first\":" + jsonDevice(r.first) + ",\"last\":" + jsonDevice(r.last) + "}";
}

}  // namespace zyn::isp::production
