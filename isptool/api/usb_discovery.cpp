// Discovery of the USB boot loaders the own protocol serves: the tool's own
// scan over the device API's 16 slots, run on a device table of its own, so
// a listing changes nothing a running job or the window holds.

#include "isptool/api/programming.h"
#include "isptool/protocols/usb/usb_dev_table.h"

namespace zyn::isp::api {

std::vector<UsbDevice> listUsbBootLoaders(const ChipDesc& chip) {
    IspState state;
    state.g_pCurChip = &chip;
    state.g_dwSeriesIdx = chip.McuType;
    UsbDevTable table;
    EnumUsbDevices(table, state, 1);
    std::vector<UsbDevice> devices;
    for (std::uint32_t position = 0; position < UsbDevTable::kEntries; ++position) {
        if (!table.occupied(position)) {
            continue;
        }
        const UsbDevEntry entry = table.entry(position);
        devices.push_back(
            {position + 1, entry.szDevPath, entry.dwBtVersion, entry.abChipUid, entry.blOwnProtocol != 0});
    }
    return devices;
}

}  // namespace zyn::isp::api
