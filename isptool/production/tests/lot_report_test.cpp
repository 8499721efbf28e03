/*
 * Checks how lot records become a report and come back from the lot log. makeReport tallies
 * DeviceRecords into totals, yield, failure counts by step and by station, hourly buckets and the
 * first and last device. reportText, reportJson and plotReport then render that one LotReport.
 * readLotLog is fed text built with the log's own writers, lotCsvHeader and lotLine, so writer and
 * reader must agree, and it must count damaged lines as skipped rather than half-read them.
 */
#include "isptool/production/lot_report.h"

#include <gtest/gtest.h>

#include "isptool/core/lot_log.h"
#include "isptool/production/plot/lot_plot.h"
#include "platform/files/file_io.h"
#include "tests/support/temp_dir.h"

namespace zyn::isp::production {
namespace {

using namespace std::chrono_literals;

const auto kStart = std::chrono::sys_days(std::chrono::year(2026) / 5 / 4) + 10h;

// Builds a device that ended `at` minutes after kStart and ran 800 ms, so it started 800 ms before
// that; its identity is "dev" plus the minute count, e.g. 90min gives "dev90".
DeviceRecord record(std::chrono::minutes at, bool success, std::string station = "s1",
                    std::string step = {}) {
    DeviceRecord r;
    r.ended = kStart + at;
    r.duration = 800ms;
    r.started = r.ended - r.duration;
    r.success = success;
    r.station = std::move(station);
    r.failedStep = std::move(step);
    r.identity = "dev" + std::to_string(at.count());
    return r;
}

TEST(LotReport, CountsYieldStepsStationsAndHours) {
    // Out of order on purpose: several stations write one database.
    const LotReport r = makeReport({
        record(90min, true, "s2"),
        record(5min, true),
        record(10min, false, "s1", "Erase failed"),
        record(70min, false, "s2", "Erase failed"),
        record(75min, false, "s2"),
        record(0min, true),
        record(200min, true),
        record(30min, true, "s2"),
    });
    EXPECT_EQ(r.devices, 8u);
    EXPECT_EQ(r.succeeded, 5u);
    EXPECT_EQ(r.failed, 3u);
    EXPECT_DOUBLE_EQ(r.yield, 5.0 / 8.0);
    // Only the three failures are counted here: 10min and 70min name "Erase failed", while 75min
    // has an empty step and is filed under "unknown".
    EXPECT_EQ(r.failuresByStep, (std::map<std::string, std::uint32_t>{{"Erase failed", 2}, {"unknown", 1}}));
    EXPECT_EQ(r.failuresByStation, (std::map<std::string, std::uint32_t>{{"s1", 1}, {"s2", 2}}));
    // Devices are bucketed by the hour of their end time. Offsets 0, 5, 10 and 30 make hour 0,
    // with 3 successes because 10 failed. Offsets 70, 75 and 90 make hour 1, where only 90
    // succeeded. 200 lands in hour 3, and the empty hour 2 gets no entry.
    ASSERT_EQ(r.hours.size(), 3u);
    EXPECT_EQ(r.hours[0].hour, kStart);
    EXPECT_EQ(r.hours[0].devices, 4u);
    EXPECT_EQ(r.hours[0].succeeded, 3u);
    EXPECT_EQ(r.hours[1].hour, kStart + 1h);
    EXPECT_EQ(r.hours[1].devices, 3u);
    EXPECT_EQ(r.hours[1].succeeded, 1u);
    EXPECT_EQ(r.hours[2].hour, kStart + 3h);
    // first and last come from end times, not from input order: dev0 and dev200 sit in the middle
    // of the list.
    ASSERT_TRUE(r.first && r.last);
    EXPECT_EQ(r.first->identity, "dev0");
    EXPECT_EQ(r.last->identity, "dev200");
    const std::string text = reportText(r);
    // 5 of 8 prints as 62.5% in the text and as 0.6250, with four decimals, in the JSON.
    EXPECT_NE(text.find("Yield: 62.5%"), std::string::npos) << text;
    EXPECT_NE(text.find("  2  Erase failed\n"), std::string::npos) << text;
    const std::string json = reportJson(r);
    EXPECT_NE(json.find(R"("devices":8,"succeeded":5,"failed":3,"yield":0.6250)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("failures_by_station":{"s1":1,"s2":2})"), std::string::npos) << json;
    EXPECT_NE(json.find(R"({"hour":"2026-05-04T11:00:00.000Z","devices":3,"succeeded":1})"),
              std::string::npos)
        << json;
}

TEST(LotReport, AnEmptyLotHasNoYieldAndNoDevices) {
    const LotReport r = makeReport({});
    EXPECT_EQ(r.devices, 0u);
    EXPECT_FALSE(r.first);
    // With no devices, the JSON still writes both first and last, as null.
    EXPECT_NE(reportJson(r).find(R"("first":null,"last":null)"), std::string::npos);
}

TEST(LotReport, ReadsTheLotLogsOwnLinesInBothFormats) {
    LotRecord line;
    line.time = kStart + 1s;
    line.device = 2;
    line.path = "/run/usb, port \"2\"";  // quoted in CSV
    line.image = "app.hex";
    line.sha1 = std::string(40, 'B');
    line.success = true;
    line.duration = 812ms;
    LotRecord numbered = line;
    numbered.success = false;
    numbered.serial = "1001";
    numbered.deviceId = "0102030405060708";
    for (const LotFormat format : {LotFormat::kCsv, LotFormat::kJson}) {
        std::string text;
        if (format == LotFormat::kCsv) {
            // The CSV switches to the longer header mid-file and ends the second record with CRLF,
            // so the reader must follow the latest header and drop the carriage return; only the
            // last line is skipped.
            text = lotCsvHeader() + "\n" + lotLine(line, format) + "\n" + lotCsvHeader(true) + "\n" +
                   lotLine(numbered, format) + "\r\nnot a lot line\n";
        } else {
            text = lotLine(line, format) + "\n" + lotLine(numbered, format) + "\n{\"event\":\"other\"}\n";
        }
        const LotLogRead read = readLotLog(text);
        ASSERT_EQ(read.records.size(), 2u) << text;
        EXPECT_EQ(read.skipped, 1u);
        const DeviceRecord& a = read.records[0];
        EXPECT_EQ(a.path, line.path);
        // Without a device id, identity falls back to the path; with one, as in b, the id is used.
        EXPECT_EQ(a.identity, line.path);
        EXPECT_EQ(a.ended, line.time);
        EXPECT_EQ(a.duration, 812ms);
        EXPECT_TRUE(a.success);
        EXPECT_EQ(a.sha1, line.sha1);
        const DeviceRecord& b = read.records[1];
        EXPECT_FALSE(b.success);
        EXPECT_EQ(b.numberText, "1001");
        EXPECT_EQ(b.identity, "0102030405060708");
    }
}

TEST(LotReport, DamagedLinesAreLeftOutNotMisread) {
    const std::string header = lotCsvHeader() + "\n";
    for (const std::string& bad : {
             header + "2026-05-04T10:20:30.123Z,usb,1,p,0x0,a,s,maybe,5",     // result
             header + "2026-05-04T10:20:30.123Z,usb,1,p,0x0,a,s,success,-5",  // duration
             header + "2026-13-04T10:20:30.123Z,usb,1,p,0x0,a,s,success,5",   // month
             header + "0001-05-04T10:20:30.123Z,usb,1,p,0x0,a,s,success,5",   // beyond the clock
             header + "2026-05-04T10:20:30.123Z,usb,1,p,0x0,a,s,success,99999999999999999",  // duration
             header + "2026-05-04T10:20:30.123Z,usb,1,p,0x0,a,s,success",                    // short
             header + "2026-05-04T10:20:30.123Z,usb,1,\"p,0x0,a,s,success,5",                // open quote
             std::string(
                 R"({"event":"lot","time":"2026-05-04T10:20:30.123Z","result":"success","duration_ms":5)"),
             std::string(R"({"event":"lot","time":"2026-05-04T10:20:30.123Z","result":"success"})"),
             std::string(
                 R"({"event":"lot","time":"2026-05-04T10:20:30.123Z","result":"success","duration_ms":5} x)"),
         }) {
        // Each input has exactly one candidate line after any header, and it must be rejected
        // whole: no record, one skipped.
        const LotLogRead read = readLotLog(bad);
        EXPECT_TRUE(read.records.empty()) << bad;
        EXPECT_EQ(read.skipped, 1u) << bad;
    }
}

TEST(LotReport, PlotWritesAPngOfTheChart) {
    test::TempDir dir;
    const auto file = dir / "lot.png";
    std::string error;
    ASSERT_TRUE(plotReport(makeReport({record(0min, true), record(70min, false)}), file.string(), error))
        << error;
    const auto bytes = platform::readWholeFile(file).bytes;
    ASSERT_GT(bytes.size(), 24u);
    // The file must begin with the PNG signature. The IHDR chunk stores width and height
    // big-endian at bytes 16..19 and 20..23, and the test compares only the low two bytes of each.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 8),
              (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    // IHDR: 960 x 540.
    EXPECT_EQ((bytes[18] << 8) | bytes[19], 960);
    EXPECT_EQ((bytes[22] << 8) | bytes[23], 540);
    // Writing into a folder that does not exist must return false and fill error.
    EXPECT_FALSE(plotReport(makeReport({}), (dir / "no-folder" / "lot.png").string(), error));
    EXPECT_NE(error.find("cannot write the chart"), std::string::npos);
}

}  // namespace
}  // namespace zyn::isp::production
