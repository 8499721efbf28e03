#pragma once
// Keeps a lab chip's code flash and DataFlash in raw files (whole memory,
// descrambled, erased bytes included): loaded at start when the file exists,
// written atomically whenever the memory has changed and then stayed quiet
// for a moment (so a download is not slowed by a file write per frame), and
// at the end.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "sim/bootloader/lab_chip.h"

namespace zyn::sim {

class MemoryStore {
  public:
    // Empty paths mean "not kept in a file".
    MemoryStore(LabChip& chip, std::filesystem::path flashFile, std::filesystem::path dataFlashFile);
    ~MemoryStore();
    MemoryStore(const MemoryStore&) = delete;
    MemoryStore& operator=(const MemoryStore&) = delete;

    // Loads the files that exist. False with a message when one cannot be read.
    bool load(std::string& error);

    // Starts saving in the background after each quiet period.
    void start(std::chrono::milliseconds quiet = std::chrono::milliseconds(50));

    // Writes whatever changed since the last save. False when a write failed.
    bool flush();

    bool keepsFiles() const { return !flashFile_.empty() || !dataFlashFile_.empty(); }

  private:
    void run(std::chrono::milliseconds quiet);

    LabChip& chip_;
    std::filesystem::path flashFile_;
    std::filesystem::path dataFlashFile_;
    std::mutex saveMutex_;
    std::uint64_t savedFlash_ = 0;
    std::uint64_t savedDataFlash_ = 0;
    bool loadedOrCreated_ = false;

    std::mutex stopMutex_;
    std::condition_variable stopCv_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace zyn::sim
