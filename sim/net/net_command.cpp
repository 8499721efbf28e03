/*
 * Adds the `net` subcommand. Its options are gathered into NetCommandOptions, and runNet prepares
 * a KX56x lab chip from the catalogue, works out the device's IPv4 address and mask, loads memory
 * through MemoryStore, opens a NetLabDevice and serves it until a stop signal. The exit code is 2
 * for a bad setup, --ip or --mask, and 1 for a failed load, a failed socket open or a failed final
 * flush.
 */
#include "sim/net/net_command.h"

#include <arpa/inet.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "sim/bootloader/lab_options.h"
#include "sim/bootloader/memory_store.h"
#include "sim/net/net_device.h"
#include "sim/zynsim/run_until_stopped.h"

namespace zyn::sim {
namespace {

struct NetCommandOptions {
    LabOptions lab;
    std::string bind = "0.0.0.0";
    std::uint16_t udpPort = 20000;
    std::string ip;
    std::string mask;
    std::uint16_t toolPort = 0;
};

bool parseOctets(const std::string& text, Ipv4Octets& octets) {
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) {
        return false;
    }
    std::memcpy(octets.data(), &a, 4);
    return true;
}

std::string hexIdentity(const std::array<std::uint8_t, 8>& id) {
    char text[32];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X-%02X-%02X", id[0], id[1], id[2], id[3],
                  id[4], id[5], id[6], id[7]);
    return text;
}

int runNet(const NetCommandOptions& options) {
    std::string error;
    auto fail = [](const std::string& message) {
        std::cerr << "zynsim net: " << message << "\n";
        return 2;
    };
    auto setup = prepareLabChip(labCatalogue(), options.lab,
                                options.bind + ":" + std::to_string(options.udpPort), error);
    if (!setup) {
        return fail(error);
    }
    if (setup->spec.family != BootLoaderFamily::kKX56x || !setup->spec.networkCapable) {
        return fail(setup->spec.name + " has no network boot loader (the catalogue says IsNetworkDown=0)");
    }

    NetDeviceOptions net;
    net.bindAddress = options.bind;
    net.udpPort = options.udpPort;
    if (options.toolPort != 0) {
        net.toolPort = options.toolPort;
    }
    std::string ip = options.ip;
    if (ip.empty()) {
        ip = options.bind == "0.0.0.0" ? "127.0.0.1" : options.bind;
    }
    if (!parseOctets(ip, net.address.ip)) {
        return fail("bad --ip " + ip);
    }
    std::string mask =
        options.mask.empty() ? (net.address.ip[0] == 127 ? "255.0.0.0" : "255.255.255.0") : options.mask;
    if (!parseOctets(mask, net.address.mask)) {
        return fail("bad --mask " + mask);
    }

    LabChip chip(setup->spec);
    MemoryStore store(chip, options.lab.flashFile, options.lab.dataFlashFile);
    if (!store.load(error)) {
        std::cerr << "zynsim net: " << error << "\n";
        return 1;
    }
    NetLabDevice device(chip, ChipFaultPlan(setup->faults), net);
    installStopSignals();
    if (!device.open(error)) {
        std::cerr << "zynsim net: " << error << "\n";
        return 1;
    }
    store.flush();
    store.start();
    std::cout << "net " << chip.spec().name << " ready at udp " << options.bind << ":" << device.udpPort()
              << " (ip " << ip << ", identity " << hexIdentity(chip.spec().identity) << ")" << std::endl;

    while (!stopRequested()) {
        // Once the device goes silent it never serves again, so the command only waits in 200 ms
        // steps until a stop is requested.
        if (!device.serveOnce()) {
            std::cout << "net " << chip.spec().name << " unplugged" << std::endl;
            while (!waitForStop(std::chrono::milliseconds(200))) {
            }
        }
    }
    return store.flush() ? 0 : 1;
}

}  // namespace

void addNetCommand(CLI::App& app) {
    // Held by shared_ptr so the parsed values outlive this function and stay reachable from the
    // callback.
    auto options = std::make_shared<NetCommandOptions>();
    auto* cmd =
        app.add_subcommand("net", "A networked KX56x chip in its boot loader (UDP discovery, TCP download)");
    addLabOptions(*cmd, options->lab);
    cmd->add_option("--bind", options->bind, "Local address of the UDP socket")->capture_default_str();
    cmd->add_option("--udp-port", options->udpPort, "UDP port the device listens on (0: any free port)")
        ->capture_default_str();
    cmd->add_option("--ip", options->ip, "The device's own IPv4 address (default: --bind, or 127.0.0.1)");
    cmd->add_option("--mask", options->mask, "The device's subnet mask");
    cmd->add_option("--tool-port", options->toolPort,
                    "TCP port of the tool to connect to (default: the Connect request's source port + 1)");
    // The callback ends the process with runNet's result rather than returning to the parser.
    cmd->callback([options] { std::exit(runNet(*options)); });
}

}  // namespace zyn::sim
