/*
 * Each callback records into its own list under one mutex, so the model may report from any
 * thread. operationFinished also wakes waitForFinished through the condition variable. The getters
 * return copies taken under that lock, so a test can inspect them while the model is still
 * running.
 */
#pragma once
// The application model's port as a recorder, for tests that drive the
// model: what the views would have been told, and a wait for the end of an
// operation.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "isptool/app/app_port.h"

namespace zyn::test {

class RecordingAppPort : public isp::AppPort {
  public:
    struct Finished {
        isp::Operation operation;
        bool success;
    };

    // The index argument is ignored and the line is appended, so recorded positions follow the
    // order of arrival.
    void logLineAdded(std::size_t, const isp::LogLine& line) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    void logLineReplaced(std::size_t index, const isp::LogLine& line) override {
        std::lock_guard lock(mutex_);
        // A replacement for an index not yet recorded is dropped rather than growing the list, for
        // example one arriving after logCleared.
        if (index < lines_.size()) {
            lines_[index] = line;
        }
    }
    void logCleared() override {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    void countersChanged(const isp::CounterValues& counters) override {
        std::lock_guard lock(mutex_);
        counters_ = counters;
    }
    void runningChanged(bool running) override {
        std::lock_guard lock(mutex_);
        // Every change is kept in order, so a test can check a whole sequence such as {true,
        // false}.
        running_.push_back(running);
    }
    // Only the text is kept; the title and icon are dropped.
    void messageRequested(const std::string&, isp::MessageIcon, const std::string& text) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(text);
    }
    void statusTextChanged(const std::string& text) override {
        std::lock_guard lock(mutex_);
        statusTexts_.push_back(text);
    }
    void operationFinished(isp::Operation operation, bool success) override {
        {
            std::lock_guard lock(mutex_);
            finished_.push_back({operation, success});
        }
        // Notifies after the lock's scope has closed, so a woken waiter can take the mutex at
        // once.
        changed_.notify_all();
    }

    // Waits for the n-th finished operation (1-based); false on time-out.
    bool waitForFinished(std::size_t n, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before waiting, so a completion that already happened returns
        // true at once. With n = 2, this returns when the second entry is recorded.
        return changed_.wait_for(lock, timeout, [&] { return finished_.size() >= n; });
    }

    std::vector<isp::LogLine> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::string logText() const {
        std::string text;
        // lines() copies under the lock, and the joining happens outside it.
        for (const auto& line : lines()) {
            text += line.text + "\n";
        }
        return text;
    }
    isp::CounterValues counters() const {
        std::lock_guard lock(mutex_);
        return counters_;
    }
    std::vector<bool> running() const {
        std::lock_guard lock(mutex_);
        return running_;
    }
    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<std::string> statusTexts() const {
        std::lock_guard lock(mutex_);
        return statusTexts_;
    }
    std::vector<Finished> finished() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }

  private:
    // Mutable so the const getters can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<isp::LogLine> lines_;
    isp::CounterValues counters_;
    std::vector<bool> running_;
    std::vector<std::string> messages_;
    std::vector<std::string> statusTexts_;
    std::vector<Finished> finished_;
};

}  // namespace zyn::test
