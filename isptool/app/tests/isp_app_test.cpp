// The application model driven as a view drives it, with a recording port,
// against lab chips: a run counts only when the chip's memory holds the image.

#include "isptool/app/isp_app.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/intel_hex.h"
#include "tests/support/lab.h"
#include "tests/support/recording_app_port.h"
#include "tests/support/temp_dir.h"

namespace zyn::isp {
namespace {

using Bytes = std::vector<std::uint8_t>;
using StartResult = DownloadSession::StartResult;

class IspAppTest : public ::testing::Test {
  protected:
    IspAppTest() {
        ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        ::setenv("ZYN_RUNTIME_DIR", (dir / "run").c_str(), 1);
        ::setenv("ZYN_SERIAL_PORTS", (dir / "tty").c_str(), 1);
        app = std::make_unique<IspApp>(port, linkedIspLibrary(), dir / "profile.ini");
        EXPECT_TRUE(app->loadCatalogue());
        app->setLanguage(false);
    }
    ~IspAppTest() override {
        app.reset();
        ::unsetenv("ZYN_SERIAL_PORTS");
    }

    const ChipDesc& chip(const char* name) const { return *findChip(app->catalogue(), name); }

    std::unique_ptr<test::LabChip> serialChip(const std::string& name, std::vector<std::string> extra = {}) {
        auto lab = std::make_unique<test::LabChip>(test::LabLink::kSerial, name, dir.path(),
                                                   test::LabChipOptions{extra});
        EXPECT_TRUE(lab->ready()) << lab->output();
        return lab;
    }
    // `stem` names the memory files of a second chip.
    std::unique_ptr<test::LabChip> usbChip(const std::string& name, std::vector<std::string> extra = {},
                                           std::string stem = {}) {
        auto lab = std::make_unique<test::LabChip>(test::LabLink::kUsb, name, dir.path(),
                                                   test::LabChipOptions{extra, {}, stem});
        EXPECT_TRUE(lab->ready()) << lab->output();
        return lab;
    }
    static Bytes flashAfter(std::unique_ptr<test::LabChip>& lab) { return lab->flash(); }
    static bool holds(const Bytes& flash, const Bytes& image) {
        return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
    }
    // An image whose KX56x header word already has every option bit set.
    static Bytes headerWordSet(std::size_t size, std::uint32_t seed) {
        Bytes image = test::patternBytes(size, seed);
        std::fill_n(image.begin() + 20, 4, std::uint8_t{0xFF});
        return image;
    }

