/*
 * Draws a hex edit control and feeds it input. All data, caret, selection and scroll state live in
 * model_; this class turns Qt events into model calls and paints the rows the model lays out. Each
 * input handler calls the model, then apply(), which acts on the returned effect bits: it beeps,
 * resyncs the scroll bars, restarts the caret blink, repaints, and emits edited() or moves focus.
 * relayout() turns the fixed font's cell size into the model's view in rows and columns, and runs
 * after any change of data, size or font. Clipboard work goes through QtClipboard, which keeps raw
 * bytes under kMimeType beside a text form.
 */
#include "isptool/editors/hex_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>

namespace zyn::isp::editors {
namespace {

// The system clipboard in the control's two forms.
class QtClipboard : public HexClipboard {
  public:
    // Both forms go into one QMimeData, so other programs still see text. The clipboard takes
    // ownership of mime.
    void put(const std::vector<std::uint8_t>& bytes, const std::string& text) override {
        auto* mime = new QMimeData;
        mime->setData(HexEdit::kMimeType, QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<qsizetype>(bytes.size())));
        mime->setText(QString::fromStdString(text));
        QGuiApplication::clipboard()->setMimeData(mime);
    }
    // Gives nullopt when the clipboard has nothing in kMimeType, for example text copied from
    // another program.
    std::optional<std::vector<std::uint8_t>> bytes() const override {
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        if (mime == nullptr || !mime->hasFormat(HexEdit::kMimeType)) {
            return std::nullopt;
        }
        const QByteArray raw = mime->data(HexEdit::kMimeType);
        return std::vector<std::uint8_t>(raw.begin(), raw.end());
    }
    std::optional<std::string> text() const override {
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        if (mime == nullptr || !mime->hasText()) {
            return std::nullopt;
        }
        return mime->text().toStdString();
    }
};

// The edit menu of the ISP tool's control (its resource holds the Chinese
// texts).
struct MenuCommand {
    int id;
    const char* zh;
    const char* en;
    void (HexEdit::*slot)();
};
// Each entry's action is named "cmd" plus its id and connected to a HexEdit slot. setChinese finds
// the actions by position, so this order is also their order in the menu.
constexpr MenuCommand kMenuCommands[] = {
    {57635, "剪切(&T)\tCtrl+X", "Cu&t\tCtrl+X", &HexEdit::cut},
    {57634, "复制(&C)\tCtrl+C", "&Copy\tCtrl+C", &HexEdit::copy},
    {57637, "粘贴(&P)\tCtrl+V", "&Paste\tCtrl+V", &HexEdit::paste},
};

}  // namespace

HexEdit::HexEdit(HexEditVariant variant, QWidget* parent) : QAbstractScrollArea(parent), model_(variant) {
    // Columns line up only in a fixed-pitch font: every cell is one "0" wide.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The probe-utility variant uses 14-pixel text. Only the ISP-tool variant gets the context
    // menu, which starts with its Chinese texts.
    if (variant == HexEditVariant::kProbeUtility) {
        font.setPixelSize(14);
    }
    setFont(font);
    setFocusPolicy(Qt::StrongFocus);
    // A byte is typed one key at a time; an input method's compositions
    // have no place to go.
    setAttribute(Qt::WA_InputMethodEnabled, false);
    // The model gets the enabled state at once, since changeEvent reports only later changes.
    model_.setEnabled(isEnabled());
    viewport()->setCursor(Qt::IBeamCursor);
    // The vertical bar is always shown, so the width sizeHint reserves for it is there whether or
    // not all rows fit.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // actionTriggered arrives before the bar applies its step, so verticalAction can put the
    // model's position in its place.
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, &HexEdit::verticalAction);
    if (variant == HexEditVariant::kIspTool) {
        menu_ = new QMenu(this);
        menu_->setObjectName(QStringLiteral("menu119"));
        for (const auto& command : kMenuCommands) {
            QAction* action = menu_->addAction(QString());
            action->setObjectName(QStringLiteral("cmd%1").arg(command.id));
            connect(action, &QAction::triggered, this, command.slot);
        }
        setChinese(true);
    }
    // Sets the cell size before the first sizeHint or paint uses it.
    relayout();
}

HexEdit::~HexEdit() = default;

void HexEdit::setData(std::span<const std::uint8_t> bytes, Index maximumLength) {
    model_.setData(bytes, maximumLength);
    // The row count and the scroll ranges depend on the data length, so the layout is redone.
    relayout();
}

