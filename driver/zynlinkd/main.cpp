// zynlinkd: hosts the USB driver for the user's devices and publishes each
// started device as a socket in the runtime directory.
//
//   zynlinkd [--runtime-dir DIR] [--sim NAME]... [--lab-option NAME:KEY=VALUE]... [--no-usb]
//   zynlinkd [--runtime-dir DIR] ctl COMMAND [ARGS]   (see daemon.h)

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "driver/backends/libusb/libusb_monitor.h"
#include "driver/backends/sim/generic_devices.h"
#include "driver/zynlinkd/daemon.h"
#include "platform/devif/runtime_dir.h"
#include "platform/devif/unix_socket.h"
#include "sim/usb/lab_usb_devices.h"

namespace {

using zyn::driver::Daemon;

constexpr const char* kControlName = "zynlinkd.ctl";

void usage() {
    std::fprintf(stderr,
                 "usage: zynlinkd [--runtime-dir DIR] [--sim NAME]... [--lab-option NAME:KEY=VALUE]...\n"
                 "                [--no-usb]\n"
                 "       zynlinkd [--runtime-dir DIR] ctl plug NAME | unplug N | remove N |\n"
                 "                                      power-down N | power-up N | list | models\n");
}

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

void serveControl(int listenFd, const std::filesystem::path& control, Daemon& daemon) {
    for (;;) {
        const int fd = zyn::platform::acceptTrustedPeer(listenFd, SOCK_CLOEXEC, control);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return;
        }
        std::string line;
        char c;
        pollfd pfd{fd, POLLIN, 0};
        while (line.size() < 512 && ::poll(&pfd, 1, 5000) == 1 && ::read(fd, &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        const std::string answer = daemon.command(line) + "\n";
        zyn::platform::writeFully(fd, answer.data(), answer.size());
        ::close(fd);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> sims;
    std::vector<std::string> ctl;
    bool usb = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!ctl.empty()) {
            ctl.push_back(arg);
        } else if (arg == "--runtime-dir" && i + 1 < argc) {
            ::setenv("ZYN_RUNTIME_DIR", argv[++i], 1);
        } else if (arg == "--sim" && i + 1 < argc) {
            sims.emplace_back(argv[++i]);
        } else if (arg == "--lab-option" && i + 1 < argc) {
            // Settings of the lab's chip models (memory files, version, faults).
            std::string error;
            if (!zyn::sim::setLabUsbOption(argv[++i], error)) {
                std::fprintf(stderr, "zynlinkd: --lab-option %s: %s\n", argv[i], error.c_str());
                return 2;
            }
        } else if (arg == "--no-usb") {
            usb = false;
        } else if (arg == "ctl") {
            ctl.push_back(arg);
        } else {
            usage();
            return 2;
        }
    }
    const auto runtime = zyn::platform::runtimeDirectory();
    const auto control = runtime / kControlName;
    if (!ctl.empty()) {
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
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    zyn::sim::registerGenericSimDevices();
    if (!zyn::sim::registerLabUsbDevices()) {
        std::fprintf(stderr, "zynlinkd: the lab's chip models are not available (no chip catalogue)\n");
    }
    Daemon daemon(runtime);
    for (const auto& name : sims) {
        const std::string answer = daemon.plugSim(name);
        if (answer.rfind("ok", 0) != 0) {
            std::fprintf(stderr, "zynlinkd: --sim %s: %s\n", name.c_str(), answer.c_str());
            return 1;
        }
    }
    std::unique_ptr<zyn::driver::LibusbMonitor> monitor;
    if (usb) {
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
    std::thread controlThread([&] { serveControl(listenFd, control, daemon); });
    std::fprintf(stderr, "zynlinkd: serving %s\n", runtime.c_str());

    int signal = 0;
    sigwait(&stopSignals, &signal);
    ::unlink(control.c_str());
    ::shutdown(listenFd, SHUT_RDWR);
    controlThread.join();
    ::close(listenFd);
    monitor.reset();
    daemon.removeAll();
    return 0;
}
