/*
 * Reads the fields of the library's fixed-size device record by offset and formats the texts shown
 * for library devices. The record copies in at most kSize bytes and leaves the rest zero, so each
 * accessor reads inside its array whatever the input length. linkedDeviceText chooses the chip
 * name from the family and model bytes, consulting kLetteredTypes before falling back to the
 * model's hex digits.
 */
#include "isptool/library/library_device.h"

#include <algorithm>

#include "isptool/core/text_format.h"

namespace zyn::isp {

namespace {

template <std::size_t N>
std::array<std::uint8_t, N> slice(const std::array<std::uint8_t, LibraryDeviceRecord::kSize>& bytes,
                                  std::size_t offset) {
    std::array<std::uint8_t, N> out{};
    // The offsets passed in keep each slice inside the record: 9 + 4, 13 + 8 and 61 + 6 all end
    // within 71 bytes.
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
    return out;
}

// Chip-type bytes that are not the last digits of the chip's name: the
// KX56x letters ('B' and 'D' KX563, 'F' KX561) and the C variants.
struct LetteredType {
    std::uint8_t family;
    std::uint8_t model;
    const char* digits;
};
constexpr LetteredType kLetteredTypes[] = {
    {0x10, 0x42, "63"},  {0x10, 0x44, "63"},  {0x10, 0x46, "61"},
    {0x11, 0x5C, "59C"}, {0x12, 0x4C, "49C"}, {0x13, 0x7C, "79C"},
};

}  // namespace

LibraryDeviceRecord::LibraryDeviceRecord(std::span<const std::uint8_t> bytes) {
    // Shorter input leaves the tail zero; bytes past kSize are ignored.
    std::copy_n(bytes.begin(), std::min(bytes.size(), kSize), bytes_.begin());
}

std::array<std::uint8_t, 4> LibraryDeviceRecord::versionDigits() const {
    return slice<4>(bytes_, kVersion);
}

std::array<std::uint8_t, 8> LibraryDeviceRecord::uid() const {
    return slice<8>(bytes_, kUid);
}

std::array<std::uint8_t, 6> LibraryDeviceRecord::netIdentity() const {
    return slice<6>(bytes_, kNetIdentity);
}

std::string LibraryDeviceRecord::portName() const {
    const auto first = bytes_.begin() + kPortName;
    // Stops at the first zero byte or at the record's end, so an unterminated name is at most 71 -
    // 21 = 50 bytes.
    return std::string(first, std::find(first, bytes_.end(), std::uint8_t{0}));
}

std::optional<std::string> linkedDeviceText(std::uint8_t family, std::uint8_t model, ChipNaming rule) {
    // Outside 0x10 to 0x3F, model 0 names nothing and any other model prints both bytes: 0x08 and
    // 0x51 give "KX0851".
    if (family < 0x10 || family > 0x3F) {
        if (model == 0) {
            return std::nullopt;
        }
        return formatText("Linked Device is: KX%02x%02x", family, model);
    }
    const bool kx32 = family == 0x14 || family == 0x15;
    // 0x14 and 0x15 are always named by model / 16: family 0x14 with model 0x35 gives 3, so
    // "KX32F103". Other families come here only with a model up to 0x20; the device scan names
    // nothing for them, and enumeration gives the V form.
    if (model <= 0x20 || kx32) {
        if (!kx32 && rule == ChipNaming::kDeviceScan) {
            return std::nullopt;
        }
        return formatText(family == 0x14 ? "Linked Device is: KX32F10%d" : "Linked Device is: KX32V10%d",
                          model / 16);
    }
    for (const LetteredType& type : kLetteredTypes) {
        if (type.family == family && type.model == model) {
            return formatText("Linked Device is: KX5%s", type.digits);
        }
    }
    // Any other pair prints the model in two lower-case hex digits: model 0x52 gives "KX552".
    return formatText("Linked Device is: KX5%02x", model);
}

std::string libraryDeviceLogLine(int index, const LibraryDeviceRecord& record) {
    const auto u = record.uid();
    const auto v = record.versionDigits();
    return formatText("Device#%d  UID:%02X-%02X-%02X-%02X-%02X-%02X-%02X-%02X, BTVER:%X%X.%X%X", index, u[0],
                      u[1], u[2], u[3], u[4], u[5], u[6], u[7], v[0], v[1], v[2], v[3]);
}

std::string usbDeviceEntry(const std::string& chipName, int number, const std::string& identity,
                           bool chinese) {
    std::string entry = formatText(ZYN_TR(chinese, "MCU model:%s---%d# device", "型号%s---%d号设备"),
                                   chipName.c_str(), number);
    return identity.empty() ? entry : entry + " " + identity;
}

std::string uidText(const std::array<std::uint8_t, 8>& u) {
    // An all-zero UID counts as none and gives an empty text.
    if (std::all_of(u.begin(), u.end(), [](std::uint8_t b) { return b == 0; })) {
        return {};
    }
    return formatText("UID:%02X-%02X-%02X-%02X-%02X-%02X-%02X-%02X", u[0], u[1], u[2], u[3], u[4], u[5], u[6],
                      u[7]);
}

std::string libraryNetDeviceEntry(int index, const LibraryDeviceRecord& record, bool chinese) {
    const auto n = record.netIdentity();
    const auto v = record.versionDigits();
    // The list shows index + 1, where libraryDeviceLogLine prints the index as given.
    return formatText(ZYN_TR(chinese, "%d#device %02X-%02X-%02X-%02X-%02X-%02X,(BTV:%X%X.%X%X)",
                             "%d#设备%02X-%02X-%02X-%02X-%02X-%02X,(BTV:%X%X.%X%X)"),
                      index + 1, n[0], n[1], n[2], n[3], n[4], n[5], v[0], v[1], v[2], v[3]);
}

}  // namespace zyn::isp
