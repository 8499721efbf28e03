#pragma once
// Ctrl-C and SIGTERM on the command line. main() blocks both before any
// thread starts and one watcher thread waits for them, so no signal handler
// ever runs inside the tool's code. While a StopOnSignal lives, the first
// signal calls its stop routine (the run then ends as the Stop command ends
// it) and a second one ends the program at once; with none, a signal ends
// the program at once, as it would unhandled.

#include <functional>

namespace zyn::isp::cli {

void startSignalWatcher();

class StopOnSignal {
  public:
    explicit StopOnSignal(std::function<void()> stop);
    ~StopOnSignal();
    StopOnSignal(const StopOnSignal&) = delete;
    // Whether a signal called the stop routine (the run was interrupted).
    bool fired() const;
    StopOnSignal& operator=(const StopOnSignal&) = delete;
};

}  // namespace zyn::isp::cli
