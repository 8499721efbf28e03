#include "isptool/cli/net_cli.h"

#include <cstdio>

#include "isptool/core/app_profile.h"
#include "isptool/core/text_format.h"
#include "isptool/protocols/net_download.h"
#include "platform/net/net_adapters.h"

namespace zyn::isp::cli {
namespace {

std::optional<NetIdentity> parseMac(const std::string& text) {
    unsigned b[6];
    char tail = 0;
    if (std::sscanf(text.c_str(), "%2x%*1[-:]%2x%*1[-:]%2x%*1[-:]%2x%*1[-:]%2x%*1[-:]%2x%c", &b[0], &b[1],
                    &b[2], &b[3], &b[4], &b[5], &tail) != 6) {
        return std::nullopt;
    }
    NetIdentity id{};
    for (std::size_t i = 0; i < 6; ++i) {
        id[i] = static_cast<std::uint8_t>(b[i]);
    }
    return id;
}

bool writeAddress(CliContext& ctx, const std::string& text, const char* key, const char* option) {
    if (text.empty()) {
        return true;
    }
    auto address = platform::parseIpv4(text);
    if (!address) {
        ctx.error(formatText(ZYN_TR(ctx.chinese(), "%s takes a dotted IPv4 address", "%s 需要点分IPv4地址"),
                             option));
        return false;
    }
    // Stored as the address control returns it: the first octet in the high byte.
    ctx.profile.writeInt(kSectionNetSetting, key, static_cast<std::int32_t>(*address));
    return true;
}

}  // namespace

void addAdapterOption(CLI::App* cmd, NetCliOptions& opt) {
    cmd->add_option("--adapter", opt.adapter,
                    "Network adapter to use, by name or IPv4 address (default: the first one that is up)");
}

void addNetDownloadOptions(CLI::App* cmd, NetCliOptions& opt) {
    cmd->add_option("--mac", opt.mac, "Network: the device with this MAC address (instead of --device)");
    cmd->add_option("--set-ip", opt.setIp, "Network: give the device this IPv4 address first");
    cmd->add_option("--set-mask", opt.setMask,
                    "Network: with --set-ip, the subnet mask (default: the stored one)");
    cmd->add_option("--set-gateway", opt.setGateway,
                    "Network: with --set-ip, the gateway (default: the stored one)");
}

std::shared_ptr<NetContext> makeNetContext(CliContext& ctx, const NetCliOptions& opt) {
    const bool zh = ctx.chinese();
    if (const ChipDesc* chip = ctx.state.g_pCurChip; chip != nullptr && chip->IsNetworkDown == 0) {
        ctx.error(formatText(ZYN_TR(zh, "%s has no network download (see: zynisp chips)",
                                    "%s 不支持网络下载 (参见: zynisp chips)"),
                             chip->name.c_str()));
        return nullptr;
    }
    auto net = std::make_shared<NetContext>();
    std::string error;
    if (!applyNetEnvironment(net->settings, error)) {
        ctx.error(error);
        return nullptr;
    }
    const auto adapters = platform::listNetAdapters();
    const auto adapter = opt.adapter.empty() ? platform::defaultNetAdapter(adapters)
                                             : platform::findNetAdapter(adapters, opt.adapter);
    if (!adapter) {
        ctx.error(opt.adapter.empty() ? std::string(ZYN_TR(zh, "no network adapter with an IPv4 address",
                                                           "没有带IPv4地址的网络适配器"))
                                      : formatText(ZYN_TR(zh, "no network adapter %s (adapters: ip -4 addr)",
                                                          "没有网络适配器 %s (适配器: ip -4 addr)"),
                                                   opt.adapter.c_str()));
        return nullptr;
    }
    net->settings.adapterAddress = adapter->address;
    net->wNetPort = loadNetPort(&ctx.profile);
    return net;
}

bool runNetSearch(CliContext& ctx, NetContext& net, SessionPort* port) {
    platform::NetSocket socket;
    if (!StartNetSearch(net, ctx.log, socket)) {
        return false;
    }
    SearchNetDevices(net, ctx.log, ctx.state, port, socket);
    return true;
}

bool selectNetDevice(CliContext& ctx, NetContext& net, const NetCliOptions& opt, std::uint32_t device,
                     SessionViewState& view) {
    const bool zh = ctx.chinese();
    if (!opt.setIp.empty()) {
        if (!writeAddress(ctx, opt.setIp, kKeyIpAddress, "--set-ip") ||
            !writeAddress(ctx, opt.setMask, kKeyMask, "--set-mask") ||
            !writeAddress(ctx, opt.setGateway, kKeyGateway, "--set-gateway")) {
            return false;
        }
        net.blIsSetIpAddr = true;
    }
    view.deviceItems.clear();
    for (std::size_t i = 0; i < net.devices.size(); ++i) {
        view.deviceItems.push_back(static_cast<std::uint32_t>(i + 1));
    }
    view.deviceSelection = net.devices.empty() ? -1 : 0;
    if (!opt.mac.empty()) {
        auto mac = parseMac(opt.mac);
        if (!mac) {
            ctx.error(ZYN_TR(zh, "--mac takes six hexadecimal bytes, e.g. 02-5A-59-00-00-01",
                             "--mac 需要六个十六进制字节, 例如 02-5A-59-00-00-01"));
            return false;
        }
        view.deviceSelection = -1;
        for (std::size_t i = 0; i < net.devices.size(); ++i) {
            if (std::equal(mac->begin(), mac->begin() + 6, net.devices[i].identity.begin())) {
                view.deviceSelection = static_cast<int>(i);
            }
        }
        if (view.deviceSelection < 0 && !net.devices.empty()) {
            ctx.error(formatText(ZYN_TR(zh, "no device %s was found", "未找到设备 %s"), opt.mac.c_str()));
            return false;
        }
    } else if (device != 0 && !net.devices.empty()) {
        if (device > net.devices.size()) {
            ctx.error(formatText(
                ZYN_TR(zh, "--device %u: the search found %zu device(s)", "--device %u: 只搜索到%zu个设备"),
                device, net.devices.size()));
            return false;
        }
        view.deviceSelection = static_cast<int>(device - 1);
    }
    return true;
}

std::shared_ptr<NetContext> prepareNetDownload(CliContext& ctx, const NetCliOptions& opt,
                                               std::uint32_t device, bool runAfterDownload,
                                               SessionRoutines& routines, SessionViewState& view) {
    auto net = makeNetContext(ctx, opt);
    if (!net || !runNetSearch(ctx, *net, nullptr) || !selectNetDevice(ctx, *net, opt, device, view)) {
        return nullptr;
    }
    net->runAfterDownload = runAfterDownload;
    registerNetWorker(routines, net);
    return net;
}

}  // namespace zyn::isp::cli
