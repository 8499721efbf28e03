// The series panels driven with the mouse and the keyboard: what they save
// is what the command line sends, the chip rules show on the panel, a
// language switch keeps every choice, and the panel commands reach the lab.

#include <QCheckBox>
#include <QRadioButton>

#include "isptool/panels/panel_controls.h"
#include "isptool/panels/panel_presentation.h"
#include "isptool/shell/tests/gui_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/intel_hex.h"

namespace zyn::isp::shell::test {
namespace {

class PanelsGuiTest : public GuiTest {
  protected:
    const ChipDesc& chip(const char* name) { return *findChip(frame->app().catalogue(), name); }

    void chooseChip(const char* name) {
        const std::int32_t series = chip(name).McuType;
        chooseComboItem(panelControl<QComboBox>(series, panelListIds(series).chipModel),
                        QString::fromUtf8(name));
        ASSERT_EQ(frame->app().currentChip(), &chip(name));
    }
    // The panel shows a model change on the next turn of the event loop.
    QWidget* ready(std::int32_t series, int id) {
        QWidget* w = panelControl(series, id);
        EXPECT_TRUE(waitFor([w] { return w->isVisible() && w->isEnabled(); })) << id;
        return w;
    }
    void clickBox(std::int32_t series, int id) { click(ready(series, id)); }
    bool checked(std::int32_t series, int id) {
        return panelControl<QAbstractButton>(series, id)->isChecked();
    }
    void typeIntoPanel(std::int32_t series, int id, const QString& text) {
        auto* edit = static_cast<QLineEdit*>(ready(series, id));
        click(edit);
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }

    // What `zynisp config --show` prints for a configuration file: the
    // option words and the record, by key.
    std::map<std::string, std::string> commandLineShows(const std::filesystem::path& config,
                                                        const char* chipName) {
        const auto result =
            zyn::test::runProgram({zyn::test::programPath("zynisp").string(), "config", "--show", "--config",
                                   config.string(), "--chip", chipName, "--interface", "usb"});
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        std::map<std::string, std::string> shown;
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);) {
            if (const auto eq = line.find('='); eq != std::string::npos) {
                shown[line.substr(0, eq)] = line.substr(eq + 1);
            }
        }
        return shown;
    }
    // Where two records in hexadecimal first differ ("" when they are equal).
    static std::string firstDifference(const std::string& a, const std::string& b) {
        if (a == b) {
            return {};
        }
        std::size_t i = 0;
        while (i < a.size() && i < b.size() && a[i] == b[i]) {
            ++i;
        }
        return formatText("offset 0x%03zX: %s / %s", i / 2, a.substr(i / 2 * 2, 8).c_str(),
                          b.substr(i / 2 * 2, 8).c_str());
    }
    static std::string hex(std::span<const std::uint8_t> bytes) {
        std::string text;
        for (const std::uint8_t b : bytes) {
            text += formatText("%02X", b);
        }
        return text;
    }
};

