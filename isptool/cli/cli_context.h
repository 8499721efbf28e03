#pragma once
// What every zynisp command shares: the language, the record log shown on
// the terminal, and the application model the commands drive.

#include <CLI/CLI.hpp>
#include <string>

#include "isptool/app/isp_app.h"
#include "isptool/cli/cli_app_port.h"
#include "isptool/cli/json_app_port.h"
#include "isptool/cli/log_printer.h"
#include "isptool/cli/port_switch.h"
#include "platform/cli/exit_codes.h"
#include "platform/cli/json_line.h"

namespace zyn::isp::cli {

class CliContext {
  public:
    CliContext();

    // --lang zh|en (default: the process locale) and --json; call after parsing.
    void applyOptions();
    bool chinese() const { return app.chinese(); }

    // The named chip, or the model the KX56x panel starts with. Loads the
    // catalogue first; prints the error and throws CLI::RuntimeError(1)
    // when either fails.
    const ChipDesc& findChip(const std::string& name);

    // An error of the command line itself, on stderr (and as an "error"
    // event with --json).
    void error(const std::string& text);
    // The same, ending the command with an exit status (exit_codes.h).
    [[noreturn]] void fail(const std::string& text, int exitCode = platform::kExitBadInput);

    // With --json: writes the event line on the output.
    void emit(const platform::JsonLine& event) const;

    std::string language;
    bool json = false;
    LogPrinter printer{stdout, stderr};
    CliAppPort textPort{printer};
    JsonAppPort jsonPort{stdout};
    PortSwitch port{textPort};
    IspApp app;
};

// Each command adds itself to the application.
void addChipsCommand(CLI::App& app, CliContext& ctx);
void addSha1Command(CLI::App& app, CliContext& ctx);
void addImageCommand(CLI::App& app, CliContext& ctx);
void addDownloadCommands(CLI::App& app, CliContext& ctx);
void addListCommand(CLI::App& app, CliContext& ctx);
void addSearchCommand(CLI::App& app, CliContext& ctx);
void addConfigCommand(CLI::App& app, CliContext& ctx);
void addDeviceCommands(CLI::App& app, CliContext& ctx);
void addDataFlashCommand(CLI::App& app, CliContext& ctx);
void addKeilCommand(CLI::App& app, CliContext& ctx);
void addDoctorCommand(CLI::App& app, CliContext& ctx);
void addStationCommand(CLI::App& app, CliContext& ctx);
void addLotCommand(CLI::App& app, CliContext& ctx);

}  // namespace zyn::isp::cli
