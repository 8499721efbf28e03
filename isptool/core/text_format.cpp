/*
 * Formats printf-style text into a std::string by measuring first and writing second. It also
 * counts and cuts UTF-8 text by looking only at lead bytes and maps ASCII case. DebugTrace builds
 * a time-stamped line from these and hands it to the platform's debug output.
 */
#include "isptool/core/text_format.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include "platform/trace/debug_trace.h"

namespace zyn::isp {

std::string formatText(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string text = formatTextV(format, args);
    va_end(args);
    return text;
}

std::string formatTextV(const char* format, std::va_list args) {
    std::va_list copy;
    // The measuring call consumes its va_list, so it gets a copy and args stays fresh for the
    // writing call.
    va_copy(copy, args);
    int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A result of 0 and a negative encoding error both give an empty string.
    if (needed <= 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(needed), '\0');
    // size() + 1 lets vsnprintf put its terminator into the string's own final null slot.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

namespace {
bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}
}  // namespace

std::size_t countChars(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) {
        n += isContinuationByte(c) ? 0 : 1;
    }
    return n;
}

std::string truncateChars(std::string text, std::size_t maxChars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isContinuationByte(text[i])) {
            // Stops at the lead byte of character maxChars + 1, so the last kept character keeps
            // all its bytes: with maxChars 1, "字a" is cut at byte 3.
            if (chars == maxChars) {
                text.resize(i);
                break;
            }
            ++chars;
        }
    }
    return text;
}

std::string toUpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

void DebugTrace(const char* format, ...) {
    struct timeval tv {};
    ::gettimeofday(&tv, nullptr);
    struct tm local {};
    ::localtime_r(&tv.tv_sec, &local);
    // tv_usec / 1000 gives milliseconds; 123456 microseconds prints as 123.
    std::string line = formatText("%02d:%02d:%02d:%03d>> ", local.tm_hour, local.tm_min, local.tm_sec,
                                  static_cast<int>(tv.tv_usec / 1000));
    std::va_list args;
    va_start(args, format);
    line += formatTextV(format, args);
    va_end(args);
    line += "\r\n";
    platform::debugOutput(truncateChars(std::move(line), 5120));
}

}  // namespace zyn::isp
