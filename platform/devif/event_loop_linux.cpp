#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "platform/devif/event_loop.h"

namespace zyn::platform {

EventLoop& EventLoop::forThisThread() {
    thread_local EventLoop loop;
    return loop;
}

EventLoop::EventLoop()
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)), stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;  // watch ids start at 1; 0 is the stop event
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, stopFd_, &ev);
}

EventLoop::~EventLoop() {
    ::close(stopFd_);
    ::close(epoll_);
}

int EventLoop::addWatch(int fd, std::function<void()> onReadable) {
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
    stopRequested_ = false;
    while (!stopRequested_) {
        waitAndDispatch(-1);
    }
}

void EventLoop::stop() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stopFd_, &one, sizeof(one));
}

bool EventLoop::waitAndDispatch(int timeoutMs) {
    epoll_event events[16];
    const int n = ::epoll_wait(epoll_, events, 16, timeoutMs);
    bool any = false;
    for (int i = 0; i < n; ++i) {
        const int id = static_cast<int>(events[i].data.u64);
        if (id == 0) {
            std::uint64_t value = 0;
            [[maybe_unused]] auto r = ::read(stopFd_, &value, sizeof(value));
            stopRequested_ = true;
            continue;
        }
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
