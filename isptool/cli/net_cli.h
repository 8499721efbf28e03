#pragma once
// What `zynisp search` and the network download share: the adapter and
// settings, the search that fills the network device list, and the choice
// of a listed device.

#include <memory>
#include <string>

#include "isptool/cli/cli_context.h"
#include "isptool/core/download_session.h"
#include "isptool/core/session_port.h"
#include "isptool/protocols/net_discovery.h"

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

// Settings from the adapter and the environment, the next Connect port from
// the profile. Prints the error and returns null on bad input or when the
// selected chip (ctx.state) has no network download.
std::shared_ptr<NetContext> makeNetContext(CliContext& ctx, const NetCliOptions& opt);

// Searches for devices of ctx.state's chip; the list ends up in net.devices.
// False when the search could not start.
bool runNetSearch(CliContext& ctx, NetContext& net, SessionPort* port);

// Prepares a network download after a search: the set-address option (its
// values written to the profile as the KX56x panel does), the device list
// of the view and its selection (`device` 1-based, 0 for the first, or
// opt.mac). Prints the error and returns false when no device fits.
bool selectNetDevice(CliContext& ctx, NetContext& net, const NetCliOptions& opt, std::uint32_t device,
                     SessionViewState& view);

// Everything a network download needs before the session starts: the
// context, a search, the chosen device in `view`, and the network worker
// registered into `routines`. Null (error printed) when it cannot go on.
std::shared_ptr<NetContext> prepareNetDownload(CliContext& ctx, const NetCliOptions& opt,
                                               std::uint32_t device, bool runAfterDownload,
                                               SessionRoutines& routines, SessionViewState& view);

}  // namespace zyn::isp::cli
