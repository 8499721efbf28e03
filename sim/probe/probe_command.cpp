/*
 * Registers the `probe` subcommand and runs a VirtualProbe when it is chosen; the options fill the
 * probe's settings and a list of fault texts. Fault texts are parsed before anything starts. The
 * probe is then built, its faults are injected, a ready line is printed, and serving continues
 * until a stop signal is requested.
 */
#include "sim/probe/probe_command.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/probe/virtual_probe.h"
#include "sim/zynsim/run_until_stopped.h"

namespace zyn::sim {
namespace {

struct ProbeCommandOptions {
    VirtualProbeOptions probe;
    std::vector<std::string> faults;
};

// A bad --fault text is reported as a validation error before the probe is created. A probe that
// cannot be built ends the command with exit code 1.
void runProbe(const ProbeCommandOptions& options) {
    std::vector<FaultRule> rules;
    for (const auto& text : options.faults) {
        auto rule = parseProbeFault(text);
        if (!rule) {
            throw CLI::ValidationError("--fault",
                                       "expected no-reply|error-reply|unplug[:COMMAND], got " + text);
        }
        rules.push_back(*rule);
    }
    // Installed before serving so that stopRequested() can end the serve loop below.
    installStopSignals();
    std::unique_ptr<VirtualProbe> probe;
    try {
        probe = std::make_unique<VirtualProbe>(options.probe);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zynsim probe: %s\n", e.what());
        throw CLI::RuntimeError(1);
    }
    for (const auto& rule : rules) {
        probe->injectFault(rule);
    }
    std::printf("ZYN-Link probe %04x:%04x at %s%s\n", VirtualProbe::kVendorId, VirtualProbe::kProductId,
                probe->devicePath().c_str(),
                options.probe.startReadProtected ? " (target read-protected)" : "");
    // Flushed so a process reading stdout sees the ready line at once, not when the buffer fills.
    std::fflush(stdout);
    probe->serve([] { return !stopRequested(); });
}

}  // namespace

void addProbeCommand(CLI::App& app) {
    // Shared so the callback, which runs after this function returns, still owns the options the
    // parser writes into.
    auto options = std::make_shared<ProbeCommandOptions>();
    auto* sub =
        app.add_subcommand("probe", "ZYN-Link debug probe with a KX32F103-like target (HID 1A86:8011)");
    sub->add_option("--flash-file", options->probe.flashFile,
                    "raw 64 KiB file holding the target's flash: loaded at start, saved on every change");
    sub->add_flag("--read-protected", options->probe.startReadProtected,
                  "start with the target read-protected");
    sub->add_option("--label", options->probe.label, "name of the virtual HID device in the runtime folder")
        ->capture_default_str();
    sub->add_option("--fault", options->faults,
                    "inject a fault once, on the next request with the command code (any when omitted): "
                    "no-reply|error-reply|unplug[:COMMAND]");
    sub->callback([options] { runProbe(*options); });
}

}  // namespace zyn::sim
