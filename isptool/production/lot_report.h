#pragma once
// zynisp lot report: what a lot's records say — yield, failures by step and
// by station, throughput per hour, first and last device — from the lot
// database or from a lot log (CSV or JSON lines). No Qt.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "isptool/production/lot_database.h"

namespace zyn::isp::production {

// A lot log's lines as device records (the lot log names no lot, station or
// step: those stay empty). Lines that are not lot lines are counted, not read.
struct LotLogRead {
    std::vector<DeviceRecord> records;
    std::size_t skipped = 0;
};
LotLogRead readLotLog(std::string_view text);

// A lot's records from its source: the lot database (a SQLite file or a
// postgresql:// URL; `lot` empty for every lot) or a lot log. `error` in
// the language asked for when the source cannot be read.
struct LotSourceRead {
    std::vector<DeviceRecord> records;
    std::size_t skipped = 0;  // a lot log's lines that are not lot lines
    std::string error;
};
LotSourceRead readLotSource(const std::string& source, const std::string& lot, bool chinese = false);

struct HourRow {
    std::chrono::system_clock::time_point hour;  // its start, UTC
    std::uint32_t devices = 0;
    std::uint32_t succeeded = 0;
};

struct LotReport {
    std::uint32_t devices = 0;
    std::uint32_t succeeded = 0;
    std::uint32_t failed = 0;
    double yield = 0.0;  // succeeded / devices, 0..1
    std::map<std::string, std::uint32_t> failuresByStep;
    std::map<std::string, std::uint32_t> failuresByStation;
    std::vector<HourRow> hours;  // the hours in which devices ended, in order
    std::optional<DeviceRecord> first;
    std::optional<DeviceRecord> last;
};

// Records in any order.
LotReport makeReport(std::vector<DeviceRecord> records);
// For people, in English or Chinese.
std::string reportText(const LotReport& report, bool chinese = false);
std::string reportJson(const LotReport& report);

}  // namespace zyn::isp::production
