#include "isptool/protocols/own_workers.h"

#include "isptool/protocols/usb/usb_dev_table.h"

namespace zyn::isp {

void registerOwnWorkers(SessionRoutines& routines, std::shared_ptr<OwnWorkerEnvironment> env) {
    auto entry = [env](void (*worker)(DownloadSession&, const OwnWorkerEnvironment&)) {
        return [env, worker](DownloadSession& s) { worker(s, *env); };
    };
    routines.workers[WorkerId::kUsbDownloadKX56x] = entry(&UsbDownloadKX56x);
    routines.workers[WorkerId::kUsbDownloadKX55x] = entry(&UsbDownloadKX55x);
    routines.workers[WorkerId::kSerialDownloadKX56x] = entry(&SerialDownloadKX56x);
    routines.workers[WorkerId::kSerialDownloadKX55x] = entry(&SerialDownloadKX55x);
    routines.openSerialPort = [env](DownloadSession& s) {
        const std::string name = env->selectedPortName ? env->selectedPortName(s) : std::string();
        return !name.empty() && OpenSerialPort(s, name);
    };
    routines.configureKX55xSerialPort = &ConfigureKX55xSerialPort;
    if (env->usbTable != nullptr) {
        routines.usbDeviceOwnProtocol = [env](std::uint32_t device) {
            return env->usbTable->ownProtocol(device);
        };
    }
}

}  // namespace zyn::isp
