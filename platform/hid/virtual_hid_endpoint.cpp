/*
 * Runs the device end of a virtual HID device as a listening Unix socket. plugIn() creates the
 * socket and unplug() closes it and removes the socket and lock files; the constructor and
 * destructor call these. receive() is the one place where hosts are admitted and reports are read,
 * polling the cancel signal, the current host and the listener together. send() writes reports to
 * the current host. listenFd_ and hostFd_ hold -1 when closed. dropHost() closes the host and
 * resets the report reader whenever receive() sees a disconnect or a write in send() fails.
 */
#include "platform/hid/virtual_hid_endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/devif/runtime_dir.h"
#include "platform/devif/unix_socket.h"
#include "platform/hid/virtual_hid_name.h"

namespace zyn::platform {

namespace {

using Clock = std::chrono::steady_clock;

// A lab device sends a whole memory read at once; the host drains it.
constexpr std::chrono::milliseconds kSendTimeout{5000};

}  // namespace

VirtualHidEndpoint::VirtualHidEndpoint(HidAttributes attributes, std::string label)
    : attributes_(attributes), path_(virtualHidDirectory() / formatVirtualHidName(attributes, label)) {
    plugIn();
}

VirtualHidEndpoint::~VirtualHidEndpoint() {
    unplug();
}

void VirtualHidEndpoint::plugIn() {
    if (listenFd_ >= 0) {
        return;
    }
    std::string problem;
    if (!ensureRuntimeFolder("hid", problem)) {
        throw std::runtime_error(problem);
    }
    ::unlink(path_.c_str());  // a socket left by a lab run that was killed
    // A backlog of 4 queues waiting hosts until receive() takes them. Non-blocking mode keeps the
    // listening socket from stalling receive() when a queued connection has already gone.
    const int fd = listenUnixSocket(path_, 4);
    if (fd < 0 || ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
        // errno is saved before close(), which could change it.
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::system_error(error, std::generic_category(), path_.string());
    }
    listenFd_ = fd;
}

void VirtualHidEndpoint::unplug() {
    dropHost();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(path_.c_str());
        ::unlink(virtualHidLockPath(path_).c_str());
    }
}

bool VirtualHidEndpoint::hostConnected() const {
    if (hostFd_ < 0) {
        return false;
    }
    // This is a zero-timeout check, and no event means the host is connected. POLLHUP, POLLERR and
    // POLLNVAL are reported without being asked for, so any of them, or a peer shutdown, marks the
    // host gone.
    pollfd fd{hostFd_, POLLRDHUP, 0};
    return ::poll(&fd, 1, 0) == 0 || (fd.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0;
}

void VirtualHidEndpoint::dropHost() {
    if (hostFd_ >= 0) {
        ::close(hostFd_);
        hostFd_ = -1;
    }
    reader_.reset();
}

HidStatus VirtualHidEndpoint::receive(HidReport& report, std::chrono::milliseconds timeout) {
    // The deadline is fixed once, so accepting hosts and reading partial reports use up the
    // caller's timeout. With 100 ms and a first poll that wakes after 60 ms, the next poll waits
    // at most 40 ms.
    auto deadline = Clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0) {
            return HidStatus::timedOut;
        }
        // The host before the listener: a host that has gone is dropped
        // before a new one is judged.
        std::vector<pollfd> fds{{cancel_.fd(), POLLIN, 0}};
        if (hostFd_ >= 0) {
            fds.push_back({hostFd_, POLLIN, 0});
        }
        if (listenFd_ >= 0) {
            fds.push_back({listenFd_, POLLIN, 0});
        }
        int n = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return HidStatus::disconnected;
        }
        if (n == 0) {
            return HidStatus::timedOut;
        }
        if (fds[0].revents & POLLIN) {
            cancel_.consume();
            return HidStatus::cancelled;
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].fd == listenFd_ && (fds[i].revents & POLLIN)) {
                int host = acceptTrustedPeer(listenFd_, SOCK_CLOEXEC | SOCK_NONBLOCK, path_);
                // A connection is refused while the current host shows no hang-up. A gone host is
                // replaced, and hostGeneration_ is bumped. A failed accept (negative) changes
                // nothing.
                if (host >= 0 && hostConnected()) {
                    ::close(host);  // busy: the host that has the device keeps it
                } else if (host >= 0) {
                    dropHost();
                    hostFd_ = host;
                    ++hostGeneration_;
                }
                break;  // poll again with the new host
            }
            if (fds[i].fd == hostFd_ && fds[i].revents) {
                // The timeout is zero because poll already found the host ready. Statuses other
                // than ok, cancelled and disconnected go back to polling within the same deadline.
                auto status = reader_.read(hostFd_, cancel_, report, std::chrono::milliseconds(0));
                if (status == HidStatus::ok || status == HidStatus::cancelled) {
                    return status;
                }
                if (status == HidStatus::disconnected) {
                    dropHost();
                }
                break;
            }
        }
    }
}

bool VirtualHidEndpoint::send(std::span<const HidReport> reports) {
    // With no host the result is false. An empty span with a host gives true and writes nothing.
    if (hostFd_ < 0 || reports.empty()) {
        return hostFd_ >= 0;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(reports.size() * kHidReportSize);
    for (const auto& report : reports) {
        bytes.insert(bytes.end(), report.begin(), report.end());
    }
    // Any result other than ok drops the host, so later sends return false until receive() admits
    // another.
    if (hid_detail::writeAll(hostFd_, cancel_, bytes, kSendTimeout) != HidStatus::ok) {
        dropHost();
        return false;
    }
    return true;
}

}  // namespace zyn::platform
