#pragma once
// A fresh folder per test, removed with everything in it at the end.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zyn::test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    // Writes a file below the folder and returns its path.
    std::filesystem::path write(std::string_view name, std::string_view content) const;
    std::filesystem::path write(std::string_view name, const std::vector<std::uint8_t>& content) const;

  private:
    std::filesystem::path path_;
};

std::string readText(const std::filesystem::path& path);
// The text's lines without their line feeds (a last line feed ends the last line).
std::vector<std::string> splitLines(const std::string& text);
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);

}  // namespace zyn::test
