/*
 * Routes the tools' debug trace lines either to an installed sink or to stderr. A mutex guards the
 * sink, which holds the lock while it runs. The enabled flag is an atomic read lazily from
 * ZYN_DEBUG_TRACE on first use, so it can be set or read without the lock.
 */
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/trace/debug_trace.h"

namespace zyn::platform {
namespace {

std::atomic<bool>& enabledFlag() {
    // The environment is read once, on the first call; setDebugTraceEnabled overrides it
    // afterwards.
    static std::atomic<bool> flag{[] {
        const char* v = std::getenv("ZYN_DEBUG_TRACE");
        return v != nullptr && *v != '\0';
    }()};
    return flag;
}

std::mutex sinkMutex;
std::function<void(std::string_view)>& customSink() {
    static std::function<void(std::string_view)> sink;
    return sink;
}

}  // namespace

void debugOutput(std::string_view line) {
    // The lock is held while a sink runs, so sinks never run at once. A sink that calls
    // debugOutput or setDebugTraceSink would deadlock on this non-recursive mutex.
    std::lock_guard lock(sinkMutex);
    if (customSink()) {
        customSink()(line);
        return;
    }
    if (!enabledFlag()) {
        return;
    }
    // The trace lines end in CR LF as the debugger expects; a terminal wants LF.
    std::string out(line);
    if (out.size() >= 2 && out.ends_with("\r\n")) {
        // Removing the one character before the end drops only the CR: "ok\r\n" becomes "ok\n".
        out.erase(out.size() - 2, 1);
    }
    // A failed or short write is dropped; tracing never reports errors.
    ssize_t ignored = ::write(STDERR_FILENO, out.data(), out.size());
    (void)ignored;
}

void setDebugTraceEnabled(bool enabled) {
    enabledFlag() = enabled;
}

bool debugTraceEnabled() {
    return enabledFlag();
}

void setDebugTraceSink(std::function<void(std::string_view)> sink) {
    std::lock_guard lock(sinkMutex);
    customSink() = std::move(sink);
}

}  // namespace zyn::platform
