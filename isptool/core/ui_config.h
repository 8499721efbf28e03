#pragma once
// UI configurations: the complete state of the option panels and file boxes,
// saved to and imported from user-chosen INI files, and the built-in
// defaults. The Save, Import and Restore commands of the GUI (and the
// command line's --config) work through these functions; widgets stay out.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zyn::isp {

struct UiConfigRecord {
    static constexpr std::size_t kMaxFileNameChars = 260;

    std::uint32_t blValid = 0;  // 1 after a complete save or import

    struct Public {
        std::uint8_t bMCUType = 0;
        std::string swzIapFileN;
        std::string swzUserFileN;
        std::string swzDataFileN;
    } pub;

    struct KX56x {
        std::uint8_t bMcuModechip = 0;
        std::uint32_t dwDevListSel = 0;
        std::uint8_t bDnInterType = 0;
        std::uint32_t dwAdapSel = 0;
        std::uint32_t blIsSetIpAddr = 0;
        std::uint32_t dwIpAddr = 0;
        std::uint32_t blIsCheckConnect = 0;
        std::uint8_t bVerifySet = 0;
        std::uint32_t dwConfigV = 0;
        std::uint32_t dwBtInterval = 0;
        std::uint32_t blClearDataFlash = 0;
        std::uint32_t blEnableRstPin = 0;
    } kx56x;

    struct KX55x {
        std::uint8_t bMcuModechip = 0;
        std::uint32_t dwDevListSel = 0;
        std::uint8_t bDnInterType = 0;
        std::uint16_t dwConfigV = 0;
        std::uint32_t dwBtInterval = 0;
        std::uint32_t blRunIapSel = 0;
        std::uint32_t dwIapAddr = 0;
        std::uint32_t blStartIapSel = 0;
        std::uint32_t blAfterDownRest = 0;
        std::uint32_t blSerailNoKeyDn = 0;
        std::uint8_t bBootPinNum = 0;
        std::uint32_t blClearDataFlash = 0;
    } kx55x;

    struct KX54x : KX55x {
        std::uint32_t bP5Reset = 0;
        std::uint32_t bLimitVC = 0;
    } kx54x;

    struct KX57x {
        std::uint8_t bMcuModechip = 0;
        std::uint32_t dwDevListSel = 0;
        std::uint8_t bDnInterType = 0;
        std::uint16_t dwConfigV = 0;
        std::uint32_t dwIapAddr = 0;
        std::uint32_t blStartIapSel = 0;
        std::uint32_t blAfterDownRest = 0;
        std::uint32_t blSerailNoKeyDn = 0;
        std::uint8_t bBootPinNum = 0;
        std::uint32_t blClearDataFlash = 0;
        std::uint32_t bRSTReset = 0;
        std::uint32_t bBootLoader = 0;
        std::uint32_t bSimulat = 0;
        std::uint32_t bLongReset = 0;
    } kx57x;

    struct KX32V {
        std::uint32_t dwDevListSel = 0;
        std::uint8_t bDnInterType = 0;
        std::uint32_t IsIwdgSw = 0;
        std::uint32_t IsPorCtr = 0;
        std::uint32_t IsStandbyRst = 0;
        std::uint32_t IsStopRst = 0;
    } kx32v;

    struct KX32F : KX32V {
        std::uint32_t IsUsbdMode = 0;
        std::uint32_t IsUsbdPu = 0;
    } kx32f;
};

// One key of the file: where it lives, how its value is written, and the
// record field it mirrors.
struct UiConfigKey {
    enum class Format { kDecimal, kHex, kFileName };
    using Field = std::variant<std::uint8_t*, std::uint16_t*, std::uint32_t*, std::string*>;

    const char* section;
    const char* key;
    Format format;
    Field field;
};

// Every key in the order the file is written and read.
std::vector<UiConfigKey> uiConfigKeys(UiConfigRecord& record);

// Writes every key (an existing file keeps its other lines); the file is
// replaced in one step, so a crash never leaves it half written.
bool SaveUiConfig(const std::filesystem::path& path, UiConfigRecord& record);

// Reads every key; a missing or empty key, or a value that is not a number
// of its format, refuses the whole file. The record is valid only on success.
bool LoadUiConfig(const std::filesystem::path& path, UiConfigRecord& record);

// The file name a Save writes: the chosen name, with ".INI" appended unless
// it already contains it (in any case).
std::filesystem::path normaliseUiConfigPath(const std::filesystem::path& chosen);

// The settings the tool starts with (the series the main view holds).
UiConfigRecord defaultUiSettings();

// Restore default configuration: the restore values for the view-held
// settings (some keys keep their value), the IAP address 0, no file names.
void restoreDefaultUiSettings(UiConfigRecord& settings);

// Save keeps the device-list selection only for the series on the tab.
void setDeviceListSelection(UiConfigRecord& record, std::int32_t tabSeries, int selection);

// The device-list entry an import selects, when it lies within the list.
std::optional<int> importedDeviceSelection(const UiConfigRecord& record, int listSize);

}  // namespace zyn::isp
