/*
 * Checks how a LotRecord becomes one CSV or JSON line, that lot times read back exactly, and how
 * appendLotRecord adds lines to a file.
 */
#include "isptool/core/lot_log.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace zyn::isp {
namespace {

// Uses a fixed time of 1,700,000,000,123 ms after the epoch, shown as 2023-11-14T22:13:20.123Z.
// The image name holds a comma, so CSV quoting is exercised.
LotRecord record() {
    LotRecord r;
    r.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123));
    r.device = 2;
    r.path = "/run/zyn/usb/sim-0002";
    r.bootLoaderVersion = 0x20200;
    r.image = "app, v2.bin";
    r.sha1 = "5CD951047FE8B365AB813A973875F3FA8CF2A9CC";
    r.success = true;
    r.duration = std::chrono::milliseconds(1234);
    return r;
}

TEST(LotLog, FormatsOneLinePerDevice) {
    // The boot loader version prints as eight hex digits, 0x20200 as 0x00020200, and the duration
    // prints as whole milliseconds.
    EXPECT_EQ(lotLine(record(), LotFormat::kCsv),
              "2023-11-14T22:13:20.123Z,usb,2,/run/zyn/usb/sim-0002,0x00020200,\"app, v2.bin\","
              "5CD951047FE8B365AB813A973875F3FA8CF2A9CC,success,1234");
    EXPECT_EQ(lotLine(record(), LotFormat::kJson),
              R"({"event":"lot","time":"2023-11-14T22:13:20.123Z","interface":"usb","device":2,)"
              R"("path":"/run/zyn/usb/sim-0002","bootloader":"0x00020200","image":"app, v2.bin",)"
              R"("sha1":"5CD951047FE8B365AB813A973875F3FA8CF2A9CC","result":"success","duration_ms":1234})");
    // Quotes inside a CSV field are doubled and the newline becomes a space, so every record stays
    // on one line.
    LotRecord odd = record();
    odd.image = "say \"x\"\nnext";
    odd.success = false;
    const std::string line = lotLine(odd, LotFormat::kCsv);
    EXPECT_NE(line.find(R"("say ""x"" next")"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_NE(line.find(",failure,"), std::string::npos);
}

TEST(LotLog, ANumberedLotsLinesNameTheNumberAndTheDevice) {
    LotRecord r = record();
    r.serial = "1000";
    r.deviceId = "0102030405060708";
    // Serial and device id come last in both formats, and the CSV header built with true gains the
    // two matching columns.
    EXPECT_EQ(lotCsvHeader(true), lotCsvHeader() + ",serial,device_id");
    EXPECT_TRUE(lotLine(r, LotFormat::kCsv).ends_with(",success,1234,1000,0102030405060708"));
    EXPECT_TRUE(lotLine(r, LotFormat::kJson)
                    .ends_with(R"("duration_ms":1234,"serial":"1000","device_id":"0102030405060708"})"));
}

TEST(LotLog, TimesReadBackAsWritten) {
    const auto time = record().time;
    EXPECT_EQ(parseLotTime(lotTimeText(time)), time);
    // Only the exact written shape is accepted: a missing or extra character, a date or hour that
    // does not exist, a space in place of T and the two extreme years shown are all refused.
    for (const char* bad :
         {"", "2023-11-14T22:13:20.123", "2023-11-14T22:13:20.123Z ", "2023-02-30T22:13:20.123Z",
          "2023-11-14T24:13:20.123Z", "2023-11-14 22:13:20.123Z", "0001-01-01T00:00:00.000Z",
          "9999-12-31T23:59:59.999Z", "2023-11-14T22:13:20.-23Z"}) {
        EXPECT_FALSE(parseLotTime(bad)) << bad;
    }
}

TEST(LotLog, AppendsWholeLinesAfterAHeaderAndEndsACutLine) {
    test::TempDir dir;
    const auto csv = dir / "lot.csv";
    ASSERT_TRUE(appendLotRecord(csv, record(), LotFormat::kCsv));
    ASSERT_TRUE(appendLotRecord(csv, record(), LotFormat::kCsv));
    const std::string line = lotLine(record(), LotFormat::kCsv);
    // The header appears once, before the first record of the new CSV file.
    EXPECT_EQ(test::readText(csv), lotCsvHeader() + "\n" + line + "\n" + line + "\n");
    // A line a crash cut short stays apart from the next one.
    const auto json = dir.write("lot.jsonl", std::string("{\"event\":\"lot\",\"ti"));
    ASSERT_TRUE(appendLotRecord(json, record(), LotFormat::kJson));
    // The cut line gains a newline before the new record; appending into a missing directory
    // fails.
    EXPECT_EQ(test::readText(json), "{\"event\":\"lot\",\"ti\n" + lotLine(record(), LotFormat::kJson) + "\n");
    EXPECT_FALSE(appendLotRecord(dir / "missing" / "lot.csv", record(), LotFormat::kCsv));
}

}  // namespace
}  // namespace zyn::isp