    test::TempDir dir;
    test::RecordingAppPort port;
    std::unique_ptr<IspApp> app;
};

// The own KX56x serial worker through the model: the chip holds the image,
// the counters and the running state follow, and nothing else starts while
// the download runs.
TEST_F(IspAppTest, OwnSerialDownloadIsOneOperationThatBlocksEveryOther) {
    auto lab = serialChip("KX561", {"--slow", "20"});
    const Bytes image = headerWordSet(3000, 7);
    app->setRouting(false);
    ASSERT_TRUE(app->selectChip(chip("KX561"), kInterfaceSerial));
    ASSERT_TRUE(app->selectSerialPort((dir / "tty").string()));
    app->setFiles(dir.write("app.bin", image).string(), "", "");

    ASSERT_EQ(app->download(), StartResult::kStarted);
    EXPECT_TRUE(app->view().running);
    EXPECT_EQ(app->verify(), StartResult::kBusy);
    EXPECT_EQ(app->download(), StartResult::kBusy);
    EXPECT_FALSE(app->startDebug());
    EXPECT_FALSE(app->search());
    app->selectSeries(kSeriesKX55x);  // the tab is locked
    EXPECT_EQ(app->series(), kSeriesKX56x);

    ASSERT_TRUE(port.waitForFinished(1));
    app->waitForIdle();
    EXPECT_TRUE(app->lastSucceeded()) << port.logText();
    const auto finished = port.finished();
    EXPECT_EQ(finished.front().operation, Operation::kDownload);
    EXPECT_EQ(port.running(), (std::vector<bool>{true, false}));
    EXPECT_EQ(port.counters(), (CounterValues{1, 0, 1, 0}));
    EXPECT_FALSE(app->view().running);
    EXPECT_TRUE(holds(flashAfter(lab), image));
}

// The serial port's "opened" text leaves status pane 0 when the interface
// changes to the network, where no port is open.
TEST_F(IspAppTest, NetworkModeClearsTheSerialPortsStatusText) {
    auto lab = serialChip("KX561");
    const Bytes image = headerWordSet(1000, 5);
    app->setRouting(false);
    ASSERT_TRUE(app->selectChip(chip("KX561"), kInterfaceSerial));
    ASSERT_TRUE(app->selectSerialPort((dir / "tty").string()));
    app->setFiles(dir.write("app.bin", image).string(), "", "");
    ASSERT_EQ(app->download(), StartResult::kStarted);
    ASSERT_TRUE(port.waitForFinished(1));
    app->waitForIdle();
    ASSERT_TRUE(app->lastSucceeded()) << port.logText();
    ASSERT_NE(app->view().statusText.find("opened"), std::string::npos) << app->view().statusText;

    ASSERT_TRUE(app->setInterface(kInterfaceNetwork));
    app->waitForIdle();
    EXPECT_EQ(app->view().statusText, "");
    EXPECT_EQ(port.statusTexts().back(), "");
    EXPECT_EQ(app->view().modeText, "Network Mode");
}

// Library mode over USB: a device that arrives is listed by the library's
// scan and, with AutoDownload ticked, programmed at once.
TEST_F(IspAppTest, ArrivalStartsTheAutoDownloadThroughTheLibrary) {
    const Bytes image = headerWordSet(2500, 3);
    ASSERT_TRUE(app->selectChip(chip("KX571"), kInterfaceUsb));
    EXPECT_TRUE(app->view().devices.empty());
    EXPECT_TRUE(app->view().autoDownloadShown);
    app->setFiles(dir.write("app.bin", image).string(), "", "");
    app->setAutoDownload(true);

    auto lab = usbChip("KX571");
    app->usbDeviceEvent(DeviceEvent::kArrival);
    ASSERT_TRUE(port.waitForFinished(1)) << port.logText();
    app->waitForIdle();
    EXPECT_TRUE(app->lastSucceeded()) << port.logText();
    EXPECT_EQ(app->view().devices.size(), 1u);
    EXPECT_TRUE(holds(flashAfter(lab), image));

    app->usbDeviceEvent(DeviceEvent::kRemoval);
    EXPECT_TRUE(app->view().devices.empty());
    EXPECT_EQ(port.statusTexts().back(), "Device Removed!");
}

// Two chips of one model that the own workers serve (boot loader 2.20): the
// one plugged in later gets a number of its own, its entry names it, and a
// download into that entry programs it and not the first; after the first
// is pulled out the list keeps the second under its number.
TEST_F(IspAppTest, EachUsbEntryStandsForItsOwnChip) {
    const Bytes image = headerWordSet(3000, 21);
    auto first = usbChip("KX561", {"--identity", "A1A2A3A4A5A6A7A8"});
    ASSERT_TRUE(app->selectChip(chip("KX561"), kInterfaceUsb));
    ASSERT_EQ(app->view().devices.size(), 1u) << port.logText();
    EXPECT_EQ(app->view().devices[0].text, "MCU model:KX561---1# device UID:A1-A2-A3-A4-A5-A6-A7-A8");

    auto second = usbChip("KX561", {"--identity", "1122334455667788"}, "second-");
    app->usbDeviceEvent(DeviceEvent::kArrival);
    MainView view = app->view();
    ASSERT_EQ(view.devices.size(), 2u) << port.logText();
    EXPECT_EQ(view.devices[0],
              (DeviceListEntry{"MCU model:KX561---1# device UID:A1-A2-A3-A4-A5-A6-A7-A8", 1}));
    EXPECT_EQ(view.devices[1],
              (DeviceListEntry{"MCU model:KX561---2# device UID:11-22-33-44-55-66-77-88", 2}));
    EXPECT_EQ(view.deviceSelection, 1);  // the chip that arrived
    EXPECT_EQ(port.statusTexts().back(), "A device connected");

    app->setFiles(dir.write("app.bin", image).string(), "", "");
    ASSERT_EQ(app->download(), StartResult::kStarted);
    app->waitForIdle();
    EXPECT_TRUE(app->lastSucceeded()) << port.logText();

    first->signal(SIGHUP);  // the cable is pulled
    ASSERT_TRUE(first->waitForOutput("unplugged")) << first->output();
    app->usbDeviceEvent(DeviceEvent::kRemoval);
    view = app->view();
    ASSERT_EQ(view.devices.size(), 1u);
    EXPECT_EQ(view.devices[0].itemData, 2u);
    EXPECT_EQ(port.statusTexts().back(), "A device disconnected");

    EXPECT_TRUE(holds(flashAfter(second), image));
    EXPECT_FALSE(holds(flashAfter(first), image));
}

// The window's background listing: the chip change returns while the chip
// is probed, nothing else starts meanwhile, the view may be read all along,
// and the listed chip is the one a download then programs.
TEST_F(IspAppTest, BackgroundListingIsAnOperationOfItsOwn) {
    const Bytes image = headerWordSet(3000, 22);
    auto lab = usbChip("KX561");
    app->setListingInBackground(true);
    ASSERT_TRUE(app->selectChip(chip("KX561"), kInterfaceUsb));
    while (app->operation() == Operation::kListing) {
        EXPECT_EQ(app->download(), StartResult::kBusy);
        (void)app->view();
    }
    app->waitForIdle();
    const MainView view = app->view();
    ASSERT_EQ(view.devices.size(), 1u) << port.logText();
    EXPECT_FALSE(view.running);
    EXPECT_EQ(port.running(), (std::vector<bool>{true, false}));  // the listing ran as one operation

    app->setFiles(dir.write("app.bin", image).string(), "", "");
    ASSERT_EQ(app->download(), StartResult::kStarted);
    app->waitForIdle();
    EXPECT_TRUE(app->lastSucceeded()) << port.logText();
    EXPECT_TRUE(holds(flashAfter(lab), image));
}

// AutoDownload programs a plugged-in chip whichever worker serves it: a
// KX561 with boot loader 2.20 (the own workers) on its own tab, and a KX575
// on the KX57x tab (the library's only) after the routing menu was toggled
// twice beside an attached KX561 (which leaves the own routing chosen).
TEST_F(IspAppTest, ArrivalStartsTheAutoDownloadWhicheverWorkerServesTheChip) {
    const Bytes image = headerWordSet(2500, 8);
    app->setFiles(dir.write("app.bin", image).string(), "", "");
    app->setAutoDownload(true);
    ASSERT_TRUE(app->selectChip(chip("KX561"), kInterfaceUsb));
    auto kx561 = usbChip("KX561");
    app->usbDeviceEvent(DeviceEvent::kArrival);
    ASSERT_TRUE(port.waitForFinished(1)) << port.logText();
    app->waitForIdle();
    EXPECT_TRUE(app->lastSucceeded()) << port.logText();

    app->toggleRouting();
    app->toggleRouting();
    ASSERT_TRUE(app->selectChip(chip("KX575"), kInterfaceUsb));
    auto kx575 = usbChip("KX575", {}, "kx575-");
    app->usbDeviceEvent(DeviceEvent::kArrival);
    ASSERT_TRUE(port.waitForFinished(2)) << port.logText();
    app->waitForIdle();
    EXPECT_TRUE(app->lastSucceeded()) << port.logText();

    EXPECT_TRUE(holds(flashAfter(kx561), image));
    EXPECT_TRUE(holds(flashAfter(kx575), image));
}

// KX32F: read configuration finds the chip protected and keeps Download off;
// remove protection lifts it (and erases the chip).
TEST_F(IspAppTest, ReadProtectedKx32IsShownAndRemoved) {
    auto lab = usbChip("KX32F103", {"--read-protected"});
    ASSERT_TRUE(app->selectChip(chip("KX32F103"), kInterfaceUsb));
    ASSERT_EQ(app->view().devices.size(), 1u) << port.logText();
    EXPECT_FALSE(app->view().autoDownloadShown);  // never for KX32F
    // The library's listing reads the chip's configuration onto the panel.
    app->waitForIdle();
    EXPECT_TRUE(app->view().chipReadProtected);

    ASSERT_TRUE(app->readConfiguration());
    app->waitForIdle();
    ASSERT_TRUE(app->lastSucceeded()) << port.logText();
    EXPECT_TRUE(app->view().chipReadProtected);
    EXPECT_FALSE(app->view().downloadEnabled);

    ASSERT_TRUE(app->removeProtection());
    app->waitForIdle();
    EXPECT_TRUE(app->lastSucceeded()) << port.logText();
    EXPECT_EQ(port.lines().back().text, "Succ to remove code-protect!");
    EXPECT_TRUE(app->view().downloadEnabled);
    const SeriesPanels panels = app->panels();
    EXPECT_EQ(panels.kx32f.writeProtectBits, 0xFFFFFFFFu);
    const Bytes flash = flashAfter(lab);
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; }));

    // Without a device nothing starts, and the log says why.
    app->usbDeviceEvent(DeviceEvent::kRemoval);
    ASSERT_TRUE(app->view().devices.empty());
    EXPECT_FALSE(app->removeProtection());
    EXPECT_EQ(port.lines().back().text, "Please choose a device!");
    EXPECT_EQ(port.lines().back().colour, kLogRed);
}

