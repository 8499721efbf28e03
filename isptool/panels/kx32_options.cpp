/*
 * Copies option bytes read from a chip onto a KX32 panel, and keeps the panel's 32 write-protect
 * bit boxes and its four WRP texts in step, each direction rebuilding one side from the other.
 */
#include "isptool/panels/kx32_options.h"

#include "isptool/core/hex_text.h"
#include "isptool/core/text_format.h"

namespace zyn::isp {

bool applyKX32OptionBytes(const KX32OptionBytes& bytes, bool isKX32F, KX32Panel& panel) {
    const bool readProtected = bytes.header[0] != kNotReadProtected;
    panel.readProtect = readProtected;
    panel.bit0Enabled = !readProtected;

    const std::uint8_t user = bytes.header[2];
    // Bits 0x20, 0x10 and 0x08 show checked when clear; the three low bits show checked when set.
    panel.longPowerOnReset = (user & 0x20) == 0;
    if (isKX32F) {
        panel.usbdPullUp = (user & 0x10) == 0;
        panel.usbdLowSpeed = (user & 0x08) == 0;
    }
    panel.noStandbyReset = (user & 0x04) != 0;
    panel.noStopReset = (user & 0x02) != 0;
    panel.softwareWatchdog = (user & 0x01) != 0;

    panel.data0 = formatText("%X", bytes.data[0]);
    panel.data1 = formatText("%X", bytes.data[2]);
    for (std::size_t k = 0; k < 4; ++k) {
        panel.wrp[k] = formatText("%X", bytes.wrp[k]);
    }
    wrpTextsToBitBoxes(panel);
    return readProtected;
}

std::uint32_t wrpTextsValue(const KX32Panel& panel) {
    std::uint32_t value = 0;
    for (unsigned k = 0; k < 4; ++k) {
        // Each text adds its low byte at byte k, so "F0" in WRP0 and "1" in WRP1 give 0x000001F0.
        value |= (ParseHexText(panel.wrp[k]) & 0xFFu) << (8 * k);
    }
    return value;
}

void wrpTextsToBitBoxes(KX32Panel& panel) {
    panel.writeProtectBits = wrpTextsValue(panel);
}

void bitBoxesToWrpTexts(KX32Panel& panel) {
    for (unsigned k = 0; k < 4; ++k) {
        // Uses "%02x" where applyKX32OptionBytes uses "%X", so 0x0F comes back as "0f".
        panel.wrp[k] = formatText("%02x", (panel.writeProtectBits >> (8 * k)) & 0xFFu);
    }
}

}  // namespace zyn::isp
