/*
 * Presents a boot loader engine as a serial port on a pseudo-terminal: open creates the pair,
 * keeps the slave end open and points a symlink at it, and serveOnce is called repeatedly to move
 * bytes between the master end and the engine. Bytes read are paced to the line speed the tool set
 * and fed to the engine, whose answer is written back after the same pacing; a quiet poll after a
 * partial frame tells the engine the line went idle. hangUp removes the link and closes both ends.
 */
#include "sim/serial/pty_serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace zyn::sim {
namespace {

// A frame that stops arriving for this long is given up (the tool's own
// inter-byte time-outs are far longer than a byte at these speeds).
constexpr int kQuietMs = 30;

// Only the bauds listed here can be matched; any other gives B0.
speed_t speedConstant(unsigned baud) {
    switch (baud) {
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 1000000:
            return B1000000;
        case 2000000:
            return B2000000;
        default:
            return B0;
    }
}

}  // namespace

PtySerialDevice::PtySerialDevice(std::unique_ptr<BootLoaderEngine> engine, std::vector<unsigned> bauds)
    : engine_(std::move(engine)), bauds_(std::move(bauds)) {}

PtySerialDevice::~PtySerialDevice() {
    hangUp();
}

bool PtySerialDevice::open(const std::filesystem::path& link, std::string& error) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    char name[128] = {};
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    portName_ = name;
    // Keeping this end open means a read on the master does not fail merely because the tool has
    // closed the port.
    holdSlave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (holdSlave_ < 0) {
        error = "cannot open " + portName_ + ": " + std::strerror(errno);
        return false;
    }
    // Raw line until the tool sets its own: nothing echoed or translated.
    termios tio{};
    ::tcgetattr(holdSlave_, &tio);
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B9600);
    ::tcsetattr(holdSlave_, TCSANOW, &tio);

    std::error_code ec;
    // An existing symlink is replaced, but any other file at the path is left alone and open
    // fails.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec))) {
        std::filesystem::remove(link, ec);
    } else if (std::filesystem::exists(link, ec)) {
        error = link.string() + " exists and is not a symlink; not replacing it";
        return false;
    }
    std::filesystem::create_symlink(portName_, link, ec);
    if (ec) {
        error = "cannot create " + link.string() + ": " + ec.message();
        return false;
    }
    link_ = link;
    return true;
}

unsigned PtySerialDevice::lineSpeed() const {
    termios tio{};
    if (::tcgetattr(master_, &tio) != 0) {
        // Without the line settings the first baud is assumed; with them, a baud matching either
        // the input or output speed is taken, and 0 means the tool chose none of them.
        return bauds_.empty() ? 0 : bauds_.front();
    }
    for (unsigned baud : bauds_) {
        if (::cfgetispeed(&tio) == speedConstant(baud) || ::cfgetospeed(&tio) == speedConstant(baud)) {
            return baud;
        }
    }
    return 0;
}

void PtySerialDevice::writeAll(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // the tool side is gone; the answer is lost as on a real line
        }
        done += static_cast<std::size_t>(n);
    }
}

void PtySerialDevice::waitForTheWire(std::size_t bytes) {
    if (paceBaud_ == 0) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const unsigned baud = lineBaud_ != 0 ? lineBaud_ : paceBaud_;
    // Ten bits per byte: 64 bytes at 115200 baud are 640 bits, about 5.56 ms.
    const auto wire = std::chrono::nanoseconds(std::uint64_t{bytes} * 10'000'000'000ull / baud);
    // Starting from the later of now and the previous end queues transfers back to back, so an
    // answer's wire time follows the request's.
    lineBusyUntil_ =
        std::max(lineBusyUntil_, now) + std::chrono::duration_cast<std::chrono::steady_clock::duration>(wire);
    std::this_thread::sleep_until(lineBusyUntil_);
}

bool PtySerialDevice::serveOnce() {
    if (master_ < 0) {
        return false;
    }
    pollfd pfd{master_, POLLIN, 0};
    int ready = ::poll(&pfd, 1, kQuietMs);
    if (ready < 0) {
        return errno == EINTR;
    }
    EngineOutput out;
    if (ready == 0) {
        // Idle is reported once per run of received bytes; clearing the flag keeps later quiet
        // polls silent.
        if (partial_) {
            engine_->lineIdle(out);
            partial_ = false;
        }
    } else {
        std::uint8_t buffer[4096];
        auto n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) {
            // Nobody holds the near end (we always do, so this is rare): wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
            return true;
        }
        lineBaud_ = lineSpeed();
        // Bytes arriving while the line is at a speed not in bauds_ are dropped; an empty bauds_
        // accepts any speed.
        if (lineBaud_ == 0 && !bauds_.empty()) {
            return true;
        }
        waitForTheWire(static_cast<std::size_t>(n));
        engine_->receive(std::span(buffer, static_cast<std::size_t>(n)), out);
        partial_ = true;
    }
    if (noticeSink_) {
        for (const auto& line : out.notices) {
            noticeSink_(line);
        }
    }
    if (!out.bytes.empty()) {
        if (out.delay.count() > 0) {
            std::this_thread::sleep_for(out.delay);
        }
        waitForTheWire(out.bytes.size());
        writeAll(out.bytes);
        // Sending an answer ends the frame, so the next quiet poll does not report idle.
        partial_ = false;
    }
    if (out.unplugged) {
        hangUp();
        // False tells the caller to stop serving; master_ is -1 from here, so later calls also
        // return false.
        return false;
    }
    return true;
}

// Each handle is reset after closing, so calling it again, as the destructor does, closes nothing
// twice.
void PtySerialDevice::hangUp() {
    if (!link_.empty()) {
        std::error_code ec;
        std::filesystem::remove(link_, ec);
        link_.clear();
    }
    if (holdSlave_ >= 0) {
        ::close(holdSlave_);
        holdSlave_ = -1;
    }
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

}  // namespace zyn::sim
