/*
 * Tests fillIspOptionRecord, which copies the chosen series panel and the download inputs into a
 * packed 959-byte option record that the tests read back through u8, u32 and path at named
 * offsets. The fixture's fill helper builds a chip of the given series and chip id, points the
 * inputs at it, and fills the same record each time. Tests can therefore check which fields a
 * later fill overwrites and which it leaves as an earlier fill, or a direct setU8/setU32, left
 * them. A fill returns kNoChip, kPathTooLong or kFilled.
 */
#include "isptool/panels/isp_option_record.h"

#include <gtest/gtest.h>

#include <string>

namespace zyn::isp {
namespace {

using namespace isp_record;

// Only the name, series and chip id are set, so every other ChipDesc field keeps its default.
ChipDesc chipWithId(std::int32_t series, std::uint8_t chipid) {
    ChipDesc chip;
    chip.name = "T";
    chip.McuType = series;
    chip.chipid = chipid;
    return chip;
}

class IspOptionRecordTest : public ::testing::Test {
  protected:
    // dnInterType defaults to 1, which the KX55x test shows is recorded as interface 0 with the
    // USB marker set; 0 records interface 1 (serial).
    IspOptionFill fill(std::int32_t series, std::uint8_t chipid, std::uint32_t dnInterType = 1) {
        // chip is a fixture member so that inputs.chip still points at live storage after fill
        // returns; each call rebuilds it.
        chip = chipWithId(series, chipid);
        inputs.series = series;
        inputs.chip = &chip;
        inputs.dwDnInterType = dnInterType;
        return fillIspOptionRecord(panels, inputs, record);
    }

