// The production view with several lab chips, one of them faulty: Start
// downloads every listed chip at once; each good chip's memory holds the
// image, the faulty one's does not, and each tile says which in its colour.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "isptool/shell/production_window.h"
#include "isptool/shell/tests/gui_test_support.h"
#include "tests/support/gui_input.h"

namespace zyn::isp::shell::test {
namespace {

class ProductionGuiTest : public GuiTest {
  protected:
    template <class W>
    W* production(const QString& name) const {
        W* w = frame->productionWindow().findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    QLabel* tileResult(int number) const {
        return production<QLabel>(QStringLiteral("productionTile%1Result").arg(number));
    }
    // A tile's result, empty while the device has no tile.
    QString resultText(int number) const {
        const auto* label = frame->productionWindow().findChild<QLabel*>(
            QStringLiteral("productionTile%1Result").arg(number));
        return label != nullptr ? label->text() : QString();
    }
    // The chip's own protocol serves the round: the routing menu leaves the outside library.
    void openProductionView(const QString& image, int devices) {
        openFrame();
        clickMenu(kCmdRouting);
        ASSERT_TRUE(waitFor([&] { return widget<QComboBox>(controlName(1001))->count() == devices; }, 60000));
        typeInto(controlName(1002), image);
        clickMenu(kCmdProduction);
        ASSERT_TRUE(frame->productionWindow().isVisible());
    }
    std::string logText() const {
        std::string all;
        for (const auto& line : logLines()) {
            all += line + "\n";
        }
        return all;
    }
};

TEST_F(ProductionGuiTest, StartDownloadsEveryChipAndEachTileShowsItsResult) {
    const Bytes image = headerWordSet(6000, 21);
    const QString file = QString::fromStdString(dir.write("app.bin", image).string());
    std::vector<std::unique_ptr<zyn::test::LabChip>> chips;
    for (const char* id : {"0000000000000001", "0000000000000002", "0000000000000003"}) {
        chips.push_back(usbChip("KX561", {"--identity", id}, std::string(id).substr(14) + "-"));
    }
    auto faulty = usbChip("KX561", {"--identity", "0000000000000004", "--fault", "unplug@frame=5"}, "04-");
    openProductionView(file, 4);
    for (int number = 1; number <= 4; ++number) {
        EXPECT_EQ(tileResult(number)->text(), QStringLiteral("Ready"));
    }

    click(production<QPushButton>(QStringLiteral("productionStart")));
    ASSERT_TRUE(waitFor([&] { return !frame->app().busy(); }, 60000)) << logText();
    QCoreApplication::processEvents();

    // The lab numbers its chips in the order they came up: their UIDs tell them apart.
    std::map<QString, QLabel*> resultByUid;
    for (int number = 1; number <= 4; ++number) {
        const QString title = production<QLabel>(QStringLiteral("productionTile%1Title").arg(number))->text();
        resultByUid[title.section(QStringLiteral("UID "), 1)] = tileResult(number);
        EXPECT_TRUE(title.startsWith(QStringLiteral("%1# device").arg(number))) << title.toStdString();
    }
    ASSERT_EQ(resultByUid.size(), 4u);
    for (std::size_t i = 0; i < chips.size(); ++i) {
        EXPECT_TRUE(holds(chips[i]->flash(), image)) << i;
        QLabel* result = resultByUid.at(QStringLiteral("00-00-00-00-00-00-00-0%1").arg(i + 1));
        EXPECT_EQ(result->text(), QStringLiteral("Success"));
        EXPECT_EQ(result->palette().color(QPalette::WindowText), QColor(0, 128, 0));
    }
    EXPECT_FALSE(holds(faulty->flash(), image));
    QLabel* failed = resultByUid.at(QStringLiteral("00-00-00-00-00-00-00-04"));
    EXPECT_TRUE(failed->text().startsWith(QStringLiteral("Failure: "))) << failed->text().toStdString();
    EXPECT_GT(failed->text().size(), QStringLiteral("Failure: ").size());
    EXPECT_EQ(failed->palette().color(QPalette::WindowText), QColor(Qt::red));

    EXPECT_EQ(production<QLineEdit>(QStringLiteral("productionTotal"))->text(), QStringLiteral("4"));
    EXPECT_EQ(production<QLineEdit>(QStringLiteral("productionSuccess"))->text(), QStringLiteral("3"));
    EXPECT_EQ(production<QLineEdit>(QStringLiteral("productionFailure"))->text(), QStringLiteral("1"));
    EXPECT_TRUE(production<QPushButton>(QStringLiteral("productionStart"))->isEnabled());
    EXPECT_FALSE(production<QPushButton>(QStringLiteral("productionStop"))->isEnabled());
}

// Stop reaches every device's worker: two chips that stop answering in the
// middle of their download both end failed, in red, their memory not the image.
TEST_F(ProductionGuiTest, StopEndsEveryDevicesDownload) {
    const Bytes image = headerWordSet(6000, 23);
    const QString file = QString::fromStdString(dir.write("app.bin", image).string());
    auto first = usbChip("KX561", {"--identity", "0000000000000001", "--fault", "no-answer@chunk=2"}, "01-");
    auto second = usbChip("KX561", {"--identity", "0000000000000002", "--fault", "no-answer@chunk=2"}, "02-");
    openProductionView(file, 2);
    click(production<QPushButton>(QStringLiteral("productionStart")));
    auto* stop = production<QPushButton>(QStringLiteral("productionStop"));
    ASSERT_TRUE(waitFor([&] { return stop->isEnabled(); }));
    EXPECT_FALSE(production<QPushButton>(QStringLiteral("productionStart"))->isEnabled());
    EXPECT_EQ(resultText(1), QStringLiteral("Downloading"));
    EXPECT_EQ(resultText(2), QStringLiteral("Downloading"));

    click(stop);
    ASSERT_TRUE(waitFor([&] { return !frame->app().busy(); }, 60000)) << logText();
    QCoreApplication::processEvents();
    for (int number = 1; number <= 2; ++number) {
        EXPECT_TRUE(resultText(number).startsWith(QStringLiteral("Failure: ")))
            << resultText(number).toStdString();
        EXPECT_EQ(tileResult(number)->palette().color(QPalette::WindowText), QColor(Qt::red));
    }
    EXPECT_FALSE(holds(first->flash(), image));
    EXPECT_FALSE(holds(second->flash(), image));
    EXPECT_EQ(production<QLineEdit>(QStringLiteral("productionFailure"))->text(), QStringLiteral("2"));
}

// Auto start: a chip plugged in while the view waits is downloaded without
// a click, once; a second chip later gets its own round.
TEST_F(ProductionGuiTest, AutoStartDownloadsEachChipAsItArrives) {
    const Bytes image = headerWordSet(3000, 22);
    const QString file = QString::fromStdString(dir.write("app.bin", image).string());
    openProductionView(file, 0);
    click(production<QCheckBox>(QStringLiteral("productionAutoStart")));

    auto first = usbChip("KX561", {"--identity", "0000000000000001"}, "01-");
    ASSERT_TRUE(waitFor([&] { return resultText(1) == QStringLiteral("Success"); }, 60000)) << logText();
    auto second = usbChip("KX561", {"--identity", "0000000000000002"}, "02-");
    ASSERT_TRUE(waitFor([&] { return resultText(2) == QStringLiteral("Success"); }, 60000)) << logText();
    ASSERT_TRUE(waitFor([&] { return !frame->app().busy(); }, 60000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(holds(first->flash(), image));
    EXPECT_TRUE(holds(second->flash(), image));
    // Each chip once: two rounds of one chip.
    EXPECT_EQ(production<QLineEdit>(QStringLiteral("productionTotal"))->text(), QStringLiteral("2"));
}

// The lot's yield chart from a lot log a station wrote; a source that cannot
// be read says why in place of the chart.
TEST_F(ProductionGuiTest, ShowYieldChartDrawsTheLotOrSaysWhyNot) {
    const std::string header = "time,interface,device,path,bootloader,image,sha1,result,duration_ms\n";
    const std::string line =
        "2026-05-04T10:20:30.123Z,usb,1,/p,0x00020200,app.hex,"
        "5CD951047FE8B365AB813A973875F3FA8CF2A9CC,";
    const auto log = dir.write("lot.csv", header + line + "success,812\n" + line + "failure,90\n");
    openFrame();
    clickMenu(kCmdProduction);
    auto* chart = production<QLabel>(QStringLiteral("productionChart"));
    auto* source = production<QLineEdit>(QStringLiteral("productionLotSource"));

    zyn::test::gui::typeInto(source, QString::fromStdString((dir / "missing.csv").string()));
    click(production<QPushButton>(QStringLiteral("productionShowChart")));
    ASSERT_TRUE(waitFor([&] { return !chart->text().isEmpty(); }));
    EXPECT_TRUE(chart->text().startsWith(QStringLiteral("cannot read the lot log ")))
        << chart->text().toStdString();

    zyn::test::gui::typeInto(source, QString::fromStdString(log.string()));
    click(production<QPushButton>(QStringLiteral("productionShowChart")));
    ASSERT_TRUE(waitFor([&] { return !chart->pixmap().isNull(); }));
    const QImage drawn = chart->pixmap().toImage();
    EXPECT_EQ(drawn.width(), 480);
    // Not a blank picture: the bars and the yield line are drawn in colour.
    bool coloured = false;
    for (int y = 0; y < drawn.height() && !coloured; y += 2) {
        for (int x = 0; x < drawn.width() && !coloured; x += 2) {
            const QColor c = drawn.pixelColor(x, y);
            coloured = c.saturation() > 80;
        }
    }
    EXPECT_TRUE(coloured);
}

// The window speaks the program's language and follows its switch; every
// control has a name a screen reader reads.
TEST_F(ProductionGuiTest, TextsFollowTheLanguage) {
    openFrame(true);
    clickMenu(kCmdProduction);
    const struct {
        const char* name;
        const char* en;
        const char* zh;
    } controls[] = {{"productionStart", "Start", "开始"},
                    {"productionStop", "Stop", "停止"},
                    {"productionAutoStart", "Auto start on arrival", "设备接入时自动开始"}};
    for (const auto& c : controls) {
        auto* button = production<QAbstractButton>(QString::fromLatin1(c.name));
        EXPECT_EQ(button->text(), QString::fromUtf8(c.zh));
        EXPECT_EQ(button->accessibleName(), QString::fromUtf8(c.zh));
    }
    EXPECT_EQ(production<QLineEdit>(QStringLiteral("productionTotal"))->accessibleName(),
              QString::fromUtf8("总数"));
    clickMenu(kCmdEnglish);
    for (const auto& c : controls) {
        EXPECT_EQ(production<QAbstractButton>(QString::fromLatin1(c.name))->accessibleName(),
                  QString::fromUtf8(c.en));
    }
    EXPECT_EQ(frame->productionWindow().windowTitle(), QStringLiteral("Production"));
}

}  // namespace
}  // namespace zyn::isp::shell::test
