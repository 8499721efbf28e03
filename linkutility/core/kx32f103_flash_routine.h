#pragma once
// The KX32F103 flash routine the utility hands to the probe for programming:
// a 44-byte descriptor (eleven little-endian words) and 564 bytes of Thumb-2
// code loaded at 0x20000000 (source: flash_routine/kx32f103_flash.S).

#include <cstdint>
#include <span>

namespace zyn::linkutility {

std::span<const std::uint8_t> kx32f103RoutineDescriptor();
std::span<const std::uint8_t> kx32f103RoutineCode();

}  // namespace zyn::linkutility
