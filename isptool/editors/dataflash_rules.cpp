/*
 * Turns the DataFlash editor's inputs into checked values and texts without touching any widget.
 * File names are tested and completed, a .BIN image is read into a block padded to the chip's
 * size, and masked address fields are parsed to numbers. Goto and Fill are checked against the
 * size before fillBlock builds the new data. The remaining functions pick each label, status and
 * message in English or Chinese through ZYN_TR and put sizes and addresses into them with
 * formatText. No function keeps state between calls.
 */
#include "isptool/editors/dataflash_rules.h"

#include <algorithm>

#include "isptool/core/download_session.h"
#include "isptool/core/text_format.h"
#include "platform/files/file_io.h"

namespace zyn::isp::editors {

// The test is a substring search, not a check of the ending: "DATA.BIN.OLD" and "x.binary" both
// pass, while "data.bi" does not.
bool isBinFileName(const std::filesystem::path& path) {
    return toUpperAscii(path.filename().string()).find(".BIN") != std::string::npos;
}

// The name is checked before any read, so a wrong extension reports kNotBin without opening the
// file. A failed read leaves status at its kUnreadable default with an empty block.
DataFlashFile loadDataFlashFile(const std::filesystem::path& path, std::size_t size) {
    DataFlashFile file;
    if (!isBinFileName(path)) {
        file.status = DataFlashFile::Status::kNotBin;
        return file;
    }
    auto read = platform::readFileStart(path, size);
    if (!read.ok) {
        return file;
    }
    file.status = DataFlashFile::Status::kLoaded;
    // bytesRead keeps the count before the padding below, so the status text can show the file's
    // length rather than the block's.
    file.bytesRead = read.bytes.size();
    file.block = std::move(read.bytes);
    // Pads with erased bytes up to size: a 100-byte file for a 1024-byte DataFlash gives the 100
    // file bytes, then 924 bytes of 0xFF. If more than size bytes came back, resize also trims the
    // block to size.
    file.block.resize(size, 0xFF);
    return file;
}

// An empty name gives nullopt so the caller can report it. Any other name is kept, with ".BIN"
// added when the name test fails: "image" becomes "image.BIN", while "image.bin" stays as typed.
std::optional<std::filesystem::path> dataFlashSaveName(const std::string& chosen) {
    if (chosen.empty()) {
        return std::nullopt;
    }
    std::filesystem::path path(chosen);
    if (!isBinFileName(path)) {
        path += ".BIN";
    }
    return path;
}

// Reads hex digits left to right and stops at the first character that is not one, so a blank or
// any other non-digit ends the value: "0x1A__" with four digits gives 0x1A, and "0x____" gives 0.
// maxDigits caps the count.
std::uint32_t parseMaskedHex(std::string_view text, int maxDigits) {
    // The prefix is optional, so "1A" and "0x1A" read alike.
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
    }
    std::uint32_t value = 0;
    for (int i = 0; i < maxDigits && static_cast<std::size_t>(i) < text.size(); ++i) {
        const char c = text[static_cast<std::size_t>(i)];
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0) {
            break;
        }
        // Each digit shifts the value one hex place: "0x12" gives 0x1, then 0x12.
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// Size is checked first, so an address past the chip reports kBeyondSize even when the data is
// also too short. With size 0x800 and 0x100 bytes loaded, 0x900 is kBeyondSize and 0x200 is
// kNotEnoughData.
GotoCheck checkGoto(std::uint32_t address, std::size_t size, std::size_t dataLength) {
    if (address >= size) {
        return GotoCheck::kBeyondSize;
    }
    if (address >= dataLength) {
        return GotoCheck::kNotEnoughData;
    }
    return GotoCheck::kOk;
}

// Returns the first failure in a fixed order, so each case gets its own message. A pass means
// start <= end < size, which fillBlock relies on; start equal to end fills one byte.
FillCheck checkFill(std::uint32_t start, std::uint32_t end, std::size_t size) {
    if (start >= size) {
        return FillCheck::kStartBeyondSize;
    }
    if (end >= size) {
        return FillCheck::kEndBeyondSize;
    }
    if (end < start) {
        return FillCheck::kEndBeforeStart;
    }
    return FillCheck::kOk;
}

std::vector<std::uint8_t> fillBlock(std::span<const std::uint8_t> data, std::size_t size, std::uint32_t start,
                                    std::uint32_t end, std::uint8_t value) {
    // Old data beyond size is dropped, then the block grows with zeros only as far as end. With 4
    // bytes of data, size 16, start 2, end 7 and value 0xAA, the result is 8 bytes: the first two
    // old, and bytes 2 to 7 set to 0xAA.
    const std::size_t kept = std::min(data.size(), size);
    std::vector<std::uint8_t> block(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(kept));
    block.resize(std::max<std::size_t>(kept, std::size_t{end} + 1), 0);
    std::fill(block.begin() + start, block.begin() + end + 1, value);
    return block;
}

// Every enumerator has a case; the empty string after the switch is reached only for a value
// outside the enumeration.
std::string editorText(EditorText text, bool chinese) {
    switch (text) {
        case EditorText::kGoto:
            return "Goto";
        case EditorText::kEightBit:
            return ZYN_TR(chinese, "8bit", "8位");
        case EditorText::kSixteenBit:
            return ZYN_TR(chinese, "16bit", "16位");
        case EditorText::kOpenFile:
            return ZYN_TR(chinese, "OpenFile", "打开文件");
        case EditorText::kSaveToFile:
            return ZYN_TR(chinese, "SaveToFile", "保存至文件");
        case EditorText::kFillData:
            return ZYN_TR(chinese, "FillData", "填充数据");
        case EditorText::kWriteData:
            return ZYN_TR(chinese, "WriteData", "写数据");
        case EditorText::kReadData:
            return ZYN_TR(chinese, "ReadData", "读数据");
        case EditorText::kFillValueLabel:
            return ZYN_TR(chinese, "FillData: <=FFH", "填充数据:  小于FF");
        case EditorText::kConfirm:
            return ZYN_TR(chinese, "Comfirm", "确定");
        case EditorText::kCancel:
            return ZYN_TR(chinese, "Cancel", "取消");
        case EditorText::kAddressBeyondSize:
            return ZYN_TR(chinese, "Address Must Less than MAX", "地址必须小于最大容量");
        case EditorText::kNotEnoughData:
            return ZYN_TR(chinese, "Not enough data", "没有足够数据");
        case EditorText::kOpenCanceled:
            return ZYN_TR(chinese, "Canceled Open file", "取消打开文件");
        case EditorText::kNotBinFile:
            return ZYN_TR(chinese, "File ext name must be .bin", "文件的扩展名必须为.BIN");
        case EditorText::kOpenFailed:
            return ZYN_TR(chinese, "File open failed", "文件打开失败");
        case EditorText::kSaveCanceled:
            return ZYN_TR(chinese, "Cancel saving file", "取消保存文件");
        case EditorText::kNoFileName:
            return ZYN_TR(chinese, "File name must exist", "文件名不能为空");
        case EditorText::kSaved:
            return ZYN_TR(chinese, "Save succeed", "保存成功");
        case EditorText::kSaveFailed:
            return ZYN_TR(chinese, "File save failed", "文件保存失败");
        case EditorText::kStartBeyondSizeBox:
            return ZYN_TR(chinese, "Start Address Must less than maximum", "首地址必须小于最大值");
        case EditorText::kStartBeyondSizeStatus:
            return ZYN_TR(chinese, "Start Address Must less than maximum:", "首地址不能大于最大值");
        case EditorText::kEndBeyondSizeBox:
            return ZYN_TR(chinese, "End address Must <7000H", "末地址必须小于最大值");
        case EditorText::kEndBeyondSizeStatus:
            return ZYN_TR(chinese, "End address Must less than maximum", "末地址不能大于7000H");
        case EditorText::kEndBeforeStartBox:
            return ZYN_TR(chinese, "Start must less than End", "首地址必须小于等于末地址");
        case EditorText::kEndBeforeStartStatus:
            return ZYN_TR(chinese, "Start must less than end", "首地址不能大于末地址");
    }
    return {};
}

// Only the three known interface types have a text; any other type gives an empty string.
std::string interfaceModeText(std::uint32_t interfaceType, bool chinese) {
    switch (interfaceType) {
        case kInterfaceSerial:
            return ZYN_TR(chinese, "Serial download Mode", "串口下载模式");
        case kInterfaceUsb:
            return ZYN_TR(chinese, "USB Mode", "USB下载模式");
        case kInterfaceNetwork:
            return ZYN_TR(chinese, "Network Mode", "网络下载模式");
        default:
            return {};
    }
}

std::string volumeText(std::size_t size, bool chinese) {
    if (size == 0) {
        return {};  // no DataFlash: there is no address range to show
    }
    // Sizes of 1024 or more are shown in whole kilobytes, rounded down, and smaller ones in bytes.
    // The range always ends at size - 1: 2048 gives "Volume 2K, addr: 0000H ~ 7FFH", and 512 gives
    // "Volume 512B, addr: 0000H ~ 1FFH".
    const unsigned last = static_cast<unsigned>(size - 1);
    if (size >= 1024) {
        return formatText(
            ZYN_TR(chinese, "Volume %dK, addr: 0000H ~ %XH", "Data Flash容量%dK，地址范围：0000H~%XH"),
            static_cast<int>(size / 1024), last);
    }
    return formatText(
        ZYN_TR(chinese, "Volume %dB, addr: 0000H ~ %XH", "Data Flash容量%dB，地址范围：0000H~%XH"),
        static_cast<int>(size), last);
}

// The label shows size itself, the first address out of range, so 2048 reads "Address (<800H):".
std::string gotoAddressLabel(std::size_t size, bool chinese) {
    return formatText(ZYN_TR(chinese, "Address (<%XH):", "地址 (小于%XH)："), static_cast<unsigned>(size));
}

// %04X pads to at least four hex digits, so a size of 512 shows as 0200H; the end label below does
// the same.
std::string fillStartLabel(std::size_t size, bool chinese) {
    return formatText(ZYN_TR(chinese, "StartAddr:<=%04XH", "填充首地址: 小于%04XH"),
                      static_cast<unsigned>(size));
}

std::string fillEndLabel(std::size_t size, bool chinese) {
    return formatText(ZYN_TR(chinese, "EndAddr:<=%04XH", "填充末地址: 小于%04XH"),
                      static_cast<unsigned>(size));
}

// Any value other than 8 gets the 16-byte header.
std::string columnHeader(int bytesPerRow) {
    return bytesPerRow == 8 ? "Address       HEX             ASCII"
                            : "Address                    HEX                       ASCII";
}

// bytesRead is the length read from the file, not the padded block's length; it is cast to int for
// %d.
std::string openedFileText(const std::string& fileName, std::size_t bytesRead, bool chinese) {
    return formatText(ZYN_TR(chinese, "File: %s     Length:%d Bytes", "文件名:%s     文件长度:%d字节"),
                      fileName.c_str(), static_cast<int>(bytesRead));
}

std::string gotoDoneText(std::uint32_t address, bool chinese) {
    return formatText(ZYN_TR(chinese, "Addr: 0x%X", "地址：0x%X"), address);
}

}  // namespace zyn::isp::editors
