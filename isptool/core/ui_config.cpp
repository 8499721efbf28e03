/*
 * Describes every setting of the panel settings file as a table of UiConfigKey entries, each
 * naming a section, a key, a text format and a pointer into a UiConfigRecord field. SaveUiConfig
 * and LoadUiConfig both walk the table from uiConfigKeys, so table order is file order and both
 * directions share the formats of fieldText and storeField. Saving merges into whatever INI text
 * the file already holds and writes it back with writeFileAtomically; loading needs every key
 * present and parsable. The rest sets defaults, restores them and moves device list selections
 * between the record and the panel's lists.
 */
#include "isptool/core/ui_config.h"

#include "isptool/core/chip_catalogue.h"
#include "isptool/core/hex_text.h"
#include "isptool/core/text_format.h"
#include "platform/files/file_io.h"
#include "platform/ini/ini_document.h"

namespace zyn::isp {
namespace {

using Format = UiConfigKey::Format;

// KX55x and KX54x share this field set and are told apart only by the section name; the caller
// adds the KX54x-only keys.
void addKX55xKeys(std::vector<UiConfigKey>& keys, const char* section, UiConfigRecord::KX55x& s) {
    keys.insert(keys.end(), {
                                {section, "bMcuModechip", Format::kDecimal, &s.bMcuModechip},
                                {section, "dwDevListSel", Format::kDecimal, &s.dwDevListSel},
                                {section, "bDnInterType", Format::kDecimal, &s.bDnInterType},
                                {section, "dwConfigV", Format::kHex, &s.dwConfigV},
                                {section, "dwBtInterval", Format::kDecimal, &s.dwBtInterval},
                                {section, "blRunIapSel", Format::kDecimal, &s.blRunIapSel},
                                {section, "dwIapAddr", Format::kHex, &s.dwIapAddr},
                                {section, "blStartIapSel", Format::kDecimal, &s.blStartIapSel},
                                {section, "blAfterDownRest", Format::kDecimal, &s.blAfterDownRest},
                                {section, "blSerailNoKeyDn", Format::kDecimal, &s.blSerailNoKeyDn},
                                {section, "bBootPinNum", Format::kDecimal, &s.bBootPinNum},
                                {section, "blClearDataFlash", Format::kDecimal, &s.blClearDataFlash},
                            });
}

// The keys shared by KX32F and KX32V; the caller appends KX32F's USB keys after them.
void addKX32VKeys(std::vector<UiConfigKey>& keys, const char* section, UiConfigRecord::KX32V& s) {
    keys.insert(keys.end(), {
                                {section, "dwDevListSel", Format::kDecimal, &s.dwDevListSel},
                                {section, "bDnInterType", Format::kDecimal, &s.bDnInterType},
                                {section, "IsIwdgSw", Format::kDecimal, &s.IsIwdgSw},
                                {section, "IsPorCtr", Format::kDecimal, &s.IsPorCtr},
                                {section, "IsStandbyRst", Format::kDecimal, &s.IsStandbyRst},
                                {section, "IsStopRst", Format::kDecimal, &s.IsStopRst},
                            });
}

std::string fieldText(const UiConfigKey& k) {
    if (auto* name = std::get_if<std::string*>(&k.field)) {
        // Empty and one-character names are written as ".".
        return countChars(**name) < 2 ? std::string(".") : **name;
    }
    // std::visit must compile for every alternative, so the string branch is present even though
    // names were handled above.
    std::uint32_t value = std::visit(
        [](auto* p) -> std::uint32_t {
            if constexpr (std::is_same_v<decltype(p), std::string*>) {
                return 0;
            } else {
                return *p;
            }
        },
        k.field);
    // Hex is upper case without leading zeros, so 0x0C00 is written as C00. Decimal goes through
    // int32, so 0xFFFFFFFF is written as -1, which parseDecimal reads back as 0xFFFFFFFF.
    return k.format == Format::kHex ? formatText("%X", value)
                                    : formatText("%d", static_cast<std::int32_t>(value));
}

// Accepts an optional sign followed only by digits; a lone sign or empty text fails. A minus gives
// the 32-bit two's complement, so -1 becomes 0xFFFFFFFF.
std::optional<std::uint32_t> parseDecimal(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
    }
    return negative ? 0u - value : value;
}

// Digits only, with no 0x prefix, so 0x3000 fails at the x; empty text fails too.
std::optional<std::uint32_t> parseHex(std::string_view text) {
    std::uint32_t value = 0;
    for (char c : text) {
        std::uint8_t digit = 0;
        if (!hexDigitValue(c, digit)) {
            return std::nullopt;
        }
        value = value << 4 | digit;
    }
    return text.empty() ? std::nullopt : std::optional(value);
}

bool storeField(const UiConfigKey& k, std::string text) {
    if (auto* name = std::get_if<std::string*>(&k.field)) {
        **name = (countChars(text) < 2 && text.starts_with('.'))
                     ? std::string()
                     : truncateChars(std::move(text), UiConfigRecord::kMaxFileNameChars);
        return true;
    }
    auto value = k.format == Format::kHex ? parseHex(text) : parseDecimal(text);
    if (!value) {
        return false;
    }
    std::visit(
        [&](auto* p) {
            if constexpr (!std::is_same_v<decltype(p), std::string*>) {
                *p = static_cast<std::remove_pointer_t<decltype(p)>>(*value);
            }
        },
        k.field);
    return true;
}

}  // namespace

