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

// "KIND" or "KIND:COMMAND", e.g. "error-reply:0x0C".
std::optional<FaultRule> parseFault(const std::string& text) {
    auto colon = text.find(':');
    std::string kind = text.substr(0, colon);
    FaultRule rule{ProbeFault::noReply, std::nullopt};
    if (kind == "no-reply") {
        rule.fault = ProbeFault::noReply;
    } else if (kind == "error-reply") {
        rule.fault = ProbeFault::errorReply;
    } else if (kind == "unplug") {
        rule.fault = ProbeFault::unplug;
    } else {
        return std::nullopt;
    }
    if (colon != std::string::npos) {
        std::string code = text.substr(colon + 1);
        char* end = nullptr;
        unsigned long value = std::strtoul(code.c_str(), &end, 0);
        if (code.empty() || *end != '\0' || value > 0xFF) {
            return std::nullopt;
        }
        rule.command = static_cast<std::uint8_t>(value);
    }
    return rule;
}

void runProbe(const ProbeCommandOptions& options) {
    std::vector<FaultRule> rules;
    for (const auto& text : options.faults) {
        auto rule = parseFault(text);
        if (!rule) {
            throw CLI::ValidationError("--fault",
                                       "expected no-reply|error-reply|unplug[:COMMAND], got " + text);
        }
        rules.push_back(*rule);
    }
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
    std::fflush(stdout);
    probe->serve([] { return !stopRequested(); });
}

}  // namespace

void addProbeCommand(CLI::App& app) {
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
