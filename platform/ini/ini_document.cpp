/*
 * Keeps an INI text as a vector of lines without their endings, plus the single line ending used
 * to write them back, so a rewrite changes only the lines setString() touches. classify() works
 * out what a line means afresh on every lookup and write. value() and setString() both walk the
 * lines with it, and getString() and getInt() build on value(). The file helpers load a document,
 * query or change it, and write the whole text back atomically.
 */
#include "platform/ini/ini_document.h"

#include <algorithm>
#include <cerrno>

#include "platform/files/file_io.h"

namespace zyn::platform {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A line seen through the profile rules.
struct LineView {
    enum Kind { kOther, kSection, kKey } kind = kOther;
    std::string_view name;
    std::string_view value;
};

LineView classify(std::string_view raw) {
    std::string_view line = trim(raw);
    LineView v;
    if (line.empty() || line.front() == ';') {
        return v;
    }
    if (line.front() == '[') {
        line.remove_prefix(1);
        // Without a closing ']' the rest of the line is the name, so "[abc" names section "abc".
        auto close = line.find(']');
        v.kind = LineView::kSection;
        v.name = trim(line.substr(0, close));
        return v;
    }
    v.kind = LineView::kKey;
    // A line with no '=' is a key with an empty value, so getString() gives an empty string for it
    // rather than the default.
    auto eq = line.find('=');
    v.name = trim(line.substr(0, eq));
    if (eq != std::string_view::npos) {
        v.value = trim(line.substr(eq + 1));
    }
    return v;
}

std::string keyLine(std::string_view key, std::string_view value) {
    std::string line;
    line.reserve(key.size() + 1 + value.size());
    return line.append(key).append("=").append(value);
}

std::string_view unquote(std::string_view value) {
    // Only a matching pair is removed: "'a'" gives a, while "'a"" and a lone quote stay as they
    // are.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

std::int32_t parseProfileInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    unsigned base = 10;
    // A prefix needs a character after the '0', but no digit after the prefix. "0x" reads as 0,
    // and "0" alone reads as decimal 0.
    if (i + 1 < text.size() && text[i] == '0') {
        char p = lowerAscii(text[i + 1]);
        if (p == 'x' || p == 'o' || p == 'b') {
            base = p == 'x' ? 16 : (p == 'o' ? 8 : 2);
            i += 2;
        }
    }
    std::uint32_t value = 0;
    for (; i < text.size(); ++i) {
        char c = lowerAscii(text[i]);
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else {
            break;
        }
        // A digit beyond the base ends the number, so "0b102" reads as 2 and "12abc" as 12.
        if (digit >= base) {
            break;
        }
        value = value * base + digit;
    }
    if (negative) {
        // Negation and overflow both wrap in 32 bits: "-5" becomes 4294967291, which converts back
        // to -5.
        value = 0u - value;
    }
    return static_cast<std::int32_t>(value);
}

IniDocument IniDocument::parse(std::string_view text) {
    IniDocument doc;
    auto firstLf = text.find('\n');
    // Only the first line break decides the style for the whole text, and a text with none keeps
    // CRLF. Mixed endings are written back in the first line's style.
    if (firstLf != std::string_view::npos && (firstLf == 0 || text[firstLf - 1] != '\r')) {
        doc.lineEnd_ = "\n";
    }
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        doc.lines_.emplace_back(line);
        // A text that ends in a line break gives no empty last line, and text() adds the ending
        // back, so "a\n" round-trips. A last line without an ending gains one on write.
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return doc;
}

std::optional<std::string> IniDocument::value(std::string_view section, std::string_view key) const {
    bool inSection = false;
    bool seenSection = false;
    for (const auto& raw : lines_) {
        LineView v = classify(raw);
        if (v.kind == LineView::kSection) {
            if (inSection) {
                return std::nullopt;  // only the first matching section counts
            }
            // Lines before the first header and keys of other sections are skipped. The first
            // matching key returns at once.
            inSection = !seenSection && equalsIgnoreCase(v.name, section);
            seenSection = seenSection || inSection;
        } else if (inSection && v.kind == LineView::kKey && equalsIgnoreCase(v.name, key)) {
            return std::string(unquote(v.value));
        }
    }
    return std::nullopt;
}

std::string IniDocument::getString(std::string_view section, std::string_view key,
                                   std::string_view defaultValue) const {
    auto v = value(section, key);
    return v ? *v : std::string(defaultValue);
}

std::int32_t IniDocument::getInt(std::string_view section, std::string_view key,
                                 std::int32_t defaultValue) const {
    auto v = value(section, key);
    // "key=" gives the default, but a value with no digits, such as abc, gives 0.
    if (!v || v->empty()) {
        return defaultValue;
    }
    return parseProfileInt(*v);
}

bool IniDocument::setString(std::string_view section, std::string_view key, std::string_view newValue) {
    for (std::string_view text : {section, key, newValue}) {
        if (text.find_first_of("\r\n") != std::string_view::npos) {
            return false;
        }
    }
    std::optional<std::size_t> sectionLine;
    // Inserting after the last non-blank line keeps blank lines that separate sections below the
    // new key. For "[a]", "x=1", "", "[b]", key y lands at index 2.
    std::size_t lastContent = 0;  // last non-blank line of the matching section
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        LineView v = classify(lines_[i]);
        if (v.kind == LineView::kSection) {
            if (sectionLine) {
                break;
            }
            if (equalsIgnoreCase(v.name, section)) {
                sectionLine = i;
                lastContent = i;
            }
            continue;
        }
        if (!sectionLine) {
            continue;
        }
        if (v.kind == LineView::kKey && equalsIgnoreCase(v.name, key)) {
            // The existing key's spelling is kept, while blanks around '=' and any old quotes are
            // not. keyLine() copies the name before the line is replaced.
            lines_[i] = keyLine(v.name, newValue);
            return true;
        }
        if (!trim(lines_[i]).empty()) {
            lastContent = i;
        }
    }
    std::string entry = keyLine(key, newValue);
    if (sectionLine) {
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(lastContent + 1), std::move(entry));
        return true;
    }
    // A missing section is appended with the caller's spelling of its name.
    lines_.push_back(std::string("[").append(section).append("]"));
    lines_.push_back(std::move(entry));
    return true;
}

