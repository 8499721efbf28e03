// zynlinkd: hosts the USB driver for the user's devices and publishes each
// started device as a socket in the runtime directory.
//
//   zynlinkd [--runtime-dir DIR] [--no-usb]
//   zynlinkd [--runtime-dir DIR] ctl COMMAND [ARGS]   (see daemon.h)
//
// It carries no code of the device lab: the lab's USB chips are processes of
// their own (zynsim usb) that publish into the same runtime folder.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "driver/backends/libusb/libusb_monitor.h"
#include "driver/zynlinkd/daemon.h"
#include "platform/devif/runtime_dir.h"
#include "platform/devif/unix_socket.h"

namespace {

using zyn::driver::Daemon;

// Both the server and the ctl client build the control socket path from this name in the runtime
// folder.
constexpr const char* kControlName = "zynlinkd.ctl";

constexpr const char* kUsage =
    "usage: zynlinkd [--runtime-dir DIR] [--no-usb]\n"
    "       zynlinkd [--runtime-dir DIR] ctl unplug N | remove N | power-down N | power-up N | list\n";

void usage() {
    std::fputs(kUsage, stderr);
}

// --help: what the daemon does and its options (the man page is made from it).
void help() {
    std::printf(
        "zynlinkd: hosts the USB driver for the ZYN boot loaders and publishes each device as a\n"
        "socket in the runtime folder, where libkx375 and the tools find it.\n\n"
        "%s\n"
        "Options:\n"
        "  --runtime-dir DIR   Runtime folder to publish in (default $ZYN_RUNTIME_DIR, else\n"
        "                      $XDG_RUNTIME_DIR/zyn)\n"
        "  --no-usb            Serve no real USB devices (only the control socket)\n"
        "  --help              Print this help and exit\n"
        "  --version           Print the version and exit\n\n"
        "Control commands (ctl), for the device numbered N in the runtime folder:\n"
        "  unplug N            Surprise removal, as if the cable were pulled\n"
        "  remove N            Orderly removal\n"
        "  power-down N        Device power D3\n"
        "  power-up N          Device power D0\n"
        "  list                The devices served\n",
        kUsage);
}

// Joins the words with single spaces and sends them as one line. It prints the answer and exits
// with 0 when the answer starts with "ok", 1 otherwise, and 2 when the daemon cannot be reached.
int runControlClient(const std::filesystem::path& control, const std::vector<std::string>& words) {
    std::string line;
    for (const auto& w : words) {
        line += (line.empty() ? "" : " ") + w;
    }
    line += "\n";
    const int fd = zyn::platform::connectTrustedSocket(control);
    if (fd < 0) {
        std::fprintf(stderr, "zynlinkd: cannot reach %s: %s\n", control.c_str(), std::strerror(errno));
        return 2;
    }
    zyn::platform::writeFully(fd, line.data(), line.size());
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::fputs(answer.c_str(), stdout);
    return answer.rfind("ok", 0) == 0 ? 0 : 1;
}

// One thread serves every control client through poll(). A client has
// kControlDeadline from its connection to send its line; one that idles or
// trickles bytes is closed then and holds nobody else up meanwhile.
constexpr auto kControlDeadline = std::chrono::seconds(2);
// When a 33rd client connects, the oldest waiting client is closed to make room.
constexpr std::size_t kMaxControlClients = 32;
// Longer lines are cut to this length.
constexpr std::size_t kMaxControlLine = 512;

// The deadline is fixed when the client is accepted and never extended.
struct ControlClient {
    int fd;
    std::chrono::steady_clock::time_point deadline;
    std::string line;
};

enum class LineState { kMore, kComplete, kFailed };

// Takes what the client sent so far.
LineState readControlLine(ControlClient& client) {
    char buffer[kMaxControlLine];
    const ssize_t n = ::read(client.fd, buffer, sizeof(buffer));
    if (n < 0) {
        return errno == EAGAIN || errno == EINTR ? LineState::kMore : LineState::kFailed;
    }
    client.line.append(buffer, static_cast<std::size_t>(n));
    const auto end = client.line.find('\n');
    if (end == std::string::npos && n > 0 && client.line.size() < kMaxControlLine) {
        return LineState::kMore;
    }
    client.line.resize(std::min({end, client.line.size(), kMaxControlLine}));
    return LineState::kComplete;
}

// Each round rebuilds the poll set from the listener and the waiting clients. It ends when poll
// fails with anything but EINTR, or when accept fails after main shuts the listener down.
void serveControl(int listenFd, const std::filesystem::path& control, Daemon& daemon) {
    using Clock = std::chrono::steady_clock;
    std::vector<ControlClient> clients;
    std::vector<pollfd> fds;
    for (;;) {
        const auto now = Clock::now();
        fds.assign(1, pollfd{listenFd, POLLIN, 0});
        auto wake = Clock::time_point::max();
        for (const auto& client : clients) {
            fds.push_back({client.fd, POLLIN, 0});
            wake = std::min(wake, client.deadline);
        }
        // Waits until the nearest deadline, rounded up to whole milliseconds (1.2 ms becomes 2),
        // so poll does not wake just before the deadline and spin. With no clients it waits
        // without limit.
        const int timeout = clients.empty()
                                ? -1
                                : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(
                                                       std::max(wake - now, Clock::duration::zero()))
                                                       .count());
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            break;
        }
        // Clients first: fds holds one entry per client in order.
        std::vector<ControlClient> waiting;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            auto& client = clients[i];
            // Only clients with events are read. The others are only checked against their
            // deadline.
            const LineState state = fds[i + 1].revents != 0 ? readControlLine(client) : LineState::kMore;
            if (state == LineState::kComplete) {
                // The command runs on this thread, so a slow device operation such as a power
                // change holds up every control client meanwhile.
                const std::string answer = daemon.command(client.line) + "\n";
                // A client that does not read its answer loses it rather than stall the others.
                ::send(client.fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                ::close(client.fd);
            } else if (state == LineState::kFailed || Clock::now() >= client.deadline) {
                ::close(client.fd);
            } else {
                waiting.push_back(std::move(client));
            }
        }
        clients.swap(waiting);
        // Accepting after the client loop keeps fds[i + 1] matched to clients[i] for this round.
        // The new client is polled from the next round on.
        if (fds[0].revents != 0) {
            const int fd = zyn::platform::acceptTrustedPeer(listenFd, SOCK_CLOEXEC | SOCK_NONBLOCK, control);
            if (fd >= 0) {
                if (clients.size() == kMaxControlClients) {
                    ::close(clients.front().fd);  // the oldest has had the longest turn
                    clients.erase(clients.begin());
                }
                clients.push_back({fd, Clock::now() + kControlDeadline, {}});
            } else if (errno != EINTR && errno != ECONNABORTED) {
                // Shutting down the listening socket in main makes accept fail here, which ends
                // the loop.
                break;  // shut down
            }
        }
    }
    for (const auto& client : clients) {
        ::close(client.fd);
    }
}

}  // namespace

