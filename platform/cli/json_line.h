#pragma once
// One JSON object per line for the tools' --json output: events are built
// field by field and written whole, so lines from several threads never
// mix. Texts that are not valid UTF-8 (a file name from a foreign system)
// keep the line valid JSON: each bad byte becomes U+FFFD.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace zyn::platform {

class JsonLine {
  public:
    // Every line starts with its event name: {"event":"..."}.
    explicit JsonLine(std::string_view event);

    JsonLine& add(std::string_view key, std::string_view value);
    JsonLine& add(std::string_view key, const char* value) { return add(key, std::string_view(value)); }
    JsonLine& add(std::string_view key, const std::string& value) {
        return add(key, std::string_view(value));
    }
    JsonLine& add(std::string_view key, std::int64_t value);
    JsonLine& add(std::string_view key, int value) { return add(key, static_cast<std::int64_t>(value)); }
    JsonLine& add(std::string_view key, std::uint32_t value) {
        return add(key, static_cast<std::int64_t>(value));
    }
    JsonLine& add(std::string_view key, double value);
    JsonLine& add(std::string_view key, bool value);

    // The object, without a line end.
    std::string text() const { return text_ + "}"; }

  private:
    void key(std::string_view name);
    std::string text_;
};

// The string as a JSON string literal, quotes included.
std::string jsonQuoted(std::string_view text);

// Writes the line and a line feed in one piece and flushes, so a reader
// sees each event as it happens.
void writeJsonLine(std::FILE* stream, const JsonLine& line);

}  // namespace zyn::platform