std::string IniDocument::text() const {
    std::string out;
    for (const auto& line : lines_) {
        out += line;
        out += lineEnd_;
    }
    return out;
}

namespace {

// A missing file is an empty one; nullopt when the file is there but cannot
// be read, too large included.
std::optional<IniDocument> loadDocument(const std::string& file) {
    auto read = readWholeFile(file, kProfileFileLimit);
    if (!read.ok) {
        return read.error == ENOENT ? std::optional<IniDocument>(IniDocument{}) : std::nullopt;
    }
    return IniDocument::parse(
        std::string_view(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size()));
}

}  // namespace

std::optional<std::string> readProfileValue(const std::string& file, std::string_view section,
                                            std::string_view key) {
    auto doc = loadDocument(file);
    return doc ? doc->value(section, key) : std::nullopt;
}

std::int32_t readProfileInt(const std::string& file, std::string_view section, std::string_view key,
                            std::int32_t defaultValue) {
    auto doc = loadDocument(file);
    return doc ? doc->getInt(section, key, defaultValue) : defaultValue;
}

bool writeProfileString(const std::string& file, std::string_view section, std::string_view key,
                        std::string_view value) {
    // A file that could not be read is not replaced by one holding this key alone.
    auto doc = loadDocument(file);
    // A missing file ends up holding just the new section and key, with CRLF endings, since an
    // empty document keeps the default.
    return doc && doc->setString(section, key, value) && writeFileAtomically(file, doc->text());
}

}  // namespace zyn::platform
