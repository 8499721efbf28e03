/*
 * Turns each application-model notification into one JSON line on the output stream. operationName
 * and logColourName give the fixed names used in the events, with "none" and "other" for values
 * they do not list. The only shared state is the last progress percent, held under a mutex:
 * progressChanged skips a repeated value and operationFinished resets it to -1 so the next
 * operation's first value is always written. Log additions and replacements share one event
 * builder that differ only in the "replaced" flag.
 */
#include "isptool/cli/json_app_port.h"

#include "platform/cli/json_line.h"

namespace zyn::isp::cli {

using platform::JsonLine;

const char* operationName(Operation operation) {
    switch (operation) {
        case Operation::kDownload:
            return "download";
        case Operation::kVerify:
            return "verify";
        case Operation::kSearch:
            return "search";
        case Operation::kRemoveProtection:
            return "remove-protection";
        case Operation::kStartDebug:
            return "start-debug";
        case Operation::kReadConfiguration:
            return "read-configuration";
        case Operation::kDataFlash:
            return "dataflash";
        case Operation::kListing:
            return "listing";
        case Operation::kNone:
            // kNone falls out of the switch to the same "none" returned for any value the switch
            // does not list.
            break;
    }
    return "none";
}

const char* logColourName(std::uint32_t colour) {
    switch (colour) {
        case kLogRed:
            return "red";
        case kLogDarkRed:
            return "dark-red";
        case kLogGreen:
            return "green";
        case kLogBlue:
            return "blue";
        case kLogDarkBlue:
            return "dark-blue";
        case kLogDefault:
            return "default";
        // Any colour value not in the table is named "other"; the raw value still goes out as
        // "colorref".
        default:
            return "other";
    }
}

namespace {

// Both colour forms are written: the name for scripts and the raw value under "colorref".
JsonLine logEvent(std::size_t index, const LogLine& line, bool replaced) {
    JsonLine event("log");
    event.add("index", static_cast<std::int64_t>(index))
        .add("text", line.text)
        .add("colour", logColourName(line.colour))
        .add("colorref", line.colour);
    // "device" is left out for lines not tied to a device, that is, when it is 0.
    if (line.device != 0) {
        event.add("device", line.device);
    }
    // "replaced" appears only on replacements, so an added line never carries the key.
    if (replaced) {
        event.add("replaced", true);
    }
    return event;
}

}  // namespace

void JsonAppPort::logLineAdded(std::size_t index, const LogLine& line) {
    writeJsonLine(out_, logEvent(index, line, false));
}

void JsonAppPort::logLineReplaced(std::size_t index, const LogLine& line) {
    writeJsonLine(out_, logEvent(index, line, true));
}

void JsonAppPort::countersChanged(const CounterValues& c) {
    writeJsonLine(out_, JsonLine("counters")
                            .add("total", c.total)
                            .add("remainder", c.remainder)
                            .add("succ", c.succ)
                            .add("failure", c.failure));
}

// Repeated percentages are dropped: 40, 40, 41 writes two events. Only the compare and store are
// locked; the write happens outside the lock.
void JsonAppPort::progressChanged(int percent) {
    {
        std::lock_guard lock(mutex_);
        if (percent == percent_) {
            return;
        }
        percent_ = percent;
    }
    writeJsonLine(out_, JsonLine("progress").add("percent", percent));
}

void JsonAppPort::statusTextChanged(const std::string& text) {
    writeJsonLine(out_, JsonLine("status").add("text", text));
}

void JsonAppPort::operationStarted(Operation operation) {
    writeJsonLine(out_, JsonLine("step").add("step", operationName(operation)).add("state", "started"));
}

void JsonAppPort::operationFinished(Operation operation, bool success) {
    {
        std::lock_guard lock(mutex_);
        // Reset to -1 so the next operation's first progress is written even if it equals this
        // one's last value.
        percent_ = -1;
    }
    writeJsonLine(
        out_,
        JsonLine("step").add("step", operationName(operation)).add("state", "ended").add("success", success));
}

void JsonAppPort::messageRequested(const std::string& caption, MessageIcon icon, const std::string& text) {
    // Any icon other than information or warning is written as "error".
    const char* iconName = icon == MessageIcon::kInformation ? "information"
                           : icon == MessageIcon::kWarning   ? "warning"
                                                             : "error";
    writeJsonLine(out_, JsonLine("message").add("icon", iconName).add("caption", caption).add("text", text));
}

// Per-device progress is not deduplicated and does not touch the shared percent_.
void JsonAppPort::deviceProgressChanged(std::uint32_t number, int percent) {
    writeJsonLine(out_, JsonLine("progress").add("number", number).add("percent", percent));
}

void JsonAppPort::deviceFinished(const DeviceResult& r) {
    writeJsonLine(out_, JsonLine("result")
                            .add("number", r.number)
                            .add("success", r.success)
                            .add("path", r.path)
                            .add("bootloader", r.bootLoaderVersion)
                            .add("duration_ms", static_cast<std::int64_t>(r.duration.count())));
}

}  // namespace zyn::isp::cli
