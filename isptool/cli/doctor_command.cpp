// zynisp doctor: checks what a new Linux user trips over (udev rule, device
// access, zynlinkd and its runtime folder, serial-port groups, network
// adapters) and says how to fix each. Exit status 0 only when everything
// the asked-for uses need is fine.

#include <cstdio>

#include "isptool/cli/cli_context.h"
#include "isptool/doctor/doctor_checks.h"

namespace zyn::isp::cli {
namespace {

struct DoctorOptions {
    std::vector<std::string> uses{"usb"};
    std::string root;
};

void run(CliContext& ctx, const DoctorOptions& opt) {
    // All needs start off; each --for value turns one on.
    doctor::Needs needs{false, false, false, false};
    for (const auto& use : opt.uses) {
        (use == "usb"      ? needs.usb
         : use == "probe"  ? needs.probe
         : use == "serial" ? needs.serial
                           : needs.net) = true;
    }
    doctor::SystemView system = doctor::hostSystem();
    if (!opt.root.empty()) {
        // --root moves the checks onto another tree, e.g. a copied system.
        system.root = opt.root;
    }
    bool problem = false;
    for (const auto& f : doctor::runChecks(system, needs)) {
        // Only kProblem verdicts set the failing exit status; warnings are reported but still exit
        // 0.
        problem = problem || f.verdict == doctor::Verdict::kProblem;
        if (ctx.json) {
            platform::JsonLine event("check");
            event.add("check", f.check)
                .add("verdict", doctor::verdictName(f.verdict))
                .add("detail", f.detail);
            if (!f.fix.empty()) {
                event.add("fix", f.fix);
            }
            ctx.emit(event);
            // In JSON mode each finding is only an event; the text columns below are skipped.
            continue;
        }
        const char* mark = f.verdict == doctor::Verdict::kOk        ? "ok"
                           : f.verdict == doctor::Verdict::kWarning ? "warning"
                                                                    : "PROBLEM";
        // Fixed columns: the mark padded to 8 characters, the check name to 15, then the detail.
        std::printf("%-8s %-15s %s\n", mark, f.check.c_str(), f.detail.c_str());
        // A fix line is printed only for warnings and problems, indented under the detail column.
        if (!f.fix.empty() && f.verdict != doctor::Verdict::kOk) {
            std::printf("%-8s %-15s fix: %s\n", "", "", f.fix.c_str());
        }
    }
    // The output is flushed before the throw so every printed line appears before the exit.
    std::fflush(stdout);
    if (problem) {
        throw CLI::RuntimeError(platform::kExitDeviceFailed);
    }
}

}  // namespace

void addDoctorCommand(CLI::App& app, CliContext& ctx) {
    auto* cmd = app.add_subcommand(
        "doctor", "Check the udev rule, device access, zynlinkd, serial-port groups and network adapters");
    auto opt = std::make_shared<DoctorOptions>();
    cmd->add_option("--for", opt->uses,
                    "What you mean to use: usb, probe, serial, net (repeatable; default usb); the checks "
                    "of the others only warn")
        ->check(CLI::IsMember({"usb", "probe", "serial", "net"}))
        ->delimiter(',');
    cmd->add_option("--root", opt->root,
                    "Check the system tree under this folder (sys/, dev/, udev rules) instead of /");
    cmd->callback([&ctx, opt] { run(ctx, *opt); });
}

}  // namespace zyn::isp::cli
