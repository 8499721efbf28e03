#pragma once
// The application model's port on the command line: the record log goes to
// the terminal through the printer, the progress is a bar under the log on
// a terminal (with several devices at once, a figure per device; nothing on
// a plain output, where the log lines say it all),
// status texts and message boxes are printed.

#include <cstdio>
#include <map>
#include <mutex>

#include "isptool/app/app_port.h"
#include "isptool/cli/log_printer.h"

namespace zyn::isp::cli {

class CliAppPort : public AppPort {
  public:
    explicit CliAppPort(LogPrinter& printer);
    ~CliAppPort() override;

    void logLineAdded(std::size_t index, const LogLine& line) override;
    void logLineReplaced(std::size_t index, const LogLine& line) override;
    void progressChanged(int percent) override;
    void statusTextChanged(const std::string& text) override;
    void runningChanged(bool running) override;
    void messageRequested(const std::string& caption, MessageIcon icon, const std::string& text) override;
    void deviceProgressChanged(std::uint32_t number, int percent) override;

  private:
    void eraseBar();
    void drawBar();

    LogPrinter& printer_;
    bool terminal_;
    std::mutex mutex_;
    int percent_ = -1;  // -1: no bar shown
    // Several devices at once: one progress figure per device on the bar's line.
    std::map<std::uint32_t, int> devices_;
};

}  // namespace zyn::isp::cli
