#pragma once
// Frames on a device-interface connection (all u32 little-endian):
//   on connect, daemon -> client:  create status
//   request, client -> daemon:     tag, control code, input size, output size, input bytes
//   answer, daemon -> client:      tag, status, byte count, answer bytes
// Answers may come in any order; the tag pairs them with their request.

#include <array>
#include <cstdint>
#include <cstring>

namespace zyn::platform::wire {

inline constexpr std::uint32_t kMaxIoSize = 1u << 16;  // per direction
inline constexpr std::size_t kRequestHeader = 16;
inline constexpr std::size_t kAnswerHeader = 12;
// Requests of one connection a daemon keeps pending at most; it answers more
// at once with insufficient resources (0xC000009A), so one client cannot
// make it hold unbounded buffers.
inline constexpr std::uint32_t kMaxPendingPerConnection = 64;

struct RequestHeader {
    std::uint32_t tag;
    std::uint32_t code;
    std::uint32_t inSize;
    std::uint32_t outSize;
};

struct AnswerHeader {
    std::uint32_t tag;
    std::uint32_t status;
    std::uint32_t count;
};

inline void putU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

inline std::uint32_t getU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::array<std::uint8_t, kRequestHeader> encode(const RequestHeader& h) {
    std::array<std::uint8_t, kRequestHeader> out{};
    putU32(&out[0], h.tag);
    putU32(&out[4], h.code);
    putU32(&out[8], h.inSize);
    putU32(&out[12], h.outSize);
    return out;
}

inline RequestHeader decodeRequest(const std::uint8_t* p) {
    return {getU32(p), getU32(p + 4), getU32(p + 8), getU32(p + 12)};
}

inline std::array<std::uint8_t, kAnswerHeader> encode(const AnswerHeader& h) {
    std::array<std::uint8_t, kAnswerHeader> out{};
    putU32(&out[0], h.tag);
    putU32(&out[4], h.status);
    putU32(&out[8], h.count);
    return out;
}

inline AnswerHeader decodeAnswer(const std::uint8_t* p) {
    return {getU32(p), getU32(p + 4), getU32(p + 8)};
}

// Sizes a daemon accepts; anything else closes the connection.
inline bool validRequest(const RequestHeader& h) {
    return h.inSize <= kMaxIoSize && h.outSize <= kMaxIoSize;
}

}  // namespace zyn::platform::wire
