// `zynsim usb --chip NAME [common options] [--runtime-dir DIR] [--bus-timing]`
//
// The chip's boot loader (or one of the generic test devices of the driver's
// tests: echo, ack, sink, silent, small-ep82, big-config, status) runs on a
// simulated bus under the same driver core zynlinkd hosts, and is published
// as a device interface socket in the runtime folder's usb/ folder, at the
// lowest free lab position sim-NNNN, so several chips run side by side.
// --bus-timing makes the bus keep full-speed frame timing (bus_frames.h).
//
// Starting the process plugs the chip in; the signals then act as a person
// at the bench would:
//   SIGINT, SIGTERM   orderly removal ("safely remove"), save, exit 0
//   SIGHUP            the cable is pulled: surprise removal; the process
//                     stays until SIGINT/SIGTERM (as after an unplug fault)
//   SIGUSR1, SIGUSR2  device power D3 (suspend), D0 (resume)
// Each event prints one line: "usb NAME ready at PATH", "usb NAME unplugged",
// "usb NAME powered down", "usb NAME powered up".

#include "sim/usb/usb_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "driver/host/hosted_device.h"
#include "platform/devif/runtime_dir.h"
#include "sim/bootloader/lab_options.h"
#include "sim/usb/lab_usb_devices.h"
#include "sim/usbbus/generic_devices.h"
#include "sim/usbbus/sim_lower_device.h"

namespace zyn::sim {
namespace {

struct UsbOptions {
    LabOptions lab;
    std::string runtimeDir;
    bool busTiming = false;
};

// True when any option that only a lab chip takes was given.
bool hasChipOptions(const LabOptions& o) {
    const LabOptions defaults;
    return !o.flashFile.empty() || !o.dataFlashFile.empty() || o.version != defaults.version ||
           !o.identity.empty() || !o.reportedType.empty() || !o.faults.empty() || o.slowMs != 0 ||
           o.readProtected;
}

// Claims the lowest free lab bus position of the runtime folder: the lock
// file lab/usb-sim-NNNN.lock, held (flock) as long as the process lives, so
// every lab process gets its own socket name and a position frees however
// its process ends. The descriptor, or -1 with a message.
// A socket left at the position by a process that was killed is removed.
int claimPosition(int& number, std::string& error) {
    if (!platform::ensureRuntimeFolder("lab", error)) {
        return -1;
    }
    const auto folder = platform::runtimeDirectory() / "lab";
    for (int n = 1; n <= 9999; ++n) {
        char name[32];
        std::snprintf(name, sizeof(name), "usb-sim-%04d.lock", n);
        const auto path = folder / name;
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            error = "cannot open " + path.string() + ": " + std::strerror(errno);
            return -1;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            number = n;
            char location[16];
            std::snprintf(location, sizeof(location), "#sim-%04d", n);
            std::error_code ec;
            for (const auto& entry :
                 std::filesystem::directory_iterator(platform::runtimeDirectory() / "usb", ec)) {
                const auto file = entry.path().filename().string();
                if (file.rfind("usb#", 0) == 0 && file.ends_with(location)) {
                    std::filesystem::remove(entry.path(), ec);
                }
            }
            return fd;
        }
        ::close(fd);
    }
    error = "every lab USB position of " + folder.string() + " is taken";
    return -1;
}

int runUsb(const UsbOptions& options) {
    if (!options.runtimeDir.empty()) {
        ::setenv("ZYN_RUNTIME_DIR", options.runtimeDir.c_str(), 1);
    }
    // The signals are taken by sigwait below; threads started from here on
    // (bus, driver, memory store, device interface) inherit the mask.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) {
        sigaddset(&signals, s);
    }
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    std::string error;
    std::unique_ptr<LabUsbChip> chip;
    std::unique_ptr<SimDeviceModel> model;
    std::string name = options.lab.chip;
    registerGenericSimDevices();
    if (auto generic = createSimDeviceModel(name)) {
        if (hasChipOptions(options.lab)) {
            std::cerr << "zynsim usb: " << name
                      << " is a generic test device; the chip options do not apply\n";
            return 2;
        }
        model = std::move(generic);
    } else {
        chip = LabUsbChip::make(options.lab, error);
        if (!chip) {
            std::cerr << "zynsim usb: " << error << "\n";
            return 2;
        }
        name = chip->spec().name;
        model = chip->plug([](const std::string& line) { std::cout << line << std::endl; });
    }
    if (!platform::ensureRuntimeFolder("usb", error)) {
        std::cerr << "zynsim usb: " << error << "\n";
        return 1;
    }
    int number = 0;
    const int position = claimPosition(number, error);
    if (position < 0) {
        std::cerr << "zynsim usb: " << error << "\n";
        return 1;
    }
    char location[16];
    std::snprintf(location, sizeof(location), "sim-%04d", number);

