#pragma once
// Full-speed frame timing of the lab's USB bus, for when the lab should
// behave like a real bus rather than answer at once: time runs in 1 ms
// frames; at most 19 bulk or interrupt packets (of up to 64 bytes) fit in a
// frame, shared by every endpoint; and what moved in a frame reaches the host
// from the next frame on (a host controller reports a transfer at the end of
// the frame it finished in). So a write and the read of its answer take two
// frames, and a stream of small transfers gets through only when many are
// queued at once.
//
// Plain arithmetic on time points: the caller says what time it is, so tests
// drive it with a clock of their own.

#include <chrono>
#include <cstdint>

namespace zyn::sim {

class BusFrames {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::microseconds kFrame{1000};
    static constexpr std::uint32_t kPacketsPerFrame = 19;
    static constexpr std::uint32_t kPacketSize = 64;

    // Frame 0 starts at `origin`.
    explicit BusFrames(Clock::time_point origin) : origin_(origin) {}

    std::uint64_t frameAt(Clock::time_point t) const;
    Clock::time_point frameStart(std::uint64_t frame) const { return origin_ + frame * kFrame; }

    // Takes one packet's room in the frame running at `now`; false when that
    // frame is full (the packet waits for the next frame).
    bool takePacket(Clock::time_point now);
    // When the host learns of a transfer that finished at `now`.
    Clock::time_point reportTime(Clock::time_point now) const { return frameStart(frameAt(now) + 1); }
    // When a packet refused at `now` may try again.
    Clock::time_point nextFrame(Clock::time_point now) const { return frameStart(frameAt(now) + 1); }

    // Packets a transfer of `bytes` needs (a zero-length packet is one).
    static std::uint32_t packetsFor(std::uint32_t bytes, std::uint32_t maxPacket = kPacketSize) {
        return bytes == 0 ? 1 : (bytes + maxPacket - 1) / maxPacket;
    }

  private:
    Clock::time_point origin_;
    std::uint64_t frame_ = 0;
    std::uint32_t used_ = 0;
};

}  // namespace zyn::sim
