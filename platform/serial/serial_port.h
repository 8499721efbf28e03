#pragma once
// Serial ports for the ISP tool's serial workers, with the behaviour the
// workers were written against: buffer sizes, the five time-out values
// (read interval, read per byte, read constant, write per byte, write
// constant, all in milliseconds) with their arithmetic, purge, error
// clearing and line settings.
//
// Time-out rules (emulated with poll()):
//  - a read of n bytes ends when n bytes are there, when the total time
//    readMultiplier * n + readConstant has passed (no total limit when both
//    are 0), or when readInterval ms pass between two bytes after the first
//    one (no interval limit when it is 0);
//  - readInterval kReadReturnAtOnce with both read totals 0 returns at once
//    with whatever is buffered;
//  - readInterval and readMultiplier kReadReturnAtOnce with a read constant
//    between 1 and kReadReturnAtOnce - 1 returns as soon as one byte is
//    there, or after the constant with nothing;
//  - a write of n bytes may take writeMultiplier * n + writeConstant ms (no
//    limit when both are 0).
// A time-out is not a failure: the call succeeds with the bytes moved. A
// failure is a port that has gone (hang-up, unplugged adapter) or an error
// of the system.
//
// Port list: the tty devices of /sys/class/tty that have a driver (real
// UARTs and USB adapters), followed by the extra ports named in the
// environment variable ZYN_SERIAL_PORTS (paths separated by ':'), which is
// how pseudo-terminals such as the device lab's are offered.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zyn::platform {

inline constexpr std::uint32_t kReadReturnAtOnce = 0xFFFFFFFFu;

struct SerialTimeouts {
    std::uint32_t readInterval = 0;
    std::uint32_t readMultiplier = 0;
    std::uint32_t readConstant = 0;
    std::uint32_t writeMultiplier = 0;
    std::uint32_t writeConstant = 0;
    bool operator==(const SerialTimeouts&) const = default;
};

// How long a read of `length` bytes may wait.
struct ReadLimits {
    bool returnAtOnce = false;                          // never wait
    bool returnOnFirstByte = false;                     // wait for one byte only
    std::optional<std::chrono::milliseconds> total;     // from the start of the call
    std::optional<std::chrono::milliseconds> interval;  // between two bytes, after the first
};
ReadLimits readLimits(const SerialTimeouts& timeouts, std::size_t length);
// The total time a write of `length` bytes may take; none for no limit.
std::optional<std::chrono::milliseconds> writeLimit(const SerialTimeouts& timeouts, std::size_t length);

enum class Parity : std::uint8_t { kNone, kOdd, kEven };

struct SerialLine {
    std::uint32_t baud = 9600;
    std::uint8_t dataBits = 8;  // 5 to 8
    Parity parity = Parity::kNone;
    std::uint8_t stopBits = 1;  // 1 or 2
    bool operator==(const SerialLine&) const = default;
};

class SerialPort {
  public:
    // Opens the port for reading and writing, not shared with other
    // programs; nullptr with the system's reason in `error` when it cannot.
    static std::unique_ptr<SerialPort> open(const std::string& name, std::string* error = nullptr);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // The name the port was opened by.
    const std::string& name() const { return name_; }

    // The driver's queue sizes. The kernel keeps its own fixed queues, so the
    // sizes are only remembered.
    bool setBuffers(std::uint32_t inBytes, std::uint32_t outBytes);
    bool setTimeouts(const SerialTimeouts& timeouts);
    const SerialTimeouts& timeouts() const { return timeouts_; }

    std::optional<SerialLine> line() const;
    bool setLine(const SerialLine& line);
    // Changes the speed only, the rest of the line as it is.
    bool setBaud(std::uint32_t baud);

    // Drops everything not yet sent and everything received but not read.
    bool purge();
    // Forgets a pending line error so the next transfer can run; false once
    // the port has gone.
    bool clearErrors();

    // False on failure; `done` gets the bytes moved, also on a time-out.
    bool read(void* buffer, std::size_t length, std::size_t& done);
    bool write(const void* buffer, std::size_t length, std::size_t& done);
    // A read that also ends at `until`, whatever the port's time-outs allow
    // (they give a long answer minutes: 100 ms a byte for 4 KiB).
    bool read(void* buffer, std::size_t length, std::size_t& done,
              std::chrono::steady_clock::time_point until);

    // A raised stop flag ends a waiting read or write within kStopLatency,
    // with the bytes moved so far, as a time-out does. The flag must outlive
    // the port's transfers; null for none.
    void setStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }
    static constexpr std::chrono::milliseconds kStopLatency{100};

  private:
    SerialPort(int fd, std::string name);
    bool readUntil(std::uint8_t* out, std::size_t length, std::size_t& done,
                   std::optional<std::chrono::steady_clock::time_point> until);
    bool stopRaised() const { return stop_ != nullptr && stop_->load(); }
    // A wait of `ms` (-1: none), shortened so that a stop is seen in time.
    int stopAwareWait(int ms) const;

    const std::atomic<bool>* stop_ = nullptr;
    int fd_;
    std::string name_;
    SerialTimeouts timeouts_;
    std::uint32_t inBuffer_ = 0;
    std::uint32_t outBuffer_ = 0;
};

struct SerialPortEntry {
    std::string name;      // what to open
    std::uint32_t number;  // the digits the name ends with (ttyUSB3 gives 3, COM12 gives 12), else 0
};

// The digits at the end of a port name, 0 when there are none.
std::uint32_t serialPortNumber(const std::string& name);

// The system's serial ports (tty devices with a driver, in name order), then
// the extra ports of ZYN_SERIAL_PORTS in their order; nothing is removed.
std::vector<SerialPortEntry> listSerialPorts();

}  // namespace zyn::platform
