#pragma once
// The traceability database of a lot: which number each device got, and one
// record per device (identity, number, image and the SHA-1 of the bytes
// sent, chip, interface, result, failed step, times). SQLite for a file,
// PostgreSQL for a postgresql:// URL that several stations share. The
// schema is in docs/production.md. No Qt.
//
// A number is taken in a committed transaction before any chip of the round
// is touched, so a crash never hands it out again. A device that fails
// leaves its number void; void numbers are handed out again only when asked.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zyn::isp::production {

struct DeviceRecord {
    std::string lot;
    std::string station;
    std::string identity;  // the chip's UID (16 hex digits), or its port when it has none
    std::string path;      // the device interface it was reached at
    std::optional<std::uint64_t> number;
    std::string numberText;  // as the format shows it (decimal, or a MAC address)
    std::string image;       // the firmware file as named
    std::string sha1;        // of the bytes sent to this device
    std::string chip;
    std::string interface = "usb";
    bool success = false;
    std::string failedStep;  // the device's last error line; empty on success
    std::chrono::system_clock::time_point started;
    std::chrono::system_clock::time_point ended;
    std::chrono::milliseconds duration{0};
};

struct NumberRange {
    std::uint64_t start = 0;
    std::uint64_t step = 1;
    std::uint64_t last = 0;
};

class LotDatabase {
  public:
    virtual ~LotDatabase() = default;

    // A SQLite file, or a PostgreSQL server for postgresql:// and postgres://
    // URLs. Creates the tables when missing. Null with `error` set on failure.
    static std::unique_ptr<LotDatabase> open(const std::string& target, std::string& error);
    // Whether the target names a database (a URL, or a SQLite file) rather than a lot log.
    static bool isDatabase(const std::string& target);

    // Takes `count` numbers for the station in one committed transaction, all
    // or none: numbers given back unused first, then (reuseVoid) void ones,
    // then fresh ones after the lot's largest. Empty with `error` set when the
    // range has fewer left.
    std::vector<std::uint64_t> takeNumbers(const std::string& lot, const std::string& station,
                                           const NumberRange& range, std::size_t count, bool reuseVoid,
                                           std::string& error, bool chinese = false);
    // Numbers taken for devices that never started: handed out again first.
    bool giveBack(const std::string& lot, const std::vector<std::uint64_t>& numbers, std::string& error);
    // One transaction: the device's record, and its number used (success) or void.
    bool record(const DeviceRecord& device, std::string& error);
    // The records of a lot (every lot when empty), oldest end first.
    std::vector<DeviceRecord> records(const std::string& lot, std::string& error);
    // The state of each number of a lot: taken, used, void or free.
    std::vector<std::pair<std::uint64_t, std::string>> numbers(const std::string& lot, std::string& error);

  protected:
    using Value = std::optional<std::string>;  // SQL NULL when empty
    using Row = std::vector<Value>;
    // One statement with $1.. parameters; rows of text. False with `error` set.
    virtual bool exec(const std::string& sql, const std::vector<Value>& params, std::vector<Row>* rows,
                      std::string& error) = 0;
    // Starts a write transaction.
    virtual bool begin(std::string& error) = 0;
    // Inside it, holds the lot's numbers against other stations until the end.
    virtual bool lockLot(const std::string& lot, std::string& error) = 0;
    bool createSchema(const std::string& idColumn, std::string& error);

  private:
    bool rollback(std::string& error);
    std::mutex mutex_;  // devices of a round record from their own threads
};

}  // namespace zyn::isp::production
