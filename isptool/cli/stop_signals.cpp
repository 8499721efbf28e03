#include "isptool/cli/stop_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <mutex>
#include <thread>

namespace zyn::isp::cli {
namespace {

std::mutex g_mutex;
std::function<void()> g_stop;
bool g_stopping = false;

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
                    stop = g_stop;
                }
            }
            if (!stop) {
                ::_exit(128 + signal);
            }
            stop();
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

StopOnSignal::~StopOnSignal() {
    std::lock_guard lock(g_mutex);
    g_stop = nullptr;
}

}  // namespace zyn::isp::cli
