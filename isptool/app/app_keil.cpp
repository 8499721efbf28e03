// Add  ZYN MCU Database to Keil: the database comes from the catalogue the
// tool runs with, so the IDE lists the chips the tool downloads.

#include "isptool/app/isp_app.h"
#include "isptool/keil/keil_database.h"

namespace zyn::isp {

keil::KeilResult IspApp::installKeilDatabase(const std::filesystem::path& keilFolder) {
    const keil::KeilResult result = keil::installKeilDatabase(keilFolder, keil::keilDatabase(catalogue_));
    port_.messageRequested("ZYNISPTool",
                           keil::keilSucceeded(result) ? MessageIcon::kInformation : MessageIcon::kWarning,
                           keil::keilMessage(result, chinese()));
    return result;
}

}  // namespace zyn::isp
