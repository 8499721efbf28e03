// The application model's DataFlash transfers: the busy rule, the choice and
// preparation of the path, the transfer on the operation's thread, and the
// transport closed again whatever happened.

#include <thread>

#include "isptool/app/isp_app.h"
#include "isptool/core/text_format.h"
#include "isptool/dataflash/dataflash_transfer.h"
#include "isptool/protocols/exchange/isp_link.h"
#include "isptool/protocols/net/net_discovery.h"

namespace zyn::isp {

// Each TR use hands ZYN_TR both texts together with the log's chinese() flag as it stands at that
// moment, so the language is decided per message and not once per file.
#define TR(en, zh) ZYN_TR(log_.chinese(), en, zh)

// Read and write share one path; the absent payload tells the operation's lambda to read and store
// the result instead of writing.
bool IspApp::readDataFlash() {
    return startDataFlash(std::nullopt);
}

bool IspApp::writeDataFlash(std::vector<std::uint8_t> data) {
    return startDataFlash(std::move(data));
}

// The operation's thread writes dataFlash_ under the same mutex, so callers get a copy taken after
// any finished read, never a vector being filled.
std::vector<std::uint8_t> IspApp::dataFlash() const {
    std::lock_guard lock(mutex_);
    return dataFlash_;
}

// Every check and every transport open happens here on the caller's thread, so a refusal or an
// open failure returns false before any operation starts; only the transfer itself and the closing
// run inside startOperation.
bool IspApp::startDataFlash(std::optional<std::vector<std::uint8_t>> writeData) {
    auto message = [this](const std::string& text, bool failure) {
        port_.messageRequested("ZYNISPTool", failure ? MessageIcon::kWarning : MessageIcon::kInformation,
                               text);
    };
    if (busy()) {
        port_.messageRequested("Warning", MessageIcon::kWarning,
                               "Another operation is in process, please wait");
        return false;
    }
    const ChipDesc* chip = state_.g_pCurChip;
    // A chip with MaxEepromSize 0 has no DataFlash to move; this refusal and a missing chip return
    // false without any message.
    if (chip == nullptr || chip->MaxEepromSize == 0) {
        return false;
    }
    const MainView view = this->view();
    // The path depends on library use, whether USB slot 0 is occupied, the view's interface and
    // the series; no path means no transfer.
    const std::optional<Route> route = chooseDataFlashPath(state_.g_blUseIspLib, usbTable_.occupied(0),
                                                           view.interface, state_.g_dwSeriesIdx);
    // Guards every index into view.devices below; a selection of -1 or past the list counts as
    // none.
    const bool selected =
        view.deviceSelection >= 0 && static_cast<std::size_t>(view.deviceSelection) < view.devices.size();

    // The transport the path needs, opened before the transfer starts.
    UsbHandle usb = kInvalidUsbHandle;
    std::unique_ptr<platform::SerialPort> serial;
    platform::NetSocket listener;
    // Checked only after the declarations, but nothing is open yet, so an early return leaves
    // nothing to close.
    if (!route) {
        return false;
    }
    const Route path = *route;
    switch (path.family) {
        case Family::kNetwork: {
            if (!selected) {
                message(TR("Please select a device", "未选择设备"), true);
                return false;
            }
            session_->dwNetDevIndex = view.deviceSelection;
            int error = CreateNetSocket(netSettings(), platform::NetSocket::Kind::kTcp, listener);
            if (error == 0) {
                // The listener is opened here with a backlog of 2 and kept open; the device's
                // connection back is accepted later, inside connectNetwork on the operation's
                // thread.
                error = listener.listen(2);
            }
            if (error != 0) {
                message(TR("Open device Failed", "设备打开失败"), true);
                return false;
            }
            break;
        }
        case Family::kKX56x:
        case Family::kKX55x:
            if (path.transport == Transport::kUsb) {
                // itemData is a 1-based device number and 0 means none, so number - 1 is the table
                // slot: item 3 opens slot 2.
                const std::uint32_t number =
                    selected ? view.devices[static_cast<std::size_t>(view.deviceSelection)].itemData : 0;
                if (number == 0) {
                    message(TR("Please select a device", "未选择设备"), true);
                    return false;
                }
                usb = openOwnUsbDevice(usbAccess_, number - 1);
                if (usb == kInvalidUsbHandle) {
                    message(TR("Open device Failed", "设备打开失败"), true);
                    return false;
                }
            } else {
                const std::string name =
                    selected ? view.devices[static_cast<std::size_t>(view.deviceSelection)].text : "";
                if (name.empty() || !OpenSerialPort(*session_, name)) {
                    message(TR("Serial Port open failure,maybe is used.",
                               "串口打开失败,串口有可能正被其他软件使用"),
                            true);
                    return false;
                }
                // The port leaves the session here, so from now on the job holds it and the
                // session no longer does.
                serial = std::move(session_->hComPort);
                if (path.family == Family::kKX55x) {
                    // Only the KX55x serial path changes the speed, to 57600, after the port is
                    // open.
                    serial->setBaud(57600);
                }
            }
            break;
        case Family::kLibrary:
            // The library path opens no transport here; usb stays invalid and serial empty, so no
            // link is built for it.
            libraryOptions_->setIspOption();
            break;
    }

    // The listener is shared so connectNetwork, which runs later, still finds it; on non-network
    // paths it is an unopened socket moved along unused.
    auto listening = std::make_shared<platform::NetSocket>(std::move(listener));
    return startOperation(
        Operation::kDataFlash,
        [this, path, chip, usb, serial = std::shared_ptr<platform::SerialPort>(std::move(serial)), listening,
         writeData = std::move(writeData), message, selection = view.deviceSelection] {
            std::unique_ptr<IspLink> link;
            // At most one link is made, from whichever transport was opened above; the network and
            // library paths leave link null.
            if (usb != kInvalidUsbHandle) {
                link = makeUsbLink(usb);
            } else if (serial) {
                link = makeSerialLink(*serial);
            }
            DataFlashJob job{path, chip, log_, message};
            job.stopRequest = &state_.g_blStopReq;
            job.link = link.get();
            job.serialPort = serial.get();
            job.usbHandle = usb;
            job.library = &library_;
            job.libraryDevice = selection;
            // The network device is prepared as for a download: a fresh
            // neighbour cache, its address when the panel sets one, Start, and
            // its connection back; Stop or Run lets it go.
            platform::NetSocket connection;
            // Records whether Start succeeded, so releaseNetwork sends Run or Stop only to a
            // device that was actually started.
            bool started = false;
            job.connection = &connection;
            job.connectNetwork = [this, &connection, &started, listening] {
                FlushArpCaches();
                // A 200 ms pause after flushing the neighbour caches, before the address is set
                // and Start is sent.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                if (net_->blIsSetIpAddr && !SetDeviceAddress(*session_, *net_)) {
                    return false;
                }
                started = NetCommand(*session_, *net_, kNetStart) == 0;
                if (started) {
                    connection = ConnectDevice(*session_, *net_, *listening);
                }
                // Reports false both when Start failed and when the device never connected back.
                return connection.valid();
            };
            job.releaseNetwork = [this, &connection, &started] {
                connection.close();
                if (started) {
                    NetCommand(*session_, *net_, net_->runAfterDownload ? kNetRun : kNetStop);
                }
            };
            bool ok = false;
            if (writeData) {
                ok = WriteDataFlash(job, *writeData);
            } else if (auto data = ReadDataFlash(job)) {
                std::lock_guard lock(mutex_);
                dataFlash_ = std::move(*data);
                ok = true;
            }
            // The link is dropped before the USB handle it was built on is closed, and the handle
            // is closed on success and failure alike.
            link.reset();
            if (usb != kInvalidUsbHandle) {
                usbAccess_.close(usb);
            }
            return ok;
        });
}

}  // namespace zyn::isp
