// The record log as the main view draws it, fed by the model's log.

#include "isptool/shell/record_log_list.h"

#include <QPalette>
#include <thread>

#include "isptool/shell/tests/gui_test_support.h"

namespace zyn::isp::shell::test {
namespace {

using LineColours = RecordLogList::LineColours;

// lineColours is checked on its own, with no window. The palette gives the plain text colours.
// Coloured lines are COLORREF values (0x00BBGGRR). So kLogBlue 0xC89600 is RGB(0,150,200), and
// selected it inverts to (255,105,55).
TEST(RecordLogColours, FollowTheOwnerDrawRule) {
    QPalette palette;
    palette.setColor(QPalette::Active, QPalette::Base, Qt::white);
    palette.setColor(QPalette::Active, QPalette::Text, Qt::black);
    palette.setColor(QPalette::Active, QPalette::HighlightedText, QColor(250, 250, 250));
    palette.setColor(QPalette::Disabled, QPalette::Text, Qt::gray);
    // The palette sets no Highlight role. Every selected case still expects this colour as the
    // background.
    const QColor selection(28, 134, 230);
    struct Case {
        const char* name;
        std::uint32_t colour;
        bool selected, enabled;
        LineColours expected;
    } cases[] = {
        {"default line", kLogDefault, false, true, {Qt::white, Qt::black}},
        {"default line selected", kLogDefault, true, true, {selection, QColor(250, 250, 250)}},
        {"default line disabled", kLogDefault, false, false, {Qt::white, Qt::gray}},
        {"red line (COLORREF 0x0000FF)", kLogRed, false, true, {Qt::white, QColor(255, 0, 0)}},
        {"red line selected: inverted", kLogRed, true, true, {selection, QColor(0, 255, 255)}},
        {"blue line (0xC89600) selected", kLogBlue, true, true, {selection, QColor(255, 105, 55)}},
        {"green line disabled", kLogGreen, false, false, {Qt::white, Qt::gray}},
        {"coloured line selected while disabled stays inverted",
         kLogGreen,
         true,
         false,
         {selection, QColor(255, 105, 255)}},
    };
    // Across the cases, a selected coloured line keeps its inverted colour even when disabled,
    // while an unselected one turns to the disabled gray.
    for (const auto& c : cases) {
        EXPECT_EQ(RecordLogList::lineColours(c.colour, c.selected, c.enabled, palette), c.expected) << c.name;
    }
}

// Each test opens a fresh frame. The helpers reach the log and its list through it.
class RecordLogListTest : public GuiTest {
  protected:
    RecordLogListTest() { openFrame(); }
    RecordLog& log() { return frame->app().log(); }
    RecordLogList* list() { return frame->view().log(); }
    int rows() { return list()->model()->rowCount(); }
    // Reads the raw COLORREF the row stores under kColourRole, not the colour it is drawn in.
    std::uint32_t colourOf(int row) {
        return list()->model()->index(row, 0).data(RecordLogList::kColourRole).value<quint32>();
    }
    // Whether the row, as drawn, has a pixel of exactly this colour.
    bool rowShows(int row, const QColor& colour, QPoint* where = nullptr) {
        // Only the row's own rectangle is grabbed from the viewport. A match comes from this row,
        // not its neighbours.
        const QRect rect = list()->visualRect(list()->model()->index(row, 0));
        const QImage image = list()->viewport()->grab(rect).toImage();
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // rgb() drops alpha, so the match is on red, green and blue only. The first
                // matching pixel ends the scan.
                if (image.pixelColor(x, y).rgb() == colour.rgb()) {
                    if (where != nullptr) {
                        *where = {x, y};
                    }
                    return true;
                }
            }
        }
        return false;
    }
};

TEST_F(RecordLogListTest, SelectedLineIsDrawnInTheSelectionColourWithItsColourInverted) {
    // The frame may have logged lines while opening. Row numbers are therefore counted from the
    // count taken here.
    const int first = rows();
    log().ReportError("Device 1 Opened failed");
    log().AddLogLine(kLogRed, "%s", "File not exist");
    // Lines reach the list through the event loop, not at once, so the test waits for both rows.
    ASSERT_TRUE(waitFor([&] { return rows() == first + 2; }));
    // The second red line is selected, the first is not.
    EXPECT_EQ(list()->currentIndex().row(), first + 1);
    EXPECT_TRUE(rowShows(first + 1, QColor(28, 134, 230)));
    EXPECT_TRUE(rowShows(first + 1, QColor(0, 255, 255)));
    EXPECT_FALSE(rowShows(first, QColor(28, 134, 230)));
    // The unselected first row has no selection background but shows red text.
    EXPECT_TRUE(rowShows(first, QColor(255, 0, 0)));
}

TEST_F(RecordLogListTest, AppendedTextReplacesTheLineInTheDefaultColour) {
    const int first = rows();
    log().ReportError("Download");
    // kLastLine appends to the row just added, so only two rows result, not three.
    log().AppendToLogLine(RecordLog::kLastLine, "%s", " Stop operation");
    const std::size_t quiet = log().AddLogText("not selected", kLogGreen);
    ASSERT_TRUE(waitFor([&] { return rows() == first + 2; }));
    const QModelIndex replaced = list()->model()->index(first, 0);
    EXPECT_EQ(replaced.data().toString(), QStringLiteral("Download Stop operation"));
    EXPECT_EQ(colourOf(first), kLogDefault);
    // The index AddLogText returns is used as the row number, so it counts from the list's first
    // row.
    EXPECT_EQ(colourOf(static_cast<int>(quiet)), kLogGreen);
    // AddLogText leaves the selection where it was.
    EXPECT_EQ(list()->currentIndex().row(), first);

    // Control 1010 is the view's Clear record button. It must empty both the list and the log
    // behind it.
    click(controlName(1010));  // Clear record
    ASSERT_TRUE(waitFor([&] { return rows() == 0; }));
    EXPECT_EQ(log().size(), 0u);
}

// A worker that writes lines as fast as it can: every line arrives, in
// order, and the last one is selected and in view.
TEST_F(RecordLogListTest, BurstFromAWorkerArrivesWholeWithTheLastLineInView) {
    // The worker thread is joined before waiting. Every line is then already in the log, and
    // waitFor only lets the list catch up.
    const int first = rows();
    constexpr int kLines = 3000;
    std::thread worker([&] {
        for (int i = 0; i < kLines; ++i) {
            log().AddLogLine(i % 3 == 0 ? kLogBlue : kLogDefault, "line %d", i);
        }
    });
    worker.join();
    ASSERT_TRUE(waitFor([&] { return rows() == first + kLines; }));
    // Samples rows 0, 499, …, 2994 (seven rows). Rows 0, 1497 and 2994 are multiples of 3 and
    // expect blue; the rest expect the default colour.
    for (int i = 0; i < kLines; i += 499) {
        EXPECT_EQ(list()->model()->index(first + i, 0).data().toString(), QStringLiteral("line %1").arg(i));
        EXPECT_EQ(colourOf(first + i), i % 3 == 0 ? kLogBlue : kLogDefault);
    }
    const QModelIndex last = list()->model()->index(first + kLines - 1, 0);
    EXPECT_EQ(list()->currentIndex(), last);
    // The last row is current and overlaps the viewport, so the list scrolled down to it.
    EXPECT_TRUE(list()->viewport()->rect().intersects(list()->visualRect(last)));
}

}  // namespace
}  // namespace zyn::isp::shell::test
