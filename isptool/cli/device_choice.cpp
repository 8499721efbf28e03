#include "isptool/cli/device_choice.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "isptool/core/series.h"
#include "isptool/core/text_format.h"
#include "platform/serial/serial_port.h"

namespace zyn::isp::cli {
namespace {

const char* interfaceName(std::uint32_t interface, bool zh) {
    switch (interface) {
        case kInterfaceSerial:
            return ZYN_TR(zh, "serial", "串口");
        case kInterfaceNetwork:
            return ZYN_TR(zh, "network", "网络");
        default:
            return "USB";
    }
}

// The listings (the tool's and the outside library's) take the system's
// ports plus those of ZYN_SERIAL_PORTS: a port the user names joins them.
void makePortKnown(const std::string& port) {
    for (const auto& p : platform::listSerialPorts()) {
        if (p.name == port) {
            return;
        }
    }
    const char* extra = std::getenv("ZYN_SERIAL_PORTS");
    std::string ports = extra != nullptr && *extra != '\0' ? std::string(extra) + ":" + port : port;
    ::setenv("ZYN_SERIAL_PORTS", ports.c_str(), 1);
}

// A named port that does not exist, or is a file or a device of another
// kind, is no device (rather than a port another program holds, which the
// session reports when it cannot open it). A character
// device that sysfs does not describe (a pseudo-terminal) may be a port.
void refuseWhatIsNoSerialPort(CliContext& ctx, const std::string& port) {
    const bool zh = ctx.chinese();
    struct stat st {};
    if (::stat(port.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            ctx.fail(formatText(ZYN_TR(zh, "Serial port %s does not exist", "串口%s不存在"), port.c_str()),
                     platform::kExitNoDevice);
        }
        return;
    }
    bool serial = S_ISCHR(st.st_mode);
    if (serial) {
        std::error_code error;
        const auto subsystem =
            std::filesystem::read_symlink("/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                                              std::to_string(minor(st.st_rdev)) + "/subsystem",
                                          error);
        serial = error || subsystem.filename() == "tty";
    }
    if (!serial) {
        ctx.fail(formatText(ZYN_TR(zh, "%s is not a serial port", "%s不是串口"), port.c_str()),
                 platform::kExitNoDevice);
    }
}

}  // namespace

void addRoutingOptions(CLI::App* cmd, RoutingOptions& opt) {
    auto* own =
        cmd->add_flag("--own-protocol", opt.ownProtocol,
                      "KX56x, KX55x: the tool's own boot-loader protocol (BootloadV2.30 previous mode)");
    cmd->add_flag("--library", opt.library, "KX56x, KX55x: the outside ISP library (the default)")
        ->excludes(own);
}

std::uint32_t interfaceType(const std::string& interface) {
    return interface == "net" ? kInterfaceNetwork : interface == "serial" ? kInterfaceSerial : kInterfaceUsb;
}

void showChip(CliContext& ctx, const ChipDesc& chip, const std::string& interface,
              const RoutingOptions& routing, const std::string& port) {
    const bool zh = ctx.chinese();
    if (routing.ownProtocol && !seriesTraits(chip.McuType).own) {
        ctx.fail(ZYN_TR(zh, "--own-protocol serves only the KX56x and KX55x series",
                        "--own-protocol 仅适用于KX56x和KX55x系列"));
    }
    if (routing.ownProtocol || routing.library) {
        ctx.app.setRouting(routing.library);
    }
    const std::uint32_t type = interfaceType(interface);
    if (type == kInterfaceSerial && !port.empty()) {
        makePortKnown(port);
    }
    if (!ctx.app.selectChip(chip, type)) {
        ctx.fail(formatText(
            ZYN_TR(zh, "%s has no %s download (see: zynisp chips)", "%s 不支持%s下载 (参见: zynisp chips)"),
            chip.name.c_str(), interfaceName(type, zh)));
    }
    // The listing lets each device decide the routing; an explicit choice stands.
    if (routing.library) {
        ctx.app.setRouting(true);
    }
    // The tool opens the port itself only on its own route; the outside
    // library waits for a port that is not there yet.
    if (type == kInterfaceSerial && !port.empty() && !ctx.app.useIspLib()) {
        refuseWhatIsNoSerialPort(ctx, port);
    }
}

void chooseListedDevice(CliContext& ctx, std::uint32_t interface, std::uint32_t device,
                        const std::string& port, bool requireDevice) {
    const bool zh = ctx.chinese();
    IspApp& app = ctx.app;
    const std::size_t count = app.view().devices.size();
    if (count == 0) {
        if (requireDevice) {
            ctx.fail(ZYN_TR(zh, "no device was found", "未找到设备"), platform::kExitNoDevice);
        }
        return;
    }
    bool chosen = true;
    if (interface == kInterfaceSerial && !port.empty()) {
        chosen = app.selectSerialPort(port);
    } else if (device == 0) {
        app.selectDevice(0);
    } else if (interface == kInterfaceSerial) {
        // Serial entries carry port numbers: --device counts the list.
        chosen = device <= count;
        app.selectDevice(static_cast<int>(device) - 1);
    } else {
        chosen = app.selectDeviceByItem(device);
    }
    if (!chosen) {
        ctx.fail(formatText(ZYN_TR(zh, "no such device (%zu listed)", "没有该设备 (列出%zu个)"), count),
                 platform::kExitNoDevice);
    }
    emitChosenDevice(ctx, interface);
}

void emitChosenDevice(CliContext& ctx, std::uint32_t interface) {
    if (!ctx.json) {
        return;
    }
    const MainView view = ctx.app.view();
    if (view.deviceSelection < 0 || view.deviceSelection >= static_cast<int>(view.devices.size())) {
        return;
    }
    const DeviceListEntry& entry = view.devices[static_cast<std::size_t>(view.deviceSelection)];
    platform::JsonLine event("device");
    event
        .add("interface", interface == kInterfaceSerial    ? "serial"
                          : interface == kInterfaceNetwork ? "net"
                                                           : "usb")
        .add("number", entry.itemData)
        .add("text", entry.text);
    const std::uint32_t slot = entry.itemData - 1;
    if (interface == kInterfaceUsb && !view.deviceListFromLibrary && slot < UsbDevTable::kEntries &&
        ctx.app.usbTable().occupied(slot)) {
        const UsbDevEntry usb = ctx.app.usbTable().entry(slot);
        event.add("path", usb.szDevPath)
            .add("bootloader", usb.dwBtVersion)
            .add("own_protocol", usb.blOwnProtocol != 0);
    }
    ctx.emit(event);
}

}  // namespace zyn::isp::cli
