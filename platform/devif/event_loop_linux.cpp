/*
 * Implements EventLoop on epoll with two eventfds, one for stop() and one for post(). Each watch
 * is registered with its id as epoll data, while 0 and all-ones mark the loop's own eventfds, so
 * waitAndDispatch() can tell the three kinds apart. Calls from other threads only write an eventfd
 * or take tasksLock_; everything else runs on the owning thread.
 */
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "platform/devif/event_loop.h"

namespace zyn::platform {

namespace {

// Watch ids start at 1; these two are the loop's own events.
constexpr std::uint64_t kStopEvent = 0;
constexpr std::uint64_t kTaskEvent = ~std::uint64_t{0};

// One loop per thread, destroyed with its descriptors when that thread exits.
thread_local std::unique_ptr<EventLoop> t_loop;

}  // namespace

EventLoop& EventLoop::forThisThread() {
    if (!t_loop) {
        t_loop.reset(new EventLoop);
    }
    return *t_loop;
}

EventLoop* EventLoop::existingForThisThread() {
    return t_loop.get();
}

EventLoop::EventLoop()
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      taskFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kStopEvent;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, stopFd_, &ev);
    ev.data.u64 = kTaskEvent;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, taskFd_, &ev);
}

EventLoop::~EventLoop() {
    ::close(taskFd_);
    ::close(stopFd_);
    ::close(epoll_);
}

int EventLoop::addWatch(int fd, std::function<void()> onReadable) {
    // Ids are never reused. An id is used up even when epoll_ctl fails and 0 is returned.
    const int id = nextId_++;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = static_cast<std::uint64_t>(id);
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
        return 0;
    }
    watches_[id] = {fd, std::make_shared<std::function<void()>>(std::move(onReadable))};
    return id;
}

void EventLoop::removeWatch(int id) {
    auto it = watches_.find(id);
    if (it == watches_.end()) {
        return;
    }
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    watches_.erase(it);
}

void EventLoop::run() {
    // A stop() made before run() still ends it, because the stop eventfd stays readable until
    // waitAndDispatch() reads it.
    stopRequested_ = false;
    while (!stopRequested_) {
        waitAndDispatch(-1);
    }
}

void EventLoop::stop() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stopFd_, &one, sizeof(one));
}

void EventLoop::post(std::function<void()> task) {
    {
        std::lock_guard guard(tasksLock_);
        tasks_.push_back(std::move(task));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(taskFd_, &one, sizeof(one));
}

bool EventLoop::waitAndDispatch(int timeoutMs) {
    epoll_event events[16];
    // At most 16 ready descriptors are handled per round; the rest stay ready for the next call. A
    // timeout or failed wait gives n <= 0 and returns false.
    const int n = ::epoll_wait(epoll_, events, 16, timeoutMs);
    bool any = false;
    for (int i = 0; i < n; ++i) {
        if (events[i].data.u64 == kStopEvent) {
            std::uint64_t value = 0;
            [[maybe_unused]] auto r = ::read(stopFd_, &value, sizeof(value));
            stopRequested_ = true;
            continue;
        }
        if (events[i].data.u64 == kTaskEvent) {
            std::uint64_t value = 0;
            // Reading resets the eventfd counter, so several post() calls can share one wakeup
            // that runs all their tasks.
            [[maybe_unused]] auto r = ::read(taskFd_, &value, sizeof(value));
            std::vector<std::function<void()>> tasks;
            {
                std::lock_guard guard(tasksLock_);
                // Tasks run outside the lock, so a task may post() again; the new task waits for
                // the next dispatch.
                tasks.swap(tasks_);
            }
            for (auto& task : tasks) {
                task();
            }
            any = true;
            continue;
        }
        const int id = static_cast<int>(events[i].data.u64);
        auto it = watches_.find(id);
        if (it == watches_.end()) {
            continue;  // removed by an earlier callback of this round
        }
        auto callback = it->second.callback;  // survives removal inside the call
        (*callback)();
        any = true;
    }
    return any;
}

}  // namespace zyn::platform
