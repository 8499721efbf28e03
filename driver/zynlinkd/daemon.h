#pragma once
// zynlinkd's device table and its control commands. Text commands, one per
// line on the control socket, each answered by one line starting with "ok"
// or "error":
//   unplug N         surprise removal of device N, as if its cable were pulled
//   remove N         orderly removal (announced to watchers first)
//   power-down N     device power D3 (suspend)
//   power-up N       device power D0 (resume)
//   list             "ok COUNT", then "N MODEL STATE PATH" per device
// zynlinkd serves real devices only; the device lab's simulated chips run in
// their own processes (zynsim usb), which plug and unplug by starting and
// stopping.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "driver/lower/lower_device.h"
#include "driver/host/hosted_device.h"

namespace zyn::driver {

class Daemon {
  public:
    explicit Daemon(std::filesystem::path runtimeDir);
    ~Daemon();

    // One command line in, its answer out (without the final newline).
    std::string command(const std::string& line);

    // A device from a backend; its number, or 0 with `error`.
    int plugLower(std::shared_ptr<LowerDevice> lower, std::string model, std::string location,
                  std::uint16_t vendorId, std::uint16_t productId, std::string& error);
    void unplugLocation(const std::string& location);
    void removeAll();

  private:
    struct Entry {
        std::unique_ptr<HostedDevice> device;
        bool powered = true;
    };
    std::unique_ptr<Entry> take(int number);

    std::filesystem::path usbFolder_;
    std::mutex lock_;  // guards devices_; device operations run outside it
    std::map<int, std::unique_ptr<Entry>> devices_;
    std::map<int, bool> busy_;
    int next_ = 1;
};

}  // namespace zyn::driver
