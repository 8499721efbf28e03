// A lot database on a PostgreSQL server, shared by the stations of a lot:
// a row lock on the lot hands its numbers to one station at a time.

#include <libpq-fe.h>

#include "isptool/production/lot_database_backends.h"

namespace zyn::isp::production {
namespace {

// Owns one libpq connection and closes it when destroyed; LotDatabase's statements all run through
// exec.
class PostgresLotDatabase : public LotDatabase {
  public:
    explicit PostgresLotDatabase(PGconn* conn) : conn_(conn) {}
    ~PostgresLotDatabase() override { PQfinish(conn_); }
    PostgresLotDatabase(const PostgresLotDatabase&) = delete;
    PostgresLotDatabase& operator=(const PostgresLotDatabase&) = delete;

    // Creates the tables in one transaction under a transaction-scoped advisory lock, which COMMIT
    // or ROLLBACK releases, so a second station waits there and then finds the tables already
    // made.
    bool prepare(std::string& error) {
        // Stations starting together would race to create the same tables.
        if (!exec("BEGIN", {}, nullptr, error) ||
            !exec("SELECT pg_advisory_xact_lock(2912376501)", {}, nullptr, error) ||
            !createSchema("BIGSERIAL PRIMARY KEY", error) || !exec("COMMIT", {}, nullptr, error)) {
            // The rollback's own error is dropped so that `error` keeps the first failure.
            std::string ignored;
            exec("ROLLBACK", {}, nullptr, ignored);
            return false;
        }
        return true;
    }

  protected:
    // Parameters go as text, with an empty Value sent as SQL NULL, and the server infers their
    // types; results come back as text, with NULL read as an empty Value.
    bool exec(const std::string& sql, const std::vector<Value>& params, std::vector<Row>* rows,
              std::string& error) override {
        std::vector<const char*> values;
        for (const Value& p : params) {
            values.push_back(p ? p->c_str() : nullptr);
        }
        PGresult* result = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                        values.data(), nullptr, nullptr, 0);
        const ExecStatusType status = PQresultStatus(result);
        const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
        if (!ok) {
            // libpq's messages end in newlines, which are trimmed here.
            error = PQerrorMessage(conn_);
            while (!error.empty() && error.back() == '\n') {
                error.pop_back();
            }
        } else if (rows != nullptr) {
            for (int r = 0; r < PQntuples(result); ++r) {
                Row row;
                for (int c = 0; c < PQnfields(result); ++c) {
                    row.push_back(PQgetisnull(result, r, c) ? std::nullopt : Value(PQgetvalue(result, r, c)));
                }
                rows->push_back(std::move(row));
            }
        }
        PQclear(result);
        return ok;
    }
    bool begin(std::string& error) override { return exec("BEGIN", {}, nullptr, error); }
    // FOR UPDATE holds the lot's row until the transaction opened by begin ends, so another
    // station's lockLot on the same lot waits until then.
    bool lockLot(const std::string& lot, std::string& error) override {
        return exec("SELECT lot FROM lots WHERE lot = $1 FOR UPDATE", {lot}, nullptr, error);
    }

  private:
    PGconn* conn_;
};

}  // namespace

std::unique_ptr<LotDatabase> openPostgres(const std::string& url, std::string& error) {
    // PQconnectdb returns a connection object even when it fails, so the object is freed here once
    // its message has been read.
    PGconn* conn = PQconnectdb(url.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        error = PQerrorMessage(conn);
        while (!error.empty() && error.back() == '\n') {
            error.pop_back();
        }
        PQfinish(conn);
        return nullptr;
    }
    // The server's notices ("relation already exists, skipping") are not the user's business.
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    auto db = std::make_unique<PostgresLotDatabase>(conn);
    // On failure, db's destructor closes the connection.
    if (!db->prepare(error)) {
        return nullptr;
    }
    return db;
}

}  // namespace zyn::isp::production