// The entries point into r, so the table is usable only while r lives. Their order is the order in
// which keys appear in a new file.
std::vector<UiConfigKey> uiConfigKeys(UiConfigRecord& r) {
    std::vector<UiConfigKey> keys = {
        {"Public", "bMCUType", Format::kDecimal, &r.pub.bMCUType},
        {"Public", "swzIapFileN", Format::kFileName, &r.pub.swzIapFileN},
        {"Public", "swzUserFileN", Format::kFileName, &r.pub.swzUserFileN},
        {"Public", "swzDataFileN", Format::kFileName, &r.pub.swzDataFileN},
        {"KX56xUICfg", "bMcuModechip", Format::kDecimal, &r.kx56x.bMcuModechip},
        {"KX56xUICfg", "dwDevListSel", Format::kDecimal, &r.kx56x.dwDevListSel},
        {"KX56xUICfg", "bDnInterType", Format::kDecimal, &r.kx56x.bDnInterType},
        {"KX56xUICfg", "dwAdapSel", Format::kDecimal, &r.kx56x.dwAdapSel},
        {"KX56xUICfg", "blIsSetIpAddr", Format::kDecimal, &r.kx56x.blIsSetIpAddr},
        {"KX56xUICfg", "dwIpAddr", Format::kHex, &r.kx56x.dwIpAddr},
        {"KX56xUICfg", "blIsCheckConnect", Format::kDecimal, &r.kx56x.blIsCheckConnect},
        {"KX56xUICfg", "bVerifySet", Format::kDecimal, &r.kx56x.bVerifySet},
        {"KX56xUICfg", "dwConfigV", Format::kHex, &r.kx56x.dwConfigV},
        {"KX56xUICfg", "dwBtInterval", Format::kDecimal, &r.kx56x.dwBtInterval},
        {"KX56xUICfg", "blClearDataFlash", Format::kDecimal, &r.kx56x.blClearDataFlash},
        {"KX56xUICfg", "blEnableRstPin", Format::kDecimal, &r.kx56x.blEnableRstPin},
    };
    addKX55xKeys(keys, "KX55xUICfg", r.kx55x);
    addKX55xKeys(keys, "KX54xUICfg", r.kx54x);
    // The two KX54x-only keys follow its shared ones, still under KX54xUICfg.
    keys.insert(keys.end(),
                {
                    {"KX54xUICfg", "bP5Reset", Format::kDecimal, &r.kx54x.bP5Reset},
                    {"KX54xUICfg", "bLimitVC", Format::kDecimal, &r.kx54x.bLimitVC},
                    {"KX57xUICfg", "bMcuModechip", Format::kDecimal, &r.kx57x.bMcuModechip},
                    {"KX57xUICfg", "dwDevListSel", Format::kDecimal, &r.kx57x.dwDevListSel},
                    {"KX57xUICfg", "bDnInterType", Format::kDecimal, &r.kx57x.bDnInterType},
                    {"KX57xUICfg", "dwConfigV", Format::kHex, &r.kx57x.dwConfigV},
                    {"KX57xUICfg", "dwIapAddr", Format::kHex, &r.kx57x.dwIapAddr},
                    {"KX57xUICfg", "blStartIapSel", Format::kDecimal, &r.kx57x.blStartIapSel},
                    {"KX57xUICfg", "blAfterDownRest", Format::kDecimal, &r.kx57x.blAfterDownRest},
                    {"KX57xUICfg", "blSerailNoKeyDn", Format::kDecimal, &r.kx57x.blSerailNoKeyDn},
                    {"KX57xUICfg", "bBootPinNum", Format::kDecimal, &r.kx57x.bBootPinNum},
                    {"KX57xUICfg", "blClearDataFlash", Format::kDecimal, &r.kx57x.blClearDataFlash},
                    {"KX57xUICfg", "bRSTReset", Format::kDecimal, &r.kx57x.bRSTReset},
                    {"KX57xUICfg", "bBootLoader", Format::kDecimal, &r.kx57x.bBootLoader},
                    {"KX57xUICfg", "bSimulat", Format::kDecimal, &r.kx57x.bSimulat},
                    {"KX57xUICfg", "bLongReset", Format::kDecimal, &r.kx57x.bLongReset},
                });
    addKX32VKeys(keys, "KX32FUICfg", r.kx32f);
    keys.insert(keys.end(), {
                                {"KX32FUICfg", "IsUsbdMode", Format::kDecimal, &r.kx32f.IsUsbdMode},
                                {"KX32FUICfg", "IsUsbdPu", Format::kDecimal, &r.kx32f.IsUsbdPu},
                            });
    addKX32VKeys(keys, "KX32VUICfg", r.kx32v);
    return keys;
}

