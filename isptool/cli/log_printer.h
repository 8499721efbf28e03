#pragma once
// Shows the record log on the terminal as the GUI shows it in its list:
// every line in its colour (on a terminal), appended text rewriting its line.
// Error lines (red) go to the error stream, the others to the output.
// The lines of a round of several devices come interleaved: each device's
// line is held until it is whole (its device's next line, or the end) and
// printed with its device number in front ("[2] Erasing... complete").

#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "isptool/core/record_log.h"

namespace zyn::isp::cli {

class LogPrinter : public RecordLogObserver {
  public:
    LogPrinter(std::FILE* out, std::FILE* err);
    ~LogPrinter() override;

    void lineAdded(std::size_t index, const LogLine& line) override;
    void lineReplaced(std::size_t index, const LogLine& line) override;

    // Prints a line that is still held back (on a plain output the last line
    // waits, since text may still be appended to it).
    void flush();

  private:
    void print(const LogLine& line, bool rewrite);
    void deviceLineAdded(std::size_t index, const LogLine& line);
    bool deviceLineReplaced(std::size_t index, const LogLine& line);

    std::FILE* out_;
    std::FILE* err_;
    bool terminal_;
    std::optional<std::size_t> pendingIndex_;
    LogLine pending_;
    // Per device of a round: its line still held back, by log index.
    std::map<std::uint32_t, std::pair<std::size_t, LogLine>> devicePending_;
};

}  // namespace zyn::isp::cli
