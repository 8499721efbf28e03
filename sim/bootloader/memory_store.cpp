/*
 * Mirrors a LabChip's code flash and DataFlash into files, using the chip's per-memory generation
 * counters to tell when contents changed. load seeds the memories from existing files and records
 * the current generations as saved. flush writes a snapshot of each memory whose generation moved.
 * start launches a thread that calls flush once the generations stay unchanged across a quiet
 * wait, and the destructor stops that thread and flushes one last time. saveMutex_ serialises
 * flushes and the saved generations; stopMutex_ and stopCv_ guard the stop flag.
 */
#include "sim/bootloader/memory_store.h"

#include <cerrno>
#include <cstring>

#include "platform/files/file_io.h"

namespace zyn::sim {

MemoryStore::MemoryStore(LabChip& chip, std::filesystem::path flashFile, std::filesystem::path dataFlashFile)
    : chip_(chip), flashFile_(std::move(flashFile)), dataFlashFile_(std::move(dataFlashFile)) {}

MemoryStore::~MemoryStore() {
    {
        // Setting the flag under stopMutex_ before notifying means the thread cannot miss it
        // between its check and its wait.
        std::lock_guard lock(stopMutex_);
        stop_ = true;
    }
    stopCv_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    // The last flush runs after the join, so no background save overlaps it and the final changes
    // reach the files.
    flush();
}

bool MemoryStore::load(std::string& error) {
    auto loadOne = [&](const std::filesystem::path& file, std::uint32_t size, bool flash) {
        // A missing file is not an error: the memory keeps its initial content, and flush creates
        // the file later.
        if (file.empty() || !platform::fileExists(file)) {
            return true;
        }
        // A memory file is never larger than the memory; refuse anything huge unread.
        auto read = platform::readWholeFile(file, std::uintmax_t{size} + (1u << 20));
        if (!read.ok) {
            error = "cannot read " + file.string() + ": " + std::strerror(read.error);
            return false;
        }
        if (flash) {
            chip_.loadFlash(read.bytes);
        } else {
            chip_.loadDataFlash(read.bytes);
        }
        return true;
    };
    if (!loadOne(flashFile_, chip_.spec().flashSize, true) ||
        !loadOne(dataFlashFile_, chip_.spec().dataFlashSize, false)) {
        return false;
    }
    // Recording the generations after loading keeps the load itself from counting as a change that
    // needs saving.
    std::lock_guard lock(saveMutex_);
    savedFlash_ = chip_.flashGeneration();
    savedDataFlash_ = chip_.dataFlashGeneration();
    return true;
}

void MemoryStore::start(std::chrono::milliseconds quiet) {
    // With no files there is nothing to save, and calling start a second time does nothing.
    if (!keepsFiles() || thread_.joinable()) {
        return;
    }
    thread_ = std::thread([this, quiet] { run(quiet); });
}

bool MemoryStore::flush() {
    std::lock_guard lock(saveMutex_);
    bool ok = true;
    // The first save writes the files even when nothing changed, so a
    // script always finds the chip's memory after the lab has started.
    bool first = !loadedOrCreated_;
    loadedOrCreated_ = true;
    if (!flashFile_.empty()) {
        auto gen = chip_.flashGeneration();
        // A file deleted from outside is rewritten even when the memory has not changed.
        if (first || gen != savedFlash_ || !platform::fileExists(flashFile_)) {
            // The write is attempted even after an earlier failure, and && ok keeps that failure
            // in the result.
            ok = platform::writeFileAtomically(flashFile_, chip_.flashSnapshot()) && ok;
            savedFlash_ = gen;
        }
    }
    if (!dataFlashFile_.empty()) {
        auto gen = chip_.dataFlashGeneration();
        if (first || gen != savedDataFlash_ || !platform::fileExists(dataFlashFile_)) {
            ok = platform::writeFileAtomically(dataFlashFile_, chip_.dataFlashSnapshot()) && ok;
            savedDataFlash_ = gen;
        }
    }
    return ok;
}

void MemoryStore::run(std::chrono::milliseconds quiet) {
    std::uint64_t lastFlash = chip_.flashGeneration();
    std::uint64_t lastData = chip_.dataFlashGeneration();
    std::unique_lock lock(stopMutex_);
    while (!stop_) {
        // wait_for returns on timeout, on the destructor's notify, or spuriously, so stop_ is
        // checked again right away.
        stopCv_.wait_for(lock, quiet);
        if (stop_) {
            break;
        }
        auto flash = chip_.flashGeneration();
        auto data = chip_.dataFlashGeneration();
        // Say quiet is 50 ms and a download bumps the flash generation every 10 ms. Each check
        // then sees a new generation, so saving waits until the download pauses.
        bool quietNow = flash == lastFlash && data == lastData;
        lastFlash = flash;
        lastData = data;
        if (quietNow) {
            // stopMutex_ is released during the file write, so the destructor can set stop_
            // without waiting for it.
            lock.unlock();
            flush();
            lock.lock();
        }
    }
}

}  // namespace zyn::sim
