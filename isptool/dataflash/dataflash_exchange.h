#pragma once
// The DataFlash transfers' exchange with a boot loader: the same frames as
// a download's, but its own failure texts, shown as message boxes, and its
// own classification of the two-byte answers.

#include <chrono>
#include <cstdint>
#include <span>

#include "isptool/dataflash/dataflash_transfer.h"

namespace zyn::isp {

class DataFlashExchange {
  public:
    enum class Result { kFailed, kDone, kRetry };

    // Every USB read and the whole transfer end at the deadline.
    DataFlashExchange(DataFlashJob& job, FrameVariant variant,
                      std::chrono::steady_clock::time_point deadline);

    // Sends a frame (KX55x serial: a body, wrapped here) and classifies its
    // two-byte answer.
    Result command(std::uint8_t code, std::span<const std::uint8_t> frame);
    // Sends a frame and reads exactly `out.size()` bytes of data.
    bool readData(std::uint8_t code, std::span<const std::uint8_t> frame, std::span<std::uint8_t> out);
    // Sends a frame whose answer is not read (End).
    bool sendOnly(std::uint8_t code, std::span<const std::uint8_t> frame);

    DataFlashJob& job() { return job_; }

  private:
    bool send(std::uint8_t code, std::span<const std::uint8_t> frame);
    bool receive(std::uint8_t code, std::span<std::uint8_t> out);
    Result classify(std::uint8_t code, std::uint8_t status, std::uint8_t detail);
    void message(const std::string& text) { job_.message(text, true); }

    DataFlashJob& job_;
    FrameVariant variant_;
    std::chrono::steady_clock::time_point deadline_;
};

// The display name of a DataFlash transfer's command ("Key", "Erase",
// "Program", "Read").
const char* dataFlashCommandName(std::uint8_t code);

}  // namespace zyn::isp
