#pragma once
// One device published in the runtime folder: its driver device, its lower
// device and the device-interface socket with one thread per open handle.
// zynlinkd hosts real devices this way, zynsim usb the lab's chips.

#include <atomic>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "driver/core/driver_device.h"

namespace zyn::driver {

class HostedDevice {
  public:
    struct Identity {
        int number;            // the host's device number (zynlinkd's control commands)
        std::string model;     // lab chip or model name, or "usb"
        std::string location;  // bus position, unique among present devices (lab: sim-NNNN)
        std::uint16_t vendorId;
        std::uint16_t productId;
    };

    HostedDevice(Identity identity, std::shared_ptr<LowerDevice> lower, std::filesystem::path usbFolder);
    ~HostedDevice();
    HostedDevice(const HostedDevice&) = delete;
    HostedDevice& operator=(const HostedDevice&) = delete;

    NtStatus start();
    // The device vanished (cable pulled): surprise removal, then removal.
    void removeSurprise(const std::function<void()>& pullCable);
    // Orderly removal: announce it, then remove.
    void removeOrderly();
    void setPower(bool on);

    const Identity& identity() const { return identity_; }
    const std::filesystem::path& interfacePath() const { return path_; }
    DriverDevice& driver() { return *driver_; }

  private:
    struct Client;
    void setInterfaceEnabled(bool enabled);
    void acceptLoop(int listenFd);
    void serve(std::shared_ptr<Client> client);
    void finish();

    Identity identity_;
    std::filesystem::path path_;
    std::shared_ptr<LowerDevice> lower_;
    std::unique_ptr<DriverDevice> driver_;

    std::mutex publishLock_;
    int listenFd_ = -1;
    std::thread acceptThread_;

    std::mutex clientsLock_;
    std::list<std::pair<std::shared_ptr<Client>, std::thread>> clients_;
    bool finished_ = false;
};

}  // namespace zyn::driver