// For every series: options set on the panel with the mouse, the UI
// configuration saved from the menu, and the command line given that file
// sends the same option words and the same ISP option record.
TEST_F(PanelsGuiTest, WhatAPanelSavesTheCommandLineSendsByteForByte) {
    // The boxes clicked, then the IAP address typed (0: none).
    const struct {
        std::int32_t series;
        const char* chip;
        std::vector<int> boxes;
        int iapEdit;
        const char* iapAddress;
    } cases[] = {
        {kSeriesKX56x, "KX563", {1025, 1035, 1098, 1023, 1024}, 0, nullptr},
        {kSeriesKX55x, "KX552", {1026, 1023, 1060, 1061, 1057, 1096}, 1058, "1F00"},
        {kSeriesKX54x, "KX544", {1119, 1113, 1112, 1111, 1109, 1107}, 1110, "3C00"},
        {kSeriesKX57x, "KX575", {1127, 1140, 1133, 1132, 1135}, 1134, "7000"},
        {kSeriesKX32F, "KX32F103", {1147, 1148, 1149, 1150}, 0, nullptr},
        {kSeriesKX32V, "KX32V103", {1168, 1170, 1171}, 0, nullptr},
    };
    openFrame();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip);
        clickTab(c.series);
        chooseChip(c.chip);
        const IspApp::OptionPreview before = frame->app().previewOptions();
        for (const int id : c.boxes) {
            clickBox(c.series, id);
        }
        if (c.iapEdit != 0) {
            typeIntoPanel(c.series, c.iapEdit, QString::fromUtf8(c.iapAddress));
        }
        const IspApp::OptionPreview preview = frame->app().previewOptions();
        ASSERT_EQ(preview.filled, IspOptionFill::kFilled);
        // The clicks reached the record the library is handed.
        EXPECT_NE(hex(before.record.bytes()), hex(preview.record.bytes()));

        const std::filesystem::path config = dir / ("SERIES" + std::to_string(c.series) + ".INI");
        clickMenu(kCmdSaveConfig);
        answerFileDialog(QString::fromStdString(config.string()));
        ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(config); }));

        auto shown = commandLineShows(config, c.chip);
        const OwnWorkerOptions& w = preview.words;
        if (c.series == kSeriesKX56x) {
            EXPECT_EQ(shown["dwConfigV"], formatText("%08X", w.dwConfigV));
            EXPECT_EQ(shown["bVerifySet"], std::to_string(w.bVerifySet));
        } else if (c.series == kSeriesKX55x) {
            EXPECT_EQ(shown["wKX55xCfg"], formatText("%04X", w.wKX55xCfg));
            EXPECT_EQ(shown["blSerailNoKeyDn"], std::to_string(w.blSerailNoKeyDn));
            EXPECT_EQ(shown["bBootPinNum"], std::to_string(w.bBootPinNum));
        } else {
            EXPECT_EQ(shown.count("dwConfigV") + shown.count("wKX55xCfg"), 0u);
        }
        EXPECT_EQ(firstDifference(shown["record"], hex(preview.record.bytes())), std::string());
    }
}