bool SaveUiConfig(const std::filesystem::path& path, UiConfigRecord& record) {
    platform::IniDocument doc;
    // An existing file is parsed first so its other sections, keys and comments survive; if it
    // cannot be read, the document starts empty.
    if (auto existing = platform::readWholeFile(path, 16u << 20); existing.ok) {
        doc = platform::IniDocument::parse(
            std::string_view(reinterpret_cast<const char*>(existing.bytes.data()), existing.bytes.size()));
    }
    for (const auto& key : uiConfigKeys(record)) {
        // A file name with a line break is refused; the save fails as a
        // failed write does.
        if (!doc.setString(key.section, key.key, fieldText(key))) {
            // Returning here, before any write, leaves the file as it was.
            return false;
        }
    }
    if (!platform::writeFileAtomically(path, doc.text())) {
        return false;
    }
    // blValid is set only after the write has succeeded.
    record.blValid = 1;
    return true;
}

bool LoadUiConfig(const std::filesystem::path& path, UiConfigRecord& record) {
    // The record is reset first, so a failed load leaves a blank record with blValid 0 rather than
    // half-read values.
    record = UiConfigRecord{};
    auto file = platform::readWholeFile(path, 16u << 20);
    if (!file.ok) {
        return false;
    }
    auto doc = platform::IniDocument::parse(
        std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()));
    for (const auto& key : uiConfigKeys(record)) {
        auto value = doc.value(key.section, key.key);
        // A missing, empty or unparsable key fails the whole load; values are cut to 260
        // characters before they are stored.
        if (!value || value->empty() || !storeField(key, truncateChars(*value, 260))) {
            return false;
        }
    }
    // Only the low byte of each selection is kept, so a saved 0x102 loads as 2.
    for (auto* sel : {&record.kx56x.dwDevListSel, &record.kx55x.dwDevListSel, &record.kx54x.dwDevListSel,
                      &record.kx57x.dwDevListSel, &record.kx32f.dwDevListSel, &record.kx32v.dwDevListSel}) {
        *sel &= 0xFF;
    }
    record.blValid = 1;
    return true;
}

std::filesystem::path normaliseUiConfigPath(const std::filesystem::path& chosen) {
    // The name stays as chosen: on a case-sensitive file system another
    // case is another file.
    std::string name = chosen.filename().string();
    // The search ignores case and looks anywhere in the name, so a.ini and x.INI stay as chosen
    // while panel becomes panel.INI.
    if (toUpperAscii(name).find(".INI") == std::string::npos) {
        name += ".INI";
    }
    return chosen.parent_path() / name;
}

