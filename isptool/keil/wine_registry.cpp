/*
 * Walks a Wine registry file one line at a time, tracking whether the latest section header names
 * the wanted key, and takes the first matching string value from the value lines inside it. Key
 * names, value names and value data all go through one unescape routine. It decodes backslash
 * escapes to UTF-8, pairs UTF-16 surrogate escapes and turns unpaired ones into U+FFFD. Quoted
 * text that never closes yields nullopt, so its line is passed over. Names compare through
 * platform::equalsIgnoreCase on the decoded text.
 */
#include "isptool/keil/wine_registry.h"

#include <cstdint>

#include "platform/ini/ini_document.h"

namespace zyn::isp::keil {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Encodes UTF-8 by range: 0x4E2D is below 0x10000 and becomes E4 B8 AD. Inputs stay within
// 0x10FFFF, since \x gives at most 0xFFFF, octal at most 0777, and a surrogate pair at most
// 0x10FFFF.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes escaped text up to the closing delimiter. `pos` ends after the
// delimiter; nullopt when the text ends first. Wine writes characters
// outside ASCII as \x and their UTF-16 unit, so a surrogate pair arrives
// as two escapes.
std::optional<std::string> unescape(std::string_view line, std::size_t& pos, char delimiter) {
    std::string out;
    // 0 means no high surrogate is waiting; real ones start at 0xD800, so the two never collide.
    std::uint32_t highSurrogate = 0;
    const auto flushSurrogate = [&] {
        if (highSurrogate != 0) {
            appendUtf8(out, 0xFFFD);
            highSurrogate = 0;
        }
    };
    // A high surrogate waits for the next unit. A low one right after it makes one code point,
    // while any other unit first turns the waiting one into U+FFFD. A low surrogate alone becomes
    // U+FFFD.
    const auto unit = [&](std::uint32_t u) {
        if (u >= 0xD800 && u < 0xDC00) {
            flushSurrogate();
            highSurrogate = u;
        } else if (u >= 0xDC00 && u < 0xE000) {
            if (highSurrogate != 0) {
                appendUtf8(out, 0x10000 + ((highSurrogate - 0xD800) << 10) + (u - 0xDC00));
                highSurrogate = 0;
            } else {
                appendUtf8(out, 0xFFFD);
            }
        } else {
            flushSurrogate();
            appendUtf8(out, u);
        }
    };
    while (pos < line.size()) {
        const char c = line[pos++];
        // The delimiter is tested before escapes, so an escaped \" or \] inside the text does not
        // end it.
        if (c == delimiter) {
            flushSurrogate();
            return out;
        }
        // A backslash that is the last byte of the line is kept as an ordinary character.
        if (c != '\\' || pos == line.size()) {
            flushSurrogate();
            out += c;
            continue;
        }
        const char e = line[pos++];
        switch (e) {
            case 'a':
                unit(0x07);
                break;
            case 'b':
                unit(0x08);
                break;
            case 'e':
                unit(0x1B);
                break;
            case 'f':
                unit(0x0C);
                break;
            case 'n':
                unit(0x0A);
                break;
            case 'r':
                unit(0x0D);
                break;
            case 't':
                unit(0x09);
                break;
            case 'v':
                unit(0x0B);
                break;
            case 'x': {
                std::uint32_t u = 0;
                int digits = 0;
                // Reads at most four hex digits, so \x4e2d5 gives 0x4E2D and then a plain '5';
                // with no digit at all a literal x is kept.
                for (int d; digits < 4 && pos < line.size() && (d = hexDigit(line[pos])) >= 0;
                     ++digits, ++pos) {
                    u = u * 16 + static_cast<std::uint32_t>(d);
                }
                if (digits == 0) {
                    flushSurrogate();
                    out += 'x';
                } else {
                    unit(u);
                }
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    std::uint32_t u = static_cast<std::uint32_t>(e - '0');
                    // Reads at most three octal digits: \101 is 1*64 + 0*8 + 1 = 65, 'A'.
                    for (int digits = 1;
                         digits < 3 && pos < line.size() && line[pos] >= '0' && line[pos] <= '7';
                         ++digits, ++pos) {
                        u = u * 8 + static_cast<std::uint32_t>(line[pos] - '0');
                    }
                    unit(u);
                } else {
                    flushSurrogate();
                    out += e;  // \\, \", \] and any other character stand for themselves
                }
                break;
        }
    }
    return std::nullopt;
}

std::string_view trimLeft(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    return s;
}

// A key line "[Software\\Keil\\Products\\C51] 1700000000": the key's name.
std::optional<std::string> keyOf(std::string_view line) {
    // Position 1 skips the '['; whatever follows the closing ']' on the line is ignored.
    std::size_t pos = 1;
    return unescape(line, pos, ']');
}

// A value line "\"Path\"=\"C:\\Keil\\C51\"" or "=str(2):\"...\"": the
// string when the line names the value.
std::optional<std::string> stringValue(std::string_view line, std::string_view valueName) {
    // Position 1 skips the opening quote; the name is decoded and compared before the rest of the
    // line is read.
    std::size_t pos = 1;
    const std::optional<std::string> name = unescape(line, pos, '"');
    if (!name || !platform::equalsIgnoreCase(*name, valueName)) {
        return std::nullopt;
    }
    std::string_view rest = trimLeft(line.substr(pos));
    if (rest.empty() || rest.front() != '=') {
        return std::nullopt;
    }
    rest = trimLeft(rest.substr(1));
    constexpr std::string_view kExpandable = "str(2):";  // REG_EXPAND_SZ; taken as written
    if (rest.starts_with(kExpandable)) {
        rest.remove_prefix(kExpandable.size());
    }
    if (rest.empty() || rest.front() != '"') {
        return std::nullopt;
    }
    // Position 1 skips the data's opening quote; text after its closing quote is ignored.
    std::size_t at = 1;
    return unescape(rest, at, '"');
}

}  // namespace

std::optional<std::string> findRegistryString(std::string_view regFile, std::string_view keyPath,
                                              std::string_view valueName) {
    bool inKey = false;
    std::optional<std::string> found;
    while (!regFile.empty()) {
        const std::size_t end = regFile.find('\n');
        std::string_view line = regFile.substr(0, end);
        // With no newline left, the rest is the last line and the view empties, ending the loop.
        regFile.remove_prefix(end == std::string_view::npos ? regFile.size() : end + 1);
        // Strips the CR of a CR LF line so names and data never end in it.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        line = trimLeft(line);
        if (line.empty()) {
            continue;
        }
        if (line.front() == '[') {
            const std::optional<std::string> key = keyOf(line);
            // Every '[' line resets inKey, an unterminated one too, so values after a broken
            // header are never credited to the key before it.
            inKey = key && platform::equalsIgnoreCase(*key, keyPath);
        } else if (inKey && line.front() == '"') {
            // A key written twice by hand: the first value wins, as the
            // profile rules read names.
            if (auto value = stringValue(line, valueName); value && !found) {
                found = std::move(value);
            }
        }
    }
    return found;
}

}  // namespace zyn::isp::keil