TEST_F(PanelsGuiTest, ChipRulesShowOnThePanelAndDebugTakesDownloadAlong) {
    openFrame();
    // KX55x: a 0x55 chip offers only the right-hand boot pin, checked, and the
    // LVR list.
    clickTab(kSeriesKX55x);
    ASSERT_TRUE(checked(kSeriesKX55x, 1096));
    chooseChip("KX555");
    EXPECT_FALSE(panelControl(kSeriesKX55x, 1096)->isVisible());
    EXPECT_TRUE(checked(kSeriesKX55x, 1095));
    EXPECT_EQ(panelControl<QRadioButton>(kSeriesKX55x, 1095)->text(), QStringLiteral("P15"));
    EXPECT_TRUE(panelControl(kSeriesKX55x, 1160)->isVisible());
    EXPECT_EQ(panelControl<QComboBox>(kSeriesKX55x, 1160)->count(), 8);
    chooseChip("KX552");
    EXPECT_TRUE(panelControl(kSeriesKX55x, 1096)->isVisible());
    EXPECT_EQ(panelControl<QRadioButton>(kSeriesKX55x, 1096)->text(), QStringLiteral("P1.5"));
    EXPECT_FALSE(panelControl(kSeriesKX55x, 1160)->isVisible());

    // KX54x: the pin captions swap with the chip, the checked radio stays.
    clickTab(kSeriesKX54x);
    chooseChip("KX544");
    ASSERT_TRUE(checked(kSeriesKX54x, 1106));
    EXPECT_EQ(panelControl<QRadioButton>(kSeriesKX54x, 1106)->text(), QStringLiteral("P15"));
    chooseChip("KX549");
    EXPECT_TRUE(checked(kSeriesKX54x, 1106));
    EXPECT_EQ(panelControl<QRadioButton>(kSeriesKX54x, 1106)->text(), QStringLiteral("P51"));

    // KX56x: the third entry has the debug boxes; Enable Debug shows Debug,
    // clears protection and turns Download off until it is cleared again.
    clickTab(kSeriesKX56x);
    chooseChip("KX565");
    EXPECT_FALSE(panelControl(kSeriesKX56x, 1023)->isVisible());
    EXPECT_TRUE(panelControl(kSeriesKX56x, 1040)->isVisible());
    EXPECT_FALSE(panelControl(kSeriesKX56x, 1047)->isVisible());
    clickBox(kSeriesKX56x, 1211);
    EXPECT_TRUE(waitFor([&] { return panelControl(kSeriesKX56x, 1047)->isVisible(); }));
    EXPECT_FALSE(checked(kSeriesKX56x, 1022));
    EXPECT_FALSE(panelControl(kSeriesKX56x, 1212)->isEnabled());
    EXPECT_FALSE(widget<QWidget>(controlName(1000))->isEnabled());
    clickBox(kSeriesKX56x, 1211);
    EXPECT_TRUE(waitFor([&] { return widget<QWidget>(controlName(1000))->isEnabled(); }));
    EXPECT_TRUE(checked(kSeriesKX56x, 1022));

    // KX57x: the two-wire interface does the same with its own boxes.
    clickTab(kSeriesKX57x);
    clickBox(kSeriesKX57x, 1128);
    EXPECT_TRUE(waitFor([&] { return panelControl(kSeriesKX57x, 1047)->isVisible(); }));
    EXPECT_FALSE(panelControl(kSeriesKX57x, 1131)->isEnabled());
    EXPECT_FALSE(widget<QWidget>(controlName(1000))->isEnabled());
    clickBox(kSeriesKX57x, 1128);
    EXPECT_TRUE(waitFor([&] { return widget<QWidget>(controlName(1000))->isEnabled(); }));

    // KX32F: a bit box writes its WRP text; clearing read protection warns.
    clickTab(kSeriesKX32F);
    clickBox(kSeriesKX32F, 1203 + 9);
    EXPECT_TRUE(waitFor([&] { return panelControl<QLineEdit>(kSeriesKX32F, 1064)->text() == "fd"; }));
    EXPECT_EQ(panelControl<QLineEdit>(kSeriesKX32F, 1063)->text(), QStringLiteral("ff"));
    clickBox(kSeriesKX32F, 1153);
    EXPECT_EQ(acknowledgeMessage(), QStringLiteral("The code-read-protect is disble!"));
    EXPECT_FALSE(checked(kSeriesKX32F, 1153));
}

TEST_F(PanelsGuiTest, ALanguageSwitchKeepsEveryPanelsChoices) {
    openFrame();
    clickTab(kSeriesKX55x);
    clickBox(kSeriesKX55x, 1057);
    typeIntoPanel(kSeriesKX55x, 1058, QStringLiteral("2A00"));
    clickTab(kSeriesKX57x);
    clickBox(kSeriesKX57x, 1158);
    clickTab(kSeriesKX32V);
    clickBox(kSeriesKX32V, 1300 + 31);
    const SeriesPanels before = frame->app().panels();

    clickMenu(kCmdChinese);
    ASSERT_TRUE(waitFor([&] { return panelControl<QCheckBox>(kSeriesKX55x, 1057)->text() == "启用IAP"; }));
    const SeriesPanels after = frame->app().panels();
    EXPECT_EQ(after.kx55x.iapAddress, before.kx55x.iapAddress);
    EXPECT_EQ(panelControl<QLineEdit>(kSeriesKX55x, 1058)->text(), QStringLiteral("2A00"));
    EXPECT_TRUE(checked(kSeriesKX55x, 1057));
    EXPECT_TRUE(checked(kSeriesKX57x, 1158));
    EXPECT_FALSE(after.kx57x.verifyFlash);
    EXPECT_FALSE(checked(kSeriesKX32V, 1331));
    EXPECT_EQ(after.kx32v.writeProtectBits, before.kx32v.writeProtectBits);
    EXPECT_EQ(panelControl<QComboBox>(kSeriesKX57x, 1126)->itemText(1), QStringLiteral("串口"));
    EXPECT_EQ(panelControl(kSeriesKX32V, 1153)->accessibleName(), QStringLiteral("启用读保护"));
}

