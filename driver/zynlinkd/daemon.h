#pragma once
// zynlinkd's device table and its control commands. Text commands, one per
// line on the control socket, each answered by one line starting with "ok"
// or "error":
//   plug NAME        plugs a new simulated device of model NAME -> "ok N PATH"
//   unplug N         pulls device N's cable (surprise removal)
//   remove N         orderly removal (announced to watchers first)
//   power-down N     device power D3 (suspend)
//   power-up N       device power D0 (resume)
//   list             "ok COUNT", then "N MODEL STATE PATH" per device
//   models           "ok COUNT", then "NAME - DESCRIPTION" per simulated model

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/lower/lower_device.h"
#include "driver/zynlinkd/hosted_device.h"

namespace zyn::driver {

class SimLowerDevice;

class Daemon {
  public:
    explicit Daemon(std::filesystem::path runtimeDir);
    ~Daemon();

    // One command line in, its answer out (without the final newline).
    std::string command(const std::string& line);

    std::string plugSim(const std::string& model);
    // Real hardware from a backend: `pullCable` may be empty.
    int plugLower(std::shared_ptr<LowerDevice> lower, std::string model, std::string location,
                  std::uint16_t vendorId, std::uint16_t productId, std::string& error);
    void unplugLocation(const std::string& location);
    void removeAll();

  private:
    // Devices that pulled their own cable are removed on this thread, never
    // on the bus thread that reported it.
    void requestUnplug(std::string location);
    void unplugRequests();

    struct Entry {
        std::unique_ptr<HostedDevice> device;
        std::shared_ptr<SimLowerDevice> sim;
        bool powered = true;
    };
    std::unique_ptr<Entry> take(int number);

    std::filesystem::path usbFolder_;
    std::mutex lock_;  // guards devices_; device operations run outside it
    std::map<int, std::unique_ptr<Entry>> devices_;
    std::map<int, bool> busy_;
    int next_ = 1;

    std::mutex unplugLock_;
    std::condition_variable unplugCond_;
    std::vector<std::string> unplugQueue_;
    bool stopping_ = false;
    std::thread unplugThread_;
};

}  // namespace zyn::driver
