#pragma once
// The tool's log routines. A 64-bit address does not fit the record's 4-byte
// slots, so each routine is registered once for a 32-bit token and the
// record carries the token; a record is resolved when the library takes it.

#include <cstdint>
#include <string>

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

    void line(LogLevel level, const std::string& text) const;
    void line(LogLevel level, const char* english, const char* chinese) const;
    // Appends to the last line.
    void append(const char* english, const char* chinese) const;
    void append(const std::string& text) const;
    // Appends " complete" or " failure" and passes `ok` on.
    bool finish(bool ok) const;

  private:
    ZYN55X_LOG_LINE line_ = nullptr;
    ZYN55X_LOG_APPEND append_ = nullptr;
    bool chinese_ = false;
};

}  // namespace zyn::isplib
