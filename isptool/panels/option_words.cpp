/*
 * Builds the 16- and 32-bit configuration words from the panels' boxes and decodes kept words back
 * onto the panels. collectOptionWords passes the visible series' panel through these builders into
 * the fields the own workers send.
 */
#include "isptool/panels/option_words.h"

#include "isptool/core/chip_catalogue.h"

namespace zyn::isp {

std::uint32_t collectKX56xWord(const KX56xPanel& panel, std::uint32_t previous) {
    // Bits 27-24 end up zero, bit 28 follows ICE simulation, bit 29 follows the RAM buffer, and
    // bits 23-12 are all ones unless protection is checked. For example, a previous word of
    // 0xFFFFFFFF with no box checked gives 0xC0FFFFFF.
    std::uint32_t word = previous & 0xFF000FFF;
    if (!panel.protection) {
        word |= 0x00FFF000;
    }
    word &= 0xE0FFFFFF;
    if (panel.iceSimulation) {
        word |= 0x10000000;
    }
    word &= 0xD0FFFFFF;
    if (panel.ramBuffer) {
        word |= 0x20000000;
    }
    return word;
}

std::uint32_t savedKX56xWord(const KX56xPanel& panel) {
    return collectKX56xWord(panel, 0);
}

void applyKX56xWord(std::uint32_t word, KX56xPanel& panel) {
    panel.iceSimulation = (word & 0x10000000) != 0;
    panel.ramBuffer = (word & 0x20000000) != 0;
}

std::uint16_t savedKX55xWord(const KX55xPanel& panel) {
    // Long reset delay, crystal drive, reset pin and P0 pull-up set bits 13, 12, 11 and 10 on top
    // of 0x42FF.
    std::uint16_t word = 0x42FF;
    if (panel.protection) {
        word &= 0x7FFF;
    }
    if (panel.longResetDelay) {
        word |= 0x2000;
    }
    if (panel.crystalDrive) {
        word |= 0x1000;
    }
    if (panel.resetPin) {
        word |= 0x0800;
    }
    if (panel.p0PullUp) {
        word |= 0x0400;
    }
    return word;
}

std::uint16_t collectKX55xWord(const KX55xPanel& panel, std::uint8_t chipid) {
    std::uint16_t word = savedKX55xWord(panel);
    if (chipid >= 0x51 && chipid <= 0x54) {
        // Moves bit 11 to bit 12 and drops bits 12, 11, 10 and 8; with only the reset pin checked,
        // 0x4AFF becomes 0x52FF.
        word = static_cast<std::uint16_t>(((word & 0x0800) << 1) | (word & 0xE2FF) | 0x42FF);
    }
    return word;
}

void applyKX55xWord(std::uint16_t word, KX55xPanel& panel) {
    panel.protection = (word & 0x8000) == 0;
    panel.longResetDelay = (word & 0x2000) != 0;
    panel.crystalDrive = (word & 0x1000) != 0;
    panel.resetPin = (word & 0x0800) != 0;
    panel.p0PullUp = (word & 0x0400) != 0;
}

std::uint16_t savedKX54xWord(const KX54xPanel& panel) {
    std::uint16_t word = 0x42FF;
    if (panel.protection) {
        word &= 0x7FFF;
    }
    if (panel.longResetDelay) {
        word |= 0x2000;
    }
    return word;
}

std::uint16_t savedKX57xWord(const KX57xPanel& panel) {
    std::uint16_t word = 0x40FF;
    if (panel.protection) {
        // Protection clears bit 7, so 0x40FF becomes 0x407F.
        word &= 0xFF7F;
    }
    if (panel.longResetDelay) {
        word |= 0x0010;
    }
    return word;
}

void collectOptionWords(std::int32_t series, const SeriesPanels& panels, std::uint8_t chipid,
                        OwnWorkerOptions& options) {
    if (series == kSeriesKX56x) {
        const KX56xPanel& p = panels.kx56x;
        // dwConfigV is fed back into itself, so its bits 31-30 and 11-0 persist across calls,
        // while wKX55xCfg is rebuilt whole each time.
        options.dwConfigV = collectKX56xWord(p, options.dwConfigV);
        options.bVerifySet = p.verifyConfigBits ? 1 : 0;
        // The connection is kept only when the target is not set to run after download.
        options.keepConnection = !p.runAfterDownload;
        options.setIpAddress = p.setDeviceIp;
        // When the box is clear, ipAddress keeps its last value.
        if (p.setDeviceIp) {
            options.ipAddress = p.deviceIp;
        }
        options.blClearDataFlash = p.clearDataFlash ? 1 : 0;
        options.blEnableRstPin = p.resetPin ? 1 : 0;
    } else if (series == kSeriesKX55x) {
        const KX55xPanel& p = panels.kx55x;
        options.wKX55xCfg = collectKX55xWord(p, chipid);
        options.blSerailNoKeyDn = p.serialNoKey ? 1 : 0;
        options.bBootPinNum = p.bootPinRight ? 1 : 0;
        options.blClearDataFlash = p.clearDataFlash ? 1 : 0;
    }
}

}  // namespace zyn::isp