// Arguments are parsed in order. Once "ctl" is seen, every later argument, options included,
// becomes a command word.
int main(int argc, char** argv) {
    std::vector<std::string> ctl;
    bool usb = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!ctl.empty()) {
            ctl.push_back(arg);
        } else if (arg == "--help" || arg == "-h") {
            help();
            return 0;
        } else if (arg == "--version") {
            std::printf("zynlinkd %s\n", ZYN_VERSION);  // ZYN_VERSION: cmake/ZynPackage.cmake
            return 0;
        } else if (arg == "--runtime-dir" && i + 1 < argc) {
            ::setenv("ZYN_RUNTIME_DIR", argv[++i], 1);
        } else if (arg == "--sim" || arg == "--lab-option") {
            std::fprintf(stderr,
                         "zynlinkd: %s: zynlinkd serves real devices only; start a lab USB chip on its own:\n"
                         "  zynsim usb --chip NAME [--flash-file FILE] ...\n",
                         arg.c_str());
            return 2;
        } else if (arg == "--no-usb") {
            usb = false;
        } else if (arg == "ctl") {
            ctl.push_back(arg);
        } else {
            usage();
            return 2;
        }
    }
    // Resolved after parsing, so --runtime-dir has already set ZYN_RUNTIME_DIR.
    const auto runtime = zyn::platform::runtimeDirectory();
    const auto control = runtime / kControlName;
    if (!ctl.empty()) {
        // Drops the "ctl" word itself. "ctl" alone is a usage error.
        ctl.erase(ctl.begin());
        if (ctl.empty()) {
            usage();
            return 2;
        }
        return runControlClient(control, ctl);
    }

    std::string error;
    if (!zyn::platform::ensureRuntimeFolder("usb", error)) {
        std::fprintf(stderr, "zynlinkd: %s\n", error.c_str());
        return 1;
    }
    // A successful connect means a live daemon. A failed one means any socket file left there is
    // stale, so it is unlinked.
    if (const int probe = zyn::platform::connectUnixSocket(control); probe >= 0) {
        ::close(probe);
        std::fprintf(stderr, "zynlinkd: another zynlinkd serves %s\n", runtime.c_str());
        return 1;
    }
    ::unlink(control.c_str());

    // Signals are taken by sigwait below; threads started from here inherit the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    // The signals are blocked before any thread starts, so only the sigwait below receives them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Daemon daemon(runtime);
    std::unique_ptr<zyn::driver::LibusbMonitor> monitor;
    if (usb) {
        // A failed USB start is reported but not fatal, and the control socket is still served.
        monitor = zyn::driver::LibusbMonitor::start(daemon, error);
        if (!monitor) {
            std::fprintf(stderr, "zynlinkd: USB hardware not served: %s\n", error.c_str());
        }
    }
    const int listenFd = zyn::platform::listenUnixSocket(control);
    if (listenFd < 0) {
        std::fprintf(stderr, "zynlinkd: cannot listen on %s: %s\n", control.c_str(), std::strerror(errno));
        return 1;
    }
    // The thread uses `daemon` and listenFd by reference, so it is joined before either goes away.
    std::thread controlThread([&] { serveControl(listenFd, control, daemon); });
    std::fprintf(stderr, "zynlinkd: serving %s\n", runtime.c_str());

    int signal = 0;
    // Main blocks here until SIGINT, SIGTERM or SIGHUP arrives.
    sigwait(&stopSignals, &signal);
    ::unlink(control.c_str());
    ::shutdown(listenFd, SHUT_RDWR);
    controlThread.join();
    ::close(listenFd);
    // The monitor stops first, so no device arrives while removeAll runs.
    monitor.reset();
    daemon.removeAll();
    return 0;
}
