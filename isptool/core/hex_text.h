#pragma once
// Intel HEX parsing for firmware images, and the small hexadecimal text
// helpers the panels and workers use.
//
// The record walk reads one record after the other: each must be followed
// by one line end (CR LF or LF, mixed in a file too), so blank lines,
// trailing blanks and other line ends are refused, and an end-of-file record
// is mandatory.

#include <cstdint>
#include <span>
#include <string_view>

namespace zyn::isp {

enum class HexParse {
    kOk,
    kWrongFile,   // not a well-formed HEX text
    kOutOfRange,  // a data record lies outside the buffer it must go into
};

// One character 0-9, a-f, A-F to its value; false for any other character.
bool hexDigitValue(char c, std::uint8_t& value);

// Two characters 0-9, a-f, A-F to one byte; false (and byte untouched) otherwise.
bool HexPairToByte(char high, char low, std::uint8_t& byte);

// A panel edit's text (at most 17 characters are looked at) as a hexadecimal
// number without prefix; any other character or an empty text gives 0.
std::uint32_t ParseHexText(std::string_view text);

// The same on an unbounded text; false instead of 0 for a bad or empty text.
bool ParseHexString(std::string_view text, std::uint32_t& value);

// User image: the first data record's address is the base of the whole file;
// addresses at or above 0x08000000 count from it, lower ones are offsets as
// they stand. A record outside the buffer is kOutOfRange. extent = highest
// offset + length written.
HexParse ParseUserHex(std::string_view text, std::span<std::uint8_t> buffer, std::uint32_t& extent);

// Lowest non-zero data address of an IAP file; lowered by 4 when the family
// flag is set (every family but KX57x), leaving room for the IAP's reset vector.
HexParse FindIapStart(std::string_view text, bool familyFlag, std::uint32_t& start);

// IAP image: zero-fills the buffer, finds the IAP start and places the
// records relative to it (family flag set) or at their addresses (clear).
HexParse ParseIapHex(std::string_view text, std::span<std::uint8_t> buffer, bool familyFlag,
                     std::uint32_t& extent, std::uint32_t& iapStart);

}  // namespace zyn::isp
