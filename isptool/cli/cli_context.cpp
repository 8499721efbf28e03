#include "isptool/cli/cli_context.h"

#include <cstdio>

#include "isptool/core/app_profile.h"
#include "isptool/core/text_format.h"
#include "platform/locale/language.h"

namespace zyn::isp::cli {

CliContext::CliContext()
    : profile(platform::UserProfile::forApplication(kProfileCompany, kProfileApplication)) {
    log.setObserver(&printer);
}

void CliContext::applyLanguage() {
    bool zh = language.empty() ? platform::localeIsChinesePrc() : language == "zh";
    log.setChinese(zh);
}

bool CliContext::loadCatalogue() {
    if (LoadChipCatalogue(defaultCatalogueFile(), catalogue)) {
        return true;
    }
    error(ZYN_TR(chinese(), "The configuration file failed and the program will not function properly.",
                 "获取配置文件失败，程序将无法正常运行."));
    return false;
}

const ChipDesc& CliContext::selectChip(const std::string& name) {
    if (catalogue.empty() && !loadCatalogue()) {
        throw CLI::RuntimeError(1);
    }
    const ChipDesc* chip = nullptr;
    if (name.empty()) {
        // The KX56x panel starts on its second model.
        auto chips = chipsOfSeries(catalogue, kSeriesKX56x);
        chip = chips.size() > 1 ? chips[1] : (chips.empty() ? &catalogue.front() : chips.front());
    } else {
        chip = findChip(catalogue, name);
    }
    if (chip == nullptr) {
        error(formatText(ZYN_TR(chinese(), "unknown chip %s (see: zynisp chips)",
                                "未知的芯片型号 %s (参见: zynisp chips)"),
                         name.c_str()));
        throw CLI::RuntimeError(1);
    }
    state.g_pCurChip = chip;
    state.g_dwSeriesIdx = chip->McuType;
    return *chip;
}

void CliContext::error(const std::string& text) {
    printer.flush();
    std::fprintf(stderr, "zynisp: %s\n", text.c_str());
}

}  // namespace zyn::isp::cli
