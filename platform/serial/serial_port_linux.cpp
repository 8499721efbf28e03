/*
 * Implements the serial port on a Linux tty. open() puts the device in raw, non-blocking mode
 * under an exclusive flock. read and write then loop over non-blocking read()/write() calls and
 * use poll() to wait for data or room. Each wait is bounded by the limits that readLimits() and
 * writeLimit() derive from the stored SerialTimeouts, by an optional deadline, and by the stop
 * flag, which caps each poll at kStopLatency. Line settings go straight to termios, while
 * time-outs and buffer sizes are only stored.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/serial/serial_port.h"

namespace zyn::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct BaudEntry {
    std::uint32_t baud;
    speed_t speed;
};
// Only these speeds can be set. speedOf rejects any other baud, and baudOf maps a termios speed
// not listed here to 0.
constexpr BaudEntry kBauds[] = {
    {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},       {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},     {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600}, {1000000, B1000000}, {2000000, B2000000},
};

std::optional<speed_t> speedOf(std::uint32_t baud) {
    for (const auto& e : kBauds) {
        if (e.baud == baud) {
            return e.speed;
        }
    }
    return std::nullopt;
}

std::uint32_t baudOf(speed_t speed) {
    for (const auto& e : kBauds) {
        if (e.speed == speed) {
            return e.baud;
        }
    }
    return 0;
}

// Total time for a transfer of `length` bytes. Example: 100 ms per byte for 4096 bytes plus a
// constant of 50 gives 409650 ms.
milliseconds product(std::uint32_t perByte, std::size_t length, std::uint32_t constant) {
    // 64-bit arithmetic: the sum of two 32-bit values cannot wrap here.
    return milliseconds(static_cast<std::int64_t>(perByte) * static_cast<std::int64_t>(length) +
                        static_cast<std::int64_t>(constant));
}

// Milliseconds from now to the deadline, at least 0, rounded up.
int remainingMs(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    // Rounded up so that 0.3 ms left waits 1 ms instead of giving 0, which callers take as an
    // expired limit. Capped at the largest int because poll() takes an int.
    const auto ms = std::chrono::ceil<milliseconds>(left).count();
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

}  // namespace

ReadLimits readLimits(const SerialTimeouts& t, std::size_t length) {
    ReadLimits limits;
    // The special forms are checked first: interval kReadReturnAtOnce with both totals 0 means
    // return at once, even though the interval is not 0.
    if (t.readInterval == kReadReturnAtOnce && t.readMultiplier == 0 && t.readConstant == 0) {
        limits.returnAtOnce = true;
        return limits;
    }
    if (t.readInterval == kReadReturnAtOnce && t.readMultiplier == kReadReturnAtOnce && t.readConstant != 0 &&
        t.readConstant != kReadReturnAtOnce) {
        // In this form the total is the constant alone; the multiplier only marks the form.
        limits.returnOnFirstByte = true;
        limits.total = milliseconds(t.readConstant);
        return limits;
    }
    // Example: multiplier 10, constant 50 and an 8-byte read give a total of 130 ms. With both at
    // 0, no total is set.
    if (t.readMultiplier != 0 || t.readConstant != 0) {
        limits.total = product(t.readMultiplier, length, t.readConstant);
    }
    if (t.readInterval != 0) {
        limits.interval = milliseconds(t.readInterval);
    }
    return limits;
}

std::optional<milliseconds> writeLimit(const SerialTimeouts& t, std::size_t length) {
    if (t.writeMultiplier == 0 && t.writeConstant == 0) {
        return std::nullopt;
    }
    return product(t.writeMultiplier, length, t.writeConstant);
}

SerialPort::SerialPort(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

SerialPort::~SerialPort() {
    ::close(fd_);
}

std::unique_ptr<SerialPort> SerialPort::open(const std::string& name, std::string* error) {
    auto fail = [&](int err) -> std::unique_ptr<SerialPort> {
        if (error != nullptr) {
            *error = name + ": " + std::strerror(err);
        }
        return nullptr;
    };
    // O_NONBLOCK keeps the open from waiting on modem lines and makes reads and writes return
    // EAGAIN rather than block, which the transfer loops depend on. O_NOCTTY stops the port from
    // becoming the controlling terminal.
    const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return fail(errno);
    }
    if (!::isatty(fd)) {
        ::close(fd);
        return fail(ENOTTY);
    }
    // Not shared: a second program (or a second tool window) that opens the
    // port the same way is refused while we hold it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // flock gives EWOULDBLOCK when another holder has the lock; it is reported as EBUSY.
        const int err = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return fail(err);
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(err);
    }
    // The current output speed is read first and then set as both input and output speed, so
    // opening keeps the port's speed.
    const speed_t speed = ::cfgetospeed(&tio);
    ::cfmakeraw(&tio);
    // CLOCAL ignores the modem control lines and CREAD turns the receiver on. Raw mode leaves no
    // echo, line editing or character translation.
    tio.c_cflag |= CLOCAL | CREAD;
    // One byte wakes a read; with O_NONBLOCK an empty queue reads as EAGAIN
    // and only a hang-up reads as end of file.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetspeed(&tio, speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(err);
    }
    return std::unique_ptr<SerialPort>(new SerialPort(fd, name));
}

bool SerialPort::setBuffers(std::uint32_t inBytes, std::uint32_t outBytes) {
    inBuffer_ = inBytes;
    outBuffer_ = outBytes;
    return true;
}

bool SerialPort::setTimeouts(const SerialTimeouts& timeouts) {
    timeouts_ = timeouts;
    return true;
}

std::optional<SerialLine> SerialPort::line() const {
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) {
        return std::nullopt;
    }
    SerialLine line;
    line.baud = baudOf(::cfgetospeed(&tio));
    switch (tio.c_cflag & CSIZE) {
        case CS5:
            line.dataBits = 5;
            break;
        case CS6:
            line.dataBits = 6;
            break;
        case CS7:
            line.dataBits = 7;
            break;
        default:
            line.dataBits = 8;
            break;
    }
    line.parity = (tio.c_cflag & PARENB) == 0   ? Parity::kNone
                  : (tio.c_cflag & PARODD) != 0 ? Parity::kOdd
                                                : Parity::kEven;
    line.stopBits = (tio.c_cflag & CSTOPB) != 0 ? 2 : 1;
    return line;
}

bool SerialPort::setLine(const SerialLine& line) {
    const auto speed = speedOf(line.baud);
    // Checked before kSizes is indexed with dataBits - 5, so the index is 0 to 3. errno is set
    // because the caller sees only false.
    if (!speed || line.dataBits < 5 || line.dataBits > 8 || (line.stopBits != 1 && line.stopBits != 2)) {
        errno = EINVAL;
        return false;
    }
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) {
        return false;
    }
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    // Size, parity and stop bits are cleared first so nothing of the old setting survives.
    // Example: 7 data bits, even parity and 2 stop bits give CS7 | PARENB | CSTOPB.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
    tio.c_cflag |= kSizes[line.dataBits - 5];
    if (line.parity != Parity::kNone) {
        tio.c_cflag |= PARENB | (line.parity == Parity::kOdd ? PARODD : 0);
    }
    if (line.stopBits == 2) {
        tio.c_cflag |= CSTOPB;
    }
    ::cfsetspeed(&tio, *speed);
    return ::tcsetattr(fd_, TCSANOW, &tio) == 0;
}

bool SerialPort::setBaud(std::uint32_t baud) {
    // A baud outside kBauds fails in setLine with EINVAL, and the port is left unchanged.
    auto current = line();
    if (!current) {
        return false;
    }
    current->baud = baud;
    return setLine(*current);
}

bool SerialPort::purge() {
    return ::tcflush(fd_, TCIOFLUSH) == 0;
}

bool SerialPort::clearErrors() {
    // The kernel reports line errors with the data (and we ask for none), so
    // there is nothing to reset; what is left to tell is whether the port
    // is still there.
    pollfd pfd{fd_, 0, 0};
    // No events are requested, but poll still reports hang-up, error and invalid descriptor in
    // revents.
    if (::poll(&pfd, 1, 0) < 0) {
        return false;
    }
    return (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

int SerialPort::stopAwareWait(int ms) const {
    if (stop_ == nullptr) {
        return ms;
    }
    // Example: a wait of 250 ms becomes 100 ms, and -1 (no limit) becomes 100 ms. The callers work
    // out the remaining time again on each turn, so the shortened waits still add up to the full
    // limit.
    const int latency = static_cast<int>(kStopLatency.count());
    return ms < 0 ? latency : std::min(ms, latency);
}

bool SerialPort::read(void* buffer, std::size_t length, std::size_t& done) {
    return readUntil(static_cast<std::uint8_t*>(buffer), length, done, std::nullopt);
}

bool SerialPort::read(void* buffer, std::size_t length, std::size_t& done, Clock::time_point until) {
    return readUntil(static_cast<std::uint8_t*>(buffer), length, done, until);
}

bool SerialPort::readUntil(std::uint8_t* out, std::size_t length, std::size_t& done,
                           std::optional<Clock::time_point> until) {
    done = 0;
    // A zero-length read succeeds at once without touching the port.
    if (length == 0) {
        return true;
    }
    const ReadLimits limits = readLimits(timeouts_, length);
    const auto start = Clock::now();
    std::optional<Clock::time_point> lastByte;
    for (;;) {
        const ssize_t n = ::read(fd_, out + done, length - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            lastByte = Clock::now();
            // In return-on-first-byte mode, any data ends the read, even fewer bytes than asked.
            if (done == length || limits.returnOnFirstByte) {
                return true;
            }
            continue;
        }
        if (n == 0) {
            return false;  // hung up
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            return false;
        }
        // Nothing is buffered, so a return-at-once read ends here with what it has, possibly
        // nothing.
        if (limits.returnAtOnce) {
            return true;
        }
        // The wait is the smallest of the time left in the total, the time left in the interval
        // since the last byte, and the time left to `until`; -1 means no limit. The interval only
        // counts once a byte has arrived. Example: a 130 ms total with 40 ms gone, and the last
        // byte 15 ms ago under a 20 ms interval, gives min(90, 5) = 5 ms.
        int wait = -1;
        if (limits.total) {
            wait = remainingMs(start + *limits.total);
        }
        if (limits.interval && lastByte) {
            const int gap = remainingMs(*lastByte + *limits.interval);
            wait = wait < 0 ? gap : std::min(wait, gap);
        }
        if (until) {
            const int left = remainingMs(*until);
            wait = wait < 0 ? left : std::min(wait, left);
        }
        // A spent limit or a raised stop counts as a time-out, which succeeds with the bytes read
        // so far.
        if (wait == 0 || stopRaised()) {
            return true;
        }
        pollfd pfd{fd_, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, stopAwareWait(wait));
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        // A hang-up or error with no data waiting fails the read. When data is waiting, the loop
        // reads it first.
        if (ready > 0 && (pfd.revents & POLLIN) == 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return false;
        }
    }
}

bool SerialPort::write(const void* buffer, std::size_t length, std::size_t& done) {
    done = 0;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    const auto limit = writeLimit(timeouts_, length);
    const auto start = Clock::now();
    while (done < length) {
        const ssize_t n = ::write(fd_, in + done, length - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            return false;
        }
        // The total limit runs from the start of the call; -1 means waiting for room with no
        // limit.
        const int wait = limit ? remainingMs(start + *limit) : -1;
        if (wait == 0 || stopRaised()) {
            return true;
        }
        pollfd pfd{fd_, POLLOUT, 0};
        const int ready = ::poll(&pfd, 1, stopAwareWait(wait));
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        // Unlike a read, a write fails on any hang-up or error flag, whether or not POLLOUT is
        // also set.
        if (ready > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return false;
        }
    }
    return true;
}

std::uint32_t serialPortNumber(const std::string& name) {
    std::size_t begin = name.size();
    while (begin > 0 && name[begin - 1] >= '0' && name[begin - 1] <= '9') {
        --begin;
    }
    std::uint32_t number = 0;
    // At most nine digits are used, so the value stays below 10^9 and fits in 32 bits. Example:
    // /dev/ttyUSB3 gives 3, and a name with no trailing digits gives 0.
    for (std::size_t i = begin; i < name.size() && i < begin + 9; ++i) {
        number = number * 10 + static_cast<std::uint32_t>(name[i] - '0');
    }
    return number;
}

std::vector<SerialPortEntry> listSerialPorts() {
    namespace fs = std::filesystem;
    std::vector<SerialPortEntry> ports;
    std::error_code ec;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("/sys/class/tty", ec)) {
        // Only ttys bound to a driver are ports; the legacy UART slots report
        // type 0 when no UART sits behind them.
        if (!fs::exists(entry.path() / "device" / "driver", ec)) {
            continue;
        }
        // A missing type file leaves uartType at -1, so the port is kept; only a type of 0 is
        // skipped.
        std::ifstream type(entry.path() / "type");
        int uartType = -1;
        if (type >> uartType && uartType == 0) {
            continue;
        }
        names.push_back(entry.path().filename().string());
    }
    // Plain string order, so ttyS10 sorts before ttyS2.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const std::string path = "/dev/" + name;
        ports.push_back({path, serialPortNumber(path)});
    }
    if (const char* extra = std::getenv("ZYN_SERIAL_PORTS")) {
        std::string list = extra;
        std::size_t pos = 0;
        // Splits on ':' and skips empty parts. Example: "/dev/pts/3::/dev/pts/4" gives two ports.
        // The loop ends once pos passes the end, after the last part.
        while (pos <= list.size()) {
            const std::size_t end = std::min(list.find(':', pos), list.size());
            if (end > pos) {
                const std::string path = list.substr(pos, end - pos);
                ports.push_back({path, serialPortNumber(path)});
            }
            pos = end + 1;
        }
    }
    return ports;
}

}  // namespace zyn::platform
