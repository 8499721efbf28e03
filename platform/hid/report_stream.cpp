/*
 * Moves fixed-size reports over a non-blocking stream socket with a deadline and a cancel signal.
 * ReportReader::read and writeAll try the socket first and poll through waitReady only when it
 * would block. waitReady also watches the CancelSignal's eventfd and consumes it when raised, so a
 * raise() made while nothing waits is kept and ends the next wait.
 */
#include "platform/hid/report_stream.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace zyn::platform::hid_detail {
namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits until fd is ready for the events, the deadline passes or cancel is raised.
HidStatus waitReady(int fd, short events, CancelSignal& cancel, Clock::time_point deadline) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {cancel.fd(), POLLIN, 0}};
        int n = ::poll(fds, 2, remainingMs(deadline));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return HidStatus::disconnected;
        }
        if (fds[1].revents & POLLIN) {
            cancel.consume();
            return HidStatus::cancelled;
        }
        if (n == 0) {
            return HidStatus::timedOut;
        }
        // Hang-up and error count as ready, so the recv or send that follows meets them and
        // returns disconnected itself; revents with none of these bits loop back to poll.
        if (fds[0].revents & (events | POLLHUP | POLLERR)) {
            return HidStatus::ok;  // the read or write itself tells a hang-up apart
        }
    }
}

}  // namespace

CancelSignal::CancelSignal() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CancelSignal::~CancelSignal() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void CancelSignal::raise() {
    std::uint64_t one = 1;
    // The eventfd counter only adds, so two raises before a consume are still cleared by one read.
    [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
}

bool CancelSignal::consume() {
    std::uint64_t value = 0;
    // The fd is non-blocking, so this returns false at once when nothing was raised instead of
    // waiting.
    return ::read(fd_, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

HidStatus ReportReader::read(int fd, CancelSignal& cancel, HidReport& report,
                             std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    // filled_ carries over from a call that timed out: with 40 bytes kept, the next call needs
    // only the remaining 25 to complete the 65-byte report.
    while (filled_ < pending_.size()) {
        ssize_t n = ::recv(fd, pending_.data() + filled_, pending_.size() - filled_, MSG_DONTWAIT);
        if (n > 0) {
            filled_ += static_cast<std::size_t>(n);
            continue;
        }
        // recv returns 0 only when the peer has closed its end.
        if (n == 0) {
            return HidStatus::disconnected;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return HidStatus::disconnected;
        }
        if (auto status = waitReady(fd, POLLIN, cancel, deadline); status != HidStatus::ok) {
            return status;
        }
    }
    // The report is copied out and filled_ reset, so the next call starts on a report boundary.
    report = pending_;
    filled_ = 0;
    return HidStatus::ok;
}

HidStatus writeAll(int fd, CancelSignal& cancel, std::span<const std::uint8_t> bytes,
                   std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error, which maps to disconnected,
        // instead of a SIGPIPE that would end the process.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return HidStatus::disconnected;
        }
        // The check is on the total sent: with 65 bytes done a time-out returns as is, but with 30
        // done the peer holds a partial frame, so the socket is shut down.
        if (auto status = waitReady(fd, POLLOUT, cancel, deadline); status != HidStatus::ok) {
            // A report cut in half would shift every later one; the peer
            // cannot resynchronise, so the connection counts as lost.
            if (done % kHidReportSize != 0) {
                ::shutdown(fd, SHUT_RDWR);
                return HidStatus::disconnected;
            }
            return status;
        }
    }
    return HidStatus::ok;
}

}  // namespace zyn::platform::hid_detail
