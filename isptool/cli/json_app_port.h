#pragma once
// The application model's port for --json: every notification becomes one
// JSON line on the output (docs/json-events.md), so a script follows a run
// without reading the human texts.

#include <cstdio>
#include <mutex>

#include "isptool/app/app_port.h"

namespace zyn::isp::cli {

class JsonAppPort : public AppPort {
  public:
    explicit JsonAppPort(std::FILE* out) : out_(out) {}

    void logLineAdded(std::size_t index, const LogLine& line) override;
    void logLineReplaced(std::size_t index, const LogLine& line) override;
    void countersChanged(const CounterValues& counters) override;
    void progressChanged(int percent) override;
    void statusTextChanged(const std::string& text) override;
    void operationStarted(Operation operation) override;
    void operationFinished(Operation operation, bool success) override;
    void messageRequested(const std::string& caption, MessageIcon icon, const std::string& text) override;
    void deviceProgressChanged(std::uint32_t number, int percent) override;
    void deviceFinished(const DeviceResult& result) override;

  private:
    std::FILE* out_;
    std::mutex mutex_;
    int percent_ = -1;  // the last progress written: repeats are left out
};

// The names the JSON lines give.
const char* operationName(Operation operation);
const char* logColourName(std::uint32_t colour);

}  // namespace zyn::isp::cli
