/*
 * Builds and parses the socket file names of virtual HID devices and derives their folder and
 * lock-file paths. Formatting and parsing agree on the two IDs; the label is written but never
 * read back.
 */
#include "platform/hid/virtual_hid_name.h"

#include <charconv>
#include <cstdio>

#include "platform/devif/runtime_dir.h"

namespace zyn::platform {
namespace {

std::optional<std::uint16_t> parseHex4(std::string_view text) {
    if (text.size() != 4) {
        return std::nullopt;
    }
    std::uint16_t value = 0;
    // from_chars takes hex digits of either case, so "ABCD" parses as well as "abcd". A sign or
    // any non-hex character is rejected.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::filesystem::path virtualHidDirectory() {
    return runtimeDirectory() / "hid";
}

std::string formatVirtualHidName(HidAttributes attributes, std::string_view label) {
    char ids[16];
    // Vendor 0x1234, product 0xabcd and label "lab 1" give "1234-abcd-lab_1.sock".
    std::snprintf(ids, sizeof ids, "%04x-%04x-", attributes.vendorId, attributes.productId);
    std::string name = ids;
    for (char c : label) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '-';
        name += plain ? c : '_';
    }
    return name + ".sock";
}

std::optional<HidAttributes> parseVirtualHidName(std::string_view fileName) {
    constexpr std::string_view kSuffix = ".sock";
    // Fifteen characters is "vvvv-pppp-.sock", which has an empty label.
    if (fileName.size() < 10 + kSuffix.size() || !fileName.ends_with(kSuffix) || fileName[4] != '-' ||
        fileName[9] != '-') {
        return std::nullopt;
    }
    auto vendor = parseHex4(fileName.substr(0, 4));
    auto product = parseHex4(fileName.substr(5, 4));
    if (!vendor || !product) {
        return std::nullopt;
    }
    return HidAttributes{*vendor, *product};
}

std::filesystem::path virtualHidLockPath(const std::filesystem::path& socketPath) {
    return socketPath.string() + ".lock";
}

}  // namespace zyn::platform
