// zynisp: the ISP download tool for the command line. The exit status is
// one of the suite's (platform/cli/exit_codes.h); with --json the output is
// one JSON event a line, ending with the run's summary.

#include <CLI/CLI.hpp>
#include <exception>

#include "isptool/cli/cli_context.h"
#include "isptool/cli/stop_signals.h"
#include "platform/trace/debug_trace.h"

int main(int argc, char** argv) {
    // Before any thread starts, so every thread inherits the blocked signals.
    zyn::isp::cli::startSignalWatcher();
    zyn::isp::cli::CliContext ctx;
    CLI::App app{"ZYN ISP download tool: chip catalogue, firmware images and downloads"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "zynisp " ZYN_VERSION);  // ZYN_VERSION: cmake/ZynPackage.cmake
    // Subcommands hand the global options up, so they may follow the subcommand.
    app.fallthrough();
    app.add_option("--lang", ctx.language, "Language of the messages (default: from the locale)")
        ->check(CLI::IsMember({"zh", "en"}));
    bool trace = false;
    app.add_flag("--trace", trace, "Print the debug trace on stderr");
    app.add_flag("--json", ctx.json,
                 "Print one JSON object a line for each event and a summary (see docs/json-events.md)");
    app.parse_complete_callback([&] {
        ctx.applyOptions();
        if (trace) {
            zyn::platform::setDebugTraceEnabled(true);
        }
    });

    zyn::isp::cli::addChipsCommand(app, ctx);
    zyn::isp::cli::addSha1Command(app, ctx);
    zyn::isp::cli::addImageCommand(app, ctx);
    zyn::isp::cli::addDownloadCommands(app, ctx);
    zyn::isp::cli::addListCommand(app, ctx);
    zyn::isp::cli::addSearchCommand(app, ctx);
    zyn::isp::cli::addConfigCommand(app, ctx);
    zyn::isp::cli::addDeviceCommands(app, ctx);
    zyn::isp::cli::addDataFlashCommand(app, ctx);
    zyn::isp::cli::addKeilCommand(app, ctx);
    zyn::isp::cli::addDoctorCommand(app, ctx);
    zyn::isp::cli::addStationCommand(app, ctx);
    zyn::isp::cli::addLotCommand(app, ctx);

    int status = zyn::platform::kExitSuccess;
    try {
        app.parse(argc, argv);
    } catch (const CLI::RuntimeError& e) {
        // A command's own ending: it said why.
        status = e.get_exit_code();
    } catch (const CLI::ParseError& e) {
        ctx.printer.flush();
        // --help and --version end well; anything else is a command line that cannot be used.
        const int shown = app.exit(e);
        status = shown == 0 ? 0 : zyn::platform::kExitBadInput;
    } catch (const std::exception& e) {
        // Out of memory, a file system error: say so instead of aborting.
        ctx.error(e.what());
        status = zyn::platform::kExitDeviceFailed;
    }
    ctx.printer.flush();
    // The summary ends every run, one without a command too (no `command` then).
    const auto commands = app.get_subcommands();
    {
        const zyn::isp::CounterValues counters = ctx.app.view().counters;
        zyn::platform::JsonLine summary("summary");
        if (!commands.empty()) {
            summary.add("command", commands.front()->get_name());
        }
        ctx.emit(summary.add("exit", status)
                     .add("result", zyn::platform::exitCodeName(status))
                     .add("total", counters.total)
                     .add("succ", counters.succ)
                     .add("failure", counters.failure));
    }
    return status;
}
