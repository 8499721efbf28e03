/*
 * Builds the device-database text from the catalogue: after a two-line header, each chip whose
 * series traits mark it as a Keil device gets one block of tagged lines, with CR LF after every
 * line. The name and description pass through printable(), so every byte written is printable
 * ASCII or part of a CR LF.
 */
#include "isptool/keil/keil_database.h"

#include "isptool/core/series.h"
#include "isptool/core/text_format.h"

namespace zyn::isp::keil {
namespace {

// The catalogue names no clock; the IDE's simulator starts from this one
// and a project sets its own.
constexpr unsigned kClockHz = 24000000;
constexpr std::size_t kMaxDescription = 200;

// Cuts to kMaxDescription characters first, then maps, so a 250-character text becomes 200
// characters, with each byte outside 0x20–0x7E (tab, CR, each byte of a multibyte character)
// replaced by one '?'.
std::string printable(const std::string& text) {
    std::string out;
    for (char c : text.substr(0, kMaxDescription)) {
        out += (c >= 0x20 && c <= 0x7E) ? c : '?';
    }
    return out;
}

}  // namespace

std::string keilDatabase(const ChipCatalogue& catalogue) {
    std::string cdb =
        "; ZYN MCU Database: the ZYN 8051-class chips for the uVision device database.\r\n"
        "; Written by ZYNISPTool (Add  ZYN MCU Database to Keil); it is written again each time.\r\n";
    for (const ChipDesc& chip : catalogue) {
        if (!seriesTraits(chip.McuType).keilDevice) {
            continue;
        }
        std::string cpu = "IRAM(0-0xFF)";
        // A chip without a flash size gets no IROM range; otherwise the range ends one below the
        // size, so 0x2000 bytes gives IROM(0-0x1FFF).
        if (chip.MaxFlashSize > 0) {
            cpu += formatText(" IROM(0-0x%X)", chip.MaxFlashSize - 1);
        }
        cpu += formatText(" CLOCK(%u)", kClockHz);
        cdb += formatText(
            "\r\n$$Device:%s\r\n$$Vendor:ZYN\r\n$$Family:MCS-51\r\n$$Core:8051\r\n$$Cpu:%s\r\n"
            "$$Description:%s\r\n$$End\r\n",
            printable(chip.name).c_str(), cpu.c_str(), printable(chip.IntroductionEn).c_str());
    }
    return cdb;
}

}  // namespace zyn::isp::keil
