#pragma once
// A boot loader as a byte-stream state machine: bytes from the tool go in,
// answers come out. Transports (USB model, pty, TCP) only move bytes; every
// check a real chip makes lives in the engines.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/bootloader/fault_rules.h"

namespace zyn::sim {

struct EngineOutput {
    std::vector<std::uint8_t> bytes;     // to the tool, in order
    std::chrono::milliseconds delay{0};  // hold the answer back this long (slow chip)
    bool unplugged = false;              // the chip has left the bus / hung up
    std::vector<std::string> notices;    // lines the chip reports beside its answers (debug started)
};

class BootLoaderEngine {
  public:
    virtual ~BootLoaderEngine() = default;

    // Bytes from the tool: on a serial line as they arrive (any split); over
    // USB one host transfer per call, where whatever follows a complete frame
    // in the same transfer is padding.
    virtual void receive(std::span<const std::uint8_t> bytes, EngineOutput& out) = 0;

    // USB: the host ended a transfer with a short packet. A frame still
    // incomplete at that point is thrown away, as the chip's firmware does.
    virtual void endOfTransfer(EngineOutput& out) { (void)out; }

    // Serial: the line has been quiet with a partial frame pending.
    virtual void lineIdle(EngineOutput& out) { (void)out; }

    // Power-on or bus reset: the boot loader starts afresh (memory is kept).
    virtual void powerOnReset() = 0;

    // True once an unplug fault has fired: the chip no longer answers.
    bool unplugged() const { return unplugged_; }

  protected:
    // The end of every frame: the answer, as the frame's faults have shaped
    // it, goes out after their delay; then their reset or unplug happens.
    void sendAnswer(const std::vector<std::uint8_t>& answer, const FrameFaults& faults, EngineOutput& out) {
        out.bytes.insert(out.bytes.end(), answer.begin(), answer.end());
        out.delay += faults.delay;
        if (faults.reset) {
            powerOnReset();
        }
        if (faults.unplug) {
            unplugged_ = true;
            out.unplugged = true;
        }
    }

    bool unplugged_ = false;
};

// Both families' frames start with these two bytes.
inline constexpr std::uint8_t kSync0 = 0x61;
inline constexpr std::uint8_t kSync1 = 0x9E;

// Acknowledges both families give.
inline const std::vector<std::uint8_t> kAckDone{0x00, 0x00};
inline const std::vector<std::uint8_t> kAckRefused{0x01, 0x00};
inline const std::vector<std::uint8_t> kAckWrongModel{0x03, 0x00};
inline const std::vector<std::uint8_t> kAckOutOfRange{0x04, 0x00};

// Serial lines: adds a received byte to the frame being gathered, hunting
// for the two synchronisation bytes first; anything else on the line is
// noise. False when the byte was dropped as noise.
inline bool gatherSerialByte(std::vector<std::uint8_t>& pending, std::uint8_t byte) {
    if ((pending.empty() && byte != kSync0) || (pending.size() == 1 && byte != kSync1)) {
        pending.clear();
        if (byte != kSync0) {
            return false;
        }
    }
    pending.push_back(byte);
    return true;
}

// Program (0xA8) and the two Verify commands (0xA7 with, 0xA3 without the
// configuration bits) carry image chunks.
inline bool isChunkCommand(std::uint32_t code) {
    return code == 0xA8 || code == 0xA7 || code == 0xA3;
}

// Little-endian field helpers for the frame codecs.
inline std::uint16_t getLe16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t getLe32(std::span<const std::uint8_t> b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
inline void putLe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// The download key scrambling: byte i of a pass XORed with key byte i mod 4.
inline void xorWithKey(std::span<std::uint8_t> data, std::uint64_t firstIndex, const std::uint8_t (&key)[4]) {
    // The key repeated over 16 bytes from the first index on, so the
    // compiler XORs whole vectors.
    std::uint8_t pattern[16];
    for (std::size_t j = 0; j < sizeof(pattern); ++j) {
        pattern[j] = key[(firstIndex + j) % 4];
    }
    std::size_t i = 0;
    for (; i + sizeof(pattern) <= data.size(); i += sizeof(pattern)) {
        for (std::size_t j = 0; j < sizeof(pattern); ++j) {
            data[i + j] ^= pattern[j];
        }
    }
    for (; i < data.size(); ++i) {
        data[i] ^= key[(firstIndex + i) % 4];
    }
}

}  // namespace zyn::sim
