#pragma once
// The device lab and zynlinkd for end-to-end tests.
//
// LabChip runs one lab device as its own process, as a user starts it:
//   zynsim serial|usb|net --chip NAME --flash-file DIR/flash.bin
//          --dataflash-file DIR/dataflash.bin [serial: --link DIR/tty] ARGS...
//   zynsim probe --flash-file DIR/flash.bin ARGS...
// (memoryFiles false leaves the file options out.) The constructor waits for
// the device's ready line (ready() says whether it came); flash() and
// dataFlash() stop the device, which saves its memory, and return what the
// files hold. Tests judge a download by these bytes.
//
// Zynlinkd runs the daemon in a runtime folder and waits until it serves.

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"

namespace zyn::test {

enum class LabLink { kSerial, kUsb, kNet, kProbe };

struct LabChipOptions {
    LabChipOptions() = default;
    LabChipOptions(std::vector<std::string> moreArgs, Environment moreEnv = {}, std::string fileStem = {},
                   std::vector<std::string> before = {})
        : args(std::move(moreArgs)), env(std::move(moreEnv)), stem(std::move(fileStem)), launcher(std::move(before)) {}

    std::vector<std::string> args;      // more zynsim options (--fault, --version, --udp-port ...)
    Environment env;                    // more environment for zynsim (ZYN_RUNTIME_DIR ...)
    std::string stem;                   // file names DIR/<stem>flash.bin, <stem>dataflash.bin, <stem>tty
    std::vector<std::string> launcher;  // put before zynsim (setpriv ..., ip netns exec NS)
    bool memoryFiles = true;            // false: no memory files (USB generic test devices have none)
};

class LabChip {
  public:
    // `chip` is the catalogue model (a generic test device for USB); the
    // probe takes none (its target is a KX32F103-like chip).
    LabChip(LabLink link, std::string chip, const std::filesystem::path& dir, LabChipOptions options = {});
    ~LabChip();  // stops the device if it still runs
    LabChip(const LabChip&) = delete;
    LabChip& operator=(const LabChip&) = delete;

    // Whether the ready line came; its text (the whole line, without "\n").
    bool ready() const { return !readyLine_.empty(); }
    const std::string& readyLine() const { return readyLine_; }
    std::string output() const { return process_->output(); }
    bool waitForOutput(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return process_->waitForOutput(text, timeout);
    }
    BackgroundProcess& process() { return *process_; }

    const std::filesystem::path& flashFile() const { return flashFile_; }
    const std::filesystem::path& dataFlashFile() const { return dataFlashFile_; }
    // Serial: the symlink the tool opens as its port.
    const std::filesystem::path& link() const { return link_; }
    // USB: the device interface path; probe: the virtual HID device.
    std::string devicePath() const;
    // Network: the UDP port the device listens on (0 when unknown).
    std::uint16_t udpPort() const;

    // Sends a signal and returns at once (USB: SIGHUP pulls the cable,
    // SIGUSR1 / SIGUSR2 power the device down / up).
    void signal(int signal);
    // Stops the device (it saves its memory) and returns its exit code;
    // later calls return the same code.
    int stop(int signal = SIGTERM);
    // Stop, then the memory files' bytes (empty when a file is missing).
    std::vector<std::uint8_t> flash();
    std::vector<std::uint8_t> dataFlash();

  private:
    LabLink linkKind_;
    std::filesystem::path flashFile_;
    std::filesystem::path dataFlashFile_;
    std::filesystem::path link_;
    std::unique_ptr<BackgroundProcess> process_;
    std::string readyLine_;
};

// zynlinkd --runtime-dir DIR --no-usb, waited for until it serves.
class Zynlinkd {
  public:
    explicit Zynlinkd(std::filesystem::path runtimeDir, std::vector<std::string> launcher = {});
    ~Zynlinkd() = default;
    bool ready() const { return ready_; }
    std::string output() const { return process_->output(); }
    // `zynlinkd --runtime-dir DIR ctl WORDS...`
    ProcessResult ctl(const std::vector<std::string>& words) const;
    int stop(int signal = SIGTERM) { return process_->stop(signal); }

  private:
    std::filesystem::path runtimeDir_;
    std::unique_ptr<BackgroundProcess> process_;
    bool ready_ = false;
};

}  // namespace zyn::test
