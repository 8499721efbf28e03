/*
 * Registers the tool's own KX56x and KX55x workers, the serial-port open and configure routines,
 * and the USB table's own-protocol lookup into a session's routines. Every lambda keeps a copy of
 * the shared environment, so the environment lives as long as the routines do. Each family lambda
 * picks the USB or serial worker on every call from the session's interface type.
 */
#include "isptool/protocols/own_workers.h"

#include "isptool/protocols/usb/usb_dev_table.h"

namespace zyn::isp {

void registerOwnWorkers(SessionRoutines& routines, std::shared_ptr<OwnWorkerEnvironment> env) {
    using Worker = void (*)(DownloadSession&, const OwnWorkerEnvironment&);
    // A family's worker for the session's transport (USB or a serial line).
    auto family = [env](Worker usb, Worker serial) {
        return [env, usb, serial](DownloadSession& s) {
            (s.dwDnInterType == kInterfaceUsb ? usb : serial)(s, *env);
        };
    };
    routines.workers[Family::kKX56x] = family(&UsbDownloadKX56x, &SerialDownloadKX56x);
    routines.workers[Family::kKX55x] = family(&UsbDownloadKX55x, &SerialDownloadKX55x);
    routines.openSerialPort = [env](DownloadSession& s) {
        // With no port selector, or an empty name, no open is tried and the routine returns false.
        const std::string name = env->selectedPortName ? env->selectedPortName(s) : std::string();
        return !name.empty() && OpenSerialPort(s, name);
    };
    routines.configureKX55xSerialPort = &ConfigureKX55xSerialPort;
    // Without a USB table, usbDeviceOwnProtocol is left as it was.
    if (env->usbTable != nullptr) {
        routines.usbDeviceOwnProtocol = [env](std::uint32_t device) {
            return env->usbTable->ownProtocol(device);
        };
    }
}

}  // namespace zyn::isp
