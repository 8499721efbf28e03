#pragma once
// One open boot-loader session of the library: a link, the frame family
// spoken over it, and the exchange rules shared by every family (stop
// request between frames, whole writes, answers of known length, status
// classification with its log lines). The families implement the commands.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "isptool/protocols/exchange/isp_frames.h"
#include "sim/isplib/byte_link.h"
#include "sim/isplib/library_log.h"
#include "sim/isplib/library_options.h"

namespace zyn::isplib {

// What every session shares with the library: its log and the stop request.
struct SessionContext {
    LibraryLog log;
    std::atomic<bool> stop{false};
};

struct DeviceIdentity {
    std::uint8_t family = 0;
    std::uint8_t model = 0;
    std::array<std::uint8_t, 4> version{};  // 0, X, Y, Z of version X.YZ
    std::array<std::uint8_t, 8> uid{};
};

enum class Pass : std::uint8_t { kProgram, kVerify };

class FrameSession {
  public:
    FrameSession(std::unique_ptr<ByteLink> link, SessionContext& context)
        : link_(std::move(link)), context_(context) {}
    virtual ~FrameSession() = default;
    FrameSession(const FrameSession&) = delete;
    FrameSession& operator=(const FrameSession&) = delete;

    // Identifies the boot loader; fills what it reports.
    virtual bool handshake(DeviceIdentity& identity) = 0;
    virtual bool key(const isp::DownloadKey& key) = 0;
    virtual bool eraseFlash(const ChipFacts& chip) = 0;
    // `image` is scrambled with the key; a mismatch logs where it lies.
    virtual bool transfer(Pass pass, std::span<const std::uint8_t> image) = 0;
    // Configuration after programming, per series.
    virtual bool writeConfiguration(const LibraryOptions& options) = 0;

    // DataFlash from `offset` (a multiple of dataFlashBlock()); data travel
    // scrambled with the key, except KX55x reads (dataFlashReadsPlain()).
    virtual std::uint32_t dataFlashBlock() const = 0;
    virtual bool eraseDataFlash(const ChipFacts& chip, std::uint32_t offset, std::uint32_t length) = 0;
    virtual bool writeDataFlash(const ChipFacts& chip, std::uint32_t offset,
                                std::span<const std::uint8_t> data, std::uint8_t erased) = 0;
    virtual bool readDataFlash(const ChipFacts& chip, std::uint32_t offset, std::span<std::uint8_t> out) = 0;
    virtual bool dataFlashReadsPlain() const { return false; }

    // A KX56x-frame command answered by the status and `answer.size()`
    // more bytes (the library-only commands); false on other families.
    virtual bool statusCommand(std::uint8_t code, std::span<const std::uint8_t> payload,
                               std::span<std::uint8_t> answer) = 0;

    // Leaves the boot loader; no answer is awaited.
    virtual void end(bool run) = 0;

  protected:
    const LibraryLog& log() const { return context_.log; }
    // Stop request check, frame out, `answer.size()` bytes back. False (and
    // logged) when stopped, the write fails or the answer stays short.
    // End passes honourStop false: a stopped chip still leaves its boot loader.
    bool exchange(const char* name, std::span<const std::uint8_t> frame, std::span<std::uint8_t> answer,
                  bool honourStop = true);
    // Sends a frame without reading an answer.
    bool send(const char* name, std::span<const std::uint8_t> frame, bool honourStop = true);
    // 00 00 true; anything else false with its log line.
    bool statusOk(const char* name, std::uint8_t status, std::uint8_t detail) const;
    ByteLink& link() { return *link_; }

  private:
    std::unique_ptr<ByteLink> link_;
    SessionContext& context_;
};

// The families' sessions. `serial` chooses the serial framing.
std::unique_ptr<FrameSession> makeKx56xSession(std::unique_ptr<ByteLink> link, bool serial, Series series,
                                               SessionContext& context);
std::unique_ptr<FrameSession> makeKx55xSession(std::unique_ptr<ByteLink> link, bool serial, Series series,
                                               SessionContext& context);
// Network frames over the device's TCP connection; `identity` comes from the
// search; `finish` runs after End (UDP Stop or Run).
std::unique_ptr<FrameSession> makeNetSession(std::unique_ptr<ByteLink> link, const DeviceIdentity& identity,
                                             std::function<void(bool run)> finish, SessionContext& context);

}  // namespace zyn::isplib
