// `zynsim gadget usb --chip NAME [common options] [--udc UDC]`
// `zynsim gadget probe [--flash-file FILE] [--read-protected] [--fault RULE] [--udc UDC]`
//
// The lab's chip boot loaders and its probe as real USB devices of this
// machine's kernel: a configfs gadget bound to a device controller (UDC),
// e.g. one of dummy_hcd's, whose host side then enumerates it as a plugged
// device. The chip runs the lab's boot loader engine with its memory files
// and fault rules through FunctionFS; the probe runs the lab probe's firmware
// through usb_f_hid. Needs root and the modules libcomposite, usb_f_fs or
// usb_f_hid, and a UDC.
//
// Starting the process plugs the device in; then:
//   SIGINT, SIGTERM   unplug, save, exit 0
//   SIGHUP            the cable is pulled (the gadget leaves its UDC)
//   SIGUSR1           the cable is plugged in again (a chip restarts its boot loader)
// Each event prints one line: "gadget usb NAME ready on UDC (vvvv:pppp)",
// "gadget probe ready on UDC (1a86:8011)", "... unplugged", "... plugged in".

#include "sim/gadget/gadget_command.h"

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "sim/bootloader/lab_options.h"
#include "sim/gadget/configfs_gadget.h"
#include "sim/gadget/functionfs_device.h"
#include "sim/gadget/hid_probe_gadget.h"
#include "sim/usb/lab_usb_devices.h"
#include "sim/usbbus/sim_device_model.h"

namespace zyn::sim {
namespace {

namespace fs = std::filesystem;
using gadget::ConfigfsGadget;

struct GadgetUsbOptions {
    LabOptions lab;
    std::string udc;
};

struct GadgetProbeOptions {
    VirtualProbeOptions probe;
    std::vector<std::string> faults;
    std::string udc;
};

sigset_t blockSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) {
        sigaddset(&signals, s);
    }
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

std::string ids(std::uint16_t vendor, std::uint16_t product) {
    char text[16];
    std::snprintf(text, sizeof(text), "%04x:%04x", vendor, product);
    return text;
}

bool chooseUdc(std::string& udc, const char* who) {
    if (udc.empty()) {
        udc = gadget::firstFreeUdc();
    }
    if (udc.empty()) {
        std::cerr << "zynsim gadget " << who
                  << ": no free USB device controller in /sys/class/udc (modprobe dummy_hcd?)\n";
        return false;
    }
    return true;
}

// Acts on the bench's signals until SIGINT/SIGTERM; `beforePlug` readies the
// device for a new host before the cable goes back in.
void runSignals(const sigset_t& signals, const std::string& who, ConfigfsGadget& gadget,
                const std::function<void()>& beforePlug) {
    const std::string udc = gadget.udc();
    for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0) {
            continue;
        }
        if (signal == SIGINT || signal == SIGTERM) {
            return;
        }
        if (signal == SIGHUP && gadget.bound()) {
            gadget.unbind();
            std::cout << who << " unplugged" << std::endl;
        } else if (signal == SIGUSR1 && !gadget.bound()) {
            beforePlug();
            std::string error;
            if (gadget.bind(udc, error)) {
                std::cout << who << " plugged in" << std::endl;
            } else {
                std::cerr << "zynsim gadget: " << error << "\n";
            }
        }
    }
}

int runGadgetUsb(GadgetUsbOptions options) {
    const sigset_t signals = blockSignals();
    std::string error;
    auto chip = LabUsbChip::make(options.lab, error);
    if (!chip) {
        std::cerr << "zynsim gadget usb: " << error << "\n";
        return 2;
    }
    if (!chooseUdc(options.udc, "usb")) {
        return 1;
    }
    const std::string name = chip->spec().name;
    const std::string who = "gadget usb " + name;
    auto notice = [](const std::string& line) { std::cout << line << std::endl; };
    auto model = chip->plug(notice);
    const auto device = model->deviceDescriptor();
    const gadget::GadgetIdentity identity{static_cast<std::uint16_t>(device[8] | device[9] << 8),
                                          static_cast<std::uint16_t>(device[10] | device[11] << 8),
                                          static_cast<std::uint16_t>(device[12] | device[13] << 8), name};
    // dummy_hcd's endpoints have fixed numbers: planned so the chip keeps its own.
    auto plan = options.udc.starts_with("dummy_udc")
                    ? gadget::planForUdc(model->configurationDescriptor(), gadget::dummyHcdEndpoints())
                    : gadget::planAsDescribed(model->configurationDescriptor());
    if (!plan) {
        std::cerr << "zynsim gadget usb: " << options.udc << " cannot give " << name
                  << " its endpoint numbers\n";
        return 1;
    }
    const std::string instance = "zynsim" + std::to_string(::getpid());
    const fs::path mount = fs::path("/run/zynsim") / instance;
    try {
        ConfigfsGadget gadget(instance, identity, "ffs." + instance, {});
        fs::create_directories(mount);
        if (::mount(instance.c_str(), mount.c_str(), "functionfs", 0, nullptr) != 0) {
            throw std::runtime_error("cannot mount FunctionFS at " + mount.string() + ": " +
                                     std::strerror(errno));
        }
        {
            // The chip left the bus by itself (an unplug fault): pulled by the main thread.
            gadget::FunctionFsDevice ffs(std::move(model), std::move(*plan), mount,
                                         [] { ::kill(::getpid(), SIGHUP); });
            ffs.start();
            if (!gadget.bind(options.udc, error)) {
                throw std::runtime_error(error);
            }
            std::cout << who << " ready on " << options.udc << " ("
                      << ids(identity.vendorId, identity.productId) << ")" << std::endl;
            runSignals(signals, who, gadget, [&] { ffs.replaceModel(chip->plug(notice)); });
            gadget.unbind();
            ffs.stop();
        }
        ::umount(mount.c_str());
        fs::remove(mount);
    } catch (const std::exception& e) {
        ::umount(mount.c_str());
        std::error_code ec;
        fs::remove(mount, ec);
        std::cerr << "zynsim gadget usb: " << e.what() << "\n";
        return 1;
    }
    return chip->flush() ? 0 : 1;
}