void HexEdit::setChinese(bool chinese) {
    if (menu_ == nullptr) {
        return;
    }
    menu_->setTitle(chinese ? QStringLiteral("编辑") : QStringLiteral("Edit"));
    const QList<QAction*> actions = menu_->actions();
    // Indexes the actions by position, which holds as long as the menu has only the actions added
    // from kMenuCommands, in that order.
    for (std::size_t i = 0; i < std::size(kMenuCommands); ++i) {
        const MenuCommand& command = kMenuCommands[i];
        actions[static_cast<qsizetype>(i)]->setText(QString::fromUtf8(chinese ? command.zh : command.en));
    }
}

void HexEdit::setReadOnly(bool readOnly) {
    readOnly_ = readOnly;
    model_.setReadOnly(readOnly);
    viewport()->update();
}

void HexEdit::relayout() {
    const QFontMetrics metrics(font());
    // A cell is the advance of '0' by the line height, at least 1 each so the divisions below
    // never divide by zero. The view counts whole cells only: a 200 x 100 pixel viewport with 8 x
    // 16 pixel cells is 6 rows of 25 columns.
    charWidth_ = std::max(1, metrics.horizontalAdvance(QLatin1Char('0')));
    charHeight_ = std::max(1, metrics.height());
    model_.setViewport(viewport()->height() / charHeight_, viewport()->width() / charWidth_);
    updateScrollBars();
    viewport()->update();
}

QSize HexEdit::sizeHint() const {
    // The width is the model's full column count plus the vertical bar; the height asks for 16
    // rows.
    const int width = model_.totalColumns() * charWidth_ + verticalScrollBar()->sizeHint().width();
    return {width + 2 * frameWidth(), 16 * charHeight_ + 2 * frameWidth()};
}

void HexEdit::updateScrollBars() {
    // setValue below can call scrollContentsBy, which ignores calls while syncingBars_ is set, so
    // the model is not scrolled by the positions copied from it.
    syncingBars_ = true;
    QScrollBar* v = verticalScrollBar();
    v->setRange(0, static_cast<int>(model_.maxTopRow()));
    v->setPageStep(std::max(1, model_.pageRows()));
    v->setValue(static_cast<int>(model_.topRow()));
    // Disabled rather than hidden when everything fits, since the bar's policy keeps it on.
    v->setEnabled(!model_.everythingFits());
    QScrollBar* h = horizontalScrollBar();
    // The range covers the columns beyond one page, so the highest value puts the last column at
    // the right edge.
    h->setRange(0, model_.totalColumns() - model_.horizontalPage());
    h->setPageStep(model_.horizontalPage());
    h->setValue(model_.horizontalPosition());
    syncingBars_ = false;
}

void HexEdit::verticalAction(int action) {
    // The model's steps replace the bar's own: a page up is a whole view, a
    // page down one line less, and neither passes the last page.
    std::optional<HexScroll> request;
    switch (action) {
        case QAbstractSlider::SliderSingleStepSub:
            request = HexScroll::kLineUp;
            break;
        case QAbstractSlider::SliderSingleStepAdd:
            request = HexScroll::kLineDown;
            break;
        case QAbstractSlider::SliderPageStepSub:
            request = HexScroll::kPageUp;
            break;
        case QAbstractSlider::SliderPageStepAdd:
            request = HexScroll::kPageDown;
            break;
        default:
            return;  // the thumb and the ends arrive as a new value
    }
    model_.scroll(*request);
    // Setting the slider position inside actionTriggered replaces the position the bar was about
    // to apply.
    verticalScrollBar()->setSliderPosition(static_cast<int>(model_.topRow()));
    viewport()->update();
}

// Thumb drags and jumps to the ends arrive here as new bar values. A vertical value different from
// the model's goes to it as kTrack, and a new horizontal value is set directly.
void HexEdit::scrollContentsBy(int, int) {
    if (syncingBars_) {
        return;
    }
    if (verticalScrollBar()->value() != model_.topRow()) {
        model_.scroll(HexScroll::kTrack, verticalScrollBar()->value());
    }
    if (horizontalScrollBar()->value() != model_.horizontalPosition()) {
        model_.setHorizontalPosition(horizontalScrollBar()->value());
    }
    viewport()->update();
}

QRect HexEdit::cellRect(HexCell cell, int widthInCells) const {
    return {cell.column * charWidth_, cell.row * charHeight_, widthInCells * charWidth_, charHeight_};
}

HexCell HexEdit::cellAt(QPoint point) const {
    // Floor division, so that a point left of or above the view is a cell outside it.
    auto floorDiv = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    return {floorDiv(point.x(), charWidth_), floorDiv(point.y(), charHeight_)};
}

// --- drawing -------------------------------------------------------------------

