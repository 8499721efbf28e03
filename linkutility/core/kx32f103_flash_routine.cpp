#include "linkutility/core/kx32f103_flash_routine.h"

#include <array>

namespace zyn::linkutility {
namespace {

constexpr std::array<std::uint32_t, 11> kDescriptorWords = {
    0x20000021,  // Init
    0x20000065,  // UnInit
    0x20000077,  // EraseChip
    0x200000B3,  // EraseSector
    0x200001BB,  // ProgramPage
    0x20000001,  // return address: the BKPT in the first halfword
    0x20000C00,  // static base (r9)
    0x20001000,  // stack top
    0x20000400,  // data buffer
    0x20000000,  // load address
    0x234,       // code size
};

constexpr std::array<std::uint8_t, 44> descriptorBytes() {
    std::array<std::uint8_t, 44> bytes{};
    for (std::size_t i = 0; i < kDescriptorWords.size(); ++i) {
        for (std::size_t b = 0; b < 4; ++b) {
            bytes[4 * i + b] = static_cast<std::uint8_t>(kDescriptorWords[i] >> (8 * b));
        }
    }
    return bytes;
}

constexpr std::array<std::uint8_t, 44> kDescriptor = descriptorBytes();

constexpr std::uint8_t kCode[] = {
#include "linkutility/core/flash_routine/kx32f103_flash_routine_code.inc"
};
static_assert(sizeof kCode == 0x234, "the descriptor announces 564 bytes of code");

}  // namespace

std::span<const std::uint8_t> kx32f103RoutineDescriptor() {
    return kDescriptor;
}

std::span<const std::uint8_t> kx32f103RoutineCode() {
    return kCode;
}

}  // namespace zyn::linkutility