int runGadgetProbe(GadgetProbeOptions options) {
    const sigset_t signals = blockSignals();
    std::vector<FaultRule> rules;
    for (const auto& text : options.faults) {
        auto rule = parseProbeFault(text);
        if (!rule) {
            std::cerr << "zynsim gadget probe: --fault: expected no-reply|error-reply|unplug[:COMMAND], got "
                      << text << "\n";
            return 2;
        }
        rules.push_back(*rule);
    }
    if (!chooseUdc(options.udc, "probe")) {
        return 1;
    }
    const std::string who = "gadget probe";
    const std::string instance = "zynsim" + std::to_string(::getpid());
    try {
        gadget::HidProbeGadget probe(options.probe, rules, [] { ::kill(::getpid(), SIGHUP); });
        ConfigfsGadget gadget(instance,
                              {VirtualProbe::kVendorId, VirtualProbe::kProductId, 0x0100, "ZYN-Link"},
                              "hid." + instance, gadget::probeHidAttributes());
        std::string error;
        if (!gadget.bind(options.udc, error)) {
            throw std::runtime_error(error);
        }
        const auto node = gadget::hidFunctionNode(gadget.functionFolder());
        if (node.empty()) {
            throw std::runtime_error("no device node for " + gadget.functionFolder().string());
        }
        probe.start(node);
        std::cout << who << " ready on " << options.udc << " ("
                  << ids(VirtualProbe::kVendorId, VirtualProbe::kProductId) << ", " << node.string() << ")"
                  << std::endl;
        runSignals(signals, who, gadget, [&] { probe.hostChanged(); });
        gadget.unbind();
        probe.stop();
    } catch (const std::exception& e) {
        std::cerr << "zynsim gadget probe: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

void addGadgetCommand(CLI::App& app) {
    auto* gadget = app.add_subcommand(
        "gadget",
        "Lab devices as real USB gadgets of this machine's kernel (configfs; root, a USB device controller "
        "such as dummy_hcd's). SIGHUP pulls the cable, SIGUSR1 plugs it in again, SIGINT/SIGTERM end.");
    gadget->require_subcommand(1);

    auto usb = std::make_shared<GadgetUsbOptions>();
    auto* usbCmd = gadget->add_subcommand(
        "usb", "A chip's boot loader as a USB device through FunctionFS (module usb_f_fs)");
    addLabOptions(*usbCmd, usb->lab);
    usbCmd->add_option("--udc", usb->udc, "Device controller to plug into (default: the first free one)");
    usbCmd->callback([usb] { std::exit(runGadgetUsb(*usb)); });

    auto probe = std::make_shared<GadgetProbeOptions>();
    auto* probeCmd = gadget->add_subcommand(
        "probe", "The ZYN-Link probe with its target as a HID gadget (module usb_f_hid)");
    probeCmd->add_option(
        "--flash-file", probe->probe.flashFile,
        "raw 64 KiB file holding the target's flash: loaded at start, saved on every change");
    probeCmd->add_flag("--read-protected", probe->probe.startReadProtected,
                       "start with the target read-protected");
    probeCmd->add_option("--fault", probe->faults,
                         "inject a fault once, on the next request with the command code (any when omitted): "
                         "no-reply|error-reply|unplug[:COMMAND]");
    probeCmd->add_option("--udc", probe->udc, "Device controller to plug into (default: the first free one)");
    probeCmd->callback([probe] { std::exit(runGadgetProbe(*probe)); });
}

}  // namespace zyn::sim
