#pragma once
// Text helpers shared by the ISP core: printf-style formatting (the tool's
// messages are printf formats), UTF-8 aware length limits, and the choice
// between a message's English and Chinese text.

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace zyn::isp {

// Picks the Chinese or the English text of a message. A macro rather than a
// function so that the compiler checks both printf formats against the
// arguments at every call site.
#define ZYN_TR(chinese, en, zh) ((chinese) ? (zh) : (en))

[[gnu::format(printf, 1, 2)]] std::string formatText(const char* format, ...);
[[gnu::format(printf, 1, 0)]] std::string formatTextV(const char* format, std::va_list args);

// Cuts the text to at most maxChars characters (UTF-8 code points), never
// inside a character.
std::string truncateChars(std::string text, std::size_t maxChars);

std::size_t countChars(std::string_view text);

std::string toUpperAscii(std::string_view text);
std::string toLowerAscii(std::string_view text);

// Debugger trace: "hh:mm:ss:mmm>> " + message + CR LF to the trace sink; never
// reaches the record log.
[[gnu::format(printf, 1, 2)]] void DebugTrace(const char* format, ...);

}  // namespace zyn::isp