UiConfigRecord defaultUiSettings() {
    // Fields not set here keep the values a new UiConfigRecord has.
    UiConfigRecord s;
    s.pub.bMCUType = kSeriesKX56x;
    s.kx56x.bMcuModechip = 1;
    s.kx56x.bVerifySet = 1;
    s.kx56x.dwConfigV = 0x20000000;
    s.kx56x.dwBtInterval = 4;
    s.kx56x.blEnableRstPin = 1;
    s.kx55x.bMcuModechip = 2;
    s.kx55x.dwConfigV = 0x0C00;
    s.kx55x.dwBtInterval = 4;
    s.kx55x.blSerailNoKeyDn = 1;
    s.kx55x.bBootPinNum = 1;
    s.kx54x.bMcuModechip = 4;
    s.kx54x.dwConfigV = 0x2000;
    s.kx54x.dwBtInterval = 4;
    s.kx54x.blSerailNoKeyDn = 1;
    s.kx54x.bBootPinNum = 1;
    return s;
}

void restoreDefaultUiSettings(UiConfigRecord& s) {
    // Each series group named below is reset from the defaults and a few fields are then put back.
    // KX57x, KX32F, KX32V and the chosen series are not touched.
    UiConfigRecord defaults = defaultUiSettings();
    // These survive a restore.
    const auto kept56 = std::make_pair(s.kx56x.blClearDataFlash, s.kx56x.blEnableRstPin);
    const auto kept55 = s.kx55x.blClearDataFlash;
    const auto kept54 = std::make_pair(s.kx54x.blClearDataFlash, s.kx54x.dwIapAddr);
    // The KX54x panel holds these two boxes itself.
    const auto panel54 = std::make_pair(s.kx54x.bP5Reset, s.kx54x.bLimitVC);

    s.kx56x = defaults.kx56x;
    std::tie(s.kx56x.blClearDataFlash, s.kx56x.blEnableRstPin) = kept56;
    s.kx55x = defaults.kx55x;
    // Restore sets mode 4 here, not the default 2.
    s.kx55x.bMcuModechip = 4;
    s.kx55x.blClearDataFlash = kept55;
    s.kx54x = defaults.kx54x;
    // Order matters: the group is reset first, then the panel's boxes, the 0x1000 configuration
    // and the kept fields are written over it.
    std::tie(s.kx54x.bP5Reset, s.kx54x.bLimitVC) = panel54;
    s.kx54x.dwConfigV = 0x1000;
    std::tie(s.kx54x.blClearDataFlash, s.kx54x.dwIapAddr) = kept54;
    s.pub.swzUserFileN.clear();
    s.pub.swzIapFileN.clear();
    s.pub.swzDataFileN.clear();
}

void setDeviceListSelection(UiConfigRecord& r, std::int32_t tabSeries, int selection) {
    // Indexed by series number, so the order must match the kSeries constants.
    std::uint32_t* fields[kSeriesCount] = {&r.kx56x.dwDevListSel, &r.kx55x.dwDevListSel,
                                           &r.kx54x.dwDevListSel, &r.kx57x.dwDevListSel,
                                           &r.kx32f.dwDevListSel, &r.kx32v.dwDevListSel};
    for (std::int32_t s = 0; s < kSeriesCount; ++s) {
        *fields[s] = (s == tabSeries && selection > 0) ? static_cast<std::uint32_t>(selection) : 0;
    }
}

std::optional<int> importedDeviceSelection(const UiConfigRecord& r, int listSize) {
    // KX56x uses its own selection; every other series shares the KX55x one.
    auto sel = static_cast<int>(r.pub.bMCUType == kSeriesKX56x ? r.kx56x.dwDevListSel : r.kx55x.dwDevListSel);
    // A selection at or past the end of the list, or an empty list, gives nothing: 2 fits a list
    // of 3 but not a list of 2.
    if (listSize <= 0 || sel >= listSize) {
        return std::nullopt;
    }
    return sel;
}

}  // namespace zyn::isp
