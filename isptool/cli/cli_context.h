#pragma once
// What every zynisp command shares: the language, the record log shown on
// the terminal, the chip catalogue and the user's profile.

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "isptool/cli/log_printer.h"
#include "isptool/core/chip_catalogue.h"
#include "isptool/core/isp_state.h"
#include "isptool/core/record_log.h"
#include "platform/profile/user_profile.h"

namespace zyn::isp::cli {

class CliContext {
  public:
    CliContext();

    // --lang zh|en (default: the process locale); call after parsing.
    void applyLanguage();
    bool chinese() const { return log.chinese(); }

    // Loads the catalogue beside the program; prints the tool's failure text.
    bool loadCatalogue();
    // Makes the named chip (or the model the KX56x panel starts with) the
    // current chip and its series the current series. Loads the catalogue
    // first; prints the error and throws CLI::RuntimeError(1) when either fails.
    const ChipDesc& selectChip(const std::string& name);

    // An error of the command line itself, on stderr.
    void error(const std::string& text);

    std::string language;
    RecordLog log;
    LogPrinter printer{stdout, stderr};
    IspState state;
    ChipCatalogue catalogue;
    platform::UserProfile profile;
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

}  // namespace zyn::isp::cli
