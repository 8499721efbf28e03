#include "isptool/cli/stop_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

namespace zyn::isp::cli {
namespace {

std::mutex g_mutex;
std::condition_variable g_idle;
std::function<void()> g_stop;
bool g_stopping = false;
bool g_running = false;  // the stop routine runs on the watcher thread

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void startSignalWatcher() {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0) {
                continue;
            }
            std::function<void()> stop;
            {
                std::lock_guard lock(g_mutex);
                if (g_stop && !g_stopping) {
                    g_stopping = true;
                    g_running = true;
                    stop = g_stop;
                }
            }
            if (!stop) {
                ::_exit(128 + signal);
            }
            stop();
            // Under the lock: the waiter may end the program once it sees the flag.
            std::lock_guard lock(g_mutex);
            g_running = false;
            g_idle.notify_all();
        }
    }).detach();
}

StopOnSignal::StopOnSignal(std::function<void()> stop) {
    std::lock_guard lock(g_mutex);
    g_stop = std::move(stop);
    g_stopping = false;
}

bool StopOnSignal::fired() const {
    std::lock_guard lock(g_mutex);
    return g_stopping;
}

// What the stop routine reaches may go once this returns, so a routine
// under way on the watcher thread ends first.
StopOnSignal::~StopOnSignal() {
    std::unique_lock lock(g_mutex);
    g_stop = nullptr;
    g_idle.wait(lock, [] { return !g_running; });
}

}  // namespace zyn::isp::cli
