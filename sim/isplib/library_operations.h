#pragma once
// The library's jobs on an open session: program or verify the merged
// image, write, erase or read DataFlash. Each logs its steps and stops at
// the first failure.

#include <cstdint>
#include <span>

#include "sim/isplib/frame_session.h"

namespace zyn::isplib {

// Key, erase, program, verify and the series' configuration, or (verifyOnly)
// key and verify; End with the record's run flag in both cases.
bool programImage(FrameSession& session, const LibraryOptions& options, const LibraryLog& log,
                  std::span<const std::uint8_t> image, bool verifyOnly);

// Key, erase the blocks the data covers, write and read back. eraseOnly:
// key and erase. `done` gets the bytes written (or erased).
bool writeDataFlash(FrameSession& session, const LibraryOptions& options, const LibraryLog& log,
                    std::uint32_t offset, std::span<const std::uint8_t> data, bool eraseOnly,
                    std::uint32_t& done);

// Key and read; `out` gets the DataFlash bytes from `offset`.
bool readDataFlash(FrameSession& session, const LibraryOptions& options, const LibraryLog& log,
                   std::uint32_t offset, std::span<std::uint8_t> out);

}  // namespace zyn::isplib
