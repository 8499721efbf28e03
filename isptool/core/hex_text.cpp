#include "isptool/core/hex_text.h"

#include <algorithm>
#include <array>

#include "isptool/core/record_log.h"

namespace zyn::isp {
namespace {

constexpr std::uint32_t kFlashBase = 0x08000000;

// Value of each character as a hexadecimal digit; 0xFF for the others.
constexpr std::array<std::uint8_t, 256> kHexValues = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(0xFF);
    for (int i = 0; i < 10; ++i) {
        table['0' + i] = static_cast<std::uint8_t>(i);
    }
    for (int i = 0; i < 6; ++i) {
        table['a' + i] = table['A' + i] = static_cast<std::uint8_t>(10 + i);
    }
    return table;
}();

// The record walk's inner loop: two characters to a byte, false on a non-digit.
inline bool pairValue(const char* p, std::uint8_t& byte) {
    std::uint8_t h = kHexValues[static_cast<unsigned char>(p[0])];
    std::uint8_t l = kHexValues[static_cast<unsigned char>(p[1])];
    byte = static_cast<std::uint8_t>(h << 4 | l);
    return h != 0xFF && l != 0xFF;
}

}  // namespace

bool hexDigitValue(char c, std::uint8_t& value) {
    std::uint8_t v = kHexValues[static_cast<unsigned char>(c)];
    if (v == 0xFF) {
        return false;
    }
    value = v;
    return true;
}

namespace {

struct DataRecord {
    std::uint32_t address;  // absolute: ELA * 65536 + ESA * 16 + offset
    std::uint16_t offset;   // the record's own 16-bit address field
    std::span<const std::uint8_t> bytes;
};

// Walks the records and hands every data record to onData, which may stop
// the walk with its own result. Succeeds only at an end-of-file record.
template <typename OnData>
HexParse walkRecords(std::string_view text, OnData&& onData) {
    if (text.size() < 2) {
        return HexParse::kWrongFile;
    }
    // Length byte, address, type, up to 255 data bytes and the checksum.
    std::array<std::uint8_t, 260> record{};
    std::uint32_t ela = 0;
    std::uint32_t esa = 0;
    std::size_t pos = 0;
    for (;;) {
        if (pos + 3 > text.size() || text[pos] != ':') {
            return HexParse::kWrongFile;
        }
        std::uint8_t length = 0;
        if (!pairValue(&text[pos + 1], length)) {
            return HexParse::kWrongFile;
        }
        std::size_t pairs = std::size_t{length} + 4;
        std::size_t end = pos + 3 + 2 * pairs;
        if (end > text.size()) {
            return HexParse::kWrongFile;
        }
        std::uint8_t sum = length;
        for (std::size_t i = 0; i < pairs; ++i) {
            if (!pairValue(&text[pos + 3 + 2 * i], record[i])) {
                return HexParse::kWrongFile;
            }
            sum = static_cast<std::uint8_t>(sum + record[i]);
        }
        if (sum != 0) {
            return HexParse::kWrongFile;
        }
        auto offset = static_cast<std::uint16_t>(record[0] << 8 | record[1]);
        switch (record[2]) {
            case 0x00: {
                DataRecord data{ela * 65536u + esa * 16u + offset, offset,
                                std::span(record.data() + 3, length)};
                if (HexParse r = onData(data); r != HexParse::kOk) {
                    return r;
                }
                break;
            }
            case 0x01:
                return HexParse::kOk;
            // Address records carry exactly their address: two bytes for the
            // extended forms, four for the start addresses (not used here).
            case 0x02:
                if (length != 2) {
                    return HexParse::kWrongFile;
                }
                esa = static_cast<std::uint32_t>(record[3] << 8 | record[4]);
                break;
            case 0x04:
                if (length != 2) {
                    return HexParse::kWrongFile;
                }
                ela = static_cast<std::uint32_t>(record[3] << 8 | record[4]);
                break;
            case 0x03:
            case 0x05:
                if (length != 4) {
                    return HexParse::kWrongFile;
                }
                break;
            default:
                return HexParse::kWrongFile;
        }
        // Tool chains end records with CR LF or a bare LF; nothing else may
        // stand between two records.
        if (end < text.size() && text[end] == '\r') {
            ++end;
        }
        if (end >= text.size() || text[end] != '\n') {
            return HexParse::kWrongFile;
        }
        pos = end + 1;
    }
}

HexParse place(std::span<std::uint8_t> buffer, std::uint32_t offset, std::span<const std::uint8_t> bytes,
               std::uint32_t& extent) {
    if (offset > buffer.size() || bytes.size() > buffer.size() - offset) {
        return HexParse::kOutOfRange;
    }
    // A record without data writes nothing, so it cannot make an image longer.
    if (!bytes.empty()) {
        std::copy(bytes.begin(), bytes.end(), buffer.begin() + offset);
        extent = std::max(extent, offset + static_cast<std::uint32_t>(bytes.size()));
    }
    return HexParse::kOk;
}

}  // namespace