// Start debug without a device says why before its failure line.
TEST_F(IspAppTest, StartDebugWithoutADeviceAsksForOne) {
    ASSERT_TRUE(app->selectChip(chip("KX565"), kInterfaceUsb));
    ASSERT_TRUE(app->view().devices.empty());
    ASSERT_TRUE(app->startDebug());
    app->waitForIdle();
    EXPECT_FALSE(app->lastSucceeded());
    const auto lines = port.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].text, "Please choose a device!");
    EXPECT_EQ(lines[lines.size() - 2].colour, kLogRed);
    EXPECT_EQ(lines.back().text, "Fail to Debug!");
}

// A configuration read that fails says so in red on a line of its own,
// after the library's line that says why.
TEST_F(IspAppTest, AFailedConfigurationReadSaysSoOnALineOfItsOwn) {
    auto lab = usbChip("KX32F103", {"--fault", "short-ack@cmd=C0"});
    ASSERT_TRUE(app->selectChip(chip("KX32F103"), kInterfaceUsb));
    app->waitForIdle();  // the listing reads the configuration
    EXPECT_FALSE(app->lastSucceeded());
    const auto lines = port.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back().text, "Fail to get mcu-cfg value!") << port.logText();
    EXPECT_EQ(lines[lines.size() - 2].colour, kLogRed) << port.logText();  // the library's reason
    EXPECT_EQ(lines.back().colour, kLogRed);
}

