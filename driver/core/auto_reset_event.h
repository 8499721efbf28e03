#pragma once
// An auto-reset event: set() wakes one wait (or the next one to come), and
// the wait consumes the signal. The driver's threads sleep on these.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zyn::driver {

class AutoResetEvent {
  public:
    void set() {
        {
            std::lock_guard guard(lock_);
            signalled_ = true;
        }
        cond_.notify_one();
    }

    void reset() {
        std::lock_guard guard(lock_);
        signalled_ = false;
    }

    void wait() {
        std::unique_lock guard(lock_);
        cond_.wait(guard, [this] { return signalled_; });
        signalled_ = false;
    }

    // True when signalled, false on time-out.
    bool waitFor(std::chrono::nanoseconds timeout) {
        std::unique_lock guard(lock_);
        if (!cond_.wait_for(guard, timeout, [this] { return signalled_; })) {
            return false;
        }
        signalled_ = false;
        return true;
    }

  private:
    std::mutex lock_;
    std::condition_variable cond_;
    bool signalled_ = false;
};

}  // namespace zyn::driver