// Restor UI config clears what the panel shows; Load UI config brings the
// saved choices back onto it.
TEST_F(PanelsGuiTest, SavedChoicesComeBackOntoThePanelAfterARestore) {
    openFrame();
    clickTab(kSeriesKX55x);
    chooseChip("KX552");
    for (const int id : {1060, 1061, 1057}) {
        clickBox(kSeriesKX55x, id);
    }
    typeIntoPanel(kSeriesKX55x, 1058, QStringLiteral("3E00"));
    const std::filesystem::path config = dir / "LINE.INI";
    clickMenu(kCmdSaveConfig);
    answerFileDialog(QString::fromStdString(config.string()));
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(config); }));

    clickMenu(kCmdRestoreConfig);
    ASSERT_TRUE(waitFor([&] { return !checked(kSeriesKX55x, 1057); }));
    EXPECT_FALSE(checked(kSeriesKX55x, 1060));
    EXPECT_FALSE(panelControl(kSeriesKX55x, 1058)->isEnabled());

    clickMenu(kCmdImportConfig);
    answerFileDialog(QString::fromStdString(config.string()));
    ASSERT_TRUE(waitFor([&] { return checked(kSeriesKX55x, 1057); }));
    EXPECT_TRUE(checked(kSeriesKX55x, 1060));
    EXPECT_TRUE(checked(kSeriesKX55x, 1061));
    EXPECT_EQ(panelControl<QLineEdit>(kSeriesKX55x, 1058)->text(), QStringLiteral("3E00"));
    EXPECT_TRUE(panelControl(kSeriesKX55x, 1058)->isEnabled());
    EXPECT_TRUE(widget<QWidget>(controlName(1003))->isEnabled());  // the IAP file box
}

// Debug (KX56x) and Start Simulat (KX57x) start the lab chip's debug
// session through the selected device; without a device they fail.
TEST_F(PanelsGuiTest, DebugAndSimulationStartOnTheSelectedLabChip) {
    const struct {
        std::int32_t series;
        const char* chip;
        int debugBox;
        const char* success;
        const char* failure;
    } cases[] = {{kSeriesKX56x, "KX565", 1211, "Succ to Debug", "Fail to Debug!"},
                 {kSeriesKX57x, "KX575", 1128, "Succ to sumilat", "Fail to sumilat!"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip);
        openFrame();
        clickTab(c.series);
        chooseChip(c.chip);
        clickBox(c.series, c.debugBox);
        clickBox(c.series, 1047);
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_NE(logLines().back().find(c.failure), std::string::npos) << logLines().back();
        closeFrame();

        auto lab = std::make_unique<zyn::test::LabChip>(zyn::test::LabLink::kUsb, c.chip, dir.path(),
                                                        zyn::test::LabChipOptions{{"--version", "2.40"}});
        ASSERT_TRUE(lab->ready()) << lab->output();
        openFrame();
        clickTab(c.series);
        chooseChip(c.chip);
        ASSERT_TRUE(waitFor([&] { return widget<QComboBox>(controlName(1001))->count() == 1; }));
        clickBox(c.series, c.debugBox);
        clickBox(c.series, 1047);
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_NE(logLines().back().find(c.success), std::string::npos) << logLines().back();
        closeFrame();
    }
}

