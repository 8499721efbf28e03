#pragma once
// The hex edit control as a widget: draws rows of address, hex digits and
// characters in a fixed-pitch font with its own blinking caret, and hands
// every key, character, click and scroll to its model (hex_edit_model.h),
// which keeps all the rules. The clipboard carries the bytes twice: in a
// MIME type of our own, which only this control reads, and as plain text.

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <span>
#include <vector>

#include "isptool/editors/hex_edit_model.h"

class QMenu;

namespace zyn::isp::editors {

class HexEdit : public QAbstractScrollArea {
    Q_OBJECT
  public:
    // The clipboard format of the raw bytes.
    static constexpr const char* kMimeType = "application/x-zyn-binarydata";

    explicit HexEdit(HexEditVariant variant, QWidget* parent = nullptr);
    ~HexEdit() override;

    // Owners change the model directly (bytes per row, columns, the row
    // shown) and then call relayout().
    HexEditModel& model() { return model_; }
    const HexEditModel& model() const { return model_; }
    void relayout();

    void setData(std::span<const std::uint8_t> bytes, Index maximumLength);
    const std::vector<std::uint8_t>& data() const { return model_.data(); }
    void setReadOnly(bool readOnly);
    // The ISP tool's edit menu in Chinese (its first texts) or English.
    void setChinese(bool chinese);
    bool isReadOnly() const { return readOnly_; }

    // Where a character cell of the view lies, in viewport pixels.
    QRect cellRect(HexCell cell, int widthInCells = 1) const;

    QSize sizeHint() const override;

  public slots:
    void cut();
    void copy();
    void paste();
    void clear();
    void selectAll();

  signals:
    // The user changed the bytes (typing, delete, backspace, insert, clear,
    // cut, paste).
    void edited();

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    void apply(unsigned effects);
    void updateScrollBars();
    void verticalAction(int action);
    void restartBlink();
    HexCell cellAt(QPoint point) const;
    void paintText(QPainter& painter, int column, int y, const std::string& text, int selFrom, int selTo);

    HexEditModel model_;
    bool readOnly_ = false;
    int charWidth_ = 1;
    int charHeight_ = 1;
    bool syncingBars_ = false;
    bool pressHit_ = false;
    QPoint pressPos_;
    QBasicTimer blink_;
    bool caretOn_ = true;
    QMenu* menu_ = nullptr;
};

}  // namespace zyn::isp::editors
