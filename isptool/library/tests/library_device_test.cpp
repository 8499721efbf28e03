/*
 * Checks the text naming a linked chip from an enumeration's family and model bytes under both
 * ChipNaming rules, and the reading of a fixed-size library device record. The first test sets the
 * two rules side by side. They agree on most pairs, but family 0x20 with model 0x10 is named only
 * under kEnumeration, and family 0x40 is named under neither. The second test runs every catalogue
 * pair through both rules. The last test writes raw bytes at the offsets the record reads:
 * version, UID, port name and network identity. It then checks the texts formatted from them.
 */
#include "isptool/library/library_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zyn::isp {
namespace {

// Models 0x42 and 0x44 of family 0x10 both give KX563, so the mapping to names is not one-to-one.
TEST(LinkedDeviceText, FamilyAndModelNameTheChipByRoutine) {
    struct Case {
        std::uint8_t family, model;
        const char* enumeration;  // nullptr: nothing shown
        const char* deviceScan;
    };
    const Case cases[] = {
        {0x14, 0x30, "Linked Device is: KX32F103", "Linked Device is: KX32F103"},
        {0x15, 0x10, "Linked Device is: KX32V101", "Linked Device is: KX32V101"},
        {0x15, 0x40, "Linked Device is: KX32V104", "Linked Device is: KX32V104"},
        {0x20, 0x10, "Linked Device is: KX32V101", nullptr},
        {0x10, 0x59, "Linked Device is: KX559", "Linked Device is: KX559"},
        {0x10, 0x44, "Linked Device is: KX563", "Linked Device is: KX563"},
        {0x10, 0x42, "Linked Device is: KX563", "Linked Device is: KX563"},
        {0x11, 0x44, "Linked Device is: KX544", "Linked Device is: KX544"},
        {0x05, 0x7a, "Linked Device is: KX057a", "Linked Device is: KX057a"},
        {0x40, 0x00, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const auto e = linkedDeviceText(c.family, c.model, ChipNaming::kEnumeration);
        const auto s = linkedDeviceText(c.family, c.model, ChipNaming::kDeviceScan);
        // Both sides map an absent result to "-", so an empty optional is compared against a
        // nullptr case without a special branch.
        EXPECT_EQ(e.value_or("-"), c.enumeration ? c.enumeration : "-")
            << int(c.family) << "/" << int(c.model);
        EXPECT_EQ(s.value_or("-"), c.deviceScan ? c.deviceScan : "-") << int(c.family) << "/" << int(c.model);
    }
}

// Each catalogue pair must give the same text under both rules, so any difference between the
// rules must stay outside these pairs.
TEST(LinkedDeviceText, EveryCatalogueChipTypeByteNamesItsChip) {
    struct Case {
        std::uint8_t family, model;
        const char* name;
    };
    // The catalogue's chips, by their series' family byte and chip-type byte.
    const Case cases[] = {
        {0x10, 0x46, "KX561"},    {0x10, 0x42, "KX563"},    {0x10, 0x44, "KX563"},  // KX563N: a KX563
        {0x10, 0x62, "KX562"},    {0x10, 0x64, "KX564"},    {0x10, 0x65, "KX565"},
        {0x10, 0x69, "KX569"},    {0x11, 0x51, "KX551"},    {0x11, 0x52, "KX552"},
        {0x11, 0x54, "KX554"},    {0x11, 0x55, "KX555"},    {0x11, 0x57, "KX557"},
        {0x11, 0x59, "KX559"},    {0x11, 0x5C, "KX559C"},   {0x12, 0x41, "KX541"},
        {0x12, 0x44, "KX544"},    {0x12, 0x45, "KX545"},    {0x12, 0x48, "KX548"},
        {0x12, 0x49, "KX549"},    {0x12, 0x4C, "KX549C"},   {0x13, 0x71, "KX571"},
        {0x13, 0x75, "KX575"},    {0x13, 0x79, "KX579"},    {0x13, 0x7C, "KX579C"},
        {0x14, 0x10, "KX32F101"}, {0x14, 0x20, "KX32F102"}, {0x14, 0x30, "KX32F103"},
        {0x15, 0x10, "KX32V101"}, {0x15, 0x30, "KX32V103"},
    };
    for (const Case& c : cases) {
        for (const ChipNaming rule : {ChipNaming::kEnumeration, ChipNaming::kDeviceScan}) {
            EXPECT_EQ(linkedDeviceText(c.family, c.model, rule).value_or("-"),
                      std::string("Linked Device is: ") + c.name)
                << int(c.family) << "/" << int(c.model);
        }
    }
}

TEST(LibraryDeviceRecord, ReadsItsFieldsAndStopsThePortNameAtTheRecordEnd) {
    // The buffer is exactly kSize zero bytes, so every byte not written below reads as zero.
    std::vector<std::uint8_t> bytes(LibraryDeviceRecord::kSize, 0);
    // The digits 0,2,4,1 at offset 9 come out as "02.41" in the log and network texts below.
    const std::uint8_t version[] = {0, 2, 4, 1};
    std::copy(std::begin(version), std::end(version), bytes.begin() + 9);
    // UID bytes 0xA0 to 0xA7 fill offsets 13 to 20 and are printed dash-separated as A0-A1-...-A7.
    for (int i = 0; i < 8; ++i) {
        bytes[13 + i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    const char port[] = "/dev/ttyUSB0";
    // The copy includes the terminator, so the name stops before offset 33.
    std::copy(std::begin(port), std::end(port), bytes.begin() + 21);
    // Offsets 61 to 66 hold 0x10 to 0x60, which the network entry prints as 10-20-30-40-50-60.
    for (int i = 0; i < 6; ++i) {
        bytes[61 + i] = static_cast<std::uint8_t>(0x10 * (i + 1));
    }
    LibraryDeviceRecord r(bytes);
    EXPECT_EQ(r.portName(), "/dev/ttyUSB0");
    // The log line keeps the index as given, so index 0 prints as Device#0.
    EXPECT_EQ(libraryDeviceLogLine(0, r), "Device#0  UID:A0-A1-A2-A3-A4-A5-A6-A7, BTVER:02.41");
    EXPECT_EQ(usbDeviceEntry("KX559", 2, uidText(r.uid()), false),
              "MCU model:KX559---2# device UID:A0-A1-A2-A3-A4-A5-A6-A7");
    // The true flag selects the Chinese form, which appends the given text after a space with no
    // UID label.
    EXPECT_EQ(usbDeviceEntry("KX559", 2, "sim-0002", true), "型号KX559---2号设备 sim-0002");
    EXPECT_EQ(usbDeviceEntry("KX559", 2, uidText({}), false), "MCU model:KX559---2# device");
    // Unlike the log line, the network entry numbers from 1, so index 0 prints as 1#. It shows the
    // network identity bytes, not the UID.
    EXPECT_EQ(libraryNetDeviceEntry(0, r, true), "1#设备10-20-30-40-50-60,(BTV:02.41)");

    // No terminator: the name ends with the record, and a short input is zero-filled.
    std::fill(bytes.begin() + 21, bytes.end(), 'A');
    // With no zero byte, the name runs from offset 21 to the end of the record: 50 bytes, which
    // puts the record's end at 71.
    EXPECT_EQ(LibraryDeviceRecord(bytes).portName(), std::string(50, 'A'));
    const std::uint8_t shortInput[] = {1, 2, 3};
    // All three bytes lie before offset 21, so the name field is entirely padding.
    EXPECT_EQ(LibraryDeviceRecord(shortInput).portName(), "");
}

}  // namespace
}  // namespace zyn::isp
