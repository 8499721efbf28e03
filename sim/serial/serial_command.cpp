/*
 * Registers the `serial` subcommand and runs it. runSerial builds the lab chip from the catalogue
 * and the lab options, loads its memory files and wraps its serial boot loader in a
 * PtySerialDevice. It then opens the pty and link and serves until a stop signal comes or the chip
 * hangs up. A setup error exits with 2, and a memory-load or link failure exits with 1. Otherwise
 * the exit code reports whether the last flush succeeded.
 */
#include "sim/serial/serial_command.h"

#include <sys/prctl.h>

#include <CLI/CLI.hpp>
#include <iostream>

#include "sim/bootloader/boot_loaders.h"
#include "sim/bootloader/lab_options.h"
#include "sim/bootloader/memory_store.h"
#include "sim/serial/pty_serial_device.h"
#include "sim/zynsim/run_until_stopped.h"

namespace zyn::sim {
namespace {

struct SerialOptions {
    LabOptions lab;
    std::filesystem::path link;
    bool anyBaud = false;
    bool pace = false;
};

// "115200 baud", "115200/1000000/2000000 baud".
std::string baudText(const std::vector<unsigned>& bauds) {
    std::string text;
    for (unsigned baud : bauds) {
        // The slash goes only between entries: {115200, 1000000, 2000000} gives
        // "115200/1000000/2000000 baud", while a lone 57600 gives "57600 baud".
        text += (text.empty() ? "" : "/") + std::to_string(baud);
    }
    return text + " baud";
}

int runSerial(const SerialOptions& options) {
    std::string error;
    auto setup = prepareLabChip(labCatalogue(), options.lab, options.link.string(), error);
    if (!setup) {
        std::cerr << "zynsim serial: " << error << "\n";
        return 2;
    }
    LabChip chip(setup->spec);
    MemoryStore store(chip, options.lab.flashFile, options.lab.dataFlashFile);
    if (!store.load(error)) {
        std::cerr << "zynsim serial: " << error << "\n";
        return 1;
    }
    const auto& bauds = chip.spec().serialBauds;
    PtySerialDevice device(makeBootLoader(chip, LabTransport::kSerial, ChipFaultPlan(setup->faults)),
                           options.anyBaud ? std::vector<unsigned>{} : bauds);
    if (options.pace) {
        // Pacing uses the tool's speed when the chip hears it, and falls back to the chip's first
        // listed speed otherwise.
        device.setPacing(bauds.front());
        // The paced line serves on this thread: without the default 50 us
        // timer slack its sleeps end when the bytes would be through.
        ::prctl(PR_SET_TIMERSLACK, 1UL);
    }
    device.onNotice([](const std::string& line) { std::cout << line << std::endl; });
    installStopSignals();
    if (!device.open(options.link, error)) {
        std::cerr << "zynsim serial: " << error << "\n";
        return 1;
    }
    store.flush();
    store.start();
    std::cout << "serial " << chip.spec().name << " ready at " << options.link.string() << " ("
              << device.portName() << ", " << (options.anyBaud ? std::string("any baud") : baudText(bauds))
              << ")" << std::endl;

    device.serve([] { return !stopRequested(); });
    // serve came back without a stop request, so the chip hung up. The process stays alive,
    // checking for a stop every 200 ms, and flushes only once it is asked to end.
    if (!stopRequested()) {
        std::cout << "serial " << chip.spec().name << " unplugged" << std::endl;
        while (!waitForStop(std::chrono::milliseconds(200))) {
        }
    }
    return store.flush() ? 0 : 1;
}

}  // namespace

void addSerialCommand(CLI::App& app) {
    // Shared so that the option fields CLI11 fills, and the callback's copy of the pointer, stay
    // alive after this function returns.
    auto options = std::make_shared<SerialOptions>();
    auto* cmd = app.add_subcommand("serial", "A chip in its boot loader on a pseudo-terminal");
    addLabOptions(*cmd, options->lab);
    cmd->add_option("--link", options->link, "Symlink to create to the pty the tool opens as its serial port")
        ->required();
    cmd->add_flag("--any-baud", options->anyBaud, "Hear the tool at any line speed");
    cmd->add_flag("--pace", options->pace, "Take the wire time of every byte at the chip's baud rate");
    cmd->callback([options] { std::exit(runSerial(*options)); });
}

}  // namespace zyn::sim
