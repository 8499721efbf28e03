/*
 * Builds the application model on the port switch, the linked ISP library and the user's profile
 * file, and gives the commands their shared error reporting. error flushes the log, writes to
 * stderr and, with --json, emits an "error" event. fail does the same and then throws
 * CLI::RuntimeError carrying the exit status. findChip loads the catalogue on first use and
 * resolves a name, or an empty name, to a catalogue entry.
 */
#include "isptool/cli/cli_context.h"

#include <cstdio>

#include "isptool/core/app_profile.h"
#include "isptool/core/text_format.h"
#include "isptool/library/isp_library.h"
#include "platform/locale/language.h"

namespace zyn::isp::cli {

CliContext::CliContext()
    : app(port, linkedIspLibrary(),
          platform::UserProfile::forApplication(kProfileCompany, kProfileApplication).file()) {
    app.setReadConfigurationOnListing(false);
}

void CliContext::applyOptions() {
    // An empty --lang follows the process locale. Any value other than "zh" selects English.
    app.setLanguage(language.empty() ? platform::localeIsChinesePrc() : language == "zh");
    if (json) {
        // With --json, the switch routes the model's callbacks to the JSON port instead of the
        // text port.
        port.choose(jsonPort);
    }
}

void CliContext::emit(const platform::JsonLine& event) const {
    if (json) {
        platform::writeJsonLine(stdout, event);
    }
}

const ChipDesc& CliContext::findChip(const std::string& name) {
    // The catalogue is loaded only when it is still empty, so a command that already loaded it
    // does not read it again.
    if (app.catalogue().empty() && !app.loadCatalogue()) {
        throw CLI::RuntimeError(platform::kExitBadInput);
    }
    const ChipCatalogue& catalogue = app.catalogue();
    const ChipDesc* chip = nullptr;
    if (name.empty()) {
        // The KX56x panel starts on its second model.
        auto chips = chipsOfSeries(catalogue, kSeriesKX56x);
        // With no name given: the second KX56x model if there are at least two, otherwise the only
        // KX56x model, or the catalogue's first entry when the series has none.
        chip = chips.size() > 1 ? chips[1] : (chips.empty() ? &catalogue.front() : chips.front());
    } else {
        chip = isp::findChip(catalogue, name);
    }
    // fail throws, so the dereference below is reached only when a chip was found.
    if (chip == nullptr) {
        fail(formatText(ZYN_TR(chinese(), "unknown chip %s (see: zynisp chips)",
                               "未知的芯片型号 %s (参见: zynisp chips)"),
                        name.c_str()));
    }
    return *chip;
}

void CliContext::error(const std::string& text) {
    // Pending log output is flushed first, so the error appears after it rather than inside it.
    printer.flush();
    std::fprintf(stderr, "zynisp: %s\n", text.c_str());
    emit(platform::JsonLine("error").add("text", text));
}

void CliContext::fail(const std::string& text, int exitCode) {
    error(text);
    throw CLI::RuntimeError(exitCode);
}

}  // namespace zyn::isp::cli
