#pragma once
// A download session's screen port that records what the session shows,
// for tests of sessions and workers.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "isptool/core/session_port.h"

namespace zyn::test {

class RecordingSessionPort : public isp::SessionPort {
  public:
    isp::SessionViewState view;
    isp::ImageSources sources;
    std::map<Counter, std::uint32_t> counters;
    std::vector<int> progress;
    std::vector<bool> running;
    std::vector<std::string> messages;
    std::vector<std::string> statusTexts;

    isp::SessionViewState viewState() override { return view; }
    isp::ImageSources imageSources() override { return sources; }
    void showCounter(Counter c, std::uint32_t value) override {
        std::lock_guard lock(mutex_);
        counters[c] = value;
    }
    void setProgress(int percent) override {
        std::lock_guard lock(mutex_);
        progress.push_back(percent);
    }
    void setStatusText(const std::string& text) override { statusTexts.push_back(text); }
    void setRunning(bool r) override { running.push_back(r); }
    void showMessage(const std::string& text) override { messages.push_back(text); }

  private:
    std::mutex mutex_;  // the progress ticker reports from its own thread
};

}  // namespace zyn::test
