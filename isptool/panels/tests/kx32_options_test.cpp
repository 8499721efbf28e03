/*
 * Tests the KX32 panel helpers: conversion between the four WRP hex texts and the 32-bit
 * writeProtectBits mask in both directions, and applyKX32OptionBytes, which overwrites a panel
 * from option bytes read off the chip and returns whether the chip is read-protected.
 */
#include "isptool/panels/kx32_options.h"

#include <gtest/gtest.h>

namespace zyn::isp {
namespace {

TEST(WrpBoxes, TextsSetTheirEightBoxesAndBadTextsClearThem) {
    KX32Panel p;
    p.wrp[0] = "1G";
    p.wrp[1] = "ff";
    p.wrp[2] = "FF";
    p.wrp[3] = "";
    wrpTextsToBitBoxes(p);
    // Text i is byte i of the mask: "1G" and "" give 0, while "ff" and "FF" both give 0xFF, so the
    // mask is 0x00FFFF00.
    EXPECT_EQ(p.writeProtectBits, 0x00FFFF00u);

    p.wrp[0] = "0x5";  // "x" is no digit
    p.wrp[1] = "1F0";  // bits above 7 are ignored
    p.wrp[2] = " 3";
    p.wrp[3] = "81";
    wrpTextsToBitBoxes(p);
    // "0x5" gives 0, "1F0" keeps its low eight bits 0xF0, " 3" gives 0 and "81" gives 0x81:
    // 0x8100F000.
    EXPECT_EQ(p.writeProtectBits, 0x8100F000u);
}

TEST(WrpBoxes, BoxesWriteAllFourTextsInTwoLowerCaseDigits) {
    KX32Panel p;
    p.writeProtectBits = 0xA000FF0F;
    // Each byte becomes two lower-case digits with a leading zero kept, such as "0f" and "00".
    bitBoxesToWrpTexts(p);
    EXPECT_EQ(p.wrp[0], "0f");
    EXPECT_EQ(p.wrp[1], "ff");
    EXPECT_EQ(p.wrp[2], "00");
    EXPECT_EQ(p.wrp[3], "a0");
    wrpTextsToBitBoxes(p);
    EXPECT_EQ(p.writeProtectBits, 0xA000FF0Fu);
}

TEST(KX32OptionBytes, ChipValuesReplaceThePanelState) {
    KX32OptionBytes bytes;
    bytes.header = {kNotReadProtected, 0, 0x25, 0};  // bits 5, 2, 0 set
    bytes.data = {0x0C, 0x99, 0xAB, 0x99};
    bytes.wrp = {0x0F, 0x00, 0xF0, 0xFF};

    KX32Panel f;
    // true marks the panel as a KX32F, whose USB device boxes get filled; false is returned
    // because header byte 0 is kNotReadProtected.
    EXPECT_FALSE(applyKX32OptionBytes(bytes, true, f));
    EXPECT_FALSE(f.readProtect);
    EXPECT_TRUE(f.bit0Enabled);
    EXPECT_FALSE(f.longPowerOnReset);  // bit 5 set: unchecked
    EXPECT_TRUE(f.usbdPullUp);         // bit 4 clear: checked
    EXPECT_TRUE(f.usbdLowSpeed);
    EXPECT_TRUE(f.noStandbyReset);
    EXPECT_FALSE(f.noStopReset);
    EXPECT_TRUE(f.softwareWatchdog);
    // Data texts are upper-case hex without a leading zero; DATA1 comes from data[2] (0xAB), and
    // the 0x99 bytes are not used.
    EXPECT_EQ(f.data0, "C");
    EXPECT_EQ(f.data1, "AB");
    EXPECT_EQ(f.wrp[0], "F");
    EXPECT_EQ(f.wrp[1], "0");
    // WRP bytes 0F 00 F0 FF give 0xFFF0000F, and the WRP texts are again unpadded, unlike
    // bitBoxesToWrpTexts' "0f".
    EXPECT_EQ(f.writeProtectBits, 0xFFF0000Fu);

    // Header byte 0 is no longer kNotReadProtected, so the call returns true; in 0x18 bit 5 is
    // clear, so longPowerOnReset loads checked.
    bytes.header = {0x00, 0, 0x18, 0};
    KX32Panel v;
    EXPECT_TRUE(applyKX32OptionBytes(bytes, false, v));
    EXPECT_TRUE(v.readProtect);
    EXPECT_FALSE(v.bit0Enabled);
    EXPECT_TRUE(v.longPowerOnReset);
    EXPECT_FALSE(v.usbdPullUp);  // the KX32V has no USB device boxes
    EXPECT_FALSE(v.usbdLowSpeed);
    EXPECT_FALSE(v.softwareWatchdog);
}

}  // namespace
}  // namespace zyn::isp
