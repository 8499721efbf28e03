/*
 * Turns command-line options and a catalogue model into a LabSetup. addLabOptions registers the
 * flags with CLI11; prepareLabChip then checks the model's series and sizes, fills the LabChipSpec
 * from the series facts and the catalogue entry, and applies version, reported type, identity and
 * fault options in turn, stopping at the first problem with a message in `error`. The by-name
 * overload looks the model up and hands on to the by-descriptor one. labCatalogue loads the
 * default catalogue file once into a function-local static.
 */
#include "sim/bootloader/lab_options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <functional>

#include "sim/bootloader/lab_series.h"

namespace zyn::sim {
namespace {

std::optional<std::uint8_t> hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint8_t>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<std::uint8_t>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<std::uint8_t>(c - 'A' + 10);
    }
    return std::nullopt;
}

// Drops ':' and '-' anywhere, so "02:5A:59" and "025A59" parse alike; any other non-hex character
// fails.
bool parseHex(const std::string& text, std::vector<std::uint8_t>& bytes) {
    std::string digits;
    for (char c : text) {
        if (c != ':' && c != '-') {
            digits.push_back(c);
        }
    }
    // An odd digit count fails before `bytes` is touched, e.g. "ABC".
    if (digits.size() % 2 != 0) {
        return false;
    }
    bytes.clear();
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        auto hi = hexDigit(digits[i]);
        auto lo = hexDigit(digits[i + 1]);
        if (!hi || !lo) {
            return false;
        }
        bytes.push_back(static_cast<std::uint8_t>(*hi << 4 | *lo));
    }
    return true;
}

}  // namespace

void addLabOptions(CLI::App& app, LabOptions& options) {
    app.add_option("--chip", options.chip,
                   "Chip model from the catalogue (e.g. KX561, KX559, KX575, KX32F103)")
        ->required();
    app.add_option("--flash-file", options.flashFile, "Keep the code flash in this raw file");
    app.add_option("--dataflash-file", options.dataFlashFile, "Keep the DataFlash in this raw file");
    app.add_option("--version", options.version, "Boot-loader version X.YZ (KX55x also 0xHHHH)")
        ->capture_default_str();
    app.add_option("--identity", options.identity, "8 identity bytes as 16 hex digits (12 digits: a MAC)");
    app.add_option("--reported-type", options.reportedType,
                   "Chip-type byte the boot loader reports, hex (00: none); default the model's");
    app.add_option("--fault", options.faults, "Fault rule, e.g. no-answer@frame=5 (repeatable)");
    app.add_option("--slow", options.slowMs, "Answer every frame this many milliseconds late");
    app.add_flag("--read-protected", options.readProtected,
                 "KX32F/KX32V: start with the flash read-protected (read protection byte 0x00)");
}

bool parseBootLoaderVersion(const std::string& text, std::array<std::uint8_t, 3>& digits,
                            std::uint16_t& raw) {
    // The raw form is exactly "0x" plus four hex digits; the digits are its top three nibbles,
    // e.g. 0x2215 gives 2, 2, 1 while raw keeps 0x2215.
    if (text.size() == 6 && (text.starts_with("0x") || text.starts_with("0X"))) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(text.data() + 2, text.data() + text.size(), value, 16);
        if (ec != std::errc() || end != text.data() + text.size()) {
            return false;
        }
        raw = static_cast<std::uint16_t>(value);
        digits = {static_cast<std::uint8_t>(raw >> 12), static_cast<std::uint8_t>((raw >> 8) & 0xF),
                  static_cast<std::uint8_t>((raw >> 4) & 0xF)};
        return true;
    }
    // The dotted form needs four characters with '.' second; "2.1A" gives digits 2, 1, 10 and raw
    // 0x21A0.
    if (text.size() != 4 || text[1] != '.') {
        return false;
    }
    auto x = hexDigit(text[0]);
    auto y = hexDigit(text[2]);
    auto z = hexDigit(text[3]);
    if (!x || !y || !z) {
        return false;
    }
    digits = {*x, *y, *z};
    raw = static_cast<std::uint16_t>(*x << 12 | *y << 8 | *z << 4);
    return true;
}