// A language switch applies the tab again: the device list is rebuilt in
// the new language and keeps its selection.
TEST_F(PanelsGuiTest, ALanguageSwitchRelistsTheDevicesInTheNewLanguage) {
    auto lab = usbChip("KX561", {"--identity", "0102030405060708"});
    openFrame();
    auto* devices = widget<QComboBox>(controlName(1001));
    ASSERT_TRUE(waitFor([&] { return devices->count() == 1; }));
    EXPECT_EQ(devices->itemText(0),
              QStringLiteral("MCU model:KX561---1# device UID:01-02-03-04-05-06-07-08"));
    clickMenu(kCmdChinese);
    EXPECT_TRUE(waitFor([&] {
        return devices->count() == 1 &&
               devices->itemText(0) == "型号KX561---1号设备 UID:01-02-03-04-05-06-07-08";
    })) << devices->itemText(0).toStdString();
    EXPECT_EQ(devices->currentIndex(), 0);
    EXPECT_EQ(text(controlName(1029)), QStringLiteral("USB设备列表"));
}

// Every control a screen reader can land on has a name, in both languages,
// and keeps its number as its object name.
TEST_F(PanelsGuiTest, EveryPanelControlIsNamed) {
    for (const bool chinese : {false, true}) {
        openFrame(chinese);
        for (std::int32_t series = 0; series < kSeriesCount; ++series) {
            for (const PanelControl& c : panelControls(series)) {
                if (c.kind == ControlKind::kGroup || c.kind == ControlKind::kLabel) {
                    continue;
                }
                QWidget* w = panelControl(series, c.id);
                ASSERT_NE(w, nullptr);
                EXPECT_FALSE(w->accessibleName().isEmpty())
                    << seriesName(series) << " " << c.id << " " << chinese;
            }
        }
        closeFrame();
    }
}

// Enter and Escape inside a panel change nothing and close nothing.
TEST_F(PanelsGuiTest, EnterAndEscapeInsideAPanelDoNothing) {
    openFrame();
    for (const std::int32_t series : {kSeriesKX56x, kSeriesKX55x}) {
        clickTab(series);
        QWidget* box = panelControl(series, series == kSeriesKX56x ? 1025 : 1061);
        box->setFocus();
        const SeriesPanels before = frame->app().panels();
        QTest::keyClick(box, Qt::Key_Return);
        QTest::keyClick(box, Qt::Key_Escape);
        QCoreApplication::processEvents();
        EXPECT_TRUE(frame->isVisible());
        EXPECT_EQ(frame->app().panels().kx56x.verifyConfigBits, before.kx56x.verifyConfigBits);
        EXPECT_EQ(frame->app().panels().kx55x.serialNoKey, before.kx55x.serialNoKey);
    }
}

// Remove Protect on a read-protected lab chip: the chip lets the download
// in afterwards and holds the image.
TEST_F(PanelsGuiTest, RemoveProtectUnlocksALabChipForTheDownload) {
    auto lab = std::make_unique<zyn::test::LabChip>(zyn::test::LabLink::kUsb, "KX32F103", dir.path(),
                                                    zyn::test::LabChipOptions{{"--read-protected"}});
    ASSERT_TRUE(lab->ready()) << lab->output();
    const Bytes image = zyn::test::patternBytes(3000, 7);
    const QString file = QString::fromStdString(dir.write("app.bin", image).string());
    openFrame();
    clickTab(kSeriesKX32F);
    ASSERT_TRUE(waitUntilIdle());  // the listing reads the chip's configuration
    chooseChip("KX32F103");
    auto* devices = widget<QComboBox>(controlName(1001));
    ASSERT_TRUE(waitFor([&] { return devices->count() == 1; }));
    // The listing read the chip's configuration: read-protected, so no Download.
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(frame->app().view().chipReadProtected);
    EXPECT_FALSE(widget<QWidget>(controlName(1000))->isEnabled());

    clickBox(kSeriesKX32F, 1047);
    ASSERT_TRUE(waitUntilIdle());
    const auto lines = logLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("Succ to remove code-protect!"), std::string::npos) << lines.back();

    typeInto(controlName(1002), file);
    click(controlName(1000));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(frame->app().lastSucceeded());
    EXPECT_TRUE(holds(lab->flash(), image));
}

}  // namespace
}  // namespace zyn::isp::shell::test