    // These persist across every fill within one test, which is what lets a test see fields left
    // over from an earlier fill.
    SeriesPanels panels;
    IspOptionInputs inputs;
    IspOptionRecord record;
    ChipDesc chip;
};

TEST_F(IspOptionRecordTest, LayoutIsPackedWithLittleEndianUnalignedWords) {
    // The odd size means the words cannot all be aligned: fields sit at raw byte offsets with no
    // padding.
    static_assert(kSize == 959);
    // 2000000 is 0x001E8480, stored low byte first at kBaudRate (0x3BB), so the bytes read 80 84
    // 1E 00.
    record.setU32(kBaudRate, 2000000);
    EXPECT_EQ(record.bytes()[0x3BB], 0x80);
    EXPECT_EQ(record.bytes()[0x3BC], 0x84);
    EXPECT_EQ(record.bytes()[0x3BD], 0x1E);
    EXPECT_EQ(record.bytes()[0x3BE], 0x00);
    EXPECT_EQ(record.u32(kBaudRate), 2000000u);
}

TEST_F(IspOptionRecordTest, NoChipLeavesTheRecordAlone) {
    // A sentinel chip id shows that a null chip returns kNoChip before anything is written.
    record.setU8(kChipId, 0x33);
    inputs.chip = nullptr;
    EXPECT_EQ(fillIspOptionRecord(panels, inputs, record), IspOptionFill::kNoChip);
    EXPECT_EQ(record.u8(kChipId), 0x33);
}

TEST_F(IspOptionRecordTest, KX55xWritesItsBoxesAndLvrOnlyForChips55To57) {
    KX55xPanel& p = panels.kx55x;
    p.protection = true;
    p.serialNoKey = true;
    p.bootPinRight = true;
    p.longResetDelay = true;
    p.crystalDrive = false;
    p.resetPin = true;
    p.p0PullUp = true;
    p.runAfterDownload = true;
    p.clearDataFlash = true;
    p.lvrThreshold = 5;
    // Parsed as hex into kIapAddress (0x3C00) even though iapEnabled is left false.
    p.iapAddress = "3c00";
    inputs.userFile = "/fw/user.hex";
    inputs.dataFlashFile = "/fw/data.bin";
    inputs.iapFile = "/fw/iap.hex";
    inputs.chinese = true;
    // Sentinel: chip 0x58 lies outside 0x55-0x57, so its fill must leave this byte as 0xEE; the
    // later fill for chip 0x56 writes the panel's 5.
    record.setU8(kLvrThreshold, 0xEE);
    // A dnInterType of 0 records interface 1 (serial) and leaves the USB marker at 0.
    ASSERT_EQ(fill(kSeriesKX55x, 0x58, 0), IspOptionFill::kFilled);
    EXPECT_EQ(record.u32(kInterface), 1u);  // serial
    EXPECT_EQ(record.u8(kChipId), 0x58);
    // Series codes seen across these tests: KX55x 0, KX56x 1, KX54x 2, KX57x 3, KX32F 4, KX32V 5.
    EXPECT_EQ(record.u8(kSeriesCode), 0);
    EXPECT_EQ(record.u32(kProtection), 1u);
    EXPECT_EQ(record.u32(kSerialNoKey), 1u);
    EXPECT_EQ(record.u8(kBootPin), 1);
    EXPECT_EQ(record.u32(kLongResetDelay), 1u);
    EXPECT_EQ(record.u32(kCrystalDrive), 0u);
    EXPECT_EQ(record.u32(kResetPin), 1u);
    EXPECT_EQ(record.u32(kP0PullUp), 1u);
    EXPECT_EQ(record.u32(kRunAfterDownload), 1u);
    EXPECT_EQ(record.u32(kClearDataFlash), 1u);
    EXPECT_EQ(record.u32(kIapEnabled), 0u);
    EXPECT_EQ(record.u32(kIapAddress), 0x3C00u);
    EXPECT_EQ(record.u8(kLvrThreshold), 0xEE);
    EXPECT_EQ(record.path(kUserFile), "/fw/user.hex");
    EXPECT_EQ(record.path(kDataFlashFile), "/fw/data.bin");
    EXPECT_EQ(record.path(kIapFile), "/fw/iap.hex");
    EXPECT_EQ(record.u32(kLanguage), 1u);
    EXPECT_EQ(record.u32(kUsbMarker), 0u);

    ASSERT_EQ(fill(kSeriesKX55x, 0x56), IspOptionFill::kFilled);
    EXPECT_EQ(record.u8(kLvrThreshold), 5);
    EXPECT_EQ(record.u32(kInterface), 0u);
    EXPECT_EQ(record.u32(kUsbMarker), 1u);
    // The USB marker is never cleared, even when the next fill is serial.
    ASSERT_EQ(fill(kSeriesKX55x, 0x56, 0), IspOptionFill::kFilled);
    EXPECT_EQ(record.u32(kUsbMarker), 1u);
}

TEST_F(IspOptionRecordTest, KX57xSendsTheIapAddressOnlyForPowerOnIapOnANewEnoughBootLoader) {
    KX57xPanel& p = panels.kx57x;
    p.iapEnabled = true;
    p.iapAddress = "7000";
    p.baudRate = 1;
    p.twoWireDebug = true;

    struct Case {
        bool runAtPowerOn;
        std::optional<std::array<std::uint8_t, 4>> version;
        std::uint32_t address;
    };
    // In these cases the address is sent only when runAtPowerOn is set and a version is known with
    // a second digit above 2, or a second digit of 2 and a third above 3; the first byte changes
    // nothing here. Every other case writes 0xFFFFFFFF.
    const Case cases[] = {
        {false, std::array<std::uint8_t, 4>{0, 3, 5, 0}, 0xFFFFFFFF},
        {true, std::nullopt, 0xFFFFFFFF},
        {true, std::array<std::uint8_t, 4>{0, 2, 4, 0}, 0x7000},  // 2.40: third digit above 3
        {true, std::array<std::uint8_t, 4>{0, 3, 0, 0}, 0x7000},  // 3.00: second digit above 2
        {true, std::array<std::uint8_t, 4>{0, 2, 3, 0}, 0xFFFFFFFF},
        {true, std::array<std::uint8_t, 4>{1, 0, 9, 0}, 0xFFFFFFFF},  // second digit 0
    };
    for (const Case& c : cases) {
        p.runIapAtPowerOn = c.runAtPowerOn;
        inputs.bootLoaderVersion = c.version;
        ASSERT_EQ(fill(kSeriesKX57x, 0x70), IspOptionFill::kFilled);
        EXPECT_EQ(record.u32(kIapAddress), c.address);
        // The IAP flag is written 1 whether or not the address goes out.
        EXPECT_EQ(record.u32(kIapEnabled), 1u);
    }
    EXPECT_EQ(record.u8(kSeriesCode), 3);
    // Baud index 1 gives 1000000; kx57xBaudRate maps index 0 to 115200, index 2 to 2000000, and
    // the out-of-range index 7 back to 115200.
    EXPECT_EQ(record.u32(kBaudRate), 1000000u);
    EXPECT_EQ(record.u32(kTwoWireDebug), 1u);
    EXPECT_EQ(record.u32(kBootLoader), 1u);
    EXPECT_EQ(kx57xBaudRate(0), 115200u);
    EXPECT_EQ(kx57xBaudRate(2), 2000000u);
    EXPECT_EQ(kx57xBaudRate(7), 115200u);
}

TEST_F(IspOptionRecordTest, KX32OptionBytesGoInWithTheirZeroGaps) {
    KX32Panel& f = panels.kx32f;
    f.readProtect = false;
    f.usbdPullUp = true;
    f.usbdLowSpeed = false;
    f.longPowerOnReset = true;
    f.data0 = "1A";
    // "1G" is not hex, so DATA1 becomes 0.
    f.data1 = "1G";
    f.wrp[0] = "0f";
    f.wrp[1] = "FF";
    f.wrp[2] = "100";
    f.wrp[3] = "x";
    // Both presets are all ones or 1, so the zero gap bytes and the cleared run-after-download
    // flag show as written by the fill.
    record.setU32(kData0, 0xFFFFFFFF);
    record.setU32(kRunAfterDownload, 1);
    ASSERT_EQ(fill(kSeriesKX32F, 0x80), IspOptionFill::kFilled);
    EXPECT_EQ(record.u8(kSeriesCode), 4);
    EXPECT_EQ(record.u32(kKX32Marker), 1u);
    EXPECT_EQ(record.u32(kSerialNoKey), 0u);
    EXPECT_EQ(record.u32(kRunAfterDownload), 0u);
    EXPECT_EQ(record.u32(kProtection), 0u);
    EXPECT_EQ(record.u32(kUsbdPullUp), 1u);
    EXPECT_EQ(record.u32(kUsbdLowSpeed), 0u);
    EXPECT_EQ(record.u32(kLongPowerOnReset), 1u);
    EXPECT_EQ(record.u32(kNoStandbyReset), 1u);
    // Bytes low to high: 0x1A, gap 0, DATA1 0, gap 0, giving 0x0000001A.
    EXPECT_EQ(record.u32(kData0), 0x0000001Au);  // DATA0, 0, DATA1 ("1G" is 0), 0
    // Bytes 0x0F and 0xFF, then 0 for "100" and 0 for "x", giving 0x0000FF0F.
    EXPECT_EQ(record.u32(kWrp), 0x0000FF0Fu);

    // The KX32V leaves the USB device fields as the KX32F wrote them.
    panels.kx32v.data1 = "C3";
    ASSERT_EQ(fill(kSeriesKX32V, 0x90), IspOptionFill::kFilled);
    EXPECT_EQ(record.u8(kSeriesCode), 5);
    EXPECT_EQ(record.u32(kUsbdPullUp), 1u);
    EXPECT_EQ(record.u8(kData1), 0xC3);
    EXPECT_EQ(record.u32(kProtection), 1u);
    EXPECT_EQ(record.u32(kWrp), 0xFFFFFFFFu);
}

TEST_F(IspOptionRecordTest, KX56xNetworkFieldsAndChipSpecificBoxes) {
    KX56xPanel& p = panels.kx56x;
    p.protection = false;
    p.debugInterface = true;
    p.ramxSplit = 1;
    p.setDeviceIp = true;
    // The number is written most significant byte first: C0 A8 01 64.
    p.deviceIp = 0xC0A80164;        // 192.168.1.100
    // These bytes are copied as they sit in memory, so the record holds C0 A8 01 05.
    p.adapterAddress = 0x0501A8C0;  // 192.168.1.5 as network-order memory
    p.runAfterDownload = true;
    inputs.netDeviceIdentity = std::array<std::uint8_t, 6>{1, 2, 3, 4, 5, 6};
    // Sentinel 7: chip 0x60 does not write protection.
    record.setU32(kProtection, 7);
    ASSERT_EQ(fill(kSeriesKX56x, 0x60, 2), IspOptionFill::kFilled);
    EXPECT_EQ(record.u32(kInterface), 2u);
    EXPECT_EQ(record.u8(kSeriesCode), 1);
    EXPECT_EQ(record.u32(kProtection), 7u);  // only chips 0x65 and 0x69 write it
    EXPECT_EQ(record.u32(kSetDeviceIp), 1u);
    // b is read again after the next fill and must show the zeroed identity, so it views the
    // record's own storage.
    const auto b = record.bytes();
    EXPECT_EQ(std::string(b.begin() + kDeviceIp, b.begin() + kDeviceIp + 4), std::string("\xC0\xA8\x01\x64"));
    EXPECT_EQ(std::string(b.begin() + kAdapterAddress, b.begin() + kAdapterAddress + 4),
              std::string("\xC0\xA8\x01\x05"));
    EXPECT_EQ(b[kNetDeviceIdentity], 1);
    EXPECT_EQ(b[kNetDeviceIdentity + 5], 6);
    EXPECT_EQ(record.u32(kRunAfterDownload), 1u);

    // With no identity given, the next fill zeroes the identity bytes.
    inputs.netDeviceIdentity.reset();
    ASSERT_EQ(fill(kSeriesKX56x, 0x65, 2), IspOptionFill::kFilled);
    EXPECT_EQ(b[kNetDeviceIdentity], 0);
    EXPECT_EQ(record.u32(kProtection), 0u);
    EXPECT_EQ(record.u32(kDebugInterface), 1u);
    EXPECT_EQ(record.u8(kRamxSplit), 1);

    // Network is the KX56x's alone: other series fall back to USB.
    EXPECT_EQ(recordInterface(kSeriesKX57x, 2), 0u);
    EXPECT_EQ(recordInterface(kSeriesKX56x, 9), 0u);
}

TEST_F(IspOptionRecordTest, APathThatDoesNotFitChangesNothing) {
    inputs.userFile = "/fw/a.hex";
    ASSERT_EQ(fill(kSeriesKX54x, 0x44), IspOptionFill::kFilled);
    // 259 characters still fit; the 260 used below do not.
    inputs.userFile = std::string(259, 'a');
    ASSERT_EQ(fill(kSeriesKX54x, 0x44), IspOptionFill::kFilled);
    EXPECT_EQ(record.path(kUserFile), inputs.userFile);
    inputs.iapFile = std::string(260, 'b');
    // The record still holds the KX54x series code 2 and an empty IAP path, so a fill that fails
    // this way writes none of its fields.
    EXPECT_EQ(fill(kSeriesKX57x, 0x70), IspOptionFill::kPathTooLong);
    EXPECT_EQ(record.u8(kSeriesCode), 2);
    EXPECT_EQ(record.path(kIapFile), "");
}

}  // namespace
}  // namespace zyn::isp
