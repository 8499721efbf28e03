/*
 * Shows the model's log in a list view. LineModel holds a copy of the lines and applies batches of
 * LogChange. LineDelegate paints each line in colours from lineColours(). RecordLogList::apply
 * first updates the model, then moves the selection to the batch's last selection.
 */
#include "isptool/shell/record_log_list.h"

#include <QAbstractListModel>
#include <QPainter>
#include <QPalette>
#include <QStyledItemDelegate>

namespace zyn::isp::shell {

// Flat list model holding a copy of the log's lines; it changes only through apply().
class RecordLogList::LineModel : public QAbstractListModel {
  public:
    using QAbstractListModel::QAbstractListModel;

    // A flat list: only the invisible root has rows.
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(lines_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || static_cast<std::size_t>(index.row()) >= lines_.size()) {
            return {};
        }
        const LogLine& line = lines_[static_cast<std::size_t>(index.row())];
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
            return QString::fromStdString(line.text);
        }
        // Returns the line's raw colour value, which the delegate passes to lineColours().
        if (role == kColourRole) {
            return QVariant::fromValue<quint32>(line.colour);
        }
        return {};
    }

    // Consecutive additions go in as one insertion.
    void apply(const std::vector<LogChange>& changes) {
        // i advances inside the added-lines branch, which then skips the ++i at the bottom with
        // continue.
        std::size_t i = 0;
        while (i < changes.size()) {
            const LogChange& c = changes[i];
            switch (c.kind) {
                case LogChange::Kind::kAdded: {
                    std::size_t end = i;
                    while (end < changes.size() && changes[end].kind == LogChange::Kind::kAdded) {
                        ++end;
                    }
                    // New lines are appended after the last row. For two adds on a three-line
                    // list, rows 3 to 4 are announced in one beginInsertRows.
                    const int first = static_cast<int>(lines_.size());
                    beginInsertRows({}, first, first + static_cast<int>(end - i) - 1);
                    for (; i < end; ++i) {
                        lines_.push_back(changes[i].line);
                    }
                    endInsertRows();
                    // i already points past the run of added lines.
                    continue;
                }
                case LogChange::Kind::kReplaced:
                    // A replacement for a row that does not exist is ignored.
                    if (c.index < lines_.size()) {
                        lines_[c.index] = c.line;
                        const QModelIndex at = index(static_cast<int>(c.index));
                        emit dataChanged(at, at);
                    }
                    break;
                case LogChange::Kind::kCleared:
                    // A clear resets the whole model instead of removing rows.
                    beginResetModel();
                    lines_.clear();
                    endResetModel();
                    break;
                // Selection is not model data; RecordLogList::apply handles it after the model is
                // updated.
                case LogChange::Kind::kSelected:
                    break;
            }
            ++i;
        }
    }

  private:
    std::vector<LogLine> lines_;
};

// Paints a log line in its own colours instead of the style's, and gives every row the same
// height.
class RecordLogList::LineDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        if (!index.isValid()) {
            return;
        }
        // Selection and enabled state choose the colours; focus and hover do not change them.
        const bool selected = option.state.testFlag(QStyle::State_Selected);
        const bool enabled = option.state.testFlag(QStyle::State_Enabled);
        // The background is filled before the text is drawn, so the selection colour replaces the
        // style's highlight.
        const LineColours colours =
            lineColours(index.data(kColourRole).value<quint32>(), selected, enabled, option.palette);
        painter->save();
        painter->fillRect(option.rect, colours.background);
        painter->setPen(colours.text);
        painter->setFont(option.font);
        // Two pixels of padding each side. Text stays on one line with tabs expanded, and is
        // centred vertically in the row.
        painter->drawText(option.rect.adjusted(2, 0, -2, 0),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextExpandTabs,
                          index.data(Qt::DisplayRole).toString());
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Fixed line height, as the owner-drawn list had.
        return {option.fontMetrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 4,
                option.fontMetrics.height() + 2};
    }
};

// The model and delegate are children of the view and are deleted with it.
RecordLogList::RecordLogList(QWidget* parent) : QListView(parent), model_(new LineModel(this)) {
    setModel(model_);
    setItemDelegate(new LineDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Uniform sizes let the view take one row's size hint for all rows, which the delegate's fixed
    // height allows.
    setUniformItemSizes(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void RecordLogList::apply(const std::vector<LogChange>& changes) {
    model_->apply(changes);
    // Only the last selection of the batch is shown.
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        // A clear later in the batch cancels any selection made before it, so the scan stops
        // there.
        if (it->kind == LogChange::Kind::kCleared) {
            break;
        }
        if (it->kind != LogChange::Kind::kSelected) {
            continue;
        }
        // A selection of -1, or a row past the end, gives an invalid index, which clears the
        // selection.
        const QModelIndex at = model_->index(it->selection, 0);
        if (at.isValid()) {
            setCurrentIndex(at);
            scrollTo(at);
        } else {
            clearSelection();
        }
        break;
    }
}

// Reads the low byte as red, the next as green and the third as blue: 0x0000FF gives (255, 0, 0)
// and 0xFF0000 gives (0, 0, 255).
QColor RecordLogList::fromColorRef(std::uint32_t colour) {
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

RecordLogList::LineColours RecordLogList::lineColours(std::uint32_t colour, bool selected, bool enabled,
                                                      const QPalette& palette) {
    LineColours c;
    // A selected line always gets the fixed blue background; other lines get the palette's active
    // Base.
    c.background = selected ? QColor(28, 134, 230) : palette.color(QPalette::Active, QPalette::Base);
    const QColor grey = palette.color(QPalette::Disabled, QPalette::Text);
    if (colour == kLogDefault) {
        c.text = selected  ? palette.color(QPalette::Active, QPalette::HighlightedText)
                 : enabled ? palette.color(QPalette::Active, QPalette::Text)
                           : grey;
    } else {
        const QColor item = fromColorRef(colour);
        // A selected coloured line inverts each channel, so red (255, 0, 0) becomes (0, 255, 255).
        // Any line in a disabled view is grey.
        c.text = selected  ? QColor(255 - item.red(), 255 - item.green(), 255 - item.blue())
                 : enabled ? item
                           : grey;
    }
    return c;
}

}  // namespace zyn::isp::shell
