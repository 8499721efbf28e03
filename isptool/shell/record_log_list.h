#pragma once
// The record log (control 1005): the log's lines drawn in their colours, the
// selected line in RGB(28,134,230) with its colour inverted. It follows the
// model's log through batches of changes, so a burst of lines from a worker
// costs one insertion and one scroll.

#include <QColor>
#include <QListView>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "isptool/core/record_log.h"

class QPalette;

namespace zyn::isp::shell {

// One change of the model's log, as its observer reported it.
struct LogChange {
    enum class Kind { kAdded, kReplaced, kSelected, kCleared };
    Kind kind = Kind::kAdded;
    std::size_t index = 0;  // kAdded, kReplaced: the line
    int selection = -1;     // kSelected: the line, -1 for none
    LogLine line;
};

class RecordLogList : public QListView {
    Q_OBJECT
  public:
    // The line's COLORREF (0x00BBGGRR, 0 for the default colours).
    static constexpr int kColourRole = Qt::UserRole + 1;

    explicit RecordLogList(QWidget* parent = nullptr);

    // Applies the changes in order; the last selection is shown and
    // scrolled into view once, at the end.
    void apply(const std::vector<LogChange>& changes);

    struct LineColours {
        QColor background;
        QColor text;
        bool operator==(const LineColours&) const = default;
    };
    // How a line is drawn: the selected line on RGB(28,134,230), a coloured
    // line's text inverted there; default lines in the system colours.
    static LineColours lineColours(std::uint32_t colour, bool selected, bool enabled,
                                   const QPalette& palette);
    static QColor fromColorRef(std::uint32_t colour);

  private:
    class LineModel;
    class LineDelegate;
    LineModel* model_;
};

}  // namespace zyn::isp::shell