    auto lower = std::make_shared<driver::SimLowerDevice>(
        std::move(model),
        options.busTiming ? driver::SimBusTiming::kFullSpeedFrames : driver::SimBusTiming::kInstant);
    // The model left the bus by itself (an unplug fault): removed by the main
    // thread, never on the bus thread that reports it.
    std::atomic<bool> leftBus{false};
    lower->setLeaveBusHandler([&leftBus] {
        leftBus = true;
        ::kill(::getpid(), SIGHUP);
    });
    auto device = std::make_unique<driver::HostedDevice>(
        driver::HostedDevice::Identity{number, name, location, lower->vendorId(), lower->productId()}, lower,
        platform::runtimeDirectory() / "usb");
    if (const auto st = device->start(); driver::failsIoControl(st)) {
        char text[16];
        std::snprintf(text, sizeof(text), "0x%08X", st);
        std::cerr << "zynsim usb: " << name << " did not start: " << text << "\n";
        return 1;
    }
    std::cout << "usb " << name << " ready at " << device->interfacePath().string() << std::endl;

    bool present = true;
    bool powered = true;
    for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0) {
            continue;
        }
        if (signal == SIGINT || signal == SIGTERM) {
            break;
        }
        if (!present) {
            continue;
        }
        if (signal == SIGHUP) {
            const bool byItself = leftBus.load();
            device->removeSurprise([&] {
                if (!byItself) {
                    lower->unplug();
                }
            });
            present = false;
            std::cout << "usb " << name << " unplugged" << std::endl;
        } else if ((signal == SIGUSR1 && powered) || (signal == SIGUSR2 && !powered)) {
            powered = signal == SIGUSR2;
            if (powered) {
                lower->setPowered(true);
                device->setPower(true);
            } else {
                device->setPower(false);
                lower->setPowered(false);
            }
            std::cout << "usb " << name << (powered ? " powered up" : " powered down") << std::endl;
        }
    }
    if (present) {
        device->removeOrderly();
    }
    device.reset();
    lower.reset();
    const bool saved = !chip || chip->flush();
    ::close(position);
    return saved ? 0 : 1;
}

}  // namespace

void addUsbCommand(CLI::App& app) {
    auto options = std::make_shared<UsbOptions>();
    auto* cmd = app.add_subcommand(
        "usb",
        "A chip in its boot loader on the lab's USB bus, published in the runtime folder for libkx375 "
        "(--chip also takes the generic test devices echo, ack, sink, silent, small-ep82, big-config, "
        "status). SIGHUP pulls the cable, SIGUSR1/SIGUSR2 power the device down/up, SIGINT/SIGTERM "
        "remove it and end.");
    addLabOptions(*cmd, options->lab);
    cmd->add_option("--runtime-dir", options->runtimeDir,
                    "Runtime folder to publish in (default $ZYN_RUNTIME_DIR, else $XDG_RUNTIME_DIR/zyn)");
    cmd->add_flag("--bus-timing", options->busTiming,
                  "Keep full-speed frame timing: 1 ms frames, at most 19 bulk packets of 64 bytes a frame, "
                  "a transfer reported from the next frame on (default: the bus answers at once)");
    cmd->callback([options] { std::exit(runUsb(*options)); });
}

}  // namespace zyn::sim
