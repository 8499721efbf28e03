/*
 * Tests DownloadSession, which checks the chosen file and device, opens the USB device, runs the
 * worker registered for the chosen route while the caller goes on, keeps the round counters and
 * closes the device when the worker returns. FakeUsb records each call as a string, so a test can
 * compare the whole call order. The recording port keeps the running flags, counters, progress
 * values and message boxes that the session reports. The fixture builds the session only on first
 * use, so each test can change the view, routines or fake before construction. The free functions
 * chooseWorker and the routing helpers are tested on their own.
 */
#include "isptool/core/download_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>

#include "tests/support/recording_session_port.h"
#include "tests/support/temp_dir.h"

namespace zyn::isp {
namespace {

using RecordingPort = test::RecordingSessionPort;

// Records every call as a string. deviceName always answers, with a path built from the index.
// setExclusive and setTimeout always report success. Only open can fail, through openFails.
class FakeUsb : public UsbDeviceAccess {
  public:
    bool openFails = false;
    // Flags are formatted with std::to_string, so true appears as 1 and false as 0, as in
    // "exclusive 42 1".
    std::vector<std::string> calls;
    std::optional<std::string> deviceName(std::uint32_t index) override {
        calls.push_back("name " + std::to_string(index));
        // The index is part of the name, so "name 15" in a later test shows which device index the
        // session asked for.
        return "/run/zyn/usb/dev" + std::to_string(index);
    }
    UsbHandle open(const std::string& name) override {
        calls.push_back("open " + name);
        // 42 is the handle that every expected call string in these tests refers to.
        return openFails ? kInvalidUsbHandle : 42;
    }
    bool setExclusive(UsbHandle h, bool on) override {
        calls.push_back("exclusive " + std::to_string(h) + " " + std::to_string(on));
        return true;
    }
    bool setTimeout(UsbHandle h, std::uint32_t r, std::uint32_t w) override {
        calls.push_back("timeout " + std::to_string(h) + " " + std::to_string(r) + " " + std::to_string(w));
        return true;
    }
    void cancel(UsbHandle h) override { calls.push_back("cancel " + std::to_string(h)); }
    void close(UsbHandle h) override { calls.push_back("close " + std::to_string(h)); }
};

// A worker that does what every worker does around its device sequence.
void roundWorker(DownloadSession& s, bool success) {
    auto start = std::chrono::steady_clock::now();
    s.BeginRound();
    s.ReportDeviceResult(success);
    s.LogRoundSummary(start);
    s.EndRound();
}

class DownloadSessionTest : public ::testing::Test {
  protected:
    // The default setup passes every check: a one-record hex file, two device items with the first
    // one selected, and a KX56x worker that records the handle it sees. With g_blUseIspLib false,
    // USB and KX56x route to that worker (see the chooseWorker table).
    DownloadSessionTest() {
        port.view.userFile = dir.write("fw.hex", ":00000001FF\r\n").string();
        port.view.deviceItems = {1, 2};
        port.view.deviceSelection = 0;
        routines.workers[Family::kKX56x] = [this](DownloadSession& s) {
            seenHandle = s.hUsbDevice;
            roundWorker(s, workerSucceeds);
        };
        state.g_blUseIspLib = false;
    }

    // Built lazily so each test can adjust state, port, usb and routines first. The session keeps
    // references to all of them.
    DownloadSession& session() {
        if (!session_) {
            session_ = std::make_unique<DownloadSession>(state, log, port, nullptr, &usb, routines);
        }
        return *session_;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& l : log.lines()) {
            out.push_back(l.text);
        }
        return out;
    }

