#pragma once
// SHA-1 digest of a file's bytes as stored on disk.

#include <filesystem>
#include <span>
#include <string>

namespace zyn::isp {

// 40 upper-case hexadecimal digits, or an empty text when the file cannot be
// opened or read.
std::string fileSha1Hex(const std::filesystem::path& path);

// The same digest of bytes already in memory.
std::string sha1Hex(std::span<const std::uint8_t> bytes);

}  // namespace zyn::isp
