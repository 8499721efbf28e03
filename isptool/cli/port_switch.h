#pragma once
// The model is built before the command line is parsed, so it gets this
// port, which passes every notification on to the port --json chose: the
// terminal's or the JSON lines'.

#include "isptool/app/app_port.h"

namespace zyn::isp::cli {

class PortSwitch : public AppPort {
  public:
    explicit PortSwitch(AppPort& initial) : to_(&initial) {}
    // Before any operation starts (no notification is under way).
    void choose(AppPort& port) { to_ = &port; }

    void logLineAdded(std::size_t index, const LogLine& line) override { to_->logLineAdded(index, line); }
    void logLineReplaced(std::size_t index, const LogLine& line) override {
        to_->logLineReplaced(index, line);
    }
    void logSelectionChanged(int index) override { to_->logSelectionChanged(index); }
    void logCleared() override { to_->logCleared(); }
    void countersChanged(const CounterValues& counters) override { to_->countersChanged(counters); }
    void progressChanged(int percent) override { to_->progressChanged(percent); }
    void statusTextChanged(const std::string& text) override { to_->statusTextChanged(text); }
    void runningChanged(bool running) override { to_->runningChanged(running); }
    void operationStarted(Operation operation) override { to_->operationStarted(operation); }
    void messageRequested(const std::string& caption, MessageIcon icon, const std::string& text) override {
        to_->messageRequested(caption, icon, text);
    }
    void deviceProgressChanged(std::uint32_t number, int percent) override {
        to_->deviceProgressChanged(number, percent);
    }
    void deviceFinished(const DeviceResult& result) override { to_->deviceFinished(result); }
    void deviceListChanged() override { to_->deviceListChanged(); }
    void viewChanged() override { to_->viewChanged(); }
    void panelChanged(std::int32_t series) override { to_->panelChanged(series); }
    void operationFinished(Operation operation, bool success) override {
        to_->operationFinished(operation, success);
    }

  private:
    AppPort* to_;
};

}  // namespace zyn::isp::cli
