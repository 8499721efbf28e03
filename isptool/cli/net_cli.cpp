/*
 * Turns the network options into the model's state. applyNetSettings picks the adapter and hands
 * the settings over before a search. runSearch runs the search until the model is idle.
 * chooseNetDevice then writes the set-address values and selects one of the devices found. Bad
 * input is reported through ctx.fail with a message in the chosen language, and a failed search
 * throws CLI::RuntimeError(1), whose code main returns as the exit status.
 */
#include "isptool/cli/net_cli.h"

#include <cstdio>

#include "isptool/cli/stop_signals.h"
#include "isptool/core/app_profile.h"
#include "isptool/core/text_format.h"
#include "platform/net/net_adapters.h"

namespace zyn::isp::cli {
namespace {

// The format takes six groups of up to two hex digits, with exactly one '-' or ':' between groups;
// %*1[-:] consumes the separator without storing it. For example, "02-5A-59-00-00-01" and
// "02:5A:59:00:00:01" give six values. Any text after the last group fills tail, making the count
// 7, so the input is refused.
std::optional<std::array<std::uint8_t, 6>> parseMac(const std::string& text) {
    unsigned b[6];
    char tail = 0;
    if (std::sscanf(text.c_str(), "%2x%*1[-:]%2x%*1[-:]%2x%*1[-:]%2x%*1[-:]%2x%*1[-:]%2x%c", &b[0], &b[1],
                    &b[2], &b[3], &b[4], &b[5], &tail) != 6) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 6> mac{};
    for (std::size_t i = 0; i < mac.size(); ++i) {
        mac[i] = static_cast<std::uint8_t>(b[i]);
    }
    return mac;
}

// The error is raised before the address is dereferenced.
platform::Ipv4Address parseAddress(CliContext& ctx, const std::string& text, const char* option) {
    const auto address = platform::parseIpv4(text);
    if (!address) {
        ctx.fail(formatText(ZYN_TR(ctx.chinese(), "%s takes a dotted IPv4 address", "%s 需要点分IPv4地址"),
                            option));
    }
    return *address;
}

// An empty value writes nothing, so the profile's stored mask or gateway stays in use.
void writeAddress(CliContext& ctx, const std::string& text, const char* key, const char* option) {
    if (text.empty()) {
        return;
    }
    // Stored as the address control returns it: the first octet in the high byte.
    ctx.app.profile().writeInt(kSectionNetSetting, key,
                               static_cast<std::int32_t>(parseAddress(ctx, text, option)));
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

void applyNetSettings(CliContext& ctx, const NetCliOptions& opt) {
    const bool zh = ctx.chinese();
    NetSettings settings;
    std::string error;
    // The environment is applied first, and its error text is passed on as is.
    if (!applyNetEnvironment(settings, error)) {
        ctx.fail(error);
    }
    const auto adapters = platform::listNetAdapters();
    // An empty --adapter takes the default from the listed adapters; otherwise the adapter is
    // looked up by name or by IPv4 address.
    const auto adapter = opt.adapter.empty() ? platform::defaultNetAdapter(adapters)
                                             : platform::findNetAdapter(adapters, opt.adapter);
    if (!adapter) {
        ctx.fail(opt.adapter.empty() ? std::string(ZYN_TR(zh, "no network adapter with an IPv4 address",
                                                          "没有带IPv4地址的网络适配器"))
                                     : formatText(ZYN_TR(zh, "no network adapter %s (adapters: ip -4 addr)",
                                                         "没有网络适配器 %s (适配器: ip -4 addr)"),
                                                  opt.adapter.c_str()));
    }
    // Of the chosen adapter, only its address goes into the settings.
    settings.adapterAddress = adapter->address;
    ctx.app.setNetSettings(settings);
}

void runSearch(CliContext& ctx) {
    // While this object lives, Ctrl-C calls app.stop, which ends the search early.
    StopOnSignal stop([&ctx] { ctx.app.stop(); });
    // A false return means the search did not start. Otherwise the code waits for the model to go
    // idle and then checks how the search ended.
    if (!ctx.app.search()) {
        throw CLI::RuntimeError(1);
    }
    ctx.app.waitForIdle();
    if (!ctx.app.lastSucceeded()) {
        throw CLI::RuntimeError(1);  // the search could not open its socket (logged)
    }
}

void chooseNetDevice(CliContext& ctx, const NetCliOptions& opt, std::uint32_t device) {
    const bool zh = ctx.chinese();
    IspApp& app = ctx.app;
    // The address options are stored before the device count is checked, so they are written even
    // when the search found nothing.
    if (!opt.setIp.empty()) {
        // The panel's address box: the download stores it where the device's
        // address is taken from.
        const platform::Ipv4Address address = parseAddress(ctx, opt.setIp, "--set-ip");
        // Mask and gateway are written only together with --set-ip; without it, they are ignored.
        writeAddress(ctx, opt.setMask, kKeyMask, "--set-mask");
        writeAddress(ctx, opt.setGateway, kKeyGateway, "--set-gateway");
        app.editPanels([address](SeriesPanels& panels) {
            panels.kx56x.setDeviceIp = true;
            panels.kx56x.deviceIp = address;
        });
    }
    const std::size_t count = app.view().devices.size();
    if (count == 0) {
        return;  // the download reports "No network device"
    }
    // --mac takes precedence over --device, and the device number is then not checked.
    if (!opt.mac.empty()) {
        const auto mac = parseMac(opt.mac);
        if (!mac) {
            ctx.fail(ZYN_TR(zh, "--mac takes six hexadecimal bytes, e.g. 02-5A-59-00-00-01",
                            "--mac 需要六个十六进制字节, 例如 02-5A-59-00-00-01"));
        }
        if (!app.selectNetDevice(*mac)) {
            ctx.fail(formatText(ZYN_TR(zh, "no device %s was found", "未找到设备 %s"), opt.mac.c_str()));
        }
        return;
    }
    // Both 0 and 1 select index 0. For example, with 2 devices found, --device 2 selects index 1
    // and --device 3 fails.
    if (device > count) {
        ctx.fail(formatText(
            ZYN_TR(zh, "--device %u: the search found %zu device(s)", "--device %u: 只搜索到%zu个设备"),
            device, count));
    }
    app.selectDevice(device == 0 ? 0 : static_cast<int>(device) - 1);
}

}  // namespace zyn::isp::cli
