// The application model's view boxes and device list, and USB arrival and
// removal.

#include <arpa/inet.h>

#include <algorithm>

#include "isptool/app/isp_app.h"
#include "isptool/core/series.h"
#include "isptool/panels/panel_fields.h"
#include "platform/serial/serial_port.h"

namespace zyn::isp {

// --- the view's boxes ------------------------------------------------------------

void IspApp::setFiles(const std::string& userFile, const std::string& iapFile,
                      const std::string& dataFlashFile) {
    {
        // Each setter in this file changes view_ only inside the lock scope and tells the port
        // after that scope has ended.
        std::lock_guard lock(mutex_);
        view_.userFile = userFile;
        view_.iapFile = iapFile;
        view_.dataFlashFile = dataFlashFile;
    }
    notifyView();
}

void IspApp::setAutoDownload(bool ticked) {
    {
        std::lock_guard lock(mutex_);
        view_.autoDownload = ticked;
    }
    notifyView();
}

void IspApp::selectDevice(int index) {
    {
        std::lock_guard lock(mutex_);
        // Any negative or past-the-end index becomes -1, no selection: index 4 in a list of 4
        // gives -1.
        view_.deviceSelection =
            index >= 0 && static_cast<std::size_t>(index) < view_.devices.size() ? index : -1;
    }
    // Only the device list is announced here, not the whole view.
    port_.deviceListChanged();
}

bool IspApp::selectDeviceByItem(std::uint32_t itemData) {
    int index = -1;
    {
        std::lock_guard lock(mutex_);
        // The first entry with that item number wins, and the loop stops there.
        for (std::size_t i = 0; i < view_.devices.size(); ++i) {
            if (view_.devices[i].itemData == itemData) {
                index = static_cast<int>(i);
                break;
            }
        }
    }
    if (index < 0) {
        return false;
    }
    selectDevice(index);
    return true;
}

bool IspApp::selectSerialPort(const std::string& name) {
    int index = -1;
    {
        std::lock_guard lock(mutex_);
        // In library mode the position comes from libraryDevices_, and with no break the last
        // matching port wins; selectDevice then checks it against view_.devices.
        if (state_.g_blUseIspLib) {
            for (std::size_t i = 0; i < libraryDevices_.size(); ++i) {
                if (libraryDevices_[i].portName() == name) {
                    index = static_cast<int>(i);
                }
            }
        } else {
            for (std::size_t i = 0; i < view_.devices.size(); ++i) {
                if (view_.devices[i].text == name) {
                    index = static_cast<int>(i);
                }
            }
            // In own mode an unknown port name is appended with its port number and selected, so a
            // name that is missing from the list never fails here.
            if (index < 0) {
                view_.devices.push_back({name, platform::serialPortNumber(name)});
                index = static_cast<int>(view_.devices.size()) - 1;
            }
        }
    }
    if (index < 0) {
        return false;
    }
    selectDevice(index);
    return true;
}

bool IspApp::selectNetDevice(const std::array<std::uint8_t, 6>& mac) {
    int index = -1;
    {
        std::lock_guard lock(mutex_);
        if (state_.g_blUseIspLib) {
            for (std::size_t i = 0; i < libraryDevices_.size(); ++i) {
                if (libraryDevices_[i].netIdentity() == mac) {
                    index = static_cast<int>(i);
                }
            }
        } else {
            for (std::size_t i = 0; i < net_->devices.size(); ++i) {
                // Compares the six bytes of mac with the first six of the entry's identity.
                if (std::equal(mac.begin(), mac.end(), net_->devices[i].identity.begin())) {
                    index = static_cast<int>(i);
                }
            }
        }
    }
    if (index < 0) {
        return false;
    }
    selectDevice(index);
    return true;
}

void IspApp::setNetSettings(const NetSettings& settings) {
    std::lock_guard lock(mutex_);
    net_->settings = settings;
    // The settings keep the adapter address as given, while the KX56x panel gets it in network
    // byte order through htonl.
    panels_.kx56x.adapterAddress = htonl(settings.adapterAddress);
}

NetSettings IspApp::netSettings() const {
    std::lock_guard lock(mutex_);
    return net_->settings;
}

void IspApp::setDevices(std::vector<DeviceListEntry> devices, int selection) {
    {
        std::lock_guard lock(mutex_);
        view_.devices = std::move(devices);
        // Same range rule as selectDevice: a selection out of range for the new list becomes -1.
        view_.deviceSelection =
            selection >= 0 && static_cast<std::size_t>(selection) < view_.devices.size() ? selection : -1;
    }
    port_.deviceListChanged();
}

void IspApp::setStatus(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        view_.statusText = text;
    }
    port_.statusTextChanged(text);
}

void IspApp::notifyView() {
    port_.viewChanged();
}

// --- USB arrival and removal -----------------------------------------------------

void IspApp::usbDeviceEvent(DeviceEvent event) {
    bool libraryScan = false;
    {
        std::lock_guard lock(mutex_);
        // A series only the library serves always has the library's scan,
        // whichever routing the KX56x / KX55x tabs were left in.
        libraryScan = libraryScanInstalled_ || !seriesTraits(state_.g_dwSeriesIdx).own;
    }
    if (!libraryScan) {
        ownUsbEvent(event);
        return;
    }
    DeviceScanView scan;
    scan.devices = deviceList_.get();
    scan.enableLibraryControls = [this](bool enabled) {
        std::lock_guard lock(mutex_);
        view_.libraryControlsEnabled = enabled;
    };
    // The KX32 panel refresh is handed to the scan only while reading the configuration on listing
    // is switched on.
    if (readsConfigurationOnListing()) {
        scan.refreshKX32Panel = [this] { readConfiguration(); };
    }
    // The scan asks for the download before it has listed the device; the
    // download starts once the list holds it.
    bool autoDownload = false;
    // The scan only raises a flag; startAutoDownload runs after the scan has ended and the view
    // has been notified, so the new device is already listed.
    scan.autoDownload = [&autoDownload] { autoDownload = true; };
    LibraryDeviceScan(event, usbTable_, state_, *libraryOptions_, scan, view().interface);
    notifyView();
    if (autoDownload) {
        startAutoDownload();
    }
}

// The main frame's routine in the tool's own routing mode.
void IspApp::ownUsbEvent(DeviceEvent event) {
    // Outside the USB interface the scan gets no device list; it updates the table only, and no
    // auto download follows.
    const bool usb = view().interface == kInterfaceUsb;
    const std::uint32_t arrived = OwnDeviceScan(event, usbTable_, state_, usb ? deviceList_.get() : nullptr,
                                                *sessionAdapter_, log_.chinese());
    // A nonzero return means a device arrived; removals and unchanged scans start nothing.
    if (arrived != 0 && usb) {
        startAutoDownload();
    }
}

// AutoDownload ticked: the arrived device, selected now, is programmed
// through the worker that serves it (the library's, or the own one).
void IspApp::startAutoDownload() {
    // A no-op unless the AutoDownload box is ticked in the view.
    if (!view().autoDownload) {
        return;
    }
    // Library routing starts an automatic session; own routing starts a plain download session.
    startSession(state_.g_blUseIspLib ? Session::kAuto : Session::kDownload);
}

}  // namespace zyn::isp
