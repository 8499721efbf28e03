#pragma once
// An INI text held line by line, read and written with the rules of the
// Windows private-profile functions that the tools' files were made with:
// section and key names compare case-insensitively (ASCII), the first matching
// section and the first matching key in it win, a missing value takes the
// caller's default, and a write changes one line in place (or adds the key at
// the end of its section, or the section at the end of the file) and keeps
// every other line as it was.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zyn::platform {

class IniDocument {
  public:
    IniDocument() = default;
    static IniDocument parse(std::string_view text);

    // The value of the key, with surrounding blanks and one pair of matching
    // quotes removed; nullopt when the section or key is absent.
    std::optional<std::string> value(std::string_view section, std::string_view key) const;

    // Like GetPrivateProfileString: the value, or the default when absent.
    std::string getString(std::string_view section, std::string_view key,
                          std::string_view defaultValue = {}) const;

    // Like GetPrivateProfileInt: an absent or empty value gives the default;
    // otherwise the number the integer reader takes from the start of the text.
    std::int32_t getInt(std::string_view section, std::string_view key, std::int32_t defaultValue) const;

    // False, and nothing written, when the section, key or value holds a
    // line break (CR or LF): it would end the line and start others, so a
    // file name could smuggle in settings of its own.
    [[nodiscard]] bool setString(std::string_view section, std::string_view key, std::string_view value);

    std::string text() const;

  private:
    std::vector<std::string> lines_;
    std::string lineEnd_ = "\r\n";
};

// The private-profile integer reader: leading blanks, an optional sign, an
// optional 0x / 0o / 0b base prefix, then digits up to the first other
// character. Text without digits reads as 0; overflow wraps as a 32-bit value.
std::int32_t parseProfileInt(std::string_view text);

// ASCII case-insensitive equality, as profile names compare.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// File-level helpers that read or write through a file path on every call.
// A file larger than kProfileFileLimit is unreadable: reads give the
// defaults, and writes, as for any file that is there but cannot be read,
// fail and leave it as it is. A missing file reads as empty.
inline constexpr std::uintmax_t kProfileFileLimit = 1u << 20;
std::optional<std::string> readProfileValue(const std::string& file, std::string_view section,
                                            std::string_view key);
std::int32_t readProfileInt(const std::string& file, std::string_view section, std::string_view key,
                            std::int32_t defaultValue);
// False when the text holds a line break (nothing is written) or the file
// cannot be written.
bool writeProfileString(const std::string& file, std::string_view section, std::string_view key,
                        std::string_view value);

}  // namespace zyn::platform
