/*
 * Makes a uniquely named folder under the system temp path, writes files below it, and deletes it
 * with all its contents on destruction. The free helpers read files back and split text into
 * lines.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zyn::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zyn-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in the buffer itself, so path_ is taken from pattern
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(std::string_view name, std::string_view content) const {
    auto p = path_ / name;
    // Creates intermediate folders, so names like "a/b.bin" work.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    return p;
}

std::filesystem::path TempDir::write(std::string_view name, const std::vector<std::uint8_t>& content) const {
    return write(name, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // If no line feed is found, end is npos, so the length is huge and substr takes the rest.
        // "a\nb\n" and "a\nb" both give "a" and "b", and "" gives no lines.
        out.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    std::string text = readText(path);
    return {text.begin(), text.end()};
}

}  // namespace zyn::test
