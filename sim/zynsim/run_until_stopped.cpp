/*
 * On SIGINT or SIGTERM a handler sets one atomic flag; stopRequested reads it, and waitForStop
 * sleeps in poll until the flag is set or the time runs out.
 */
#include "sim/zynsim/run_until_stopped.h"

#include <poll.h>
#include <signal.h>

#include <atomic>

namespace zyn::sim {
namespace {

std::atomic<bool> stopFlag{false};

void onStopSignal(int) {
    stopFlag = true;
}

}  // namespace

void installStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // With SIGPIPE ignored, a write to a closed peer fails with EPIPE instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
}

bool stopRequested() {
    return stopFlag;
}

bool waitForStop(std::chrono::milliseconds timeout) {
    if (!stopFlag) {
        ::poll(nullptr, 0, static_cast<int>(timeout.count()));  // a signal cuts the wait short
    }
    return stopFlag;
}

}  // namespace zyn::sim