// A found IAP start goes back into the panel's IAP address box.
TEST_F(IspAppTest, FoundIapStartReachesThePanel) {
    auto lab = serialChip("KX552");
    const Bytes user = test::patternBytes(2000, 31);
    const Bytes iapCode = test::patternBytes(1000, 47);
    test::IntelHexWriter hex;
    hex.data(0, std::vector<std::uint8_t>{0x02, 0x30, 0x04, 0xA5});
    for (std::size_t i = 0; i < iapCode.size(); i += 16) {
        hex.data(static_cast<std::uint16_t>(0x3004 + i),
                 std::span(iapCode).subspan(i, std::min<std::size_t>(16, iapCode.size() - i)));
    }
    app->setRouting(false);
    ASSERT_TRUE(app->selectChip(chip("KX552"), kInterfaceSerial));
    ASSERT_TRUE(app->selectSerialPort((dir / "tty").string()));
    app->editPanels([](SeriesPanels& p) {
        p.kx55x.iapEnabled = true;
        p.kx55x.iapAddress = "0";
    });
    app->setFiles(dir.write("app.bin", user).string(), dir.write("iap.hex", hex.end().text()).string(), "");
    ASSERT_EQ(app->download(), StartResult::kStarted);
    app->waitForIdle();
    ASSERT_TRUE(app->lastSucceeded()) << port.logText();
    EXPECT_EQ(app->panels().kx55x.iapAddress, "3004");
    const Bytes flash = flashAfter(lab);
    EXPECT_TRUE(holds(flash, user));
    EXPECT_TRUE(std::equal(iapCode.begin(), iapCode.end(), flash.begin() + 0x3004));
}

