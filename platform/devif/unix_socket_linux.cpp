/*
 * Linux side of the socket helpers: `withAddress` builds the socket address (long paths go through
 * `/proc/self/fd`) for `connectUnixSocket` and `listenUnixSocket`, and the read and write
 * functions move whole buffers. `readFully`, both `writeFully` overloads and
 * `BufferedReader::read` call `waitReady` before each system call, so a deadline bounds every
 * wait. `BufferedReader` keeps unread bytes in `buffer_[begin_, end_)` between calls.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/devif/unix_socket.h"

namespace zyn::platform {
namespace {

// Waits until `fd` is ready for `events` or the deadline passes (false,
// errno ETIMEDOUT). Without a deadline the call itself blocks.
bool waitReady(int fd, short events, Deadline deadline) {
    // No poll here; the recv or send that follows blocks instead.
    if (!deadline) {
        return true;
    }
    for (;;) {
        // Rounding up keeps a sub-millisecond remainder alive: 0.4 ms left becomes 1, not 0, so it
        // is not taken as already expired.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd pfd{fd, events, 0};
        // The 60 s cap keeps the value within int; a longer wait comes back round and recomputes
        // what is left.
        const int n = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 60000)));
        if (n > 0) {
            return true;  // ready, or an error the call itself reports
        }
        // A poll timeout (n == 0) or EINTR loops back, so only the deadline check ends the wait.
        if (n < 0 && errno != EINTR) {
            return false;
        }
    }
}

// Runs `op` with an address for `path`; long paths go through
// /proc/self/fd/<folder descriptor>/<name>.
template <typename Op>
int withAddress(const std::filesystem::path& path, Op op) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string text = path.string();
    int dirFd = -1;
    // The address needs room for the terminating NUL, hence >= rather than >.
    if (text.size() >= sizeof(addr.sun_path)) {
        // O_PATH needs no read permission on the folder; dirFd must stay open until `op` returns,
        // because the /proc name refers to it.
        dirFd = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) {
            return -1;
        }
        text = "/proc/self/fd/" + std::to_string(dirFd) + "/" + path.filename().string();
        if (text.size() >= sizeof(addr.sun_path)) {
            ::close(dirFd);
            errno = ENAMETOOLONG;
            return -1;
        }
    }
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    const int result = op(reinterpret_cast<sockaddr*>(&addr), static_cast<socklen_t>(sizeof(addr)));
    // close() could overwrite errno, so the result of `op` keeps its own.
    const int saved = errno;
    if (dirFd >= 0) {
        ::close(dirFd);
    }
    errno = saved;
    return result;
}

}  // namespace

int connectUnixSocket(const std::filesystem::path& path, Deadline deadline) {
    // Non-blocking only with a deadline, so that a full listen queue makes connect fail with
    // EAGAIN instead of blocking.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (deadline ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) {
        return -1;
    }
    auto fail = [fd] {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    };
    for (;;) {
        if (withAddress(path, [&](sockaddr* a, socklen_t n) { return ::connect(fd, a, n); }) == 0) {
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        // A full listen queue: nothing tells when it drains, so look again.
        if (errno != EAGAIN || !deadline) {
            return fail();
        }
        // Between tries it sleeps 10 ms, so the deadline can be overshot by about that much.
        if (std::chrono::steady_clock::now() >= *deadline) {
            errno = ETIMEDOUT;
            return fail();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The descriptor is handed back blocking either way; the I/O functions rely on poll and
    // MSG_DONTWAIT for deadlines, not on O_NONBLOCK.
    if (deadline && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        return fail();
    }
    return fd;
}

int listenUnixSocket(const std::filesystem::path& path, int backlog) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (withAddress(path, [&](sockaddr* a, socklen_t n) { return ::bind(fd, a, n); }) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    // bind() applies the umask, which is the caller's and process-wide; set
    // the mode before anyone can be let in by listen().
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, backlog) != 0) {
        const int saved = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = saved;
        return -1;
    }
    return fd;
}

std::optional<uid_t> socketPeerUid(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // A reply of another size is rejected rather than read as a partial ucred.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) {
        return std::nullopt;
    }
    return credentials.uid;
}

bool readFully(int fd, void* data, std::size_t size, Deadline deadline) {
    auto* p = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        if (!waitReady(fd, POLLIN, deadline)) {
            return false;
        }
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // recv returning 0 is end of stream, reported as false like an error.
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeFully(int fd, const void* data, std::size_t size, Deadline deadline) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        if (!waitReady(fd, POLLOUT, deadline)) {
            return false;
        }
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE; MSG_DONTWAIT lets a send
        // that would block go back to waitReady rather than outlive the deadline.
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0));
        if (n < 0 && errno == EAGAIN && deadline) {
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeFully(int fd, std::initializer_list<std::span<const std::uint8_t>> parts, Deadline deadline) {
    std::array<iovec, 4> vec{};
    std::size_t count = 0;
    for (const auto& part : parts) {
        // At most four non-empty parts fit; a part arriving after four non-empty ones fails the
        // call before anything is sent. Empty parts are dropped, and if every part is empty
        // nothing is sent and the call succeeds.
        if (count == vec.size()) {
            return false;
        }
        if (!part.empty()) {
            vec[count++] = {const_cast<std::uint8_t*>(part.data()), part.size()};
        }
    }
    iovec* next = vec.data();
    while (count > 0) {
        if (!waitReady(fd, POLLOUT, deadline)) {
            return false;
        }
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = count;
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0));
        if (n < 0 && (errno == EINTR || (errno == EAGAIN && deadline))) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        // Skip what went out; a part sent in half goes on from its middle.
        auto left = static_cast<std::size_t>(n);
        // Example: parts of 16, 3 MiB and 5 bytes, sendmsg sends 100000: the 16-byte part is
        // skipped, and the 3 MiB part starts 99984 bytes in.
        while (count > 0 && left >= next->iov_len) {
            left -= next->iov_len;
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<std::uint8_t*>(next->iov_base) + left;
            next->iov_len -= left;
        }
    }
    return true;
}

bool BufferedReader::read(void* data, std::size_t size, Deadline deadline) {
    auto* out = static_cast<std::uint8_t*>(data);
    // Bytes already buffered are handed out first, up to what the caller asked for.
    const std::size_t held = std::min(size, end_ - begin_);
    std::memcpy(out, buffer_.data() + begin_, held);
    begin_ += held;
    out += held;
    size -= held;
    if (size == 0) {
        return true;
    }
    // The buffer is empty at this point, so a request at least as large as its capacity is read
    // directly into the caller's memory.
    if (size >= buffer_.size()) {
        return readFully(fd_, out, size, deadline);
    }
    begin_ = end_ = 0;
    // recv may take more than `size` (up to capacity). Example: capacity 256, size 12, recv gets
    // 200; 12 are copied out, and bytes 12 to 199 stay for later reads.
    while (end_ < size) {
        if (!waitReady(fd_, POLLIN, deadline)) {
            return false;
        }
        const ssize_t n = ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        end_ += static_cast<std::size_t>(n);
    }
    std::memcpy(out, buffer_.data(), size);
    begin_ = size;
    return true;
}

}  // namespace zyn::platform
