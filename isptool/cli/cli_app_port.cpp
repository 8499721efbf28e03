/*
 * Shows the application model's progress and messages on the command line while keeping a progress
 * line at the bottom of stderr. Every callback takes the mutex and erases the bar. It then prints
 * its log line, status text or message, and redraws the bar, so output never lands inside the bar.
 * percent_ at -1 means no bar is shown. Progress or device progress makes it visible, and
 * runningChanged(false) hides it again and forgets the per-device figures. When the streams are
 * not both terminals, erasing and drawing do nothing, and the progress callbacks return early.
 */
#include "isptool/cli/cli_app_port.h"

#include <unistd.h>

#include <algorithm>

namespace zyn::isp::cli {

CliAppPort::CliAppPort(LogPrinter& printer)
    : printer_(printer), terminal_(::isatty(STDOUT_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1) {}

CliAppPort::~CliAppPort() {
    std::lock_guard lock(mutex_);
    eraseBar();
}

void CliAppPort::eraseBar() {
    if (terminal_ && percent_ >= 0) {
        // "\r\033[K" moves to the start of the line and clears it, removing the bar without
        // leaving a blank line.
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
}

void CliAppPort::drawBar() {
    if (!terminal_ || percent_ < 0) {
        return;
    }
    // When several devices report progress, the line shows one "N# pct%" figure per device instead
    // of the bar, in ascending device number from the map.
    if (!devices_.empty()) {
        std::fputs("\r\033[K", stderr);
        for (const auto& [number, percent] : devices_) {
            std::fprintf(stderr, "%u# %3d%%  ", number, percent);
        }
        std::fflush(stderr);
        return;
    }
    constexpr int kWidth = 40;
    // For example, 55 percent gives 55*40/100 = 22 hashes, followed by 18 spaces of padding inside
    // the brackets.
    const int filled = percent_ * kWidth / 100;
    std::fprintf(stderr, "\r\033[K[%.*s%*s] %3d%%", filled, "########################################",
                 kWidth - filled, "", percent_);
    std::fflush(stderr);
}

void CliAppPort::progressChanged(int percent) {
    std::lock_guard lock(mutex_);
    if (!terminal_) {
        return;
    }
    // Progress 0 at the start of a session shows no bar yet.
    if (percent <= 0 && percent_ < 0) {
        return;
    }
    percent_ = std::clamp(percent, 0, 100);
    drawBar();
}

void CliAppPort::statusTextChanged(const std::string& text) {
    std::lock_guard lock(mutex_);
    eraseBar();
    printer_.flush();
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
    drawBar();
}

void CliAppPort::runningChanged(bool running) {
    std::lock_guard lock(mutex_);
    if (!running) {
        eraseBar();
        // Resetting to -1 makes a later progress of 0 show no bar until real progress arrives.
        percent_ = -1;
        devices_.clear();
    }
}

void CliAppPort::deviceProgressChanged(std::uint32_t number, int percent) {
    std::lock_guard lock(mutex_);
    if (!terminal_) {
        return;
    }
    devices_[number] = std::clamp(percent, 0, 100);
    // Device progress alone is enough to make the line visible: -1 becomes 0, which lets drawBar
    // draw. A percent_ above 0 is kept.
    percent_ = std::max(percent_, 0);
    drawBar();
}

// An information box is a result line on the output; warnings and errors
// go to the error stream.
void CliAppPort::messageRequested(const std::string&, MessageIcon icon, const std::string& text) {
    std::lock_guard lock(mutex_);
    eraseBar();
    printer_.flush();
    if (icon == MessageIcon::kInformation) {
        std::fprintf(stdout, "%s\n", text.c_str());
        std::fflush(stdout);
    } else {
        std::fprintf(stderr, "zynisp: %s\n", text.c_str());
    }
    drawBar();
}

void CliAppPort::logLineAdded(std::size_t index, const LogLine& line) {
    std::lock_guard lock(mutex_);
    eraseBar();
    printer_.lineAdded(index, line);
    drawBar();
}

void CliAppPort::logLineReplaced(std::size_t index, const LogLine& line) {
    std::lock_guard lock(mutex_);
    eraseBar();
    printer_.lineReplaced(index, line);
    drawBar();
}

}  // namespace zyn::isp::cli
