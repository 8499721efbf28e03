#pragma once
// The configuration words of the KX56x, KX55x, KX54x and KX57x panels: what
// the tool's own workers send, what UI configuration files keep, and how a
// kept word is shown again.

#include <cstdint>

#include "isptool/panels/panel_state.h"

namespace zyn::isp {

inline constexpr std::uint32_t kDefaultKX56xWord = 0x20000000;
inline constexpr std::uint16_t kDefaultKX55xWord = 0x0C00;

// KX56x dwConfigV as collected for the own workers: bits 31-30 and 11-0 come
// from the previous word, the rest from 1022, 1023 and 1024.
std::uint32_t collectKX56xWord(const KX56xPanel& panel, std::uint32_t previous);

// KX56x dwConfigV as a UI configuration keeps it (kept bits zero).
std::uint32_t savedKX56xWord(const KX56xPanel& panel);

// A kept KX56x word back on the panel: 1023 and 1024 only.
void applyKX56xWord(std::uint32_t word, KX56xPanel& panel);

// KX55x word as the UI configuration keeps it (wKX55xCfg without rebuild).
std::uint16_t savedKX55xWord(const KX55xPanel& panel);

// KX55x word for the own workers: chips 0x51 to 0x54 carry the manual-reset
// choice in bit 12 and have no crystal-drive or P0 pull-up bits.
std::uint16_t collectKX55xWord(const KX55xPanel& panel, std::uint8_t chipid);

// A kept KX55x word back on the panel: 1054, 1023, 1024, 1026, 1028.
void applyKX55xWord(std::uint16_t word, KX55xPanel& panel);

// KX54x and KX57x words, written to UI configuration files only.
std::uint16_t savedKX54xWord(const KX54xPanel& panel);
std::uint16_t savedKX57xWord(const KX57xPanel& panel);

// The main view's fields the own KX56x and KX55x workers send.
struct OwnWorkerOptions {
    std::uint32_t dwConfigV = kDefaultKX56xWord;
    std::uint8_t bVerifySet = 0;
    bool keepConnection = false;
    bool setIpAddress = false;
    std::uint32_t ipAddress = 0;  // 1034, for the NetSetting/IPAddress profile key
    std::uint16_t wKX55xCfg = kDefaultKX55xWord;
    std::uint8_t blSerailNoKeyDn = 0;
    std::uint8_t bBootPinNum = 0;
    std::uint8_t blClearDataFlash = 0;
    std::uint8_t blEnableRstPin = 0;
};

// Collect option words: copies the KX56x (series 0) or KX55x (series 1)
// panel into the fields; any other series leaves them as they are.
void collectOptionWords(std::int32_t series, const SeriesPanels& panels, std::uint8_t chipid,
                        OwnWorkerOptions& options);

}  // namespace zyn::isp