// What the worker would send is loaded before any port is opened: an
// empty image, one larger than the chip, or a missing IAP file leaves the
// chip as it was.
TEST_F(IspAppTest, ImagesAreCheckedBeforeTheChipIsTouched) {
    const ChipDesc& kx552 = chip("KX552");
    const Bytes old = test::patternBytes(kx552.MaxFlashSize, 11);
    dir.write("flash.bin", old);
    auto lab = serialChip("KX552");
    app->setRouting(false);
    ASSERT_TRUE(app->selectChip(kx552, kInterfaceSerial));
    ASSERT_TRUE(app->selectSerialPort((dir / "tty").string()));
    struct Case {
        const char* name;
        Bytes user;
        bool iap;
        const char* line;
    } cases[] = {
        {"empty", {}, false, "User file is empty"},
        {"larger than the flash", Bytes(kx552.MaxFlashSize + 1, 0x11), false, "Too large file"},
        {"IAP file missing", Bytes(100, 0x22), true, "IAP File not exist"},
    };
    for (const auto& c : cases) {
        app->editPanels([&](SeriesPanels& p) { p.kx55x.iapEnabled = c.iap; });
        app->setFiles(dir.write("app.bin", c.user).string(), (dir / "none.bin").string(), "");
        EXPECT_EQ(app->download(), StartResult::kRefused) << c.name;
        EXPECT_EQ(port.lines().back().text, c.line) << c.name;
        EXPECT_FALSE(app->busy()) << c.name;
    }
    EXPECT_EQ(flashAfter(lab), old);
}

// Closing while a download waits for a chip that never answers raises Stop
// and ends cleanly: the model never waits for a view.
TEST_F(IspAppTest, ClosingDuringADownloadStopsIt) {
    auto lab = serialChip("KX561", {"--fault", "no-answer@cmd=55"});
    app->setRouting(false);
    ASSERT_TRUE(app->selectChip(chip("KX561"), kInterfaceSerial));
    ASSERT_TRUE(app->selectSerialPort((dir / "tty").string()));
    app->setFiles(dir.write("app.bin", test::patternBytes(500, 2)).string(), "", "");
    ASSERT_EQ(app->download(), StartResult::kStarted);
    app.reset();
    ASSERT_EQ(port.finished().size(), 1u);
    EXPECT_FALSE(port.finished().front().success);
    EXPECT_NE(port.logText().find("Stop operation"), std::string::npos) << port.logText();
}

// The title says the own routing only while it is on: a tab whose series
// only the library serves switches it off.
TEST_F(IspAppTest, TheTitleFollowsTheRoutingATabChangeSets) {
    app->setRouting(false);
    EXPECT_EQ(app->view().windowTitle, "ZYNISPTool(V2.90)(PBTV230)");
    app->selectSeries(kSeriesKX57x);
    EXPECT_TRUE(app->useIspLib());
    EXPECT_EQ(app->view().windowTitle, "ZYNISPTool(V2.90)");
    app->selectSeries(kSeriesKX56x);
    EXPECT_EQ(app->view().windowTitle, "ZYNISPTool(V2.90)");
    EXPECT_FALSE(app->view().routingMenuChecked);
}

// Switching tabs keeps each series' device-list selection; a list that
// shrank selects its last entry.
// A round of several USB chips is one job per device, each with its own
// stop flag: a Stop at any moment of the round's start reaches every job
// (a device's start used to clear the flag all of them shared), and no
// chip of a stopped round is counted programmed.
TEST_F(IspAppTest, StopAtAnyMomentOfARoundStartEndsEveryJob) {
    std::vector<std::unique_ptr<test::LabChip>> labs;
    for (const char* stem : {"a-", "b-", "c-"}) {
        labs.push_back(std::make_unique<test::LabChip>(test::LabLink::kUsb, "KX561", dir.path(),
                                                       test::LabChipOptions{{"--slow", "20"}, {}, stem}));
        ASSERT_TRUE(labs.back()->ready()) << labs.back()->output();
    }
    app->setRouting(false);
    ASSERT_TRUE(app->selectChip(chip("KX561"), kInterfaceUsb));
    std::vector<std::uint32_t> numbers;
    for (const auto& entry : app->view().devices) {
        numbers.push_back(entry.itemData);
    }
    ASSERT_EQ(numbers.size(), 3u);
    app->setFiles(dir.write("app.bin", headerWordSet(8192, 5)).string(), "", "");
    for (const int delayUs : {0, 100, 500, 1000, 2000, 5000, 20000, 100000}) {
        ASSERT_EQ(app->downloadDevices(numbers), StartResult::kStarted);
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        app->stop();
        app->waitForIdle();
        const auto results = app->lastRoundResults();
        ASSERT_EQ(results.size(), 3u);
        for (const auto& result : results) {
            EXPECT_FALSE(result.success) << "device " << result.number << " after " << delayUs << " us";
        }
        EXPECT_FALSE(app->busy());
    }
}

