#pragma once
// DataFlash device transfers: reading a chip's DataFlash into a buffer and
// writing a buffer back, over the tool's own boot-loader protocols (KX56x
// and KX55x over USB or a serial line) or through the outside ISP library.
// Widget-free: the DataFlash editor and `zynisp dataflash` both run these
// through the application model, which opens the transport first.
//
// Results and failures are message boxes (`message`), as the editor shows
// them; the serial handshake also writes its lines to the record log.
// A transfer stops at Stop and ends by itself after a minute at most.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "isptool/core/chip_catalogue.h"
#include "isptool/core/record_log.h"
#include "isptool/core/series.h"
#include "isptool/library/isp_library.h"
#include "isptool/protocols/exchange/isp_frames.h"
#include "isptool/protocols/exchange/isp_link.h"
#include "platform/net/net_socket.h"
#include "platform/serial/serial_port.h"

namespace zyn::isp {

// The route of a DataFlash transfer for the routing flag, whether the tool's
// own USB enumeration has a device (the first table entry present), the
// interface and the series; none: no transfer, nothing happens.
std::optional<Route> chooseDataFlashPath(bool useIspLib, bool ownUsbDevice, std::uint32_t interfaceType,
                                         std::int32_t series);

// What one transfer works with. The transport is open (the link, and for
// the USB paths the handle) when a transfer starts.
struct DataFlashJob {
    Route path;
    const ChipDesc* chip = nullptr;
    RecordLog& log;
    // A message box: a failure's, or the success of the whole transfer.
    std::function<void(const std::string& text, bool failure)> message;
    const std::atomic<bool>* stopRequest = nullptr;
    IspLink* link = nullptr;                     // own paths
    platform::SerialPort* serialPort = nullptr;  // serial paths: the line speed
    std::intptr_t usbHandle = -1;                // USB paths: buffered upload
    // Network path: connects the device (its connection in `connection`)
    // before the frames, and lets it go after them, whatever happened.
    platform::NetSocket* connection = nullptr;
    std::function<bool()> connectNetwork{};
    std::function<void()> releaseNetwork{};
    IspLibrary* library = nullptr;  // library path
    int libraryDevice = -1;         // library path: the device-list selection
    DownloadKey (*drawKey)() = &DrawDownloadKey;

    bool chinese() const { return log.chinese(); }
    bool stopRequested() const { return stopRequest != nullptr && *stopRequest; }
};

// The chip's DataFlash, or none after a failure (its message shown).
std::optional<std::vector<std::uint8_t>> ReadDataFlash(DataFlashJob& job);

// Writes `data`, which must be exactly the chip's DataFlash size, and checks
// it by reading it back. False after a failure (its message shown).
bool WriteDataFlash(DataFlashJob& job, std::span<const std::uint8_t> data);

}  // namespace zyn::isp
