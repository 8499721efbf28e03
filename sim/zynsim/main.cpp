// zynsim: runs device-lab devices from the command line. Each kind of device
// adds its own subcommand below; each prints where it can be reached and runs
// until interrupted.

#include <CLI/CLI.hpp>

#include "sim/net/net_command.h"
#ifdef ZYN_SIM_GADGET
#include "sim/gadget/gadget_command.h"
#endif
#include "sim/probe/probe_command.h"
#include "sim/serial/serial_command.h"
#include "sim/usb/usb_command.h"
#include "sim/zynsim/run_until_stopped.h"

int main(int argc, char** argv) {
    CLI::App app{"ZYN device lab: simulated chips and debug probe for trying the tools without hardware"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "zynsim " ZYN_VERSION);  // ZYN_VERSION: cmake/ZynPackage.cmake
    zyn::sim::addProbeCommand(app);
    zyn::sim::addSerialCommand(app);
    zyn::sim::addNetCommand(app);
    zyn::sim::addUsbCommand(app);
#ifdef ZYN_SIM_GADGET
    zyn::sim::addGadgetCommand(app);
#endif

    CLI11_PARSE(app, argc, argv);
    return 0;
}
