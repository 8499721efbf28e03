/*
 * Tests RecordLog, the list of coloured lines with a selected line: adding and extending lines,
 * the character cap, messages for device result codes, saving, clearing and use from several
 * threads. The last test checks the shape of a DebugTrace line through a temporary trace sink.
 */
#include "isptool/core/record_log.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/trace/debug_trace.h"
#include "tests/support/temp_dir.h"

namespace zyn::isp {
namespace {

TEST(RecordLog, AddSelectsAndColoursTheNewLine) {
    RecordLog log;
    // AddLogLine formats with printf rules and returns the index of the new line.
    EXPECT_EQ(log.AddLogLine(kLogGreen, "** Download bytes:%d B", 1004), 0u);
    EXPECT_EQ(log.AddLogText("plain", kLogBlue), 1u);
    EXPECT_EQ(log.selected(), 0);  // AddLogText leaves the selection to the caller
    log.ReportError("Wrong Hex File");
    EXPECT_EQ(log.selected(), 2);
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{{"** Download bytes:1004 B", kLogGreen},
                                                 {"plain", kLogBlue},
                                                 {"Wrong Hex File", kLogRed}}));
}

TEST(RecordLog, AppendExtendsALineInTheDefaultColour) {
    RecordLog log;
    // The last line of an empty log is line 0, which then exists.
    EXPECT_EQ(log.AppendToLogLine(RecordLog::kLastLine, "Searching"), 0u);
    log.ReportError("failed");
    EXPECT_EQ(log.AppendToLogLine(RecordLog::kLastLine, "%s", ".."), 1u);
    EXPECT_EQ(log.AppendToLogLine(0, ".."), 0u);
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{{"Searching..", kLogDefault}, {"failed..", kLogDefault}}));
    EXPECT_EQ(log.selected(), 0);
}

TEST(RecordLog, LinesAreCutAt4096Characters) {
    RecordLog log;
    std::string chinese;
    // 5000 three-byte characters, well past the 4096-character cap; the later append of tail finds
    // the line already full.
    for (int i = 0; i < 5000; ++i) {
        chinese += "字";
    }
    log.AddLogLine(kLogDefault, "%s", chinese.c_str());
    log.AppendToLogLine(0, "tail");
    std::string text = log.lines()[0].text;
    EXPECT_EQ(text.size(), 4096u * 3);  // whole characters only
    EXPECT_EQ(text.substr(0, 3), "字");
}

TEST(RecordLog, ResultCodesBecomeMessages) {
    struct Case {
        int code;
        bool chinese;
        const char* text;
    } cases[] = {
        {1, false, "发送数据累加和校验错误"},
        {2, false, "擦除失败"},
        {3, true, "编程失败"},
        {4, false, "解锁失败"},
        {7, false, "同步码错误"},
        {9, false, "索引号错误"},
        {10, false, "型号不匹配"},
        {255, false, "未知错误"},
        {5, false, "program or verify error"},
        {5, true, "编程或校验错误"},
        {0, false, "program or verify error"},
    };
    // Codes 1, 2, 4, 7, 9, 10 and 255 give Chinese text even with English chosen. Only code 5
    // follows the language, and code 0 gives the English text of code 5.
    for (const auto& c : cases) {
        RecordLog log(c.chinese);
        log.ReportResultCode(c.code);
        EXPECT_EQ(log.lines().at(0), (LogLine{c.text, kLogRed})) << c.code;
    }
}

TEST(RecordLog, SaveWritesCrLfLinesAndNormalisesTheName) {
    test::TempDir dir;
    RecordLog log;
    log.AddLogLine(kLogDefault, "first\tline");
    log.AddLogLine(kLogRed, "第%d号设备打开失败", 1);
    std::string longLine(600, 'x');
    log.AddLogLine(kLogDefault, "%s", longLine.c_str());
    // normaliseLogPath lower-cases only the file name and adds .log when it is missing;
    // directories keep their case.
    auto path = normaliseLogPath(dir / "Run.LOG");
    EXPECT_EQ(path, dir / "run.log");
    EXPECT_EQ(normaliseLogPath(dir / "run"), dir / "run.log");
    EXPECT_EQ(normaliseLogPath("/Data/Logs/Today"), std::filesystem::path("/Data/Logs/today.log"));
    ASSERT_TRUE(log.SaveLog(path));
    // A tab is saved as a space, every line ends CR LF, and the 600-character line is kept whole.
    EXPECT_EQ(test::readText(path), "first line\r\n第1号设备打开失败\r\n" + longLine + "\r\n");
    EXPECT_FALSE(log.SaveLog(dir / "missing" / "x.log"));
}

TEST(RecordLog, ClearRemovesEverything) {
    RecordLog log;
    log.Clear();
    log.AddLogLine(kLogDefault, "a");
    log.Clear();
    // Clear on an empty log is allowed; afterwards no line is selected, shown as -1.
    EXPECT_EQ(log.size(), 0u);
    EXPECT_EQ(log.selected(), -1);
}

TEST(RecordLog, ConcurrentWritersLoseNoLine) {
    RecordLog log;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&log, t] {
            for (int i = 0; i < 500; ++i) {
                log.AddLogLine(kLogDefault, "%d:%d", t, i);
                log.AppendToLogLine(RecordLog::kLastLine, ".");
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    // Once a line exists, appends to the last line never add lines, so 4 writers each adding 500
    // lines must leave exactly 2000.
    EXPECT_EQ(log.size(), 2000u);
}

TEST(DebugTrace, PrefixesTheTimeAndEndsWithCrLf) {
    std::string seen;
    platform::setDebugTraceSink([&](std::string_view line) { seen = line; });
    DebugTrace("WriteAdr=%X,IapStartAddr=%X", 0x3000u, 0x2FFCu);
    platform::setDebugTraceSink({});
    // The prefix is 15 characters, hh:mm:ss:mmm>> plus a space, and %X prints without leading
    // zeros.
    ASSERT_EQ(seen.size(), 15 + std::string("WriteAdr=3000,IapStartAddr=2FFC\r\n").size());
    EXPECT_EQ(seen.substr(12, 2), ">>");
    EXPECT_EQ(seen[2], ':');
    EXPECT_TRUE(seen.ends_with(" WriteAdr=3000,IapStartAddr=2FFC\r\n"));
}

}  // namespace
}  // namespace zyn::isp
