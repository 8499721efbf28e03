#pragma once
// Faults injected into a lab chip by rule, so that tools can be tested
// against chips that misbehave the way real ones do.
//
// Syntax of one rule:  KIND[@TRIGGER][:PARAM=VALUE[,PARAM=VALUE]]
//
//   frame level (the Nth complete frame the chip receives, counted from 1
//   since the lab chip started; or every frame with command code XX):
//     no-answer@frame=N | @cmd=XX      swallow the answer
//     short-ack@frame=N | @cmd=XX      send only the first half of the answer
//     wrong-ack@frame=N[:ack=HEX]      answer these bytes instead (default 0100)
//     wrong-ack@frame=N:code=C         network: answer with error code C
//     reset@frame=N                    answer, then restart the boot loader
//                                      (key and session forgotten, memory kept)
//     unplug@frame=N                   answer, then leave the bus / hang up / go silent
//   chunk level (the Nth chunk, from 1, of a Program or Verify pass; the
//   first pass that reaches it):
//     verify-mismatch@chunk=N          that Verify chunk reports a mismatch
//     no-answer@chunk=N                the chunk gets no answer
//   serial line (bytes from the tool, counted from 1):
//     drop-byte@byte=N | @every=N      the byte is lost on the line
//     corrupt-byte@byte=N | @every=N   the byte arrives inverted
//   timing:
//     slow:ms=M                        every answer comes M ms late
//
// Rules with frame=, chunk= or byte= fire once; cmd= and every= fire each time.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zyn::sim {

enum class ChipFaultKind : std::uint8_t {
    kNoAnswer,
    kShortAck,
    kWrongAck,
    kReset,
    kUnplug,
    kVerifyMismatch,
    kDropByte,
    kCorruptByte,
    kSlow,
};

enum class ChipFaultTrigger : std::uint8_t { kAlways, kFrame, kCommand, kChunk, kByte, kEveryByte };

struct ChipFaultRule {
    ChipFaultKind kind = ChipFaultKind::kNoAnswer;
    ChipFaultTrigger trigger = ChipFaultTrigger::kAlways;
    std::uint64_t value = 0;                   // frame / chunk / byte number, period, or command code
    std::vector<std::uint8_t> ack;             // wrong-ack bytes
    std::optional<std::uint32_t> networkCode;  // wrong-ack network error code
    std::chrono::milliseconds delay{0};        // slow
};

// Parses one rule; on failure returns nullopt and sets `error`.
std::optional<ChipFaultRule> parseFaultRule(std::string_view text, std::string& error);

// What the rules say about one frame.
struct FrameFaults {
    bool noAnswer = false;
    bool shortAck = false;
    std::optional<std::vector<std::uint8_t>> ack;
    std::optional<std::uint32_t> networkCode;
    bool verifyMismatch = false;
    bool reset = false;
    bool unplug = false;
    std::chrono::milliseconds delay{0};
};

// The rules of one chip and the counters they fire on. Used by one thread.
class ChipFaultPlan {
  public:
    ChipFaultPlan() = default;
    explicit ChipFaultPlan(std::vector<ChipFaultRule> rules);

    // One complete frame arrived. `chunk` is its number within a Program or
    // Verify pass (from 1), 0 for other frames.
    FrameFaults onFrame(std::uint8_t code, std::uint32_t chunk, bool verifyPass);

    // One byte from the tool on a serial line: false when it is lost; it may
    // be changed in place.
    bool onLineByte(std::uint8_t& byte);

    // Applies the answer-side verdict to an answer of a 2-byte-acknowledge
    // protocol (KX56x, KX55x).
    static void shapeAnswer(const FrameFaults& faults, std::vector<std::uint8_t>& answer);

    bool empty() const { return rules_.empty(); }

  private:
    struct Armed {
        ChipFaultRule rule;
        bool spent = false;
    };
    std::vector<Armed> rules_;
    std::uint64_t frames_ = 0;
    std::uint64_t bytes_ = 0;
};

}  // namespace zyn::sim
