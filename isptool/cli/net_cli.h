#pragma once
// What `zynisp search` and the network download share: the adapter and
// settings, and the choice of a device the search found.

#include <cstdint>
#include <string>

#include "isptool/cli/cli_context.h"

namespace zyn::isp::cli {

struct NetCliOptions {
    std::string adapter;  // interface name or its IPv4 address; empty: the default adapter
    std::string mac;      // pick the listed device with this MAC instead of --device
    std::string setIp;    // give the device this address first (NetSetting IPAddress)
    std::string setMask;
    std::string setGateway;
};

// --adapter (search and download) and the download's network options.
void addAdapterOption(CLI::App* cmd, NetCliOptions& opt);
void addNetDownloadOptions(CLI::App* cmd, NetCliOptions& opt);

// The settings from the adapter and the environment, handed to the model.
// Prints and fails on bad input.
void applyNetSettings(CliContext& ctx, const NetCliOptions& opt);

// Runs the search (Ctrl-C stops it) and waits for it.
void runSearch(CliContext& ctx);

// After a search: the set-address option (its values written to the
// profile as the KX56x panel does) and the device (`device` 1-based, 0 for
// the first, or opt.mac). Prints and fails when no device fits.
void chooseNetDevice(CliContext& ctx, const NetCliOptions& opt, std::uint32_t device);

}  // namespace zyn::isp::cli
