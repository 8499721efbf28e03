/*
 * Answers the library command codes 0xC0 to 0xC3 and applies KX32 read protection in front of the
 * boot-loader engine. The public entry is intercept. It checks read protection first, then hands
 * each library code to a handler. Each handler checks the chip's series support in
 * chip_.spec().library and either acts on the LabChip or answers refused. Any other code returns
 * nullopt, so the engine handles it. The handlers share only the referenced LabChip, whose option
 * bytes, configuration word and protection state they read and change.
 */
#include "sim/bootloader/library_commands.h"

#include <algorithm>

namespace zyn::sim {
namespace {

constexpr std::uint8_t kReadOptionBytes = 0xC0;
constexpr std::uint8_t kWriteConfiguration = 0xC1;
constexpr std::uint8_t kRemoveReadProtection = 0xC2;
constexpr std::uint8_t kStartDebug = 0xC3;

// Option byte positions that 0xC0 answers as 0.
constexpr std::size_t kPaddingBytes[] = {1, 3, 5, 7};

}  // namespace

std::optional<std::vector<std::uint8_t>> LibraryCommands::intercept(std::uint8_t code,
                                                                    std::span<const std::uint8_t> payload,
                                                                    EngineOutput& out) {
    // Protection is checked before dispatch, so a protected KX32 chip refuses 0xC1 here even
    // though writeConfiguration would accept it. Engine commands such as Key or Erase are stopped
    // here as well and never reach the engine.
    if (refusedByReadProtection(code)) {
        return kAckRefused;
    }
    switch (code) {
        case kReadOptionBytes:
            return readOptionBytes();
        case kWriteConfiguration:
            return writeConfiguration(payload);
        case kRemoveReadProtection:
            return removeReadProtection();
        case kStartDebug:
            return startDebug(out);
        // Codes outside 0xC0 to 0xC3 that protection did not refuse fall through to the engine.
        default:
            return std::nullopt;
    }
}

bool LibraryCommands::refusedByReadProtection(std::uint8_t code) const {
    // Only chips that store KX32 option bytes have read protection. For every other series, and
    // for an unprotected KX32 chip, nothing is refused here.
    if (chip_.spec().library.options != LibraryOptionStore::kKx32OptionBytes || !chip_.readProtected()) {
        return false;
    }
    switch (code) {
        case 0xA6:  // Key
        case 0xA9:  // Erase
        case 0xA8:  // Program
        case 0xA7:  // Verify
        case 0xA3:
        case 0xB5:  // DataFlash erase, write, read
        case 0xB6:
        case 0xB7:
        case kWriteConfiguration:
            return true;
        default:
            return false;
    }
}

std::vector<std::uint8_t> LibraryCommands::readOptionBytes() const {
    if (chip_.spec().library.options != LibraryOptionStore::kKx32OptionBytes) {
        return kAckRefused;
    }
    // The answer is the done prefix followed by the option bytes as the chip holds them, padding
    // positions included.
    auto bytes = chip_.optionBytes();
    std::vector<std::uint8_t> answer = kAckDone;
    answer.insert(answer.end(), bytes.begin(), bytes.end());
    return answer;
}

std::vector<std::uint8_t> LibraryCommands::writeConfiguration(std::span<const std::uint8_t> payload) {
    // The payload shape depends on the series. KX57x takes exactly two bytes as a little-endian
    // word, so 34 12 sets 0x1234. KX32 takes exactly the option-byte count, with zero at each
    // padding position.
    switch (chip_.spec().library.options) {
        case LibraryOptionStore::kKx57xWord:
            if (payload.size() != 2) {
                return kAckRefused;
            }
            chip_.setConfigWord(getLe16(payload, 0));
            return kAckDone;
        case LibraryOptionStore::kKx32OptionBytes: {
            LabChip::OptionBytes bytes;
            // The size is checked first, so the padding lookups only index a payload of the full
            // option-byte length.
            if (payload.size() != bytes.size() ||
                std::any_of(std::begin(kPaddingBytes), std::end(kPaddingBytes),
                            [&](std::size_t at) { return payload[at] != 0; })) {
                return kAckRefused;
            }
            std::copy(payload.begin(), payload.end(), bytes.begin());
            chip_.setOptionBytes(bytes);
            return kAckDone;
        }
        // A series without a library option store falls through to refused.
        case LibraryOptionStore::kNone:
            break;
    }
    return kAckRefused;
}

std::vector<std::uint8_t> LibraryCommands::removeReadProtection() {
    if (chip_.spec().library.options != LibraryOptionStore::kKx32OptionBytes) {
        return kAckRefused;
    }
    // What removing protection does to the memories is left to LabChip; this only gates the call
    // on the series.
    chip_.removeReadProtection();
    return kAckDone;
}

std::vector<std::uint8_t> LibraryCommands::startDebug(EngineOutput& out) {
    if (!chip_.spec().library.debugStart) {
        return kAckRefused;
    }
    // The notice travels beside the answer. The chip state is untouched, so later frames are
    // served normally.
    out.notices.push_back(chip_.spec().name + " debug started");
    return kAckDone;
}

}  // namespace zyn::sim
