#pragma once
// Whole-file reads and crash-safe writes, the only file access the tools need.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace zyn::platform {

struct FileReadResult {
    bool ok = false;
    int error = 0;  // errno of the failed open or read
    std::vector<std::uint8_t> bytes;
};

bool fileExists(const std::filesystem::path& path);

// Reads the whole file. A file larger than maxBytes is not read (ok = false,
// error = EFBIG) so that a huge file cannot exhaust memory before it is refused.
FileReadResult readWholeFile(const std::filesystem::path& path, std::uintmax_t maxBytes = UINTMAX_MAX);

// Reads the first maxBytes bytes of the file, or all of a shorter one: a
// longer file is cut, not refused.
FileReadResult readFileStart(const std::filesystem::path& path, std::size_t maxBytes);

// Size of the file in bytes, or -1 when it cannot be examined.
std::intmax_t fileSize(const std::filesystem::path& path);

// Creates or truncates the file and writes the bytes.
bool writeWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Writes a temporary file beside the target and renames it over the target, so
// a reader never sees a half-written file even if the process dies midway. A
// symbolic link is written through: the temporary goes beside the link's
// last target and replaces that file, the link stays. Temporaries are named
// <target>.zyn-tmp.XXXXXX; those of this user older than the program, left
// by a write that was killed, are removed on the next write of the target.
bool writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
bool writeFileAtomically(const std::filesystem::path& path, std::string_view text);

// Folder of the running program; data files ship beside it.
std::filesystem::path executableDirectory();

// Appends `line` and a line feed to the file (created 0644 when missing)
// in append mode under an exclusive lock (flock) and syncs it, so lines
// from several writers never mix. A line is either whole or not there: what
// a full disk let through of it is cut off again, and errno says why
// (ENOSPC). A last line a crash cut short is ended first, so the new line
// starts a line of its own. An empty file gets `header` (a line, without its
// line feed) first. False with errno set when the file cannot be opened,
// written or synced.
bool appendLine(const std::filesystem::path& path, std::string_view line, std::string_view header = {});

// A data file the programs ship (e.g. "ChipType/typeall.zcfg"): beside the
// program, as in a build tree, else where the packages put data
// (<program folder>/../share/zyn-tools/..., /usr/share/zyn-tools for
// /usr/bin). When neither exists, the path beside the program, for messages.
std::filesystem::path findDataFile(const std::filesystem::path& relative);
std::filesystem::path findDataFile(const std::filesystem::path& relative,
                                   const std::filesystem::path& programDir);

}  // namespace zyn::platform