TEST_F(IspAppTest, TabsRestoreTheirDeviceSelection) {
    ::setenv("ZYN_SERIAL_PORTS", "/dev/zyn-a:/dev/zyn-b:/dev/zyn-c", 1);
    app->setRouting(false);
    ASSERT_TRUE(app->selectChip(chip("KX561"), kInterfaceSerial));
    const std::size_t count = app->view().devices.size();
    ASSERT_GE(count, 3u);
    app->selectDevice(static_cast<int>(count) - 2);
    app->selectSeries(kSeriesKX55x);
    app->selectSeries(kSeriesKX56x);
    EXPECT_EQ(app->view().deviceSelection, static_cast<int>(count) - 2);

    ::setenv("ZYN_SERIAL_PORTS", "/dev/zyn-a", 1);
    app->selectSeries(kSeriesKX55x);
    app->selectSeries(kSeriesKX56x);
    EXPECT_EQ(app->view().deviceSelection, static_cast<int>(app->view().devices.size()) - 1);
}

// Save, restore the defaults, load: the panels, the file boxes and the tab
// come back as saved; an unreadable file changes nothing and says so.
TEST_F(IspAppTest, UiConfigurationRoundTrip) {
    app->setRouting(false);
    ASSERT_TRUE(app->selectChip(chip("KX552"), kInterfaceSerial));
    app->editPanels([](SeriesPanels& p) {
        p.kx55x.longResetDelay = true;
        p.kx55x.iapEnabled = true;
        p.kx55x.iapAddress = "3C00";
    });
    EXPECT_TRUE(app->view().iapFileEnabled);
    app->setFiles("/fw/app.hex", "/fw/iap.bin", "/fw/data.bin");
    const auto saved = app->saveUiConfig(dir / "bench");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->filename(), "bench.INI");

    app->restoreUiConfig();
    EXPECT_EQ(app->view().userFile, "");
    EXPECT_EQ(app->panels().kx55x.iapAddress, "0");

    app->selectSeries(kSeriesKX56x);
    ASSERT_TRUE(app->loadUiConfig(*saved));
    EXPECT_EQ(app->series(), kSeriesKX55x);
    const SeriesPanels panels = app->panels();
    EXPECT_TRUE(panels.kx55x.longResetDelay);
    EXPECT_TRUE(panels.kx55x.iapEnabled);
    EXPECT_EQ(panels.kx55x.iapAddress, "3C00");
    EXPECT_EQ(app->view().iapFile, "/fw/iap.bin");

    EXPECT_FALSE(app->loadUiConfig(dir / "missing.ini"));
    EXPECT_EQ(port.messages().back(), "Load config file failure,use default config");
    EXPECT_EQ(app->view().iapFile, "/fw/iap.bin");
}

// A KX555 has no left boot pin (1096 is hidden): a configuration that names
// it comes back with the right pin checked, which is what is then sent.
TEST_F(IspAppTest, LoadedKX555ConfigurationChecksTheShownBootPin) {
    app->setRouting(false);
    ASSERT_TRUE(app->selectChip(chip("KX555"), kInterfaceSerial));
    app->editPanels([](SeriesPanels& p) { p.kx55x.bootPinRight = false; });
    const auto saved = app->saveUiConfig(dir / "kx555");
    ASSERT_TRUE(saved);
    app->restoreUiConfig();
    app->selectSeries(kSeriesKX56x);
    ASSERT_TRUE(app->loadUiConfig(*saved));
    ASSERT_EQ(app->currentChip(), &chip("KX555"));
    EXPECT_TRUE(app->panels().kx55x.bootPinRight);
}

}  // namespace
}  // namespace zyn::isp