void HexEdit::paintText(QPainter& painter, int column, int y, const std::string& text, int selFrom,
                        int selTo) {
    // Draws the text from cell column in three parts: before, inside and after [selFrom, selTo),
    // the middle on the highlight colour. The bounds are clamped to the length, so selFrom = selTo
    // = 0, as for the address, draws the whole text unselected.
    if (text.empty()) {
        return;
    }
    const QString all = QString::fromStdString(text);
    const int baseline = y + painter.fontMetrics().ascent();
    const QColor normal = painter.pen().color();
    auto part = [&](int from, int to, bool selected) {
        if (from >= to) {
            return;
        }
        const QRect cells = cellRect({column + from, 0}, to - from).translated(0, y);
        if (selected) {
            painter.fillRect(cells, palette().color(QPalette::Highlight));
            painter.setPen(palette().color(QPalette::HighlightedText));
        }
        // A character a cell: the font's advance may be a fraction of a pixel
        // more than the whole-pixel cell, and a string drawn at once would
        // drift off the cells the caret and the mouse use.
        for (int i = from; i < to; ++i) {
            painter.drawText(cells.left() + (i - from) * charWidth_, baseline, all.at(i));
        }
        // The pen goes back after each part, so a selection's text colour does not carry on into
        // the text after it.
        painter.setPen(normal);
    };
    const int length = static_cast<int>(all.size());
    part(0, std::min(selFrom, length), false);
    part(selFrom, std::min(selTo, length), true);
    part(std::max(selTo, 0), length, false);
}

void HexEdit::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setFont(font());
    const bool enabled = isEnabled();
    // Disabled and read-only views get the button colour instead of the base colour.
    painter.fillRect(viewport()->rect(),
                     palette().color(enabled && !readOnly_ ? QPalette::Base : QPalette::Button));
    painter.setPen(enabled ? palette().color(QPalette::Text)
                           : palette().color(QPalette::Disabled, QPalette::Text));
    int y = 0;
    // Rows are drawn from the top, one cell height apart.
    for (const HexRowText& row : model_.visibleRows()) {
        paintText(painter, model_.addressColumn(), y, row.address, 0, 0);
        paintText(painter, model_.hexColumn(), y, row.hex, row.hexSelFrom, row.hexSelTo);
        paintText(painter, model_.asciiColumn(), y, row.ascii, row.asciiSelFrom, row.asciiSelTo);
        y += charHeight_;
    }
    // The caret inverts the cells under it, and shows only when it fits the view whole.
    const QRect caret = cellRect(model_.caretCell(), model_.caretWidth());
    if (hasFocus() && caretOn_ && model_.hasData() && model_.caretVisible() &&
        viewport()->rect().contains(caret)) {
        // Difference with white inverts each pixel under the caret, so the caret shows on plain
        // and highlighted cells alike.
        painter.setCompositionMode(QPainter::CompositionMode_Difference);
        painter.fillRect(caret, Qt::white);
    }
}

void HexEdit::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

// --- input -------------------------------------------------------------------------

void HexEdit::apply(unsigned effects) {
    // The bars, blink and repaint are redone even for kHexNone, since a caret move alone can
    // scroll the view. Focus moves last, after edited() has been emitted.
    if (effects & kHexBeep) {
        QApplication::beep();
    }
    updateScrollBars();
    restartBlink();
    viewport()->update();
    if (effects & kHexChanged) {
        emit edited();
    }
    if (effects & kHexFocusNext) {
        focusNextPrevChild(true);
    } else if (effects & kHexFocusPrevious) {
        focusNextPrevChild(false);
    }
}

