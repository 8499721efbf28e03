/*
 * Implements NetSocket on Linux BSD sockets, converting endpoints between host and network byte
 * order at each system call. Each valid socket owns its descriptor, which close(), the destructor
 * or move-assignment closes. open() builds the socket in a local object so that any early error
 * return closes it, and moves it into the caller's object only once it is fully set up. Receives
 * rely on SO_RCVTIMEO, so a time-out arrives as EAGAIN/EWOULDBLOCK and is reported as kTimeout;
 * calls interrupted by a signal are retried.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/net/net_socket.h"

namespace zyn::platform {
namespace {

sockaddr_in toSockaddr(NetEndpoint endpoint) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(endpoint.port);
    a.sin_addr.s_addr = htonl(endpoint.address);
    return a;
}

NetEndpoint fromSockaddr(const sockaddr_in& a) {
    return {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
}

// Splits the time-out into seconds and microseconds: 1500 ms gives 1 s and 500000 µs. A zero
// time-out makes receives wait with no limit.
void setReceiveTimeout(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool isTimeout(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

std::optional<Ipv4Address> parseIpv4(std::string_view dotted) {
    // Copied into a std::string because inet_pton needs a NUL-terminated string and a string_view
    // need not end in one.
    std::string text(dotted);
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) {
        return std::nullopt;
    }
    return ntohl(a.s_addr);
}

// Example: 0xC0A8010A gives 192.168.1.10. The top byte needs no mask because the shift leaves only
// eight bits.
std::string formatIpv4(Ipv4Address address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

NetSocket::~NetSocket() {
    close();
}

NetSocket::NetSocket(NetSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), lastError_(other.lastError_) {}

NetSocket& NetSocket::operator=(NetSocket&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        lastError_ = other.lastError_;
    }
    return *this;
}

void NetSocket::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

int NetSocket::open(Kind kind, NetEndpoint local, std::chrono::milliseconds receiveTimeout, NetSocket& out) {
    // Closed first, so `out` is closed whenever an error is returned below.
    out.close();
    const int fd = ::socket(AF_INET, (kind == Kind::kUdp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return errno;
    }
    // From here on this object owns fd, and each early return below closes it through the
    // destructor. errno is read into the return value before that close runs.
    NetSocket socket(fd);
    setReceiveTimeout(fd, receiveTimeout);
    const int on = 1;
    if (kind == Kind::kTcp) {
        // The tool closes its side of each download connection first; the
        // next download must be able to listen again at once.
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    // Binding to port 0 lets the kernel pick a port, which localEndpoint() then reports.
    // SO_REUSEADDR is set above because it only applies to a later bind.
    const sockaddr_in a = toSockaddr(local);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        return errno;
    }
    if (kind == Kind::kUdp && ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        return errno;
    }
    out = std::move(socket);
    return 0;
}

NetEndpoint NetSocket::localEndpoint() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        return {};
    }
    return fromSockaddr(a);
}

int NetSocket::listen(int backlog) {
    return ::listen(fd_, backlog) == 0 ? 0 : errno;
}

bool NetSocket::waitReadable(std::chrono::milliseconds timeout) const {
    // On a listening TCP socket, POLLIN means a connection is waiting. An error or a time-out
    // gives false.
    pollfd p{fd_, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (rc < 0 && errno == EINTR);
    return rc == 1;
}

NetSocket NetSocket::accept(NetEndpoint& peer, std::chrono::milliseconds receiveTimeout) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // On failure the error is kept on the listener and an invalid socket is returned. The new
    // socket gets its own receive time-out.
    const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
    if (fd < 0) {
        lastError_ = errno;
        return {};
    }
    setReceiveTimeout(fd, receiveTimeout);
    peer = fromSockaddr(a);
    return NetSocket(fd);
}

int NetSocket::sendTo(std::span<const std::uint8_t> datagram, NetEndpoint to) {
    const sockaddr_in a = toSockaddr(to);
    const auto n = ::sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&a), sizeof a);
    if (n < 0) {
        lastError_ = errno;
        return lastError_;
    }
    // MSG_NOSIGNAL above turns a broken connection into an error instead of SIGPIPE. A datagram
    // sent only in part is reported as EMSGSIZE, and lastError() is left unchanged.
    return static_cast<std::size_t>(n) == datagram.size() ? 0 : EMSGSIZE;
}

NetReceive NetSocket::receiveFrom(std::span<std::uint8_t> buffer, std::size_t& got, NetEndpoint& from) {
    got = 0;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ssize_t n;
    do {
        n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&a), &len);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        lastError_ = errno;
        return isTimeout(lastError_) ? NetReceive::kTimeout : NetReceive::kError;
    }
    got = static_cast<std::size_t>(n);
    from = fromSockaddr(a);
    return NetReceive::kData;
}

bool NetSocket::send(std::span<const std::uint8_t> bytes, std::size_t& sent) {
    sent = 0;
    ssize_t n;
    do {
        n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        lastError_ = errno;
        return false;
    }
    // `sent` may be less than bytes.size(); the rest must be sent with further calls.
    sent = static_cast<std::size_t>(n);
    return true;
}

NetReceive NetSocket::receive(std::span<std::uint8_t> buffer, std::size_t& got) {
    got = 0;
    ssize_t n;
    do {
        n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        lastError_ = errno;
        return isTimeout(lastError_) ? NetReceive::kTimeout : NetReceive::kError;
    }
    // Zero bytes into a non-empty buffer means the peer closed. With an empty buffer, zero is just
    // kData with got 0.
    if (n == 0 && !buffer.empty()) {
        return NetReceive::kClosed;
    }
    got = static_cast<std::size_t>(n);
    return NetReceive::kData;
}

}  // namespace zyn::platform
