// zynisp: the ISP download tool for the command line.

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
    // Subcommands hand the global options up, so they may follow the subcommand.
    app.fallthrough();
    app.add_option("--lang", ctx.language, "Language of the messages (default: from the locale)")
        ->check(CLI::IsMember({"zh", "en"}));
    bool trace = false;
    app.add_flag("--trace", trace, "Print the debug trace on stderr");
    app.parse_complete_callback([&] {
        ctx.applyLanguage();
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

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        ctx.printer.flush();
        return app.exit(e);
    } catch (const std::exception& e) {
        // Out of memory, a file system error: say so instead of aborting.
        ctx.error(e.what());
        return 1;
    }
    ctx.printer.flush();
    return 0;
}
