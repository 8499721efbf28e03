#pragma once
// The download session's screen port for the command line: the view values
// come from the options, the progress indicator is a bar under the record
// log on a terminal (nothing on a plain output, where the log lines say it
// all), status texts and message boxes are printed.

#include <cstdio>
#include <mutex>

#include "isptool/cli/log_printer.h"
#include "isptool/core/session_port.h"

namespace zyn::isp::cli {

class CliSessionPort : public SessionPort, public RecordLogObserver {
  public:
    // Forwards the log to `printer`, keeping the bar below the last line.
    explicit CliSessionPort(LogPrinter& printer);
    ~CliSessionPort() override;

    SessionViewState view;
    ImageSources sources;

    SessionViewState viewState() override { return view; }
    ImageSources imageSources() override { return sources; }
    void showCounter(Counter, std::uint32_t) override {}
    void setProgress(int percent) override;
    void setStatusText(const std::string& text) override;
    void setRunning(bool running) override;
    void showMessage(const std::string& text) override;

    void lineAdded(std::size_t index, const LogLine& line) override;
    void lineReplaced(std::size_t index, const LogLine& line) override;

  private:
    void eraseBar();
    void drawBar();

    LogPrinter& printer_;
    bool terminal_;
    std::mutex mutex_;
    int percent_ = -1;  // -1: no bar shown
};

}  // namespace zyn::isp::cli
