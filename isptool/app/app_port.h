#pragma once
// How the application model tells its views what changed. Every call is a
// notification: it may come from any thread (download workers, the search,
// device notifications), in the order the changes happened, and the model
// never waits for an answer. A desktop view posts each call to its own
// thread and reads the model's values there; the command line prints.
//
// The record-log calls arrive while the log holds its lock: an
// implementation must not call back into the model from inside any call.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "isptool/core/record_log.h"

namespace zyn::isp {

// The user's long operations. One runs at a time; nothing else starts
// while one runs.
enum class Operation {
    kNone,
    kDownload,
    kVerify,
    kSearch,
    kRemoveProtection,
    kStartDebug,
    kReadConfiguration,
    kDataFlash,  // a DataFlash read or write
    kListing,    // a tab, chip or interface change listing the devices (window only)
};

enum class MessageIcon { kInformation, kWarning, kError };

struct CounterValues {
    std::uint32_t total = 0, remainder = 0, succ = 0, failure = 0;
    bool operator==(const CounterValues&) const = default;
};

// One device's end in a round of several devices at once.
struct DeviceResult {
    std::uint32_t number = 0;  // the device list's item (USB device number)
    std::string path;          // the device interface it was reached at
    std::uint32_t bootLoaderVersion = 0;
    bool success = false;
    std::chrono::milliseconds duration{0};
    std::string failedStep;  // a failed device's last error line
};

class AppPort {
  public:
    virtual ~AppPort() = default;

    virtual void logLineAdded(std::size_t index, const LogLine& line) = 0;
    virtual void logLineReplaced(std::size_t index, const LogLine& line) = 0;
    virtual void logSelectionChanged(int index) { (void)index; }
    virtual void logCleared() {}

    virtual void countersChanged(const CounterValues& counters) { (void)counters; }
    // Status-bar progress, 0 to 100.
    virtual void progressChanged(int percent) { (void)percent; }
    // Status-bar message pane.
    virtual void statusTextChanged(const std::string& text) { (void)text; }
    // Running: the start commands are disabled and Stop enabled.
    virtual void runningChanged(bool running) { (void)running; }
    // An operation started (after runningChanged(true)).
    virtual void operationStarted(Operation operation) { (void)operation; }
    // A message box with an OK button.
    virtual void messageRequested(const std::string& caption, MessageIcon icon, const std::string& text) {
        (void)caption, (void)icon, (void)text;
    }
    // The device list, its caption or its selection.
    virtual void deviceListChanged() {}
    // Interface mode, file boxes, shown and enabled controls, window title.
    virtual void viewChanged() {}
    // A panel's values (the series' panel, or every panel for -1).
    virtual void panelChanged(std::int32_t series) { (void)series; }
    // A round of several devices at once (IspApp::downloadDevices): one
    // device's progress, 0 to 100, and its end.
    virtual void deviceProgressChanged(std::uint32_t number, int percent) { (void)number, (void)percent; }
    virtual void deviceFinished(const DeviceResult& result) { (void)result; }
    // An operation ended; for a download or verify, success means the device succeeded.
    virtual void operationFinished(Operation operation, bool success) { (void)operation, (void)success; }
};

}  // namespace zyn::isp
