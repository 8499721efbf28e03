/*
 * Publishes one driver device as a Unix-domain socket in the USB folder and serves every accepted
 * connection on its own thread. The DriverDevice calls back into setInterfaceEnabled to create or
 * withdraw the listening socket. acceptLoop hands each peer to serve, which sends the create
 * status, then reads request headers and passes each request to the driver; the request's
 * completion writes the answer back under the client's send lock. Two limits are kept: the size of
 * clients_ against kMaxClients, and pendingBytes_, a counter shared with completions that may
 * outlive their client. finish tears down in a fixed order: driver removal, client sockets shut
 * down, interface withdrawn, accept and client threads joined, driver dropped.
 */
#include "driver/host/hosted_device.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "platform/devif/devif_wire.h"
#include "platform/devif/runtime_dir.h"
#include "platform/devif/unix_socket.h"

namespace zyn::driver {

namespace wire = platform::wire;

// One connection, which owns its socket and closes it when the last shared_ptr goes; completions
// hold only a weak_ptr, so only the list entry and the serving thread keep it alive.
struct HostedDevice::Client {
    explicit Client(int socket) : fd(socket) {}
    ~Client() { ::close(fd); }
    // Header and data go out in one writeFully call under sendLock, so answers from completions
    // running on different threads never interleave on the socket.
    void answer(std::uint32_t tag, NtStatus status, const std::uint8_t* data, std::uint32_t count) {
        const auto header = wire::encode(wire::AnswerHeader{tag, status, count});
        std::lock_guard guard(sendLock);
        // A peer that went away just misses its answer.
        platform::writeFully(fd, {header, {data, count}});
    }
    int fd;
    std::mutex sendLock;
    // Requests handed to the driver and not yet completed; serve compares it with
    // kMaxPendingPerConnection.
    std::atomic<std::uint32_t> pending{0};
};

// The name uses four hex digits per id, so vendor 0x1209, product 0x0001 and location sim-0001
// give usb#vid_1209&pid_0001#sim-0001; snprintf cuts anything past 95 characters.
HostedDevice::HostedDevice(Identity identity, std::shared_ptr<LowerDevice> lower,
                           std::filesystem::path usbFolder, ThreadStarter startThread)
    : identity_(std::move(identity)), lower_(std::move(lower)), startThread_(std::move(startThread)) {
    // A plain std::thread throws std::system_error when no thread can be started, which is the
    // contract acceptLoop catches.
    if (!startThread_) {
        startThread_ = [](std::function<void()> run) { return std::thread(std::move(run)); };
    }
    char name[96];
    std::snprintf(name, sizeof(name), "usb#vid_%04x&pid_%04x#%s", identity_.vendorId, identity_.productId,
                  identity_.location.c_str());
    path_ = usbFolder / name;
    // The callback captures this, so the driver must be gone before this object is; finish resets
    // it last.
    driver_ = std::make_unique<DriverDevice>(lower_, [this](bool enabled) { setInterfaceEnabled(enabled); });
}

HostedDevice::~HostedDevice() {
    finish();
}

NtStatus HostedDevice::start() {
    return driver_->startDevice();
}

void HostedDevice::setInterfaceEnabled(bool enabled) {
    std::lock_guard guard(publishLock_);
    // A listening descriptor means the interface is published, so a repeated request for the
    // current state does nothing.
    if (enabled == (listenFd_ >= 0)) {
        return;
    }
    if (enabled) {
        // Bound under a temporary name and renamed, so the interface appears
        // only once it accepts connections.
        const auto temporary = path_.string() + "~new";
        ::unlink(temporary.c_str());
        const int fd = platform::listenUnixSocket(temporary);
        if (fd < 0) {
            return;
        }
        if (std::rename(temporary.c_str(), path_.c_str()) != 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
            return;
        }
        listenFd_ = fd;
        // The previous accept thread ended once its socket was shut down; it is joined because
        // assigning over a joinable std::thread terminates the process.
        if (acceptThread_.joinable()) {
            acceptThread_.join();
        }
        // The thread gets the descriptor by value, so it keeps accepting on it and closes it on
        // leaving even after listenFd_ is reset.
        acceptThread_ = std::thread([this, fd] { acceptLoop(fd); });
    } else {
        ::unlink(path_.c_str());
        ::shutdown(listenFd_, SHUT_RDWR);
        // The descriptor is only shut down here: acceptLoop's accept then fails and the loop
        // closes it itself.
        listenFd_ = -1;
    }
}

void HostedDevice::acceptLoop(int listenFd) {
    for (;;) {
        // Interrupted or aborted accepts are retried; any other failure ends the loop.
        const int fd = platform::acceptTrustedPeer(listenFd, SOCK_CLOEXEC, path_);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            break;  // shut down: the interface was withdrawn
        }
        std::lock_guard guard(clientsLock_);
        // finish sets finished_ under this same lock, so no client is added after it began
        // shutting clients down.
        if (finished_) {
            ::close(fd);
            break;
        }
        // Reap handles that were closed.
        for (auto it = clients_.begin(); it != clients_.end();) {
            // A use count of one means only the list still holds the Client, so its serving thread
            // has let go and the join cannot wait on a live connection; erasing closes the socket.
            if (it->first.use_count() == 1 && it->second.joinable()) {
                it->second.join();
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
        // Slots are reaped only when a connection arrives, so a closed handle frees its slot at
        // the next accept after its thread ended.
        if (clients_.size() >= kMaxClients) {
            refuse(fd);
            ::close(fd);
            continue;
        }
        // If the thread cannot start, the Client never enters the list and its destructor closes
        // the socket at the end of this iteration.
        auto client = std::make_shared<Client>(fd);
        try {
            clients_.emplace_back(client, startThread_([this, client] { serve(client); }));
        } catch (const std::system_error&) {
            // No thread to serve it (the process or user is at its limit):
            // the client hears so instead of the host going down.
            refuse(client->fd);
        }
    }
    ::close(listenFd);
}

// The four bytes take the place of the create status a served client would get; MSG_DONTWAIT keeps
// the accept loop from blocking, MSG_NOSIGNAL avoids SIGPIPE, and the caller closes the
// descriptor.
void HostedDevice::refuse(int fd) {
    std::uint8_t status[4];
    wire::putU32(status, kStatusInsufficientResources);
    // A fresh connection takes 4 bytes without blocking; one that is gone misses them.
    ::send(fd, status, sizeof(status), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_RDWR);
}

void HostedDevice::serve(std::shared_ptr<Client> client) {
    std::uint8_t created[4];
    const NtStatus st = driver_->create();
    wire::putU32(created, st);
    // A create that succeeded but could not be reported is undone with cleanup and close, as at
    // the end of a served connection.
    if (!platform::writeFully(client->fd, created, sizeof(created)) || st != kStatusSuccess) {
        if (st == kStatusSuccess) {
            driver_->cleanup();
            driver_->close();
        }
        ::shutdown(client->fd, SHUT_RDWR);
        return;
    }
    platform::BufferedReader reader(client->fd);
    for (;;) {
        std::uint8_t raw[wire::kRequestHeader];
        if (!reader.read(raw, sizeof(raw))) {
            break;
        }
        const auto header = wire::decodeRequest(raw);
        if (!wire::validRequest(header)) {
            break;  // not a client of ours
        }
        // Input and output share one buffer sized to the larger, so inSize 8 with outSize 65544
        // counts 65544 bytes against the budget.
        const std::size_t size = std::max(header.inSize, header.outSize);
        const bool tooMany = client->pending.load() >= wire::kMaxPendingPerConnection;
        // Reserving with fetch_add before checking means two threads cannot both pass on the same
        // headroom: with 8388000 bytes held, 1000 more gives 8389000 > 8388608, so they are given
        // back and the request refused.
        const bool tooBig = !tooMany && pendingBytes_->fetch_add(size) + size > kMaxPendingBytes;
        if (tooBig) {
            *pendingBytes_ -= size;
        }
        if (tooMany || tooBig) {
            // The refused request's input is still read off the stream so the next header stays
            // aligned.
            std::vector<std::uint8_t> input(header.inSize);
            if (!reader.read(input.data(), input.size())) {
                break;
            }
            client->answer(header.tag, kStatusInsufficientResources, nullptr, 0);
            continue;
        }
        auto request = std::make_shared<IoRequest>();
        request->ioControlCode = header.code;
        request->inputLength = header.inSize;
        request->outputLength = header.outSize;
        request->buffer.assign(size, 0);
        // On a short read the reservation is returned, since the request never reaches the driver.
        if (header.inSize > 0 && !reader.read(request->buffer.data(), header.inSize)) {
            *pendingBytes_ -= size;
            break;
        }
        const std::uint32_t tag = header.tag;
        std::weak_ptr<Client> weak = client;
        IoRequest* raw_request = request.get();
        // Counted before the driver gets the request, because its completion may run inline from
        // deviceControl.
        ++client->pending;
        // The request is reached through a raw pointer because a shared_ptr captured in its own
        // completion would keep it alive forever; the budget is its own shared_ptr, so bytes can
        // be returned after this object is gone.
        request->complete = [weak, tag, raw_request, budget = pendingBytes_, size](
                                NtStatus status, std::uint32_t information) {
            *budget -= size;
            if (auto c = weak.lock()) {
                --c->pending;  // first, so a client answered may send its next request
                c->answer(tag, status, raw_request->buffer.data(), information);
            }
        };
        driver_->deviceControl(std::move(request));
    }
    driver_->cleanup();
    driver_->close();
    ::shutdown(client->fd, SHUT_RDWR);
}

// The cable is pulled first, so the lower device already fails when the driver hears of the
// surprise removal.
void HostedDevice::removeSurprise(const std::function<void()>& pullCable) {
    pullCable();
    driver_->surpriseRemoval();
    finish();
}

void HostedDevice::removeOrderly() {
    // The marker exists from before queryRemove until finish has returned.
    const auto marker = path_.string() + "~remove";
    { std::ofstream(marker).put('\n'); }
    driver_->queryRemove();
    finish();
    ::unlink(marker.c_str());
}

void HostedDevice::setPower(bool on) {
    driver_->setPower(on ? DevicePower::kD0 : DevicePower::kD3);
}

// driver_ is null after the first run, so the destructor after a removal does nothing; withdrawing
// the interface again is harmless because setInterfaceEnabled ignores an unchanged state.
void HostedDevice::finish() {
    if (!driver_) {
        return;
    }
    driver_->removeDevice();
    {
        std::lock_guard guard(clientsLock_);
        finished_ = true;
        for (auto& [client, thread] : clients_) {
            ::shutdown(client->fd, SHUT_RDWR);
        }
    }
    setInterfaceEnabled(false);
    if (acceptThread_.joinable()) {
        acceptThread_.join();
    }
    // The accept thread is joined first, so no entry can be added; the list is taken under the
    // lock and the threads are joined outside it, and clearing it closes every socket before the
    // driver goes.
    std::list<std::pair<std::shared_ptr<Client>, std::thread>> clients;
    {
        std::lock_guard guard(clientsLock_);
        clients.swap(clients_);
    }
    for (auto& [client, thread] : clients) {
        thread.join();
    }
    clients.clear();
    driver_.reset();
}

}  // namespace zyn::driver
