#pragma once
// A small per-thread event loop for notifications that must run on the
// thread that asked for them (device arrival and removal).
//
// Each thread owns one loop, created on first use by EventLoop::forThisThread().
// Nothing runs until that thread lets the loop dispatch:
//   - a plain thread calls runFor(timeout) (or run() until stop()) in its
//     main loop;
//   - a thread with its own event loop watches pollFd() for readability
//     (Qt: a QSocketNotifier on it) and then calls dispatch().
// Callbacks run inside dispatch()/runFor() on the owning thread only. A loop
// must not be used from other threads, except for stop() and post().

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace zyn::platform {

class EventLoop {
  public:
    static EventLoop& forThisThread();
    // This thread's loop when forThisThread() has made one, else null.
    static EventLoop* existingForThisThread();

    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Readable whenever a watched descriptor is readable.
    int pollFd() const { return epoll_; }

    // Runs the callbacks of whatever is ready now, without waiting.
    void dispatch() { waitAndDispatch(0); }
    // Waits up to `timeout` for something to be ready, then dispatches.
    // True when something was dispatched.
    bool runFor(std::chrono::milliseconds timeout) {
        return waitAndDispatch(static_cast<int>(timeout.count()));
    }
    // Dispatches until stop() is called (from any thread).
    void run();
    void stop();
    // Runs `task` on this loop's thread at its next dispatch (from any thread).
    void post(std::function<void()> task);

    // Calls onReadable on this loop's thread while `fd` is readable.
    int addWatch(int fd, std::function<void()> onReadable);
    void removeWatch(int id);

  private:
    EventLoop();
    bool waitAndDispatch(int timeoutMs);

    int epoll_ = -1;
    int stopFd_ = -1;
    int taskFd_ = -1;
    std::mutex tasksLock_;
    std::vector<std::function<void()>> tasks_;
    bool stopRequested_ = false;
    int nextId_ = 1;
    struct Watch {
        int fd;
        std::shared_ptr<std::function<void()>> callback;
    };
    std::map<int, Watch> watches_;
};

}  // namespace zyn::platform
