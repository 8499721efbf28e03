#pragma once
// KX32F / KX32V option bytes read from a chip, and the link between the 32
// write-protect bit boxes and the four WRP texts.

#include <array>
#include <cstdint>
#include <string>

#include "isptool/panels/panel_state.h"

namespace zyn::isp {

inline constexpr std::uint8_t kNotReadProtected = 0xA5;

// What read configuration returns: header (byte 0 read protection, byte 2
// user option byte), data block (bytes 0 and 2 DATA0 and DATA1), WRP0-WRP3.
struct KX32OptionBytes {
    std::array<std::uint8_t, 4> header{};
    std::array<std::uint8_t, 4> data{};
    std::array<std::uint8_t, 4> wrp{};
};

// Shows the chip's option bytes on the panel (the KX32V panel ignores the
// USB device bits). Returns true when the chip is read-protected, in which
// case Download stays off until protection is removed.
bool applyKX32OptionBytes(const KX32OptionBytes& bytes, bool isKX32F, KX32Panel& panel);

// The 32-bit value of the four WRP texts (hexadecimal text rule, low byte each).
std::uint32_t wrpTextsValue(const KX32Panel& panel);

// WRP texts to bit boxes: box 8k + j follows bit j of WRPk.
void wrpTextsToBitBoxes(KX32Panel& panel);

// Bit boxes to WRP texts: each byte as two lower-case digits ("0f").
void bitBoxesToWrpTexts(KX32Panel& panel);

}  // namespace zyn::isp
