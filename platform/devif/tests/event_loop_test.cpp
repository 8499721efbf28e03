// The per-thread event loop: which thread has one, and tasks posted to it
// from other threads.

#include "platform/devif/event_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zyn::platform::EventLoop;

TEST(EventLoop, AThreadHasALoopOnlyOnceItAskedForOne) {
    std::thread([] {
        EXPECT_EQ(EventLoop::existingForThisThread(), nullptr);
        EventLoop& loop = EventLoop::forThisThread();
        EXPECT_EQ(EventLoop::existingForThisThread(), &loop);
    }).join();
}

TEST(EventLoop, TasksPostedFromAnotherThreadRunInOrderOnTheLoopsThread) {
    EventLoop& loop = EventLoop::forThisThread();
    std::vector<int> ran;
    std::vector<std::thread::id> ranOn;
    std::thread([&] {
        for (int i = 0; i < 3; ++i) {
            loop.post([&ran, &ranOn, i] {
                ran.push_back(i);
                ranOn.push_back(std::this_thread::get_id());
            });
        }
    }).join();
    EXPECT_TRUE(ran.empty());  // nothing runs until the loop dispatches
    EXPECT_TRUE(loop.runFor(5s));
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(ranOn, std::vector<std::thread::id>(3, std::this_thread::get_id()));
}

}  // namespace
