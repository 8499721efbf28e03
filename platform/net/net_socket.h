#pragma once
// IPv4 UDP and TCP sockets as the network download uses them: bound to one
// local adapter's address, with a receive time-out, broadcast allowed on
// UDP. Errors are errno values; addresses are in host byte order.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zyn::platform {

using Ipv4Address = std::uint32_t;  // host order: 127.0.0.1 is 0x7F000001

std::optional<Ipv4Address> parseIpv4(std::string_view dotted);
std::string formatIpv4(Ipv4Address address);

struct NetEndpoint {
    Ipv4Address address = 0;
    std::uint16_t port = 0;
    bool operator==(const NetEndpoint&) const = default;
};

enum class NetReceive { kData, kTimeout, kClosed, kError };

class NetSocket {
  public:
    enum class Kind { kUdp, kTcp };

    NetSocket() = default;
    ~NetSocket();
    NetSocket(NetSocket&& other) noexcept;
    NetSocket& operator=(NetSocket&& other) noexcept;
    NetSocket(const NetSocket&) = delete;
    NetSocket& operator=(const NetSocket&) = delete;

    // Opens a socket, sets the receive time-out and binds it to `local`
    // (UDP: broadcast allowed; TCP: the address may be reused while old
    // connections linger). Returns 0 or the errno value; `out` stays closed
    // on failure.
    static int open(Kind kind, NetEndpoint local, std::chrono::milliseconds receiveTimeout, NetSocket& out);

    bool valid() const { return fd_ >= 0; }
    void close();
    NetEndpoint localEndpoint() const;

    // TCP listening socket.
    int listen(int backlog);
    // True when a datagram, a connection or bytes are waiting.
    bool waitReadable(std::chrono::milliseconds timeout) const;
    // An accepted connection (invalid on failure) with the receive time-out
    // given, and the peer it came from.
    NetSocket accept(NetEndpoint& peer, std::chrono::milliseconds receiveTimeout);

    // UDP: one datagram. Returns 0 or the errno value.
    int sendTo(std::span<const std::uint8_t> datagram, NetEndpoint to);
    // UDP: one datagram (cut to the buffer), waiting at most the receive
    // time-out.
    NetReceive receiveFrom(std::span<std::uint8_t> buffer, std::size_t& got, NetEndpoint& from);

    // TCP: one send call; `sent` may be short. False on an error.
    bool send(std::span<const std::uint8_t> bytes, std::size_t& sent);
    // TCP: one receive call of at most buffer.size() bytes.
    NetReceive receive(std::span<std::uint8_t> buffer, std::size_t& got);

    int lastError() const { return lastError_; }

  private:
    explicit NetSocket(int fd) : fd_(fd) {}
    int fd_ = -1;
    int lastError_ = 0;
};

}  // namespace zyn::platform
