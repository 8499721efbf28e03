// A lot database in one SQLite file: WAL, so a report reads while a station
// writes, and full syncs, so a committed number survives a power cut.

#include <sqlite3.h>

#include "isptool/production/lot_database_backends.h"

namespace zyn::isp::production {
namespace {

// Several processes of one bench may write the file: a writer waits this long for another.
constexpr int kBusyTimeoutMs = 30000;

class SqliteLotDatabase : public LotDatabase {
  public:
    explicit SqliteLotDatabase(sqlite3* db) : db_(db) {}
    ~SqliteLotDatabase() override { sqlite3_close(db_); }
    SqliteLotDatabase(const SqliteLotDatabase&) = delete;
    SqliteLotDatabase& operator=(const SqliteLotDatabase&) = delete;

    bool prepare(std::string& error) {
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        std::vector<Row> rows;
        if (!exec("PRAGMA journal_mode=WAL", {}, &rows, error) ||
            !exec("PRAGMA synchronous=FULL", {}, nullptr, error)) {
            return false;
        }
        return createSchema("INTEGER PRIMARY KEY AUTOINCREMENT", error);
    }

  protected:
    bool exec(const std::string& sql, const std::vector<Value>& params, std::vector<Row>* rows,
              std::string& error) override {
        // The statements are written with PostgreSQL's $N; SQLite numbers its parameters ?N.
        std::string text = sql;
        for (char& c : text) {
            if (c == '$') {
                c = '?';
            }
        }
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, text.c_str(), static_cast<int>(text.size()), &stmt, nullptr) !=
            SQLITE_OK) {
            error = sqlite3_errmsg(db_);
            return false;
        }
        for (std::size_t i = 0; i < params.size(); ++i) {
            const int index = static_cast<int>(i + 1);
            if (params[i]) {
                sqlite3_bind_text(stmt, index, params[i]->c_str(), static_cast<int>(params[i]->size()),
                                  SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_null(stmt, index);
            }
        }
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
            if (rows == nullptr) {
                continue;
            }
            Row row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                const auto* value = sqlite3_column_text(stmt, c);
                row.push_back(value != nullptr ? Value(reinterpret_cast<const char*>(value)) : std::nullopt);
            }
            rows->push_back(std::move(row));
        }
        const bool ok = step == SQLITE_DONE;
        if (!ok) {
            error = sqlite3_errmsg(db_);
        }
        sqlite3_finalize(stmt);
        return ok;
    }
    // IMMEDIATE takes the file's write lock at once: one station's numbers at a time.
    bool begin(std::string& error) override { return exec("BEGIN IMMEDIATE", {}, nullptr, error); }
    bool lockLot(const std::string&, std::string&) override { return true; }

  private:
    sqlite3* db_;
};

}  // namespace

std::unique_ptr<LotDatabase> openSqlite(const std::string& file, std::string& error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        error = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return nullptr;
    }
    auto lotDb = std::make_unique<SqliteLotDatabase>(db);
    if (!lotDb->prepare(error)) {
        return nullptr;
    }
    return lotDb;
}

}  // namespace zyn::isp::production
