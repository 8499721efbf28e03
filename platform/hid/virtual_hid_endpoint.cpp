#include "platform/hid/virtual_hid_endpoint.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/hid/runtime_dir.h"
#include "platform/hid/virtual_hid_name.h"

namespace zyn::platform {
namespace fs = std::filesystem;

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
    std::error_code ec;
    fs::create_directories(path_.parent_path(), ec);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    auto text = path_.string();
    if (text.size() >= sizeof address.sun_path) {
        throw std::system_error(ENAMETOOLONG, std::generic_category(), text);
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    ::unlink(text.c_str());  // a socket left by a lab run that was killed
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 || ::listen(fd, 4) < 0) {
        int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), text);
    }
    listenFd_ = fd;
}

void VirtualHidEndpoint::unplug() {
    dropHost();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(path_.c_str());
    }
}

void VirtualHidEndpoint::dropHost() {
    if (hostFd_ >= 0) {
        ::close(hostFd_);
        hostFd_ = -1;
    }
    reader_.reset();
}

HidStatus VirtualHidEndpoint::receive(HidReport& report, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0) {
            return HidStatus::timedOut;
        }
        std::vector<pollfd> fds{{cancel_.fd(), POLLIN, 0}};
        if (listenFd_ >= 0) {
            fds.push_back({listenFd_, POLLIN, 0});
        }
        if (hostFd_ >= 0) {
            fds.push_back({hostFd_, POLLIN, 0});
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
                int host = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (host >= 0) {
                    dropHost();
                    hostFd_ = host;
                }
                break;  // poll again with the new host
            }
            if (fds[i].fd == hostFd_ && fds[i].revents) {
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
    if (hostFd_ < 0 || reports.empty()) {
        return hostFd_ >= 0;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(reports.size() * kHidReportSize);
    for (const auto& report : reports) {
        bytes.insert(bytes.end(), report.begin(), report.end());
    }
    if (hid_detail::writeAll(hostFd_, cancel_, bytes, kSendTimeout) != HidStatus::ok) {
        dropHost();
        return false;
    }
    return true;
}

}  // namespace zyn::platform
