#pragma once
// The DataFlash editor's rules without widgets: loading and saving its
// .BIN files, the masked address fields, Goto and Fill checks, and the
// editor's texts in both languages. The editor window (dataflash_editor.h)
// only shows what these say.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zyn::isp::editors {

// --- files ----------------------------------------------------------------------

// Whether the file name, upper-cased, contains ".BIN". Only the name counts:
// a folder called "x.bin" says nothing about the file in it.
bool isBinFileName(const std::filesystem::path& path);

struct DataFlashFile {
    enum class Status { kLoaded, kNotBin, kUnreadable };
    Status status = Status::kUnreadable;
    std::vector<std::uint8_t> block;  // `size` bytes: the file's first bytes, then 0xFF
    std::size_t bytesRead = 0;
};

// Opens a DataFlash image: at most `size` bytes of a .BIN file, the rest of
// the block erased (0xFF).
DataFlashFile loadDataFlashFile(const std::filesystem::path& path, std::size_t size);

// The file a save writes for the chosen name: ".BIN" appended unless the
// file name already has it; nullopt for an empty name.
std::optional<std::filesystem::path> dataFlashSaveName(const std::string& chosen);

// --- the address fields ---------------------------------------------------------

// The value of a masked field ("0x" and hex digits): up to maxDigits hex
// digits after the "0x", 0 when there are none.
std::uint32_t parseMaskedHex(std::string_view text, int maxDigits);

// --- Goto and Fill --------------------------------------------------------------

enum class GotoCheck { kOk, kBeyondSize, kNotEnoughData };
GotoCheck checkGoto(std::uint32_t address, std::size_t size, std::size_t dataLength);

enum class FillCheck { kOk, kStartBeyondSize, kEndBeyondSize, kEndBeforeStart };
FillCheck checkFill(std::uint32_t start, std::uint32_t end, std::size_t size);

// The data after a checked fill: the old data (at most `size` bytes, zeros
// after it) with [start, end] set to the value, as long as the longer of the
// old data and end + 1.
std::vector<std::uint8_t> fillBlock(std::span<const std::uint8_t> data, std::size_t size, std::uint32_t start,
                                    std::uint32_t end, std::uint8_t value);

// --- texts ------------------------------------------------------------------------

enum class EditorText {
    kGoto,        // 1015
    kEightBit,    // 1012
    kSixteenBit,  // 1013
    kOpenFile,    // 1016
    kSaveToFile,  // 1017
    kFillData,    // 1018, and the fill dialog's title
    kWriteData,   // 1019
    kReadData,    // 1020
    kFillValueLabel,
    kConfirm,
    kCancel,
    kAddressBeyondSize,
    kNotEnoughData,
    kOpenCanceled,
    kNotBinFile,
    kOpenFailed,
    kSaveCanceled,
    kNoFileName,
    kSaved,
    kSaveFailed,
    kStartBeyondSizeBox,
    kStartBeyondSizeStatus,
    kEndBeyondSizeBox,
    kEndBeyondSizeStatus,
    kEndBeforeStartBox,
    kEndBeforeStartStatus,
};

std::string editorText(EditorText text, bool chinese);
// Status pane 0: the main view's interface.
std::string interfaceModeText(std::uint32_t interfaceType, bool chinese);
// Status pane 2: the size and the address range.
std::string volumeText(std::size_t size, bool chinese);
// Label 1021 beside the Goto address.
std::string gotoAddressLabel(std::size_t size, bool chinese);
// The fill dialog's labels 1037 and 1038.
std::string fillStartLabel(std::size_t size, bool chinese);
std::string fillEndLabel(std::size_t size, bool chinese);
// Column header 1029 for 8 or 16 bytes a row.
std::string columnHeader(int bytesPerRow);
std::string openedFileText(const std::string& fileName, std::size_t bytesRead, bool chinese);
std::string gotoDoneText(std::uint32_t address, bool chinese);

}  // namespace zyn::isp::editors
