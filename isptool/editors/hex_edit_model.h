#pragma once
// The hex edit control without its widget: the bytes, the caret and the
// selection, the four edit modes, and every rule of keys, characters, mouse
// cells, inserting, removing, the clipboard and the scroll arithmetic. The
// widget (hex_edit.h) measures its font, turns pixels into character cells
// and draws what the model says, so all of this is tested without a display.
//
// Positions are byte indices; the caret may stand on the position after the
// last byte. Cells are counted in characters of the fixed-pitch font.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zyn::isp::editors {

using Index = std::int64_t;

// The ISP tool's control, or the probe utility's: addresses with a colon,
// no context menu, and hex text pasted as the bytes it spells.
enum class HexEditVariant { kIspTool, kProbeUtility };

enum class EditMode { kAddress, kAscii, kHighNibble, kLowNibble };

// What an input did, for the widget to carry out (a bit set).
enum HexEffect : unsigned {
    kHexNone = 0,
    kHexChanged = 1u << 0,  // the bytes changed: the owner is told
    kHexBeep = 1u << 1,
    kHexFocusNext = 1u << 2,
    kHexFocusPrevious = 1u << 3,
};

// The clipboard as the control sees it: the raw bytes in the control's own
// form, and text beside them for every other program.
class HexClipboard {
  public:
    virtual ~HexClipboard() = default;
    virtual void put(const std::vector<std::uint8_t>& bytes, const std::string& text) = 0;
    // The own form, when the clipboard holds it.
    virtual std::optional<std::vector<std::uint8_t>> bytes() const = 0;
    // Plain text (UTF-8), when the clipboard holds text.
    virtual std::optional<std::string> text() const = 0;
};

enum class HexKey { kLeft, kRight, kUp, kDown, kPageUp, kPageDown, kHome, kEnd, kTab, kInsert, kDelete };

enum class HexScroll { kLineUp, kLineDown, kPageUp, kPageDown, kTrack };

// A character cell of the view: the column from the control's left edge
// and the row from the first visible row.
struct HexCell {
    int column = 0;
    int row = 0;
};

// One drawn row. Texts are empty where nothing is drawn: a hidden column,
// or the bytes of the row that ends the data at an address alone.
struct HexRowText {
    Index index = 0;  // the row's first byte
    std::string address;
    std::string hex;    // three characters a byte, a short row padded with spaces
    std::string ascii;  // one character a byte, "." for a byte that is not printable ASCII
    // Characters drawn in the selection colours: [from, to) of each text.
    int hexSelFrom = 0, hexSelTo = 0;
    int asciiSelFrom = 0, asciiSelTo = 0;
};

class HexEditModel {
  public:
    static constexpr Index kNoBound = -1;

    explicit HexEditModel(HexEditVariant variant = HexEditVariant::kIspTool);

    HexEditVariant variant() const { return variant_; }

    // --- the data -----------------------------------------------------------
    // Replaces the data with a copy of the bytes (none: no data at all). A
    // negative maximum length means no bound, else the bound is at least the
    // length. Caret, view and selection start afresh in the high-digit mode.
    void setData(std::span<const std::uint8_t> bytes, Index maximumLength);
    bool hasData() const { return hasData_; }
    const std::vector<std::uint8_t>& data() const { return data_; }
    Index length() const { return static_cast<Index>(data_.size()); }
    Index maximumLength() const { return maxLength_; }

