#pragma once
// One device published in the runtime folder: its driver device, its lower
// device and the device-interface socket with one thread per open handle.
// zynlinkd hosts real devices this way, zynsim usb the lab's chips.
//
// What one device may hold is bounded, so that clients cannot exhaust the
// host: at most kMaxClients open handles and kMaxPendingBytes of request
// buffers pending at once. A connection beyond that, or one whose thread
// cannot be started, is refused with insufficient resources (0xC000009A) as
// its create status; a request beyond the buffer budget is answered with it
// at once.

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

    static constexpr std::size_t kMaxClients = 16;
    static constexpr std::size_t kMaxPendingBytes = 8u << 20;
    // Starts a handle's thread; throws std::system_error when it cannot.
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;

    HostedDevice(Identity identity, std::shared_ptr<LowerDevice> lower, std::filesystem::path usbFolder,
                 ThreadStarter startThread = {});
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
    static void refuse(int fd);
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
    ThreadStarter startThread_;
    // Bytes of request buffers pending in the driver; shared with the
    // completions, which may run after a client has gone.
    std::shared_ptr<std::atomic<std::size_t>> pendingBytes_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace zyn::driver
