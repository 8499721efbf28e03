/*
 * Starts zynsim or zynlinkd as BackgroundProcess children, with command lines built from
 * LabChipOptions and the chosen link. A LabChip blocks in its constructor until the device prints
 * its ready line. It later parses that one line for a device path or UDP port, and reads its
 * memory files only after stopping it.
 */
#include "tests/support/lab.h"

#include <signal.h>

#include <regex>

#include "tests/support/temp_dir.h"

namespace zyn::test {
namespace {

const char* subcommand(LabLink link) {
    switch (link) {
        case LabLink::kSerial:
            return "serial";
        case LabLink::kUsb:
            return "usb";
        case LabLink::kNet:
            return "net";
        case LabLink::kProbe:
            return "probe";
    }
    return "";
}

// What the device's ready line contains.
const char* readyText(LabLink link) {
    return link == LabLink::kProbe ? "ZYN-Link probe " : " ready at ";
}

std::vector<std::uint8_t> bytesOf(const std::filesystem::path& file) {
    std::error_code ec;
    // An empty path or a missing file gives no bytes; the error_code form of exists reports errors
    // as false instead of throwing.
    return !file.empty() && std::filesystem::exists(file, ec) ? readBytes(file) : std::vector<std::uint8_t>{};
}

}  // namespace

LabChip::LabChip(LabLink link, std::string chip, const std::filesystem::path& dir, LabChipOptions options)
    : linkKind_(link),
      flashFile_(dir / (options.stem + "flash.bin")),
      dataFlashFile_(link == LabLink::kProbe ? std::filesystem::path() : dir / (options.stem + "dataflash.bin")),
      link_(link == LabLink::kSerial ? dir / (options.stem + "tty") : std::filesystem::path()) {
    std::vector<std::string> argv = options.launcher;
    argv.insert(argv.end(), {programPath("zynsim").string(), subcommand(link)});
    if (link != LabLink::kProbe) {
        argv.insert(argv.end(), {"--chip", chip});
    }
    // Clearing the paths drops the file options below and makes flash() and dataFlash() return
    // empty.
    if (!options.memoryFiles) {
        flashFile_.clear();
        dataFlashFile_.clear();
    }
    if (!dataFlashFile_.empty()) {
        argv.insert(argv.end(), {"--dataflash-file", dataFlashFile_.string()});
    }
    if (!flashFile_.empty()) {
        argv.insert(argv.end(), {"--flash-file", flashFile_.string()});
    }
    if (link == LabLink::kSerial) {
        argv.insert(argv.end(), {"--link", link_.string()});
    }
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    process_ = std::make_unique<BackgroundProcess>(argv, options.env);
    // readyLine_ stays empty when no whole ready line arrives within waitForLine's default ten
    // seconds, or when the device ends first.
    readyLine_ = process_->waitForLine(readyText(link));
}

LabChip::~LabChip() {
    stop();
}

std::string LabChip::devicePath() const {
    const auto at = readyLine_.find(" at ");
    // Example: a ready line ending in " at PATH (target read-protected)" yields PATH; serial and
    // network devices get an empty string.
    if (at == std::string::npos || (linkKind_ != LabLink::kUsb && linkKind_ != LabLink::kProbe)) {
        return {};
    }
    std::string path = readyLine_.substr(at + 4);
    if (const auto note = path.find(" ("); note != std::string::npos) {
        path.resize(note);  // the probe's "(target read-protected)"
    }
    return path;
}

std::uint16_t LabChip::udpPort() const {
    std::smatch m;
    static const std::regex port("ready at udp [0-9.]+:(\\d+)");
    if (linkKind_ != LabLink::kNet || !std::regex_search(readyLine_, m, port)) {
        return 0;
    }
    return static_cast<std::uint16_t>(std::stoi(m[1]));
}

void LabChip::signal(int signal) {
    ::kill(process_->pid(), signal);
}

int LabChip::stop(int signal) {
    return process_->stop(signal);
}

std::vector<std::uint8_t> LabChip::flash() {
    // Stopping first lets the device save its memory before the file is read; a device already
    // stopped keeps its cached exit code.
    stop();
    return bytesOf(flashFile_);
}

std::vector<std::uint8_t> LabChip::dataFlash() {
    stop();
    return bytesOf(dataFlashFile_);
}

Zynlinkd::Zynlinkd(std::filesystem::path runtimeDir, std::vector<std::string> launcher)
    : runtimeDir_(std::move(runtimeDir)) {
    launcher.insert(launcher.end(),
                    {programPath("zynlinkd").string(), "--runtime-dir", runtimeDir_.string(), "--no-usb"});
    process_ = std::make_unique<BackgroundProcess>(launcher);
    // ready_ is false when the text does not arrive within ten seconds, or when the daemon ends
    // first.
    ready_ = process_->waitForOutput("zynlinkd: serving");
}

ProcessResult Zynlinkd::ctl(const std::vector<std::string>& words) const {
    // Each ctl call runs a separate zynlinkd in the same runtime folder, without the launcher,
    // limited to 20 seconds.
    std::vector<std::string> argv = {programPath("zynlinkd").string(), "--runtime-dir", runtimeDir_.string(),
                                     "ctl"};
    argv.insert(argv.end(), words.begin(), words.end());
    return runProgram(argv, {}, std::chrono::seconds(20));
}

}  // namespace zyn::test