    test::TempDir dir;
    IspState state;
    RecordLog log;
    RecordingPort port;
    FakeUsb usb;
    SessionRoutines routines;
    bool workerSucceeds = true;
    UsbHandle seenHandle = kInvalidUsbHandle;
    // Declared last, so it is destroyed first, while the objects it refers to and the worker
    // lambda's captured this are still alive.
    std::unique_ptr<DownloadSession> session_;
};

// Each row maps interface, series, library flag and own mark to the expected route. Without the
// library flag, KX56x and KX55x keep their own USB and serial workers. With the flag, USB KX56x
// keeps its own worker only when marked. KX32F and KX57x always get the library, and unknown
// series 6 and -1 get no route.
TEST(WorkerChoice, FollowsInterfaceSeriesAndRouting) {
    const Route usb56{Family::kKX56x, Transport::kUsb}, usb55{Family::kKX55x, Transport::kUsb};
    const Route serial56{Family::kKX56x, Transport::kSerial}, serial55{Family::kKX55x, Transport::kSerial};
    const Route libUsb{Family::kLibrary, Transport::kUsb}, libSerial{Family::kLibrary, Transport::kSerial};
    const Route net{Family::kNetwork, Transport::kNetwork}, libNet{Family::kLibrary, Transport::kNetwork};
    struct Case {
        std::uint32_t interfaceType;
        std::int32_t series;
        bool useIspLib;
        bool own;
        std::optional<Route> worker;
    } cases[] = {
        {kInterfaceUsb, kSeriesKX56x, false, false, usb56},
        {kInterfaceUsb, kSeriesKX56x, true, true, usb56},
        {kInterfaceUsb, kSeriesKX56x, true, false, libUsb},
        {kInterfaceUsb, kSeriesKX55x, false, false, usb55},
        {kInterfaceUsb, kSeriesKX55x, true, false, libUsb},
        {kInterfaceUsb, kSeriesKX32F, false, true, libUsb},
        {kInterfaceSerial, kSeriesKX56x, false, false, serial56},
        {kInterfaceSerial, kSeriesKX55x, false, false, serial55},
        {kInterfaceSerial, kSeriesKX55x, true, true, libSerial},  // the mark counts for USB only
        {kInterfaceSerial, kSeriesKX57x, false, false, libSerial},
        {kInterfaceNetwork, kSeriesKX54x, false, false, net},
        {kInterfaceNetwork, kSeriesKX56x, true, false, libNet},
        {kInterfaceUsb, 6, false, false, std::nullopt},
        {kInterfaceUsb, -1, true, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // On failure the message prints the row's key, since the rows have no names.
        EXPECT_EQ(chooseWorker(c.interfaceType, c.series, c.useIspLib, c.own), c.worker)
            << c.interfaceType << "/" << c.series << "/" << c.useIspLib << "/" << c.own;
    }
}

// One successful round. Selection 0 picks item 1, which is device index 0. Exclusive mode goes on,
// timeouts are set to 5000 for read and write, and exclusive mode goes off before close.
// Afterwards the index and handle are back to their "none" values.
TEST_F(DownloadSessionTest, UsbRoundOpensCountsAndCloses) {
    ASSERT_EQ(session().Download(), DownloadSession::StartResult::kStarted);
    session().waitForIdle();
    EXPECT_EQ(seenHandle, 42);
    EXPECT_EQ(usb.calls, (std::vector<std::string>{"name 0", "open /run/zyn/usb/dev0", "exclusive 42 1",
                                                   "timeout 42 5000 5000", "exclusive 42 0", "close 42"}));
    EXPECT_EQ(session().dwDevIndex, DownloadSession::kNoUsbDevice);
    EXPECT_EQ(session().hUsbDevice, kInvalidUsbHandle);
    EXPECT_FALSE(session().running());
    // The port is told "running" once when the round starts and "not running" once when it ends.
    EXPECT_EQ(port.running, (std::vector<bool>{true, false}));
    EXPECT_EQ(port.counters[SessionPort::Counter::kTotal], 1u);
    EXPECT_EQ(port.counters[SessionPort::Counter::kRemainder], 0u);
    EXPECT_EQ(port.counters[SessionPort::Counter::kSucc], 1u);
    // The failure counter is never written when nothing fails, so the map has no entry for it.
    EXPECT_EQ(port.counters.count(SessionPort::Counter::kFailure), 0u);
    auto lines = texts();
    // Each round logs exactly two lines: the summary, then the elapsed time.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Total download:1, 1 succeed, 0 failed");
    // A fake round takes well under a second, so the time begins with "0.".
    EXPECT_TRUE(lines[1].starts_with("time used:0.")) << lines[1];
    EXPECT_EQ(session().counters().dwRoundDevCnt, 0u);
}

// Port counters add up across sessions (total 2, failure 2), while each summary line counts only
// its own round. blVerifyOnly is cleared once the verify finishes.
TEST_F(DownloadSessionTest, VerifyCountsFailuresAndResetStartsOver) {
    workerSucceeds = false;
    ASSERT_EQ(session().Verify(), DownloadSession::StartResult::kStarted);
    session().waitForIdle();
    EXPECT_EQ(texts()[0], "Total verified:1, 0 succeed, 1 failed");
    EXPECT_EQ(session().blVerifyOnly, 0u);
    EXPECT_EQ(port.counters[SessionPort::Counter::kFailure], 1u);

    ASSERT_EQ(session().Download(), DownloadSession::StartResult::kStarted);
    session().waitForIdle();
    EXPECT_EQ(port.counters[SessionPort::Counter::kTotal], 2u);
    EXPECT_EQ(port.counters[SessionPort::Counter::kFailure], 2u);
    // Index 2, because the verify round already logged two lines.
    EXPECT_EQ(texts()[2], "Total download:1, 0 succeed, 1 failed");

    // ResetCount zeroes all four counters and the progress value, so the next round counts from 1
    // again.
    session().ResetCount();
    for (auto c : {SessionPort::Counter::kTotal, SessionPort::Counter::kRemainder,
                   SessionPort::Counter::kSucc, SessionPort::Counter::kFailure}) {
        EXPECT_EQ(port.counters[c], 0u);
    }
    EXPECT_EQ(port.progress.back(), 0);
    workerSucceeds = true;
    ASSERT_EQ(session().Download(), DownloadSession::StartResult::kStarted);
    session().waitForIdle();
    EXPECT_EQ(port.counters[SessionPort::Counter::kTotal], 1u);
    EXPECT_EQ(port.counters[SessionPort::Counter::kSucc], 1u);
}

// Device items are numbered from 1, so item 16 is device index 15. Items 0 and 17 are refused in
// the next test.
TEST_F(DownloadSessionTest, TheTableLastDeviceIsDownloaded) {
    port.view.deviceItems = {16};
    ASSERT_EQ(session().Download(), DownloadSession::StartResult::kStarted);
    session().waitForIdle();
    EXPECT_EQ(seenHandle, 42);
    ASSERT_FALSE(usb.calls.empty());
    EXPECT_EQ(usb.calls.front(), "name 15");
    EXPECT_EQ(port.counters[SessionPort::Counter::kSucc], 1u);
}

// Every case starts again from the valid setup and breaks one input. Verify must refuse, end the
// log with the red message, leave blVerifyOnly clear and not start. One session serves all cases.
TEST_F(DownloadSessionTest, PreparationFailuresStartNothing) {
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::string line;
    } cases[] = {
        {"empty name", [&] { port.view.userFile = ""; }, "Please input a file name"},
        {"missing file", [&] { port.view.userFile = (dir / "none.hex").string(); }, "File not exist"},
        {"wrong type", [&] { port.view.userFile = dir.write("fw.txt", "x").string(); }, "File type error"},
        {"name too long", [&] { port.view.userFile = std::string(5000, 'a') + ".hex"; },
         "File name too long"},
        {"no devices", [&] { port.view.deviceItems.clear(); }, "No USB Device"},
        {"item 17", [&] { port.view.deviceItems = {17}; }, "Please select a usb device"},
        {"item 0", [&] { port.view.deviceItems = {0}; }, "Please select a usb device"},
        {"no selection", [&] { port.view.deviceSelection = -1; }, "Please select a usb device"},
        {"open fails", [&] { usb.openFails = true; }, "USB device open failure"},
    };
    for (const auto& c : cases) {
        port.view.userFile = dir.write("fw.hex", ":00000001FF\r\n").string();
        port.view.deviceItems = {1, 2};
        port.view.deviceSelection = 0;
        usb.openFails = false;
        log.Clear();
        c.setup();
        EXPECT_EQ(session().Verify(), DownloadSession::StartResult::kRefused) << c.name;
        ASSERT_FALSE(log.lines().empty()) << c.name;
        EXPECT_EQ(log.lines().back(), (LogLine{c.line, kLogRed})) << c.name;
        EXPECT_EQ(session().blVerifyOnly, 0u) << c.name;
        EXPECT_FALSE(session().running()) << c.name;
    }
    // No refused start ever reported "running" to the port.
    EXPECT_TRUE(port.running.empty());
    // The log is cleared before each case, so the first line comes from the last case, "open
    // fails". It names the device by its item number before the red line.
    EXPECT_EQ(texts().front(), "Device 1 Opened failed");
}

// While a worker runs, new starts return kBusy without logging, without setting blVerifyOnly and
// without collecting the option words again (still 1). Stop must reach the spinning worker, call
// libraryStop once, and cancel USB before closing.
TEST_F(DownloadSessionTest, BusySessionIgnoresStartsAndStopReachesTheWorker) {
    std::promise<void> started;
    bool sawStop = false;
    int libraryStops = 0;
    int collections = 0;
    routines.libraryStop = [&] { ++libraryStops; };
    // Collecting the words writes fields the running worker reads.
    routines.collectOptionWords = [&](DownloadSession&) { ++collections; };
    routines.workers[Family::kKX56x] = [&](DownloadSession& s) {
        started.set_value();
        // Polls the stop flag every millisecond. Only Stop can end this loop.
        while (!s.state().g_blStopReq) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        sawStop = true;
        roundWorker(s, false);
    };
    ASSERT_EQ(session().Download(), DownloadSession::StartResult::kStarted);
    // Waits until the worker is really running, so the following starts meet a busy session.
    started.get_future().wait();
    EXPECT_EQ(session().Download(), DownloadSession::StartResult::kBusy);
    EXPECT_EQ(session().Verify(), DownloadSession::StartResult::kBusy);
    EXPECT_EQ(session().blVerifyOnly, 0u);
    EXPECT_TRUE(log.lines().empty());  // no message for a busy start
    EXPECT_EQ(collections, 1);
    session().Stop();
    session().waitForIdle();
    EXPECT_TRUE(sawStop);
    EXPECT_EQ(libraryStops, 1);
    // The open device's transfer under way is cancelled before it is closed.
    const auto cancel = std::ranges::find(usb.calls, "cancel 42");
    ASSERT_NE(cancel, usb.calls.end());
    EXPECT_NE(std::find(cancel, usb.calls.end(), "close 42"), usb.calls.end());
}

TEST_F(DownloadSessionTest, AbsentWorkerStartsNothingAndOpensNothing) {
    // With the flag on and no own mark, USB KX56x routes to the library family. No worker is
    // registered for it.
    state.g_blUseIspLib = true;  // routes to the outside library, not registered here
    EXPECT_EQ(session().Download(), DownloadSession::StartResult::kWorkerUnavailable);
    // The route is recorded even though no worker exists for it, and it is chosen before any USB
    // call.
    EXPECT_EQ(session().lastChoice(), (Route{Family::kLibrary, Transport::kUsb}));
    EXPECT_TRUE(usb.calls.empty());
    EXPECT_FALSE(session().running());
}

TEST_F(DownloadSessionTest, WorkerLeavingWithoutEndRoundStillEndsTheSession) {
    // The worker returns after BeginRound alone. The session must still clear running, tell the
    // port and close the device.
    routines.workers[Family::kKX56x] = [](DownloadSession& s) { s.BeginRound(); };
    ASSERT_EQ(session().Download(), DownloadSession::StartResult::kStarted);
    session().waitForIdle();
    EXPECT_FALSE(session().running());
    EXPECT_EQ(port.running.back(), false);
    EXPECT_EQ(usb.calls.back(), "close 42");
}

TEST_F(DownloadSessionTest, SerialPortThatStaysClosedShowsAMessage) {
    // Replaces the fixture worker, whose capture is not needed here.
    routines.workers[Family::kKX56x] = [](DownloadSession& s) { roundWorker(s, true); };
    routines.openSerialPort = [](DownloadSession&) { return false; };
    // Set before the start, so the serial path and its open routine are used instead of USB.
    session().dwDnInterType = kInterfaceSerial;
    EXPECT_EQ(session().Download(), DownloadSession::StartResult::kRefused);
    // This failure goes to a message box, not to the log.
    EXPECT_EQ(port.messages, (std::vector<std::string>{"SSerial Port open failure,maybe is used."}));
}

TEST(Routing, TitleMenuAndDeviceListRules) {
    IspState state;
    EXPECT_EQ(routingWindowTitle(true), "ZYNISPTool(V2.90)");
    EXPECT_EQ(routingWindowTitle(false), "ZYNISPTool(V2.90)(PBTV230)");
    state.g_blUseIspLib = false;
    // With the library flag off, KX55x gives an enabled, checked menu entry.
    auto menu = applyRoutingSeries(state, kSeriesKX55x);
    EXPECT_TRUE(menu.enabled);
    EXPECT_TRUE(menu.checked);
    // KX57x disables and unchecks the entry and also turns the library flag on.
    menu = applyRoutingSeries(state, kSeriesKX57x);
    EXPECT_FALSE(menu.enabled);
    EXPECT_FALSE(menu.checked);
    EXPECT_TRUE(state.g_blUseIspLib);
    // The two-element list argument alone decides the flag: {false, true} turns it off and {true,
    // false} turns it on.
    applyUsbListRouting(state, {false, true});
    EXPECT_FALSE(state.g_blUseIspLib);
    applyUsbListRouting(state, {true, false});
    EXPECT_TRUE(state.g_blUseIspLib);
}

}  // namespace
}  // namespace zyn::isp
