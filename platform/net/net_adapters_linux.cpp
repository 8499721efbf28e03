/*
 * Lists IPv4 interfaces through getifaddrs(), reading each MAC from sysfs, and flushes one
 * interface's neighbour cache over a netlink route socket. flushArpCache() opens one RouteSocket
 * and collects the interface's dynamic IPv4 entries with a dump request. It then deletes them one
 * request at a time, each waiting for its own acknowledgement. Every netlink read is bounded by
 * the socket's receive timeout. A failure ends that step with what was gathered so far instead of
 * raising an error.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "platform/net/net_adapters.h"

namespace zyn::platform {
namespace {

std::array<std::uint8_t, 6> readMac(const std::string& interfaceName) {
    std::array<std::uint8_t, 6> mac{};
    // Any failure to read or parse the sysfs address leaves the MAC all zeros, and each parsed
    // field is cut to its low byte.
    std::ifstream in("/sys/class/net/" + interfaceName + "/address");
    std::string text;
    if (!(in >> text)) {
        return mac;
    }
    unsigned bytes[6];
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4],
                    &bytes[5]) == 6) {
        for (std::size_t i = 0; i < 6; ++i) {
            mac[i] = static_cast<std::uint8_t>(bytes[i]);
        }
    }
    return mac;
}

// A netlink route socket that gives up after a short wait instead of
// hanging the download.
class RouteSocket {
  public:
    RouteSocket() {
        fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (fd_ >= 0) {
            // Half a second: a recv() with nothing to read then fails instead of blocking, and
            // both readers take that as the end.
            timeval tv{0, 500000};
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        }
    }
    ~RouteSocket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    RouteSocket(const RouteSocket&) = delete;
    RouteSocket& operator=(const RouteSocket&) = delete;

    bool valid() const { return fd_ >= 0; }
    bool send(const void* message, std::size_t length) const {
        sockaddr_nl kernel{};
        // A zero port addresses the kernel.
        kernel.nl_family = AF_NETLINK;
        return ::sendto(fd_, message, length, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) ==
               static_cast<ssize_t>(length);
    }
    ssize_t receive(void* buffer, std::size_t length) const { return ::recv(fd_, buffer, length, 0); }

  private:
    int fd_ = -1;
};

struct NeighbourRequest {
    nlmsghdr header;
    ndmsg neighbour;
    // Room after the header for the one destination attribute that a delete needs.
    char attributes[64];
};

struct Neighbour {
    std::uint32_t destination;  // network order
    unsigned index;
};

std::vector<Neighbour> dumpNeighbours(const RouteSocket& socket, unsigned interfaceIndex) {
    std::vector<Neighbour> found;
    NeighbourRequest request{};
    // This dumps every IPv4 neighbour, because no interface is set in the request, so the
    // interface is matched per entry below.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.neighbour.ndm_family = AF_INET;
    if (!socket.send(&request, request.header.nlmsg_len)) {
        return found;
    }
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        const ssize_t n = socket.receive(buffer, sizeof buffer);
        // A timeout or error ends the dump early with the entries seen so far.
        if (n <= 0) {
            return found;
        }
        auto remaining = static_cast<unsigned>(n);
        // One recv() may hold several messages, and the dump spans reads until NLMSG_DONE.
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, remaining);
             h = NLMSG_NEXT(h, remaining)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                return found;
            }
            if (h->nlmsg_type != RTM_NEWNEIGH || h->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) {
                continue;
            }
            const auto* nd = static_cast<const ndmsg*>(NLMSG_DATA(h));
            // Static entries stay, as the system's own flush keeps them.
            if (nd->ndm_family != AF_INET || static_cast<unsigned>(nd->ndm_ifindex) != interfaceIndex ||
                (nd->ndm_state & (NUD_PERMANENT | NUD_NOARP)) != 0) {
                continue;
            }
            int attributesLength = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
            // Attributes follow the ndmsg. Only a 4-byte destination is kept, in network order as
            // received.
            for (auto* a = reinterpret_cast<rtattr*>(const_cast<ndmsg*>(nd) + 1); RTA_OK(a, attributesLength);
                 a = RTA_NEXT(a, attributesLength)) {
                if (a->rta_type == NDA_DST && RTA_PAYLOAD(a) == 4) {
                    std::uint32_t destination;
                    std::memcpy(&destination, RTA_DATA(a), 4);
                    found.push_back({destination, interfaceIndex});
                }
            }
        }
    }
}

bool deleteNeighbour(const RouteSocket& socket, const Neighbour& entry, std::uint32_t sequence) {
    NeighbourRequest request{};
    request.header.nlmsg_type = RTM_DELNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    request.header.nlmsg_seq = sequence;
    request.neighbour.ndm_family = AF_INET;
    request.neighbour.ndm_ifindex = static_cast<int>(entry.index);
    auto* a = reinterpret_cast<rtattr*>(request.attributes);
    a->rta_type = NDA_DST;
    a->rta_len = RTA_LENGTH(4);
    std::memcpy(RTA_DATA(a), &entry.destination, 4);
    // With a 16-byte header and a 12-byte ndmsg, the attribute starts at byte 28 and takes 8
    // bytes. The message is therefore 36 bytes, which matches where request.attributes lies.
    request.header.nlmsg_len = NLMSG_ALIGN(NLMSG_LENGTH(sizeof(ndmsg))) + RTA_ALIGN(a->rta_len);
    if (!socket.send(&request, request.header.nlmsg_len)) {
        return false;
    }
    alignas(nlmsghdr) char buffer[1024];
    const ssize_t n = socket.receive(buffer, sizeof buffer);
    if (n < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr)))) {
        return false;
    }
    auto* h = reinterpret_cast<nlmsghdr*>(buffer);
    // The kernel acknowledges with an NLMSG_ERROR message whose error is 0 on success. Anything
    // else, including a timed-out read, counts as not deleted.
    return h->nlmsg_type == NLMSG_ERROR && static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error == 0;
}

}  // namespace

std::vector<NetAdapter> listNetAdapters() {
    std::vector<NetAdapter> adapters;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return adapters;
    }
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // Only IPv4 addresses are kept, so an interface with several addresses gets several
        // entries and one with none gets no entry.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || i->ifa_name == nullptr) {
            continue;
        }
        NetAdapter adapter;
        adapter.name = i->ifa_name;
        adapter.index = ::if_nametoindex(i->ifa_name);
        adapter.address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        if (i->ifa_netmask != nullptr) {
            adapter.mask = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
        }
        adapter.up = (i->ifa_flags & IFF_UP) != 0;
        adapter.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        adapter.mac = readMac(adapter.name);
        adapters.push_back(std::move(adapter));
    }
    ::freeifaddrs(list);
    return adapters;
}

std::optional<NetAdapter> findNetAdapter(const std::vector<NetAdapter>& adapters,
                                         std::string_view nameOrAddress) {
    const auto address = parseIpv4(nameOrAddress);
    for (const auto& adapter : adapters) {
        // The first adapter in list order that matches either way wins.
        if (adapter.name == nameOrAddress || (address && adapter.address == *address)) {
            return adapter;
        }
    }
    return std::nullopt;
}

std::optional<NetAdapter> defaultNetAdapter(const std::vector<NetAdapter>& adapters) {
    for (const auto& adapter : adapters) {
        if (adapter.up && !adapter.loopback) {
            return adapter;
        }
    }
    if (adapters.empty()) {
        return std::nullopt;
    }
    // When no adapter is up and non-loopback, the first entry is used even if it is down.
    return adapters.front();
}

int flushArpCache(unsigned interfaceIndex) {
    RouteSocket socket;
    if (!socket.valid()) {
        return 0;
    }
    int deleted = 0;
    // Deletes start at sequence 2, after the dump's 1.
    std::uint32_t sequence = 2;
    // The dump finishes before any delete is sent, so the deletes do not change the list being
    // read.
    for (const auto& entry : dumpNeighbours(socket, interfaceIndex)) {
        if (deleteNeighbour(socket, entry, sequence++)) {
            ++deleted;
        }
    }
    return deleted;
}

}  // namespace zyn::platform