bool HexPairToByte(char high, char low, std::uint8_t& byte) {
    std::uint8_t h = 0;
    std::uint8_t l = 0;
    if (!hexDigitValue(high, h) || !hexDigitValue(low, l)) {
        return false;
    }
    byte = static_cast<std::uint8_t>(h << 4 | l);
    return true;
}

bool ParseHexString(std::string_view text, std::uint32_t& value) {
    if (text.empty()) {
        return false;
    }
    std::uint32_t result = 0;
    for (char c : text) {
        std::uint8_t digit = 0;
        if (!hexDigitValue(c, digit)) {
            return false;
        }
        result = result << 4 | digit;
    }
    value = result;
    return true;
}

std::uint32_t ParseHexText(std::string_view text) {
    std::uint32_t value = 0;
    return ParseHexString(text.substr(0, 17), value) ? value : 0;
}

HexParse ParseUserHex(std::string_view text, std::span<std::uint8_t> buffer, std::uint32_t& extent) {
    extent = 0;
    bool haveBase = false;
    std::uint32_t base = 0;
    return walkRecords(text, [&](const DataRecord& r) {
        if (!haveBase) {
            base = r.address;
            haveBase = true;
        }
        // Flash at its mapped address counts from the first record. One base
        // for the whole file: a region far above the code (a configuration
        // area) lands beyond the buffer and is refused, never folded onto it.
        std::uint32_t offset = r.address;
        // A file at the mapped flash address with a record below it mixes
        // two ways of addressing: the low record would land inside the image.
        if (base >= kFlashBase && r.address < kFlashBase) {
            return HexParse::kWrongFile;
        }
        if (r.address >= kFlashBase) {
            if (r.address < base) {
                return HexParse::kWrongFile;  // below the image's first record
            }
            offset = r.address - base;
        }
        // Such a record means the image does not start on a 64 KiB boundary.
        if (r.offset != 0 && offset == 0) {
            return HexParse::kWrongFile;
        }
        return place(buffer, offset, r.bytes, extent);
    });
}

HexParse FindIapStart(std::string_view text, bool familyFlag, std::uint32_t& start) {
    std::uint32_t found = 0;
    HexParse result = walkRecords(text, [&](const DataRecord& r) {
        if (found == 0 || (r.address < found && r.address != 0)) {
            found = r.address;
        }
        DebugTrace("WriteAdr=%X,IapStartAddr=%X", r.address, found);
        return HexParse::kOk;
    });
    if (result != HexParse::kOk) {
        return result;
    }
    // Room for the IAP's reset vector below its code (never below address 0).
    if (familyFlag && found >= 4) {
        found -= 4;
    }
    start = found;
    return HexParse::kOk;
}

HexParse ParseIapHex(std::string_view text, std::span<std::uint8_t> buffer, bool familyFlag,
                     std::uint32_t& extent, std::uint32_t& iapStart) {
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
    extent = 0;
    std::uint32_t start = 0;
    if (FindIapStart(text, familyFlag, start) == HexParse::kOk && start != 0) {
        iapStart = start;
    }
    return walkRecords(text, [&](const DataRecord& r) {
        if (!familyFlag || r.offset == 0) {
            return place(buffer, r.address, r.bytes, extent);
        }
        if (r.address <= iapStart) {
            return HexParse::kWrongFile;
        }
        return place(buffer, r.address - iapStart, r.bytes, extent);
    });
}

}  // namespace zyn::isp