std::optional<LabSetup> prepareLabChip(const isp::ChipDesc& chip, const LabOptions& options,
                                       const std::string& seed, std::string& error) {
    LabSetup setup;
    auto& spec = setup.spec;
    spec.name = chip.name;
    // No series facts means the lab cannot simulate that series; the error names it.
    auto facts = labSeriesFacts(chip);
    if (!facts) {
        error =
            chip.name + " is a " + isp::seriesName(chip.McuType) + " chip; the lab has no boot loader for it";
        return std::nullopt;
    }
    spec.family = facts->family;
    spec.eraseBlock = facts->eraseBlock;
    spec.dataFlashErased = facts->dataFlashErased;
    spec.serialBauds = facts->serialBauds;
    spec.library = facts->library;
    // Starting read-protected needs the option-byte store, since only that store has a protection
    // byte.
    if (options.readProtected) {
        if (spec.library.options != LibraryOptionStore::kKx32OptionBytes) {
            error = "only KX32F and KX32V chips have a read protection byte to start with";
            return std::nullopt;
        }
        spec.startReadProtected = true;
    }
    // LabChip allocates both memories at construction, so sizes are capped at 16 MiB of flash and
    // 1 MiB of DataFlash, and a model with no flash is refused.
    if (chip.MaxFlashSize == 0 || chip.MaxFlashSize > (16u << 20) || chip.MaxEepromSize > (1u << 20)) {
        error = "catalogue sizes of " + chip.name + " are not usable";
        return std::nullopt;
    }
    spec.chipType = chip.chipid;
    // Defaults to the catalogue chipid; --reported-type below can replace it, including with 00.
    spec.reportedChipType = chip.chipid;
    spec.flashSize = chip.MaxFlashSize;
    spec.dataFlashSize = chip.MaxEepromSize;
    spec.dataFlashAddress = chip.eepromStartAddr;
    spec.networkCapable = chip.IsNetworkDown != 0;

    if (!parseBootLoaderVersion(options.version, spec.version, spec.rawVersion)) {
        error = "--version wants X.YZ (e.g. 2.10) or 0xHHHH, not '" + options.version + "'";
        return std::nullopt;
    }
    if (!options.reportedType.empty()) {
        std::vector<std::uint8_t> type;
        // A single digit gets a leading 0, so "5" means 0x05; separators are stripped too, so
        // "4-6" is 0x46, and anything but exactly one byte fails.
        if (!parseHex(options.reportedType.size() == 1 ? "0" + options.reportedType : options.reportedType,
                      type) ||
            type.size() != 1) {
            error = "--reported-type wants one hex byte, e.g. 46";
            return std::nullopt;
        }
        spec.reportedChipType = type[0];
    }
    if (!options.identity.empty()) {
        std::vector<std::uint8_t> id;
        if (!parseHex(options.identity, id) || (id.size() != 8 && id.size() != 6)) {
            error = "--identity wants 16 hex digits (or 12 for a MAC)";
            return std::nullopt;
        }
        // Six bytes fill the first six identity bytes; the last two stay 0 from the spec's
        // default.
        std::copy(id.begin(), id.end(), spec.identity.begin());
    } else {
        // A locally administered MAC that differs per device and run.
        auto h = std::hash<std::string>{}(chip.name + "|" + seed);
        spec.identity = {0x02,
                         0x5A,
                         0x59,
                         static_cast<std::uint8_t>(h >> 16),
                         static_cast<std::uint8_t>(h >> 8),
                         static_cast<std::uint8_t>(h),
                         0,
                         0};
    }

    for (const auto& text : options.faults) {
        // parseFaultRule leaves its own reason in `error`, which is then prefixed with the
        // rejected rule text.
        auto rule = parseFaultRule(text, error);
        if (!rule) {
            error = "--fault " + text + ": " + error;
            return std::nullopt;
        }
        setup.faults.push_back(*rule);
    }
    // --slow adds one kSlow rule after all --fault rules; 0 adds none.
    if (options.slowMs > 0) {
        ChipFaultRule slow;
        slow.kind = ChipFaultKind::kSlow;
        slow.delay = std::chrono::milliseconds(options.slowMs);
        setup.faults.push_back(slow);
    }
    return setup;
}

std::optional<LabSetup> prepareLabChip(const isp::ChipCatalogue& catalogue, const LabOptions& options,
                                       const std::string& seed, std::string& error) {
    const auto* chip = isp::findChip(catalogue, options.chip);
    // findChip yields nullptr for a name not in the catalogue.
    if (chip == nullptr) {
        error = "no chip model '" + options.chip + "' in the catalogue";
        return std::nullopt;
    }
    return prepareLabChip(*chip, options, seed, error);
}

const isp::ChipCatalogue& labCatalogue() {
    // The lambda runs once, on the first call; later calls return the same catalogue.
    static const isp::ChipCatalogue catalogue = [] {
        isp::ChipCatalogue c;
        isp::LoadChipCatalogue(isp::defaultCatalogueFile(), c);
        return c;
    }();
    return catalogue;
}

}  // namespace zyn::sim
