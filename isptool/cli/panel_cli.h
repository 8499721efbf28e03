#pragma once
// The option panels on the command line: a saved UI configuration
// (--config) or the panels' defaults, then the options given for the chip's
// series. Download, verify, config and the device commands share them.

#include <string>
#include <vector>

#include "isptool/cli/cli_context.h"
#include "isptool/panels/panel_state.h"

namespace zyn::isp::cli {

struct PanelCliOptions {
    std::string config;      // UI configuration file
    bool protect = false;    // code and data (read) protection on
    bool noProtect = false;  // ... or off
    bool run = false;        // run the target program after the download
    bool clearDataFlash = false;
    bool serialNoKey = false;
    int bootPin = -1;                   // download configuration pin (right-hand radio = 1)
    std::string iapAddress;             // hexadecimal text
    bool runIap = false;                // KX55x: run IAP after power on; KX57x: at power-on
    int baudRate = 0;                   // KX57x: 115200, 1000000 or 2000000
    bool verifyDataFlash = false;       // KX57x: verify the DataFlash instead of the download
    std::vector<std::string> kx32Bits;  // NAME=0|1 for the KX32F / KX32V user options
    std::string data0, data1;           // KX32: hexadecimal text
    std::string wrp;                    // KX32: WRP0,WRP1,WRP2,WRP3
};

// --config and the panel options.
void addPanelOptions(CLI::App* cmd, PanelCliOptions& opt);

// The panels for `chip`: a --config file's values (panels, file boxes,
// option words), then the options given for the chip's series. Prints and
// fails on a bad value or an unreadable configuration.
void applyPanelOptions(CliContext& ctx, const PanelCliOptions& opt, const ChipDesc& chip);

// Ticks the IAP box of the series' panel (an IAP file given outright).
void tickIapBox(IspApp& app, std::int32_t series);

}  // namespace zyn::isp::cli
