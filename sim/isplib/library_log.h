#pragma once
// The tool's log routines. A 64-bit address does not fit the record's 4-byte
// slots, so each routine is registered once for a 32-bit token and the
// record carries the token; a record is resolved when the library takes it.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "isptool/library/zyn55x_api.h"

namespace zyn::isplib {

// Tokens are never 0; registering a routine twice gives its first token.
std::uint32_t registerLogLine(ZYN55X_LOG_LINE routine);
std::uint32_t registerLogAppend(ZYN55X_LOG_APPEND routine);

enum class LogLevel : std::uint8_t { kDefault = 0, kError = 1, kSuccess = 2 };

class LibraryLog {
  public:
    LibraryLog() = default;
    // Unknown tokens mean no routine.
    LibraryLog(std::uint32_t lineToken, std::uint32_t appendToken, bool chinese);

    bool chinese() const { return chinese_; }
    const char* text(const char* english, const char* chinese) const { return chinese_ ? chinese : english; }

    // Error lines that come while a step runs wait for the step's end, so
    // the step's line gets its completion text first.
    void line(LogLevel level, const std::string& text) const;
    void line(LogLevel level, const char* english, const char* chinese) const;
    // A step's line ("Erase..."); finish() ends it.
    void step(const char* english, const char* chinese) const;
    // Appends " complete" or " failure" to the step's line, then shows the
    // lines that waited, and passes `ok` on.
    bool finish(bool ok) const;

  private:
    void append(const char* english, const char* chinese) const;

    ZYN55X_LOG_LINE line_ = nullptr;
    ZYN55X_LOG_APPEND append_ = nullptr;
    bool chinese_ = false;
    // Logging state, not the log's settings.
    mutable bool stepOpen_ = false;
    mutable std::vector<std::pair<LogLevel, std::string>> waiting_;
};

}  // namespace zyn::isplib
