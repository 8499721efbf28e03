/*
 * Runs a lab chip on the network. open binds the UDP socket, and then each serveOnce polls that
 * socket and any TCP connection for up to 50 ms. Datagrams go to NetDiscovery, whose action may
 * send a reply, drop the TCP connection or start connectBack, which connects to the tool. TCP
 * bytes are fed to NetBootLoader, and its answers are written back. The loader holds a reference
 * to the device's ChipFaultPlan, closing the TCP connection always resets the loader, and an
 * unplug fault leaves the device silent from then on.
 */
#include "sim/net/net_device.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace zyn::sim {
namespace {

constexpr int kPollMs = 50;
constexpr int kConnectTimeoutMs = 2000;

bool sendAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE, so send fails instead and the
        // function returns false.
        auto n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A send of zero bytes counts as failure too, so the loop cannot spin without progress.
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::uint32_t toAddress(const Ipv4Octets& o) {
    std::uint32_t a;
    std::memcpy(&a, o.data(), 4);
    return a;  // already in network order
}

}  // namespace

// discovery_ and loader_ are built from options_ and faults_, which come earlier in the member
// order, so both are ready when used.
NetLabDevice::NetLabDevice(LabChip& chip, ChipFaultPlan faults, NetDeviceOptions options)
    : chip_(chip),
      faults_(std::move(faults)),
      options_(std::move(options)),
      discovery_(chip.spec(), options_.address),
      loader_(chip, faults_) {}

NetLabDevice::~NetLabDevice() {
    closeTcp();
    if (udp_ >= 0) {
        ::close(udp_);
    }
}

bool NetLabDevice::open(std::string& error) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(options_.udpPort);
    if (::inet_pton(AF_INET, options_.bindAddress.c_str(), &local.sin_addr) != 1) {
        error = "bad bind address " + options_.bindAddress;
        return false;
    }
    udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // Several lab devices may share port 20000 on one host; each hears the broadcasts.
    ::setsockopt(udp_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(udp_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    if (udp_ < 0 || ::bind(udp_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        error = "cannot bind UDP " + options_.bindAddress + ":" + std::to_string(options_.udpPort) + ": " +
                std::strerror(errno);
        return false;
    }
    // With port 0 the system picks a free port, and getsockname reads back the one bound, which
    // udpPort() reports.
    socklen_t len = sizeof local;
    ::getsockname(udp_, reinterpret_cast<sockaddr*>(&local), &len);
    boundPort_ = ntohs(local.sin_port);
    return true;
}

bool NetLabDevice::serveOnce() {
    if (silent_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        return false;
    }
    pollfd fds[2] = {{udp_, POLLIN, 0}, {tcp_, POLLIN, 0}};
    // The TCP entry is polled only while a connection is open; a count of 1 leaves the -1
    // descriptor out.
    int ready = ::poll(fds, tcp_ >= 0 ? 2 : 1, kPollMs);
    if (ready <= 0) {
        // A timeout or poll error still counts as a served round.
        return true;
    }
    if (fds[0].revents & POLLIN) {
        onDatagram();
    }
    // A hang-up or error also goes to onTcpData, where the failing recv closes the connection.
    if (tcp_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        onTcpData();
    }
    // onTcpData may set silent_ during this round, and the return reports it at once.
    return !silent_;
}

void NetLabDevice::onDatagram() {
    // recvfrom cuts datagrams longer than 2048 bytes; handle reads only the first 224 bytes of a
    // request.
    std::uint8_t buffer[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    auto n = ::recvfrom(udp_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) {
        return;
    }
    auto action = discovery_.handle(std::span(buffer, static_cast<std::size_t>(n)));
    if (!action.reply.empty()) {
        ::sendto(udp_, action.reply.data(), action.reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
    if (action.endSession) {
        closeTcp();
    }
    if (action.connectFromPort) {
        std::uint16_t toolPort =
            options_.toolPort.value_or(static_cast<std::uint16_t>(ntohs(from.sin_port) + 1));
        connectBack(from.sin_addr.s_addr, toolPort, *action.connectFromPort);
    }
}

void NetLabDevice::connectBack(std::uint32_t toolAddress, std::uint16_t toolPort, std::uint16_t fromPort) {
    closeTcp();
    tcp_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (tcp_ < 0) {
        return;
    }
    int on = 1;
    ::setsockopt(tcp_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Connect from the device's own address and the port the tool named, so
    // the peer the tool accepts is recognisably this device. Where that
    // address is not local (after Set address to a foreign network) or the
    // port is busy, the system picks.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = toAddress(discovery_.address().ip);
    local.sin_port = htons(fromPort);
    if (::bind(tcp_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        local.sin_port = 0;
        ::bind(tcp_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = toolAddress;
    peer.sin_port = htons(toolPort);
    // The socket is non-blocking only for the connect, so poll can cap the wait at 2 seconds; the
    // old flags are restored once connected.
    int flags = ::fcntl(tcp_, F_GETFL);
    ::fcntl(tcp_, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(tcp_, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd pfd{tcp_, POLLOUT, 0};
        int err = 0;
        socklen_t elen = sizeof err;
        // Writable with SO_ERROR 0 means the connection completed. A timeout or a nonzero error
        // leaves rc failing, and the socket is closed.
        if (::poll(&pfd, 1, kConnectTimeoutMs) == 1 &&
            ::getsockopt(tcp_, SOL_SOCKET, SO_ERROR, &err, &elen) == 0 && err == 0) {
            rc = 0;
        }
    }
    if (rc != 0) {
        closeTcp();
        return;
    }
    ::fcntl(tcp_, F_SETFL, flags);
    // Each new connection starts the loader with no key, no pass and no partial frame.
    loader_.powerOnReset();
}

void NetLabDevice::onTcpData() {
    std::uint8_t buffer[8192];
    auto n = ::recv(tcp_, buffer, sizeof buffer, 0);
    if (n <= 0) {
        closeTcp();
        return;
    }
    EngineOutput out;
    loader_.receive(std::span(buffer, static_cast<std::size_t>(n)), out);
    if (!out.bytes.empty()) {
        // The delay is served by sleeping here, which also holds off UDP handling for that time.
        if (out.delay.count() > 0) {
            std::this_thread::sleep_for(out.delay);
        }
        if (!sendAll(tcp_, out.bytes)) {
            closeTcp();
            return;
        }
    }
    // After an unplug the connection closes and silent_ stops all further serving.
    if (out.unplugged) {
        closeTcp();
        silent_ = true;
    }
}

void NetLabDevice::closeTcp() {
    if (tcp_ >= 0) {
        ::close(tcp_);
        tcp_ = -1;
    }
    loader_.powerOnReset();
}

}  // namespace zyn::sim
