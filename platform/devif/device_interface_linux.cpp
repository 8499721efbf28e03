/*
 * The handles table maps each open descriptor to a shared Connection. openDeviceInterface connects
 * to the socket, reads the create status the daemon sends first, and keeps the socket only when
 * that status is 0, moving it to descriptor 16 or above. deviceIoControl looks up the connection
 * and calls through it. Each call takes a tag, registers a Waiter, sends header and input under
 * sendLock_, then either waits on cond_ or takes the reader role and reads one answer, which it
 * delivers to whichever waiter owns its tag. Any send or read fault breaks the connection for
 * every waiter and later call. closeDeviceInterface removes the entry from the table before it
 * shuts the connection down.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "platform/devif/device_interface.h"
#include "platform/devif/devif_wire.h"
#include "platform/devif/unix_socket.h"

namespace zyn::platform {
namespace {

// Statuses made on this side when no answer from the daemon gives one; like the driver's failures
// they have the top bit set, which call() tests.
constexpr std::uint32_t kStatusNoSuchDevice = 0xC000000E;
constexpr std::uint32_t kStatusInvalidHandle = 0xC0000008;
constexpr std::uint32_t kStatusInvalidParameter = 0xC000000D;
constexpr std::uint32_t kStatusDeviceNotConnected = 0xC000009D;
// The lowest descriptor a handle may have; lower ones are moved up on open.
constexpr int kFirstHandle = 16;

// One open handle. Several threads may call through it at once: the first
// waiting caller reads answers off the socket and hands each to its owner.
class Connection {
  public:
    explicit Connection(int fd) : fd_(fd), reader_(fd) {}
    // Runs when the last shared_ptr goes, which may be after closeDeviceInterface if a call still
    // holds the connection.
    ~Connection() { ::close(fd_); }
    int fd() const { return fd_; }

    // Ends the handle like a close on the driver: the daemon runs clean-up
    // and close when it sees the end of the requests, then hangs up; waiting
    // for that keeps close synchronous (exclusive mode ends before return).
    void closeAndWait() {
        ::shutdown(fd_, SHUT_WR);
        // The wait for the daemon's hang-up is bounded at 5 seconds.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::uint8_t scratch[512];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                limit - std::chrono::steady_clock::now());
            pollfd pfd{fd_, POLLIN, 0};
            // Stops on the time limit, on a poll error, or when nothing became readable in the
            // time left.
            if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            // Answers that still arrive are discarded; 0 bytes is the daemon's hang-up.
            const ssize_t n = ::recv(fd_, scratch, sizeof(scratch), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                break;
            }
        }
        ::shutdown(fd_, SHUT_RDWR);
    }

    // Wakes the reader and every waiter: their reads and writes fail.
    void interrupt() { ::shutdown(fd_, SHUT_RDWR); }

    void setTimeouts(const HandleTimeouts& timeouts) {
        std::lock_guard guard(lock_);
        timeouts_ = timeouts;
    }
    std::optional<HandleTimeouts> timeouts() {
        std::lock_guard guard(lock_);
        return timeouts_;
    }

    bool call(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
              std::uint32_t& returned, std::uint32_t& status, std::chrono::milliseconds limit) {
        // An empty deadline means the call waits without limit, which is what kNoAnswerLimit asks
        // for.
        Deadline deadline;
        if (limit != kNoAnswerLimit) {
            deadline = std::chrono::steady_clock::now() + limit;
        }
        Waiter me;
        me.out = static_cast<std::uint8_t*>(out);
        me.outSize = outSize;
        std::unique_lock guard(lock_);
        // A broken connection fails every new call at once with the status of its first fault.
        if (broken_) {
            status = brokenStatus_;
            return false;
        }
        // Answers are matched by tag, which is what lets several calls wait on one connection at
        // the same time.
        const std::uint32_t tag = nextTag_++;
        waiters_[tag] = &me;
        // lock_ is dropped for the send so the reader and other callers go on; sendLock_ keeps one
        // request's header and input together on the socket.
        guard.unlock();
        bool sent;
        {
            std::lock_guard sendGuard(sendLock_);
            const auto header = wire::encode(wire::RequestHeader{tag, code, inSize, outSize});
            sent = writeFully(fd_, {header, {static_cast<const std::uint8_t*>(in), inSize}}, deadline);
        }
        // errno is read right after the write, before anything else can change it.
        const bool sendTimedOut = !sent && errno == ETIMEDOUT;
        guard.lock();
        // A failed send breaks the whole connection; giveUp also ends this waiter, so the loop
        // below finishes.
        if (!sent) {
            giveUp(sendTimedOut ? kStatusIoTimeout : kStatusDeviceNotConnected);
        }
        while (!me.done) {
            if (reading_) {
                // If the deadline passes while another thread reads, giveUp shuts the socket down,
                // which makes that reader's read fail too.
                if (deadline && cond_.wait_until(guard, *deadline) == std::cv_status::timeout && !me.done) {
                    // The reader waits for someone else's answer; ending the
                    // connection wakes it.
                    giveUp(kStatusIoTimeout);
                } else if (!deadline) {
                    cond_.wait(guard);
                }
                continue;
            }
            // Takes the reader role; the answer read may belong to any waiter, not only this one.
            reading_ = true;
            guard.unlock();
            const std::uint32_t failure = readOne(deadline);
            guard.lock();
            reading_ = false;
            if (failure != 0) {
                giveUp(failure);
            }
            // Wakes the waiters so each checks done, and one of the unfinished ones takes the
            // reader role next.
            cond_.notify_all();
        }
        // me lives on this stack, so it must leave the map before the call returns.
        waiters_.erase(tag);
        returned = me.returned;
        status = me.status;
        // A status with the top bit set is a failure.
        return (status & 0x80000000u) == 0;
    }

  private:
    struct Waiter {
        std::uint8_t* out = nullptr;
        std::uint32_t outSize = 0;
        std::uint32_t returned = 0;
        std::uint32_t status = 0;
        bool done = false;
    };

    // Reads one answer and delivers it; the reader role is held, lock_ is not.
    // The waiter being filled is left alone by giveUp (its caller must not
    // return while its buffer is written); the reader ends it either way.
    // 0, or the status that ends the connection.
    std::uint32_t readOne(Deadline deadline) {
        const bool ok = readAnswer(deadline);
        const bool timedOut = !ok && errno == ETIMEDOUT;
        std::lock_guard guard(lock_);
        filling_ = nullptr;
        return ok ? 0 : timedOut ? kStatusIoTimeout : kStatusDeviceNotConnected;
    }

    bool readAnswer(Deadline deadline) {
        std::uint8_t raw[wire::kAnswerHeader];
        if (!reader_.read(raw, sizeof(raw), deadline)) {
            return false;
        }
        const auto answer = wire::decodeAnswer(raw);
        // A count above kMaxIoSize is treated as a broken stream, which ends the connection.
        if (answer.count > wire::kMaxIoSize) {
            return false;
        }
        Waiter* waiter = nullptr;
        {
            std::lock_guard guard(lock_);
            auto it = waiters_.find(answer.tag);
            // An answer with no waiter for its tag, or for a waiter that giveUp already ended, is
            // read and thrown away.
            if (it != waiters_.end() && !it->second->done) {
                waiter = it->second;
                filling_ = waiter;
            }
        }
        // Copies no more than the caller's room: with 100 bytes answered and outSize 64, 64 are
        // copied, 36 discarded, and returned is 64.
        const std::uint32_t n = waiter != nullptr ? std::min(answer.count, waiter->outSize) : 0;
        if (n > 0 && !reader_.read(waiter->out, n, deadline)) {
            return false;
        }
        // Bytes beyond the caller's room (or of an answer nobody waits for).
        for (std::uint32_t left = answer.count - n; left > 0;) {
            std::uint8_t scratch[256];
            const auto part = std::min<std::uint32_t>(left, sizeof(scratch));
            if (!reader_.read(scratch, part, deadline)) {
                return false;
            }
            left -= part;
        }
        if (waiter != nullptr) {
            std::lock_guard guard(lock_);
            waiter->returned = n;
            waiter->status = answer.status;
            waiter->done = true;
        }
        return true;
    }

    // Ends every wait but the one being filled, and every later call, with
    // the status of the first fault (lock_ held). The connection is shut
    // down, so the reader wakes, the host cleans up and a close need not wait.
    void giveUp(std::uint32_t why) {
        // Only the first fault's status is kept; later faults reuse it.
        if (!broken_) {
            broken_ = true;
            brokenStatus_ = why;
            ::shutdown(fd_, SHUT_RDWR);
        }
        for (auto& [tag, waiter] : waiters_) {
            // The waiter being filled is skipped because the reader is still writing its buffer.
            if (!waiter->done && waiter != filling_) {
                waiter->done = true;
                waiter->status = brokenStatus_;
                waiter->returned = 0;
            }
        }
    }

    int fd_;
    BufferedReader reader_;  // used by the reader role only
    std::mutex sendLock_;
    std::mutex lock_;
    std::condition_variable cond_;
    std::map<std::uint32_t, Waiter*> waiters_;
    Waiter* filling_ = nullptr;
    std::uint32_t nextTag_ = 1;
    bool reading_ = false;
    bool broken_ = false;
    std::uint32_t brokenStatus_ = kStatusDeviceNotConnected;
    std::optional<HandleTimeouts> timeouts_;  // guarded by lock_
};

// Lookups take handlesLock shared; open and close take it exclusively to change the table.
std::shared_mutex handlesLock;
std::map<int, std::shared_ptr<Connection>>& handles() {
    static std::map<int, std::shared_ptr<Connection>> table;
    return table;
}

// Returns a copy of the shared_ptr, so the connection stays alive even if another thread closes
// the handle meanwhile.
std::shared_ptr<Connection> findHandle(int handle) {
    std::shared_lock guard(handlesLock);
    auto it = handles().find(handle);
    return it == handles().end() ? nullptr : it->second;
}

}  // namespace

std::filesystem::path usbInterfaceDirectory() {
    return runtimeDirectory() / "usb";
}

std::vector<std::string> listDeviceInterfaces() {
    std::vector<std::string> out;
    const auto folder = usbInterfaceDirectory();
    if (!trustedFolder(folder)) {
        return out;
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // Only entries whose names start with "usb#", that contain no '~', and that are sockets
        // are listed.
        if (name.rfind("usb#", 0) == 0 && name.find('~') == std::string::npos && entry.is_socket(ec)) {
            out.push_back(entry.path().string());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> interfaceIds(const std::string& path) {
    // Upper-casing lets "vid_" and "VID_" both match.
    std::string upper = path;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    const auto v = upper.find("VID_");
    const auto p = upper.find("PID_");
    // Four characters must follow each marker.
    if (v == std::string::npos || p == std::string::npos || v + 8 > upper.size() || p + 8 > upper.size()) {
        return std::nullopt;
    }
    try {
        std::size_t used = 0;
        const auto vid = std::stoul(upper.substr(v + 4, 4), &used, 16);
        // Rejects partial hex: "12G4" stops at G with used 2.
        if (used != 4) {
            return std::nullopt;
        }
        const auto pid = std::stoul(upper.substr(p + 4, 4), &used, 16);
        if (used != 4) {
            return std::nullopt;
        }
        return std::make_pair(static_cast<std::uint16_t>(vid), static_cast<std::uint16_t>(pid));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int openDeviceInterface(const std::string& path, std::uint32_t* status) {
    std::uint32_t created = kStatusNoSuchDevice;
    const auto deadline = std::chrono::steady_clock::now() + kHostAnswerMargin;
    // If the connect fails for any reason other than a timeout, the status stays
    // kStatusNoSuchDevice.
    int fd = connectTrustedSocket(path, deadline);
    if (fd < 0 && errno == ETIMEDOUT) {
        created = kStatusIoTimeout;
    }
    if (fd >= 0) {
        std::uint8_t raw[4];
        // The daemon's first four bytes are its answer to the create.
        if (readFully(fd, raw, sizeof(raw), deadline)) {
            created = wire::getU32(raw);
        } else if (errno == ETIMEDOUT) {
            created = kStatusIoTimeout;
        }
        if (created != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd >= 0 && fd < kFirstHandle) {
        // F_DUPFD_CLOEXEC gives the lowest free descriptor from 16 up: fd 5 becomes 16 if 16 is
        // free.
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstHandle);
        ::close(fd);
        fd = moved;
    }
    if (status != nullptr) {
        *status = fd >= 0 ? 0 : created;
    }
    if (fd < 0) {
        return kInvalidDeviceHandle;
    }
    std::unique_lock guard(handlesLock);
    handles()[fd] = std::make_shared<Connection>(fd);
    return fd;
}

bool closeDeviceInterface(int handle) {
    std::shared_ptr<Connection> connection;
    {
        std::unique_lock guard(handlesLock);
        auto it = handles().find(handle);
        if (it == handles().end()) {
            return false;
        }
        // Removed from the table first, so no new call can find the connection while it shuts
        // down.
        connection = std::move(it->second);
        handles().erase(it);
    }
    // Callers still inside call() keep the connection alive; shutting it
    // down ends their waits.
    connection->closeAndWait();
    return true;
}

void interruptDeviceInterface(int handle) {
    if (auto connection = findHandle(handle)) {
        connection->interrupt();
    }
}

bool deviceIoControl(int handle, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                     std::uint32_t outSize, std::uint32_t* returned, std::uint32_t* status,
                     std::chrono::milliseconds limit) {
    std::uint32_t got = 0;
    std::uint32_t st = kStatusInvalidHandle;
    bool ok = false;
    // Sizes above kMaxIoSize are refused before the handle is looked up.
    if (inSize > wire::kMaxIoSize || outSize > wire::kMaxIoSize) {
        st = kStatusInvalidParameter;
    } else if (auto connection = findHandle(handle)) {
        ok = connection->call(code, in, inSize, out, outSize, got, st, limit);
    }
    if (returned != nullptr) {
        *returned = got;
    }
    if (status != nullptr) {
        *status = st;
    }
    return ok;
}

void setHandleTimeouts(int handle, const HandleTimeouts& timeouts) {
    if (auto connection = findHandle(handle)) {
        connection->setTimeouts(timeouts);
    }
}

std::optional<HandleTimeouts> handleTimeouts(int handle) {
    auto connection = findHandle(handle);
    return connection ? connection->timeouts() : std::nullopt;
}

}  // namespace zyn::platform
