#pragma once
// A serial lab chip on a pseudo-terminal: the lab serves the pty's far
// (master) end; the near end is what the tool opens as its serial port,
// reached through a symlink at a path of the user's choice.
//
// The line is emulated loosely: bytes the tool sends while its port is not
// at one of the boot loader's baud rates (KX56x 115200, KX55x 57600, KX57x
// also 1000000 and 2000000) are lost, as a chip listening at another speed
// would not make them out.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/bootloader/boot_loader_engine.h"

namespace zyn::sim {

class PtySerialDevice {
  public:
    // The line speeds the chip hears; empty accepts any.
    PtySerialDevice(std::unique_ptr<BootLoaderEngine> engine, std::vector<unsigned> bauds);
    ~PtySerialDevice();
    PtySerialDevice(const PtySerialDevice&) = delete;
    PtySerialDevice& operator=(const PtySerialDevice&) = delete;

    // Creates the pty pair and the symlink `link` to its near end (an
    // existing symlink is replaced; any other file is left alone).
    bool open(const std::filesystem::path& link, std::string& error);

    // Paces the line (10 bits a byte) at the speed the tool has set when the
    // chip hears it, else at `baud`: a frame is heard only once its bytes
    // could have crossed the wire, and an answer takes its own wire time.
    // 0 (the default) delivers at once.
    void setPacing(unsigned baud) { paceBaud_ = baud; }

    // Where the lines the chip reports beside its answers go (debug started).
    void onNotice(std::function<void(const std::string&)> sink) { noticeSink_ = std::move(sink); }

    // Name of the pty's near end (/dev/pts/N).
    const std::string& portName() const { return portName_; }

    // Serves the line until `keepRunning` returns false or the chip has
    // hung up (unplug fault).
    template <typename KeepRunning>
    void serve(KeepRunning keepRunning) {
        while (keepRunning() && serveOnce()) {
        }
    }

    // One round: waits a short while for bytes and answers them.
    // False once the chip has hung up.
    bool serveOnce();

  private:
    // The heard speed the line is set to; 0 when it is at none of them.
    unsigned lineSpeed() const;
    void waitForTheWire(std::size_t bytes);
    void writeAll(const std::vector<std::uint8_t>& bytes);
    void hangUp();

    std::unique_ptr<BootLoaderEngine> engine_;
    std::vector<unsigned> bauds_;
    std::function<void(const std::string&)> noticeSink_;
    int master_ = -1;
    int holdSlave_ = -1;  // keeps the line up while the tool has the port closed
    std::string portName_;
    std::filesystem::path link_;
    bool partial_ = false;  // bytes received since the last answer or quiet period
    unsigned paceBaud_ = 0;
    unsigned lineBaud_ = 0;  // speed of the bytes last heard (0: not a heard speed)
    std::chrono::steady_clock::time_point lineBusyUntil_{};
};

}  // namespace zyn::sim
