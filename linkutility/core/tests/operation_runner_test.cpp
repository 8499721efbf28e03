/*
 * Tests OperationRunner, which runs one job at a time on a worker thread. start refuses a new job
 * while a job runs, and also after it has ended until the owner calls finish. refuseWhileBusy logs
 * the wait line only when the runner is busy. Destroying the runner waits for the running job.
 * LogPort keeps only log lines, behind a mutex, because workers log while the test reads.
 */
#include "linkutility/core/operation_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zyn::linkutility {
namespace {

using namespace std::chrono_literals;

// Records the log lines; workers may log while the test thread reads.
class LogPort : public OperationPort {
  public:
    // Returns a copy taken under the lock, so the test can inspect the lines while a worker keeps
    // appending.
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void log(const std::string& message) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(message);
    }
    void showPicture(ResultPicture) override {}
    void setResultCollect(const std::string&) override {}
    void setInfoValue(InfoRow, const std::string&) override {}
    void setProtectState(ProtectState) override {}
    void showMemory(std::uint32_t, std::span<const std::uint8_t>) override {}
    void clearMemory() override {}
    void pause(std::chrono::milliseconds) override {}

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

constexpr const char* kWaitLine = "There is a cmd executing,please wait...";

TEST(OperationRunnerTest, TurnsAwayRequestsUntilTheOwnerFinishesTheRunningJob) {
    LogPort port;
    OperationRunner runner(port);
    // An idle runner answers false and logs nothing.
    EXPECT_FALSE(runner.refuseWhileBusy());
    EXPECT_TRUE(port.lines().empty());

    std::promise<void> release;
    std::promise<std::thread::id> endedOn;
    auto released = release.get_future().share();
    // The job blocks on the shared future until the test releases it, which keeps the runner busy.
    // The end callback reports the thread it ran on.
    ASSERT_TRUE(runner.start([released] { released.wait(); },
                             [&] { endedOn.set_value(std::this_thread::get_id()); }));
    EXPECT_TRUE(runner.busy());
    std::atomic<bool> secondRan{false};
    // A refused start neither runs nor queues its job. secondRan is still false after the first
    // job is finished, which shows this.
    EXPECT_FALSE(runner.start([&] { secondRan = true; }, [] {}));
    EXPECT_TRUE(runner.refuseWhileBusy());
    EXPECT_EQ(port.lines(), std::vector<std::string>{kWaitLine});

    release.set_value();
    auto ended = endedOn.get_future();
    ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
    EXPECT_NE(ended.get(), std::this_thread::get_id());  // the job's own worker
    // Ended but not yet finished by the owner: still busy, so the owner's
    // end state and a new start cannot cross.
    EXPECT_TRUE(runner.busy());
    runner.finish();
    EXPECT_FALSE(runner.busy());
    EXPECT_FALSE(secondRan);

    std::promise<void> thirdRan;
    ASSERT_TRUE(runner.start([&] { thirdRan.set_value(); }, [] {}));
    EXPECT_EQ(thirdRan.get_future().wait_for(10s), std::future_status::ready);
    runner.finish();
    // Only the one refusal was logged; successful starts add no lines.
    EXPECT_EQ(port.lines().size(), 1u);
}

TEST(OperationRunnerTest, DestroyingTheRunnerWaitsForTheJob) {
    LogPort port;
    std::atomic<bool> done{false};
    {
        OperationRunner runner(port);
        // The job sleeps 200 ms, so it is still running when the runner leaves scope. done being
        // true afterwards shows that the destructor waited for it.
        ASSERT_TRUE(runner.start(
            [&] {
                std::this_thread::sleep_for(200ms);
                done = true;
            },
            [] {}));
    }
    EXPECT_TRUE(done);
}

}  // namespace
}  // namespace zyn::linkutility
