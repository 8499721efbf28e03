/*
 * Implements the backend-independent part of LotDatabase, which keeps serial numbers per lot and
 * the result of each device download in SQL tables. The target text selects SQLite or PostgreSQL.
 * takeNumbers, giveBack and record each run as one transaction under mutex_, using the backend's
 * begin, exec and lockLot; a failing step rolls back and reports through `error`. Numbers start as
 * taken, then become used or void through record, or free through giveBack. takeNumbers hands out
 * free numbers, and with reuseVoid void ones, before new ones above the lot's largest.
 */
#include "isptool/production/lot_database.h"

#include <algorithm>
#include <fstream>

#include "isptool/core/lot_log.h"
#include "isptool/core/text_format.h"
#include "isptool/production/lot_database_backends.h"

namespace zyn::isp::production {
namespace {

std::string text(std::uint64_t value) {
    return std::to_string(value);
}

// NULL columns read as 0; std::stoull throws on text that is not a number.
std::uint64_t number(const std::optional<std::string>& value) {
    return value ? std::stoull(*value) : 0;
}

// Only these two prefixes select PostgreSQL; any other target is opened as a SQLite file path.
bool isUrl(const std::string& target) {
    return target.starts_with("postgresql://") || target.starts_with("postgres://");
}

}  // namespace

bool LotDatabase::isDatabase(const std::string& target) {
    if (isUrl(target)) {
        return true;
    }
    // A missing file, or one shorter than 16 bytes, fails the gcount check and is not taken for a
    // database.
    std::ifstream file(target, std::ios::binary);
    char magic[16] = {};
    file.read(magic, sizeof magic);
    // The 16-byte SQLite header ends in a NUL, which is why the string is built with an explicit
    // length.
    return file.gcount() == sizeof magic &&
           std::string(magic, sizeof magic) == std::string("SQLite format 3\0", 16);
}

std::unique_ptr<LotDatabase> LotDatabase::open(const std::string& target, std::string& error) {
    return isUrl(target) ? openPostgres(target, error) : openSqlite(target, error);
}

bool LotDatabase::createSchema(const std::string& idColumn, std::string& error) {
    // The nullptr entry stands for the devices table, whose id column type comes from the caller;
    // it must run before the index on devices that follows it.
    const char* tables[] = {
        "CREATE TABLE IF NOT EXISTS lots (lot TEXT PRIMARY KEY, created_at TEXT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS numbers (lot TEXT NOT NULL REFERENCES lots(lot), number BIGINT NOT NULL, "
        "state TEXT NOT NULL CHECK (state IN ('taken', 'used', 'void', 'free')), station TEXT NOT NULL, "
        "device TEXT, taken_at TEXT NOT NULL, PRIMARY KEY (lot, number))",
        nullptr,
        "CREATE INDEX IF NOT EXISTS devices_lot ON devices (lot, ended_at)",
    };
    const std::string devices =
        "CREATE TABLE IF NOT EXISTS devices (id " + idColumn +
        ", lot TEXT NOT NULL, station TEXT NOT NULL, device TEXT NOT NULL, "
        "path TEXT NOT NULL, serial BIGINT, serial_text TEXT, image TEXT NOT NULL, "
        "sha1 TEXT NOT NULL, chip TEXT NOT NULL, interface TEXT NOT NULL, "
        "result TEXT NOT NULL CHECK (result IN ('success', 'failure')), failed_step TEXT, "
        "started_at TEXT NOT NULL, ended_at TEXT NOT NULL, duration_ms BIGINT NOT NULL)";
    for (const char* sql : tables) {
        if (!exec(sql != nullptr ? sql : devices, {}, nullptr, error)) {
            return false;
        }
    }
    return true;
}

bool LotDatabase::rollback(std::string& error) {
    // The rollback's own error is dropped so the first failure stays in `error`; the result is
    // true only if `error` was empty.
    std::string ignored;
    exec("ROLLBACK", {}, nullptr, ignored);
    return error.empty();
}

std::vector<std::uint64_t> LotDatabase::takeNumbers(const std::string& lot, const std::string& station,
                                                    const NumberRange& range, std::size_t count,
                                                    bool reuseVoid, std::string& error, bool chinese) {
    std::lock_guard lock(mutex_);
    std::vector<std::uint64_t> taken;
    // One timestamp serves the lot row and every number taken in this call.
    const std::string now = lotTimeText(std::chrono::system_clock::now());
    if (!begin(error)) {
        return {};
    }
    // The lot row is created on first use, and lockLot runs on it before any number is read.
    if (!exec("INSERT INTO lots (lot, created_at) VALUES ($1, $2) ON CONFLICT DO NOTHING", {lot, now},
              nullptr, error) ||
        !lockLot(lot, error)) {
        rollback(error);
        return {};
    }
    std::vector<Row> rows;
    // With reuseVoid, numbers voided by failed downloads are handed out again along with freed
    // ones.
    const std::string states = reuseVoid ? "('free', 'void')" : "('free')";
    // Numbers given back first, lowest first, within the range.
    if (!exec("SELECT number FROM numbers WHERE lot = $1 AND state IN " + states +
                  " AND number BETWEEN $2 AND $3 ORDER BY number LIMIT $4",
              {lot, text(range.start), text(range.last), text(count)}, &rows, error)) {
        rollback(error);
        return {};
    }
    for (const Row& row : rows) {
        taken.push_back(number(row[0]));
    }
    // The first `reused` numbers already have rows and are updated below; the rest are new and
    // inserted.
    const std::size_t reused = taken.size();
    rows.clear();
    // The largest number ever recorded in the lot, in any state, marks where new numbers continue.
    if (!exec("SELECT MAX(number) FROM numbers WHERE lot = $1", {lot}, &rows, error)) {
        rollback(error);
        return {};
    }
    const std::optional<std::uint64_t> largest =
        rows.empty() || !rows[0][0] ? std::nullopt : std::optional(number(rows[0][0]));
    // Example: range 100..120 with step 5 and largest 110 gives next 115; with no rows, or a
    // largest below 100, next starts at 100.
    std::uint64_t next = largest && *largest >= range.start ? *largest + range.step : range.start;
    // Step by step, so no sum runs past the range's end.
    for (; taken.size() < count && next <= range.last && next >= range.start; next += range.step) {
        taken.push_back(next);
        // Stopping when fewer than step remain before range.last keeps next from wrapping: with
        // last at the top of uint64, step 1 and next equal to last, the loop ends instead of
        // wrapping to 0.
        if (range.last - next < range.step) {
            break;
        }
    }
    // All or nothing: a shortfall rolls the whole transaction back, and the message reports how
    // many numbers were available.
    if (taken.size() < count) {
        rollback(error);
        error = formatText(
            ZYN_TR(chinese,
                   "out of numbers: lot %s has %zu left of the %zu this round needs (the last is %llu)",
                   "序号用尽: 批次 %s 剩余 %zu 个, 本轮需要 %zu 个 (最后一个为 %llu)"),
            lot.c_str(), taken.size(), count, static_cast<unsigned long long>(range.last));
        return {};
    }
    for (std::size_t i = 0; i < taken.size(); ++i) {
        // Reused numbers are reset to taken for this station with no device; new ones get fresh
        // rows.
        const bool ok =
            i < reused ? exec(
                             "UPDATE numbers SET state = 'taken', station = $3, device = NULL, taken_at = $4 "
                             "WHERE lot = $1 AND number = $2",
                             {lot, text(taken[i]), station, now}, nullptr, error)
                       : exec(
                             "INSERT INTO numbers (lot, number, state, station, taken_at) VALUES ($1, $2, "
                             "'taken', $3, $4)",
                             {lot, text(taken[i]), station, now}, nullptr, error);
        if (!ok) {
            rollback(error);
            return {};
        }
    }
    // A failed commit still sends ROLLBACK, and the caller gets an empty list.
    if (!exec("COMMIT", {}, nullptr, error)) {
        rollback(error);
        return {};
    }
    return taken;
}

bool LotDatabase::giveBack(const std::string& lot, const std::vector<std::uint64_t>& numbers,
                           std::string& error) {
    std::lock_guard lock(mutex_);
    if (!begin(error)) {
        return false;
    }
    // Only numbers still in 'taken' go back to 'free'; used or void ones, and numbers not in the
    // lot, are left alone without error.
    for (const std::uint64_t n : numbers) {
        if (!exec("UPDATE numbers SET state = 'free' WHERE lot = $1 AND number = $2 AND state = 'taken'",
                  {lot, text(n)}, nullptr, error)) {
            return rollback(error);
        }
    }
    // True only on a successful commit; otherwise rollback returns false, because `error` is
    // already set.
    return exec("COMMIT", {}, nullptr, error) || rollback(error);
}

bool LotDatabase::record(const DeviceRecord& d, std::string& error) {
    std::lock_guard lock(mutex_);
    if (!begin(error)) {
        return false;
    }
    // Without a number, the two serial columns are left as nullopt; failed_step is set only for
    // failures.
    const Value serial = d.number ? Value(text(*d.number)) : std::nullopt;
    const Value serialText = d.number ? Value(d.numberText) : std::nullopt;
    const Value failedStep = d.success ? std::nullopt : Value(d.failedStep);
    bool ok = exec(
        "INSERT INTO devices (lot, station, device, path, serial, serial_text, image, sha1, chip, "
        "interface, result, failed_step, started_at, ended_at, duration_ms) VALUES "
        "($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15)",
        {d.lot, d.station, d.identity, d.path, serial, serialText, d.image, d.sha1, d.chip, d.interface,
         std::string(d.success ? "success" : "failure"), failedStep, lotTimeText(d.started),
         lotTimeText(d.ended), std::to_string(d.duration.count())},
        nullptr, error);
    // Success marks the number used and failure marks it void, and the device identity is stored
    // against it in the same transaction as the device row.
    if (ok && d.number) {
        ok = exec("UPDATE numbers SET state = $3, device = $4 WHERE lot = $1 AND number = $2",
                  {d.lot, text(*d.number), std::string(d.success ? "used" : "void"), d.identity}, nullptr,
                  error);
    }
    // COMMIT runs only if both statements succeeded.
    if (!ok || !exec("COMMIT", {}, nullptr, error)) {
        return rollback(error);
    }
    return true;
}

std::vector<DeviceRecord> LotDatabase::records(const std::string& lot, std::string& error) {
    std::lock_guard lock(mutex_);
    std::vector<Row> rows;
    if (!exec("SELECT lot, station, device, path, serial, serial_text, image, sha1, chip, interface, result, "
              "failed_step, started_at, ended_at, duration_ms FROM devices WHERE $1 = '' OR lot = $1 "
              "ORDER BY ended_at, id",
              {lot}, &rows, error)) {
        return {};
    }
    std::vector<DeviceRecord> out;
    for (const Row& r : rows) {
        DeviceRecord d;
        d.lot = r[0].value_or("");
        d.station = r[1].value_or("");
        d.identity = r[2].value_or("");
        d.path = r[3].value_or("");
        if (r[4]) {
            d.number = number(r[4]);
        }
        d.numberText = r[5].value_or("");
        d.image = r[6].value_or("");
        d.sha1 = r[7].value_or("");
        d.chip = r[8].value_or("");
        d.interface = r[9].value_or("");
        d.success = r[10].value_or("") == "success";
        d.failedStep = r[11].value_or("");
        // Times that do not parse become the clock's epoch rather than failing the read.
        d.started = parseLotTime(r[12].value_or("")).value_or(std::chrono::system_clock::time_point{});
        d.ended = parseLotTime(r[13].value_or("")).value_or(std::chrono::system_clock::time_point{});
        // std::stoll throws if the duration column holds text that is not a number.
        d.duration = std::chrono::milliseconds(std::stoll(r[14].value_or("0")));
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<std::pair<std::uint64_t, std::string>> LotDatabase::numbers(const std::string& lot,
                                                                        std::string& error) {
    std::lock_guard lock(mutex_);
    std::vector<Row> rows;
    std::vector<std::pair<std::uint64_t, std::string>> out;
    // A failed query yields an empty list, like a lot with no numbers; `error` tells the two
    // apart.
    if (exec("SELECT number, state FROM numbers WHERE lot = $1 ORDER BY number", {lot}, &rows, error)) {
        for (const Row& r : rows) {
            out.emplace_back(number(r[0]), r[1].value_or(""));
        }
    }
    return out;
}

}  // namespace zyn::isp::production
