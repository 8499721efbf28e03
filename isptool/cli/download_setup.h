#pragma once
// What a download needs before it starts, shared by download, verify and
// station: the options (file, chip, interface, device, panel, words,
// routing) and the model set up from them, the chip shown with its device
// list built.

#include <string>

#include "isptool/cli/cli_context.h"
#include "isptool/cli/device_choice.h"
#include "isptool/cli/net_cli.h"
#include "isptool/cli/panel_cli.h"

namespace zyn::isp::cli {

struct DownloadOptions {
    std::string file;
    std::string chip;
    std::string interface = "usb";
    std::uint32_t device = 0;  // 0: the first listed device
    std::string port;
    std::string iapFile;
    std::string dataFlashFile;
    std::string optionWord;  // KX56x dwConfigV, hex
    std::string configWord;  // KX55x wKX55xCfg, hex
    bool verifyConfig = false;
    RoutingOptions routing;
    PanelCliOptions panel;
    NetCliOptions net;
};

void addDownloadOptions(CLI::App* cmd, DownloadOptions& opt);

// Applies the options to the model: the panel, the option words, the chip
// with its interface (the device list is built) and the file boxes.
// Fails (bad input) on a value that cannot be used.
void prepareDownload(CliContext& ctx, const DownloadOptions& opt);

}  // namespace zyn::isp::cli
