/*
 * Holds the routing flags, the interface-name mapping and LibraryCli, which lists devices through
 * the outside library and chooses one. The library options are created with a callback into
 * collect, so each time they are read they see the current series, chip, files and selected
 * device. listAndSelect fills the list according to the interface, then picks a device by serial
 * port, by 1-based number, or the first entry. The selection is stored both in the list and
 * through select, and also returned.
 */
#include "isptool/cli/library_cli.h"

#include "isptool/core/download_session.h"
#include "isptool/core/text_format.h"
#include "isptool/library/isp_library.h"

namespace zyn::isp::cli {

void addRoutingOptions(CLI::App* cmd, RoutingOptions& opt) {
    auto* own =
        cmd->add_flag("--own-protocol", opt.ownProtocol,
                      "KX56x, KX55x: the tool's own boot-loader protocol (BootloadV2.30 previous mode)");
    // The two flags exclude each other, so giving both is a parse error.
    cmd->add_flag("--library", opt.library, "KX56x, KX55x: the outside ISP library (the default)")
        ->excludes(own);
}

void applyRouting(CliContext& ctx, const RoutingOptions& opt, std::int32_t series) {
    // The series' own routing is set first; a flag then overrides it, and with neither flag that
    // routing stands.
    applyRoutingSeries(ctx.state, series);
    if (opt.ownProtocol) {
        if (series != kSeriesKX56x && series != kSeriesKX55x) {
            ctx.error(ZYN_TR(ctx.chinese(), "--own-protocol serves only the KX56x and KX55x series",
                             "--own-protocol 仅适用于KX56x和KX55x系列"));
            throw CLI::RuntimeError(1);
        }
        ctx.state.g_blUseIspLib = false;
    } else if (opt.library) {
        ctx.state.g_blUseIspLib = true;
    }
}

std::uint32_t interfaceType(const std::string& interface) {
    // Any text other than "net" or "serial", the empty one included, maps to USB.
    return interface == "net" ? kInterfaceNetwork : interface == "serial" ? kInterfaceSerial : kInterfaceUsb;
}

LibraryCli::LibraryCli(CliContext& ctx, SessionPort& port, LibraryView view)
    : ctx_(ctx), view_(std::move(view)) {
    options_ =
        std::make_unique<LibraryOptions>(linkedIspLibrary(), ctx.log, port, [this] { return collect(); });
}

IspOptionSource LibraryCli::collect() const {
    IspOptionSource source;
    source.panels = view_.panels;
    IspOptionInputs& in = source.inputs;
    in.series = ctx_.state.g_dwSeriesIdx;
    in.chip = ctx_.state.g_pCurChip;
    in.dwDnInterType = view_.dwDnInterType;
    in.userFile = view_.userFile;
    in.iapFile = view_.iapFile;
    in.dataFlashFile = view_.dataFlashFile;
    // Device identity and boot-loader version are filled only for a selection inside the list;
    // otherwise they keep their defaults.
    if (view_.selected >= 0 && static_cast<std::size_t>(view_.selected) < view_.devices.size()) {
        const LibraryDeviceRecord& device = view_.devices[static_cast<std::size_t>(view_.selected)];
        in.netDeviceIdentity = device.netIdentity();
        in.bootLoaderVersion = device.versionDigits();
    }
    return source;
}

void LibraryCli::listSerial(CliDeviceList& list) {
    list.clearDevices();
    view_.devices = LibrarySerialList(*options_, ctx_.state, list, true).devices;
}

void LibraryCli::searchNetwork(CliDeviceList& list) {
    view_.devices = LibraryNetSearch(*options_, list).devices;
}

bool LibraryCli::listUsb(UsbDevTable& table) {
    LibraryEnumeration listed;
    EnumUsbDevices(table, ctx_.state, 1, *options_, &listed);
    view_.devices = listed.devices;
    // true only when the library routing is on and the enumeration left no device unserved;
    // otherwise the USB list stays empty.
    return ctx_.state.g_blUseIspLib && listed.notServed == 0;
}

int LibraryCli::listAndSelect(const std::string& interface, std::uint32_t device, const std::string& port,
                              CliDeviceList& list) {
    const bool zh = ctx_.chinese();
    if (interface == "net") {
        searchNetwork(list);
    } else if (interface == "serial") {
        listSerial(list);
    } else {
        UsbDevTable table;
        list.clearDevices();
        if (listUsb(table)) {
            const ChipDesc* chip = ctx_.state.g_pCurChip;
            const std::string name = chip != nullptr ? chip->name : "";
            for (std::size_t i = 0; i < view_.devices.size(); ++i) {
                // Entries are numbered from 1 in the list order; the item data carries the same
                // number.
                list.addDevice(libraryDeviceEntry(name, static_cast<int>(i) + 1, zh),
                               static_cast<std::uint32_t>(i) + 1);
            }
        }
    }
    // Default choice: the first entry, or -1 on an empty list.
    int selected = list.entries.empty() ? -1 : 0;
    if (!port.empty()) {
        selected = -1;
        for (std::size_t i = 0; i < view_.devices.size(); ++i) {
            // The port is matched against the library's device records, not the list texts; with
            // duplicates the last match wins.
            if (view_.devices[i].portName() == port) {
                selected = static_cast<int>(i);
            }
        }
    } else if (device != 0) {
        // 1-based: with 3 entries, --device 2 selects index 1 and --device 4 gives -1.
        selected = device <= list.entries.size() ? static_cast<int>(device) - 1 : -1;
    }
    if (selected < 0) {
        // The message tells an empty list apart from a number or port that matched nothing, giving
        // the count found.
        ctx_.error(list.entries.empty()
                       ? std::string(ZYN_TR(zh, "the library found no device", "外部库未找到设备"))
                       : formatText(ZYN_TR(zh, "no such device (the library found %zu)",
                                           "没有该设备 (外部库找到%zu个)"),
                                    list.entries.size()));
    }
    // A -1 is still stored and passed to select after the error is reported; the caller sees it as
    // the return value.
    list.selected = selected;
    select(selected);
    return selected;
}

}  // namespace zyn::isp::cli