    // --- what owners set ------------------------------------------------------
    void setBytesPerRow(int bytesPerRow);
    int bytesPerRow() const { return bytesPerRow_; }
    // Moves the view so that the row holding the index is the first
    // visible one, with the caret on the index.
    void scrollTo(Index index);
    Index topIndex() const { return top_; }
    Index caret() const { return caret_; }
    EditMode mode() const { return mode_; }
    void setColumns(bool address, bool hex, bool ascii);
    bool showAddress() const { return showAddress_; }
    bool showHex() const { return showHex_; }
    bool showAscii() const { return showAscii_; }
    // Eight address digits, else four.
    void setWideAddress(bool wide);
    // Added to every address drawn.
    void setAddressBase(std::uint32_t base) { addressBase_ = base; }
    // Whether Delete, Backspace and Clear may remove bytes.
    void setEditingAllowed(bool allowed) { editingAllowed_ = allowed; }
    void setReadOnly(bool readOnly) { readOnly_ = readOnly; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool writable() const { return enabled_ && !readOnly_; }

    // --- selection and caret --------------------------------------------------
    bool hasSelection() const { return selStart_ >= 0 && selEnd_ >= 0; }
    // As set: the end may lie before the start while the user drags.
    Index selectionStart() const { return selStart_; }
    Index selectionEnd() const { return selEnd_; }
    // [first, last) within the data; empty without a selection.
    std::pair<Index, Index> selectedRange() const;
    void clearSelection();
    bool caretVisible() const { return caretVisible_; }
    HexCell caretCell() const;
    // In characters: the address's digits in the address column, else one.
    int caretWidth() const;

    // --- the view, in characters ----------------------------------------------
    void setViewport(int visibleLines, int visibleColumns);
    int visibleLines() const { return visibleLines_; }
    // Vertical: the first visible row goes from 0 to maxTopRow(), a page is
    // pageRows() rows; when everything fits the bar is disabled.
    Index rows() const;
    bool everythingFits() const;
    Index maxTopRow() const;
    int pageRows() const { return visibleLines_ - 1; }
    Index topRow() const { return top_ / bytesPerRow_; }
    // Horizontal: the content's width, the visible part of it, the position.
    int totalColumns() const;
    int horizontalPage() const;
    int horizontalPosition() const { return hScroll_; }
    void setHorizontalPosition(int column);
    // Left columns of the three parts, the horizontal position applied.
    int addressColumn() const { return -hScroll_; }
    int hexColumn() const { return addressChars() - hScroll_; }
    int asciiColumn() const { return hexColumn() + (showHex_ ? 3 * bytesPerRow_ : 0); }
    int addressChars() const;
    std::vector<HexRowText> visibleRows() const;

    // --- input ------------------------------------------------------------------
    unsigned key(HexKey key, bool shift, bool ctrl);
    // A typed character; with Ctrl held, the control codes of Ctrl+C (0x03),
    // Ctrl+V (0x16), Ctrl+X (0x18) and Ctrl+Z (0x1A). Backspace is 0x08.
    unsigned character(char16_t ch, bool ctrl, HexClipboard& clipboard);
    // One scroll step; trackRow is the thumb's row for kTrack.
    void scroll(HexScroll request, Index trackRow = 0, bool moveCaret = false);
    // A wheel turn scrolls one line, down for a negative delta.
    void wheel(int delta);
    // Left button down on a cell; false when it hit no column.
    bool press(HexCell cell, bool shift);
    // The button held and moved to a cell (already inside the view);
    // scrollLines -1 or 1 when the mouse left the view above or below.
    void drag(HexCell cell, int scrollLines);
    // The caret shows again when the control gets the focus.
    void focusIn();

    // --- commands -------------------------------------------------------------
    void copy(HexClipboard& clipboard) const;
    unsigned cut(HexClipboard& clipboard);
    unsigned paste(HexClipboard& clipboard);
    unsigned clear();
    void selectAll();

  private:
    struct Hit {
        Index caret;
        EditMode mode;
    };
    std::optional<Hit> hitTest(HexCell cell) const;
    bool hexMode() const { return mode_ == EditMode::kHighNibble || mode_ == EditMode::kLowNibble; }
    Index clampIndex(Index index) const;
    void move(int dx, int dy);
    void ensureCaretVisible();
    void updateScroll();
    bool removeBytes(Index from, Index to);
    Index insertBytes(Index at, Index count);
    std::vector<std::uint8_t> pastedBytes(const HexClipboard& clipboard) const;

    HexEditVariant variant_;
    std::vector<std::uint8_t> data_;
    bool hasData_ = false;
    Index maxLength_ = 0;
    Index top_ = 0;
    Index caret_ = 0;
    Index selStart_ = -1, selEnd_ = -1;
    int bytesPerRow_ = 8;
    int visibleLines_ = 1;
    int visibleColumns_ = 1;
    int hScroll_ = 0;
    bool editingAllowed_ = true;
    bool readOnly_ = false;
    bool enabled_ = true;
    bool showAddress_ = true, showHex_ = true, showAscii_ = true;
    bool wideAddress_ = true;
    std::uint32_t addressBase_ = 0;
    EditMode mode_ = EditMode::kAddress;
    bool caretVisible_ = true;
};

// Hex text as the probe utility pastes it: characters that are not hex
// digits are skipped, digits pair into bytes (first digit high), and a lone
// digit at the very end is a byte of its own value.
std::vector<std::uint8_t> bytesFromHexText(std::string_view text);

}  // namespace zyn::isp::editors
