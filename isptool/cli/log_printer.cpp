/*
 * Implements the record-log printer. Lines with device 0 go through a single pending slot; lines
 * with a device number go through a per-device map; flush empties both. On a terminal a device-0
 * line prints at once, and replacing it rewrites it in place with cursor escapes. On plain output
 * the line is held until the next one or flush, so only its final text is written.
 */
#include "isptool/cli/log_printer.h"

#include <unistd.h>

namespace zyn::isp::cli {
namespace {

// Red and dark red share one code. Any other colour returns null and prints uncoloured.
const char* ansiColour(std::uint32_t colour) {
    switch (colour) {
        case kLogRed:
        case kLogDarkRed:
            return "\033[31m";
        case kLogGreen:
            return "\033[32m";
        case kLogBlue:
            return "\033[34m";
        case kLogDarkBlue:
            return "\033[36m";
        default:
            return nullptr;
    }
}

bool isError(std::uint32_t colour) {
    return colour == kLogRed || colour == kLogDarkRed;
}

}  // namespace

LogPrinter::LogPrinter(std::FILE* out, std::FILE* err)
    : out_(out), err_(err), terminal_(::isatty(::fileno(out)) == 1 && ::isatty(::fileno(err)) == 1) {}

LogPrinter::~LogPrinter() {
    flush();
}

void LogPrinter::print(const LogLine& line, bool rewrite) {
    const char* colour = terminal_ ? ansiColour(line.colour) : nullptr;
    std::FILE* stream = isError(line.colour) ? err_ : out_;
    // For example, device 2 gives the prefix "[2] "; device 0 gives none.
    const std::string device = line.device != 0 ? "[" + std::to_string(line.device) + "] " : std::string();
    // The rewrite prefix moves the cursor up one line, returns to column 0 and clears that line
    // before printing the new text.
    std::fprintf(stream, "%s%s%s%s%s\n", rewrite ? "\033[A\r\033[K" : "", colour ? colour : "",
                 device.c_str(), line.text.c_str(), colour ? "\033[0m" : "");
    std::fflush(stream);
}

void LogPrinter::deviceLineAdded(std::size_t index, const LogLine& line) {
    // A device's new line makes its held line whole, so the held one is printed before the new one
    // takes its place in the map.
    auto held = devicePending_.find(line.device);
    if (held != devicePending_.end()) {
        print(held->second.second, false);
    }
    devicePending_[line.device] = {index, line};
}

bool LogPrinter::deviceLineReplaced(std::size_t index, const LogLine& line) {
    auto held = devicePending_.find(line.device);
    // Device-0 lines, and indexes other than the one held for that device, are left to
    // lineReplaced's own pending-slot path.
    if (line.device == 0 || held == devicePending_.end() || held->second.first != index) {
        return false;
    }
    held->second.second = line;
    return true;
}

void LogPrinter::lineAdded(std::size_t index, const LogLine& line) {
    if (line.device != 0) {
        deviceLineAdded(index, line);
        return;
    }
    if (terminal_) {
        print(line, false);
        pendingIndex_ = index;
        return;
    }
    flush();
    pendingIndex_ = index;
    pending_ = line;
}

void LogPrinter::lineReplaced(std::size_t index, const LogLine& line) {
    if (deviceLineReplaced(index, line)) {
        return;
    }
    if (index == pendingIndex_) {
        if (terminal_) {
            print(line, true);
        } else {
            pending_ = line;
        }
        return;
    }
    // An older line changed: show its new text as a line of its own.
    flush();
    print(line, false);
}

void LogPrinter::flush() {
    // On a terminal the pending line was already printed, so only its index is dropped.
    if (!terminal_ && pendingIndex_) {
        print(pending_, false);
    }
    pendingIndex_.reset();
    // The held device lines come out in device-number order, because the map is ordered by device.
    for (const auto& [device, held] : devicePending_) {
        print(held.second, false);
    }
    devicePending_.clear();
}

}  // namespace zyn::isp::cli