bool HexEdit::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);  // Tab is the control's, not the dialog's focus chain
            return true;
        }
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // Every key is the control's, Ctrl+C and Ctrl+V among them; only
        // Alt combinations stay with the window's mnemonics.
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override has Qt deliver the key as a KeyPress to this control instead of
        // firing a window shortcut.
        if (!(key->modifiers() & Qt::AltModifier)) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void HexEdit::keyPressEvent(QKeyEvent* event) {
    // Esc is no character for the grid: it goes on to close the window.
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    QtClipboard clipboard;
    std::optional<HexKey> key;
    switch (event->key()) {
        case Qt::Key_Left:
            key = HexKey::kLeft;
            break;
        case Qt::Key_Right:
            key = HexKey::kRight;
            break;
        case Qt::Key_Up:
            key = HexKey::kUp;
            break;
        case Qt::Key_Down:
            key = HexKey::kDown;
            break;
        case Qt::Key_PageUp:
            key = HexKey::kPageUp;
            break;
        case Qt::Key_PageDown:
            key = HexKey::kPageDown;
            break;
        case Qt::Key_Home:
            key = HexKey::kHome;
            break;
        case Qt::Key_End:
            key = HexKey::kEnd;
            break;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            key = HexKey::kTab;
            break;
        case Qt::Key_Insert:
            key = HexKey::kInsert;
            break;
        case Qt::Key_Delete:
            key = HexKey::kDelete;
            break;
        default:
            break;
    }
    unsigned effects = kHexNone;
    if (key) {
        // Backtab is passed as a shifted Tab whatever the modifiers say.
        effects = model_.key(*key, shift || event->key() == Qt::Key_Backtab, ctrl);
    } else if (event->key() == Qt::Key_Backspace) {
        // Backspace reaches the model as the character 0x08.
        effects = model_.character(0x08, false, clipboard);
    } else if (ctrl && event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z) {
        // The control code the letter makes with Ctrl (Ctrl+C is 0x03).
        effects = model_.character(static_cast<char16_t>(event->key() - Qt::Key_A + 1), true, clipboard);
    } else if (!ctrl) {
        // Each typed character goes to the model in turn and the effects are OR-ed, so one event
        // with several characters still beeps or reports a change once.
        for (QChar c : event->text()) {
            effects |= model_.character(c.unicode(), false, clipboard);
        }
    }
    apply(effects);
    event->accept();
}

void HexEdit::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // pressHit_ keeps the model's answer to the press; only after a hit may mouse moves drag a
    // selection.
    pressHit_ = model_.press(cellAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
    pressPos_ = event->position().toPoint();
    apply(kHexNone);
}

void HexEdit::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || !pressHit_) {
        return;
    }
    const QPoint point = event->position().toPoint();
    // A selection starts once the mouse has moved far enough to be a drag.
    if (!model_.hasSelection() && (point - pressPos_).manhattanLength() < QApplication::startDragDistance()) {
        return;
    }
    const QRect view = viewport()->rect();
    // A point outside the view is clamped to its edge, and the model is asked to scroll one line
    // up or down. Holding the mouse above or below the view therefore extends the selection one
    // line per move event.
    const int scrollLines = point.y() < view.top() ? -1 : point.y() > view.bottom() ? 1 : 0;
    const QPoint inside(std::clamp(point.x(), view.left(), view.right()),
                        std::clamp(point.y(), view.top(), view.bottom()));
    model_.drag(cellAt(inside), scrollLines);
    apply(kHexNone);
}

void HexEdit::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressHit_ = false;
    }
}

void HexEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();  // a double click does nothing
}

void HexEdit::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta != 0) {
        // angleDelta is in eighths of a degree, 120 for one notch on most wheels; the model gets
        // it unchanged.
        model_.wheel(delta);
        apply(kHexNone);
    }
    event->accept();
}

void HexEdit::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // The model is told first, then the blink restarts so the caret shows at once.
    model_.focusIn();
    restartBlink();
    viewport()->update();
}

void HexEdit::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    // Stopping the timer ends the blink; paintEvent's focus test hides the caret.
    blink_.stop();
    viewport()->update();
}

void HexEdit::contextMenuEvent(QContextMenuEvent* event) {
    if (menu_ != nullptr) {
        menu_->popup(event->globalPos());
    }
    event->accept();
}

void HexEdit::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        // A change of enabled state goes to the model, and a font change changes the cell size, so
        // it needs a new layout.
        model_.setEnabled(isEnabled());
        viewport()->update();
    } else if (event->type() == QEvent::FontChange) {
        relayout();
    }
}

void HexEdit::restartBlink() {
    // The caret is turned on first, then blinks at half the flash time on and half off. A flash
    // time of 0 or less, or no focus, stops the timer with the caret left on.
    caretOn_ = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (hasFocus() && flash > 0) {
        blink_.start(flash / 2, this);
    } else {
        blink_.stop();
    }
}

void HexEdit::timerEvent(QTimerEvent* event) {
    if (event->timerId() != blink_.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    caretOn_ = !caretOn_;
    // Each tick repaints only the caret's cells.
    viewport()->update(cellRect(model_.caretCell(), model_.caretWidth()));
}

// --- commands ----------------------------------------------------------------------

void HexEdit::cut() {
    QtClipboard clipboard;
    apply(model_.cut(clipboard));
}

void HexEdit::copy() {
    QtClipboard clipboard;
    // Copy leaves the data and the view as they are, so apply is not called.
    model_.copy(clipboard);
}

void HexEdit::paste() {
    QtClipboard clipboard;
    apply(model_.paste(clipboard));
}

void HexEdit::clear() {
    apply(model_.clear());
}

void HexEdit::selectAll() {
    model_.selectAll();
    apply(kHexNone);
}

}  // namespace zyn::isp::editors
