/*
 * Keeps a hex editor's state: the bytes, an optional length bound, the caret and the column it
 * stands in (address, high or low nibble, or character), the selection ends and the first byte
 * shown. Keys, typed characters, clicks and drags change that state and return flags (changed,
 * beep, move focus) for the caller to act on. A view reports its size through setViewport, then
 * draws from visibleRows and places the caret with caretCell and caretWidth. Deletions go through
 * removeBytes and zero-filled insertions through insertBytes; both drop the selection and re-clamp
 * scrolling through updateScroll.
 */
#include "isptool/editors/hex_edit_model.h"

#include <algorithm>
#include <cstdio>

namespace zyn::isp::editors {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool printable(std::uint8_t byte) {
    // Bytes above 0x7E are drawn and copied as "." too, so that the text
    // form stays valid UTF-8 whatever the data.
    return byte >= 0x20 && byte <= 0x7E;
}

// Accepts digits in either case and gives -1 for anything else, which callers use to skip or
// refuse a character.
int hexValue(char32_t ch) {
    if (ch >= '0' && ch <= '9') {
        return static_cast<int>(ch - '0');
    }
    if (ch >= 'a' && ch <= 'f') {
        return static_cast<int>(ch - 'a' + 10);
    }
    if (ch >= 'A' && ch <= 'F') {
        return static_cast<int>(ch - 'A' + 10);
    }
    return -1;
}

}  // namespace

// Reads digits in pairs and skips every other character, so "12 3 4" gives 0x12, 0x34; a lone
// final digit makes a byte of its own, so "123" gives 0x12, 0x03.
std::vector<std::uint8_t> bytesFromHexText(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    int high = -1;
    for (char c : text) {
        const int v = hexValue(static_cast<unsigned char>(c));
        if (v < 0) {
            continue;
        }
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) {
        bytes.push_back(static_cast<std::uint8_t>(high));
    }
    return bytes;
}

HexEditModel::HexEditModel(HexEditVariant variant) : variant_(variant) {}

void HexEditModel::setData(std::span<const std::uint8_t> bytes, Index maximumLength) {
    data_.assign(bytes.begin(), bytes.end());
    // With an empty buffer there is no data: keys, characters, clicks, copy and paste then do
    // nothing and no rows are drawn.
    hasData_ = !bytes.empty();
    // A negative bound means unbounded; otherwise it is never below the data given, so 10 bytes
    // with a bound of 4 get a bound of 10.
    maxLength_ = maximumLength < 0 ? kNoBound : std::max(length(), maximumLength);
    clearSelection();
    caret_ = 0;
    mode_ = EditMode::kHighNibble;
    top_ = 0;
    updateScroll();
}

// The first shown byte snaps down to a row start of the new width, e.g. 40 at 16 per row becomes
// 32.
void HexEditModel::setBytesPerRow(int bytesPerRow) {
    bytesPerRow_ = std::max(1, bytesPerRow);
    top_ -= top_ % bytesPerRow_;
    updateScroll();
}

void HexEditModel::scrollTo(Index index) {
    caret_ = clampIndex(index);
    top_ = caret_ - caret_ % bytesPerRow_;
    updateScroll();
}

void HexEditModel::setColumns(bool address, bool hex, bool ascii) {
    showAddress_ = address;
    showHex_ = hex;
    showAscii_ = ascii;
    updateScroll();
}

void HexEditModel::setWideAddress(bool wide) {
    wideAddress_ = wide;
    updateScroll();
}

// Orders the ends and clips them to the data; the end is exclusive, and without a selection the
// range is 0..0.
std::pair<Index, Index> HexEditModel::selectedRange() const {
    if (!hasSelection()) {
        return {0, 0};
    }
    const Index first = std::min({selStart_, selEnd_, length()});
    const Index last = std::min(std::max(selStart_, selEnd_), length());
    return {first, last};
}

void HexEditModel::clearSelection() {
    selStart_ = selEnd_ = -1;
    caretVisible_ = true;
}

Index HexEditModel::clampIndex(Index index) const {
    return std::clamp<Index>(index, 0, length());
}

int HexEditModel::addressChars() const {
    return showAddress_ ? (wideAddress_ ? 9 : 5) : 0;
}

// Each byte takes three hex cells (two digits and a blank), so byte 5 of a row in low-nibble mode
// sits at hexColumn() + 16. The row counts from the first shown row and can lie outside the view.
HexCell HexEditModel::caretCell() const {
    const int column = static_cast<int>(caret_ % bytesPerRow_);
    HexCell cell;
    cell.row = static_cast<int>(caret_ / bytesPerRow_ - topRow());
    switch (mode_) {
        case EditMode::kAddress:
            cell.column = addressColumn();
            break;
        case EditMode::kAscii:
            cell.column = asciiColumn() + column;
            break;
        case EditMode::kHighNibble:
            cell.column = hexColumn() + 3 * column;
            break;
        case EditMode::kLowNibble:
            cell.column = hexColumn() + 3 * column + 1;
            break;
    }
    return cell;
}

int HexEditModel::caretWidth() const {
    return mode_ == EditMode::kAddress ? (wideAddress_ ? 8 : 4) : 1;
}

// --- the view -------------------------------------------------------------------

void HexEditModel::setViewport(int visibleLines, int visibleColumns) {
    visibleLines_ = std::max(1, visibleLines);
    visibleColumns_ = std::max(1, visibleColumns);
    updateScroll();
}

// Whole rows only: 32 bytes at 16 per row give 2, yet visibleRows still draws the empty row
// starting at 32 to show the address after the data.
Index HexEditModel::rows() const {
    return length() / bytesPerRow_;
}

// True only when there are fewer rows than lines, since the trailing address row needs a line too:
// 2 rows fit in 3 lines, 3 do not.
bool HexEditModel::everythingFits() const {
    return rows() - 1 < visibleLines_ - 1;
}

Index HexEditModel::maxTopRow() const {
    // The scroll bar's limit: its range is the rows, its page one line less
    // than the view, so the last page still shows the address after the data.
    return everythingFits() ? 0 : rows() - visibleLines_ + 1;
}

// Address cells, three per byte for hex and one per byte for characters: with 16 bytes, a narrow
// address and all columns shown, 5 + 48 + 16 = 69.
int HexEditModel::totalColumns() const {
    return addressChars() + (showHex_ ? 3 * bytesPerRow_ : 0) + (showAscii_ ? bytesPerRow_ : 0);
}

int HexEditModel::horizontalPage() const {
    return std::min(visibleColumns_, totalColumns());
}

// The page is never wider than the content, so the upper clamp bound is never negative.
void HexEditModel::setHorizontalPosition(int column) {
    hScroll_ = std::clamp(column, 0, totalColumns() - horizontalPage());
}

// With everything fitting, the top goes to row 0; otherwise it steps back a row at a time until it
// is at most rows - lines + 2, one row beyond maxTopRow. The horizontal position is then
// re-clamped, as column changes may have narrowed the content.
void HexEditModel::updateScroll() {
    if (everythingFits()) {
        top_ = 0;
    } else {
        while (topRow() > rows() - visibleLines_ + 2) {
            top_ -= bytesPerRow_;
        }
    }
    setHorizontalPosition(hScroll_);
}

std::vector<HexRowText> HexEditModel::visibleRows() const {
    std::vector<HexRowText> rows;
    if (!hasData_) {
        return rows;
    }
    const auto [selFirst, selLast] = selectedRange();
    const int digits = wideAddress_ ? 8 : 4;
    for (int line = 0; line < visibleLines_; ++line) {
        const Index index = top_ + Index{line} * bytesPerRow_;
        // A row starting exactly at the data's end is still built, with an address and no bytes;
        // the loop stops after it.
        if (index > length()) {
            break;
        }
        HexRowText row;
        row.index = index;
        if (showAddress_) {
            char text[16];
            std::snprintf(text, sizeof text, variant_ == HexEditVariant::kProbeUtility ? "%0*lX:" : "%0*lX",
                          digits,
                          static_cast<unsigned long>(static_cast<std::uint32_t>(index + addressBase_)));
            row.address = text;
        }
        // A short last row has its hex text padded to full width; the empty row past the end gets
        // no padding.
        const Index count = std::min<Index>(bytesPerRow_, length() - index);
        for (Index i = 0; i < count; ++i) {
            const std::uint8_t byte = data_[static_cast<std::size_t>(index + i)];
            if (showHex_) {
                row.hex += kHexDigits[byte >> 4];
                row.hex += kHexDigits[byte & 0x0F];
                row.hex += ' ';
            }
            if (showAscii_) {
                row.ascii += printable(byte) ? static_cast<char>(byte) : '.';
            }
        }
        if (showHex_ && count > 0) {
            row.hex.append(static_cast<std::size_t>(3 * (bytesPerRow_ - count)), ' ');
        }
        // The selection, clipped to this row's bytes.
        const Index from = std::clamp<Index>(selFirst - index, 0, count);
        const Index to = std::clamp<Index>(selLast - index, 0, count);
        // The selection is marked only in the caret's column; hex offsets triple, so bytes 2..5 of
        // a row mark hex cells 6..15.
        if (hexMode() && showHex_) {
            row.hexSelFrom = static_cast<int>(3 * from);
            row.hexSelTo = static_cast<int>(3 * to);
        } else if (mode_ == EditMode::kAscii && showAscii_) {
            row.asciiSelFrom = static_cast<int>(from);
            row.asciiSelTo = static_cast<int>(to);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// With moveCaret the caret moves by as many bytes as the top did, keeping its place on screen: top
// 0 to 64 takes caret 5 to 69, then clamped.
void HexEditModel::scroll(HexScroll request, Index trackRow, bool moveCaret) {
    const Index before = top_;
    switch (request) {
        case HexScroll::kLineUp:
            top_ = std::max<Index>(0, top_ - bytesPerRow_);
            break;
        case HexScroll::kLineDown:
            if (topRow() < maxTopRow()) {
                top_ += bytesPerRow_;
            }
            break;
        case HexScroll::kPageUp:
            if (top_ == 0) {
                if (moveCaret) {
                    caret_ = 0;
                }
            } else {
                top_ = std::max<Index>(0, top_ - Index{visibleLines_} * bytesPerRow_);
            }
            break;
        case HexScroll::kPageDown:
            top_ = std::min(topRow() + pageRows(), maxTopRow()) * bytesPerRow_;
            break;
        case HexScroll::kTrack:
            top_ = std::max<Index>(0, trackRow) * bytesPerRow_;
            break;
    }
    if (moveCaret) {
        caret_ = clampIndex(caret_ + (top_ - before));
    }
    updateScroll();
}

void HexEditModel::wheel(int delta) {
    scroll(delta < 0 ? HexScroll::kLineDown : HexScroll::kLineUp);
}

// --- caret movement ------------------------------------------------------------

void HexEditModel::move(int dx, int dy) {
    // In ASCII mode dx and dy move whole bytes and rows. In the hex modes only the sign of dx
    // counts and a step goes one nibble: high to low of the same byte, or to low of the byte
    // before; low to high of the next byte, or to high of the same one. The address column never
    // moves.
    switch (mode_) {
        case EditMode::kAddress:
            return;
        case EditMode::kAscii:
            caret_ += dx + Index{dy} * bytesPerRow_;
            break;
        case EditMode::kHighNibble:
            if (dx != 0) {
                mode_ = EditMode::kLowNibble;
                if (dx < 0) {
                    --caret_;
                }
            }
            caret_ += Index{dy} * bytesPerRow_;
            break;
        case EditMode::kLowNibble:
            if (dx != 0) {
                mode_ = EditMode::kHighNibble;
                if (dx > 0) {
                    ++caret_;
                }
            }
            caret_ += Index{dy} * bytesPerRow_;
            break;
    }
    caret_ = clampIndex(caret_);
}

void HexEditModel::ensureCaretVisible() {
    const Index row = caret_ / bytesPerRow_;
    if (row < topRow()) {
        top_ = row * bytesPerRow_;
    } else if (row >= topRow() + visibleLines_) {
        top_ = (row - visibleLines_ + 1) * bytesPerRow_;
    }
    updateScroll();
}

unsigned HexEditModel::key(HexKey key, bool shift, bool ctrl) {
    if (!hasData_) {
        return kHexNone;
    }
    // A plain move drops the selection; an extending one starts a selection
    // at the caret and ends it at the new caret (one on after a step right
    // or down in the hex modes, where the caret stands on the last byte).
    auto moveWith = [&](bool forward, auto step) {
        if (!shift) {
            clearSelection();
            step();
        } else {
            if (!hasSelection()) {
                selStart_ = selEnd_ = caret_;
            }
            step();
            // Forward steps in the hex modes end one byte further, so the byte under the caret
            // falls inside the half-open range.
            selEnd_ = caret_ + (forward && hexMode() ? 1 : 0);
        }
        ensureCaretVisible();
        return kHexNone;
    };
    const Index rowStart = caret_ - caret_ % bytesPerRow_;
    switch (key) {
        case HexKey::kLeft:
            return moveWith(false, [&] { move(-1, 0); });
        case HexKey::kRight:
            return moveWith(true, [&] { move(1, 0); });
        case HexKey::kUp:
            return moveWith(false, [&] { move(0, -1); });
        case HexKey::kDown:
            return moveWith(true, [&] { move(0, 1); });
        case HexKey::kPageUp:
            return moveWith(false, [&] { scroll(HexScroll::kPageUp, 0, true); });
        case HexKey::kPageDown:
            return moveWith(true, [&] { scroll(HexScroll::kPageDown, 0, true); });
        case HexKey::kHome:
            return moveWith(false, [&] {
                if (ctrl) {
                    caret_ = 0;
                    top_ = 0;
                } else {
                    caret_ = rowStart;
                }
            });
        case HexKey::kEnd:
            if (mode_ == EditMode::kLowNibble) {
                mode_ = EditMode::kHighNibble;
            }
            return moveWith(true, [&] {
                // Ctrl+Shift+End stops on the last byte, and in the hex modes the added one takes
                // the selection to the data's end. Ctrl+End goes to the append position and pages
                // down; plain End takes the row's last byte, or the data's end on a short row.
                if (ctrl && shift) {
                    caret_ = std::max<Index>(0, length() - 1);
                } else if (ctrl) {
                    caret_ = length();
                    scroll(HexScroll::kPageDown);
                } else {
                    caret_ = clampIndex(rowStart + bytesPerRow_ - 1);
                }
            });
        // Tab goes from hex to characters, from characters hands focus on, and from the address to
        // hex. Shift+Tab goes from characters to hex, from hex hands focus back, and from the
        // address does nothing.
        case HexKey::kTab:
            if (!shift) {
                if (hexMode()) {
                    mode_ = EditMode::kAscii;
                } else if (mode_ == EditMode::kAscii) {
                    return kHexFocusNext;
                } else {
                    mode_ = EditMode::kHighNibble;
                }
            } else if (mode_ == EditMode::kAscii) {
                mode_ = EditMode::kHighNibble;
            } else if (hexMode()) {
                return kHexFocusPrevious;
            }
            return kHexNone;
        case HexKey::kInsert: {
            // A read-only control refuses the insert as it refuses typing.
            if (!writable()) {
                return kHexNone;
            }
            const auto [first, last] = selectedRange();
            // Inserts as many zero bytes as are selected, or one, at the caret; the bound can
            // shrink that, and with no room left it beeps.
            return insertBytes(caret_, std::max<Index>(last - first, 1)) > 0 ? kHexChanged : kHexBeep;
        }
        case HexKey::kDelete:
            if (!editingAllowed_ || !writable()) {
                return kHexNone;
            }
            if (hasSelection()) {
                return clear();
            }
            if (caret_ >= length()) {
                return kHexBeep;
            }
            return removeBytes(caret_, caret_ + 1) ? kHexChanged : kHexNone;
    }
    return kHexNone;
}

unsigned HexEditModel::character(char16_t ch, bool ctrl, HexClipboard& clipboard) {
    if (!hasData_ || ch == u'\t') {
        return kHexNone;
    }
    if (ctrl) {
        // The control codes of Ctrl+C, Ctrl+V and Ctrl+X. They come before the writable() check so
        // copying works read-only; paste and cut check it themselves.
        switch (ch) {
            case 0x03:
                if (hasSelection()) {
                    copy(clipboard);
                }
                return kHexNone;
            case 0x16:
                return paste(clipboard);
            case 0x18:
                return hasSelection() ? cut(clipboard) : kHexNone;
            default:
                return kHexNone;  // Ctrl+Z among them: there is no undo
        }
    }
    if (!writable()) {
        return kHexNone;
    }
    if (ch == 0x08) {
        if (!editingAllowed_) {
            return kHexNone;
        }
        if (hasSelection()) {
            return clear();
        }
        if (caret_ == 0) {
            return kHexBeep;
        }
        const Index at = caret_ - 1;
        removeBytes(at, caret_);
        caret_ = at;
        ensureCaretVisible();
        return kHexChanged;
    }
    // The caret can only reach the bound at the end of full data, so the append is refused with a
    // beep.
    if (maxLength_ != kNoBound && caret_ >= maxLength_) {
        return kHexBeep;
    }
    const int digit = hexValue(ch);
    // Both refusals come before the append below, so a rejected key never grows the data.
    if (mode_ == EditMode::kAddress || (hexMode() && digit < 0)) {
        return kHexNone;
    }
    // Typing at the append position first adds a zero byte, so "A" there in high-nibble mode gives
    // 0xA0.
    if (caret_ == length()) {
        data_.push_back(0);
    }
    clearSelection();
    std::uint8_t& byte = data_[static_cast<std::size_t>(caret_)];
    if (mode_ == EditMode::kAscii) {
        byte = static_cast<std::uint8_t>(ch & 0xFF);
    } else if (mode_ == EditMode::kHighNibble) {
        byte = static_cast<std::uint8_t>(digit << 4 | (byte & 0x0F));
    } else {
        byte = static_cast<std::uint8_t>((byte & 0xF0) | digit);
    }
    move(1, 0);
    ensureCaretVisible();
    return kHexChanged;
}

// --- mouse ------------------------------------------------------------------------

std::optional<HexEditModel::Hit> HexEditModel::hitTest(HexCell cell) const {
    // Adds the horizontal scroll to the column and clamps every position to the data, so a click
    // below the last row lands at the end.
    const int c = cell.column + hScroll_;
    const Index rowIndex = Index{cell.row} * bytesPerRow_ + top_;
    const int hexStart = addressChars();
    const int asciiStart = hexStart + (showHex_ ? 3 * bytesPerRow_ : 0);
    if (c < addressChars()) {
        return Hit{clampIndex(rowIndex), EditMode::kAddress};
    }
    // With the ASCII column shown, the blank after the last byte is the gap before it.
    const int hexEnd = asciiStart - (showAscii_ ? 1 : 0);
    if (showHex_ && c >= hexStart && c < hexEnd) {
        // Cell offset 7 is byte 2, low nibble; offset 8, the blank, is byte 3, high nibble.
        int byte = (c - hexStart) / 3;
        const int digit = (c - hexStart) % 3;
        if (digit == 2) {
            ++byte;  // the blank after a byte is the next byte's first digit
        }
        return Hit{clampIndex(rowIndex + byte), digit == 1 ? EditMode::kLowNibble : EditMode::kHighNibble};
    }
    // The cell before the character column clamps to the row's first byte, the cell after its last
    // byte to the next row's start.
    if (showAscii_ && c >= asciiStart - 1 && c <= asciiStart + bytesPerRow_) {
        const int column = std::clamp(c - asciiStart, 0, bytesPerRow_);
        return Hit{clampIndex(rowIndex + column), EditMode::kAscii};
    }
    return std::nullopt;
}

bool HexEditModel::press(HexCell cell, bool shift) {
    if (!hasData_) {
        return false;
    }
    const auto hit = hitTest(cell);
    if (!hit) {
        return false;
    }
    const Index before = caret_;
    caret_ = hit->caret;
    mode_ = hit->mode;
    // Shift-click selects from the old caret to the clicked byte, one further in the hex modes so
    // that byte is included.
    if (shift) {
        selStart_ = before;
        selEnd_ = caret_ + (hexMode() ? 1 : 0);
    } else {
        clearSelection();
    }
    caretVisible_ = !hasSelection();
    return true;
}

// A nonzero scrollLines scrolls one line its way, carrying the caret, before the cell is
// hit-tested; the selection end then follows the pointer.
void HexEditModel::drag(HexCell cell, int scrollLines) {
    if (!hasData_) {
        return;
    }
    if (!hasSelection()) {
        selStart_ = selEnd_ = caret_;
    }
    if (scrollLines != 0) {
        scroll(scrollLines < 0 ? HexScroll::kLineUp : HexScroll::kLineDown, 0, true);
    }
    if (const auto hit = hitTest(cell)) {
        caret_ = hit->caret;
        mode_ = hit->mode;
        selEnd_ = caret_ + (hexMode() ? 1 : 0);
    }
    caretVisible_ = false;
}

void HexEditModel::focusIn() {
    if (hasData_ && !hasSelection()) {
        caretVisible_ = true;
    }
}

// --- inserting and removing ------------------------------------------------------

bool HexEditModel::removeBytes(Index from, Index to) {
    // Fails when editing is off or from is no byte index; to is clamped to from..length, and the
    // caret is pulled back if the data shrank below it.
    if (!editingAllowed_ || from < 0 || from >= length()) {
        return false;
    }
    to = std::clamp(to, from, length());
    data_.erase(data_.begin() + from, data_.begin() + to);
    clearSelection();
    caret_ = std::min(caret_, length());
    updateScroll();
    return true;
}

// Under a bound the count is cut to the room left (8 bytes, bound 10: at most 2); with none it
// returns 0 and leaves the data alone. The caret does not move.
Index HexEditModel::insertBytes(Index at, Index count) {
    if (maxLength_ != kNoBound) {
        count = std::min(count, maxLength_ - length());
    }
    if (count <= 0) {
        return 0;
    }
    at = clampIndex(at);
    data_.insert(data_.begin() + at, static_cast<std::size_t>(count), std::uint8_t{0});
    clearSelection();
    updateScroll();
    return count;
}

// --- clipboard and commands -------------------------------------------------------

void HexEditModel::copy(HexClipboard& clipboard) const {
    // Text follows the caret's column: bytes 0x41 0x0A give "A." from the character column and "41
    // 0A " from the hex one.
    if (!hasData_ || !hasSelection()) {
        return;
    }
    const auto [first, last] = selectedRange();
    std::vector<std::uint8_t> bytes(data_.begin() + first, data_.begin() + last);
    std::string text;
    for (std::uint8_t byte : bytes) {
        if (mode_ == EditMode::kAscii) {
            text += printable(byte) ? static_cast<char>(byte) : '.';
        } else {
            text += kHexDigits[byte >> 4];
            text += kHexDigits[byte & 0x0F];
            text += ' ';
        }
    }
    clipboard.put(bytes, text);
}

unsigned HexEditModel::cut(HexClipboard& clipboard) {
    if (!hasData_ || !writable() || !hasSelection()) {
        return kHexNone;
    }
    copy(clipboard);
    const auto [first, last] = selectedRange();
    return removeBytes(first, last) ? kHexChanged : kHexNone;
}

std::vector<std::uint8_t> HexEditModel::pastedBytes(const HexClipboard& clipboard) const {
    if (auto bytes = clipboard.bytes()) {
        return std::move(*bytes);
    }
    std::string text = clipboard.text().value_or(std::string());
    // Text is cut at its first NUL; without one, find gives npos and the size is kept.
    text.resize(std::min(text.size(), text.find('\0')));
    if (variant_ == HexEditVariant::kProbeUtility && showHex_) {
        return bytesFromHexText(text);
    }
    return {text.begin(), text.end()};
}

unsigned HexEditModel::paste(HexClipboard& clipboard) {
    if (!hasData_ || !writable()) {
        return kHexNone;
    }
    const std::vector<std::uint8_t> bytes = pastedBytes(clipboard);
    if (bytes.empty()) {
        return kHexNone;
    }
    const Index caretBefore = caret_;
    Index at = caret_;
    bool removed = false;
    // Without a selection, pasting from a low nibble goes after the current byte; a selection is
    // removed and replaced from its start.
    if (!hasSelection()) {
        if (mode_ == EditMode::kLowNibble) {
            at = clampIndex(at + 1);
        }
    } else {
        const auto [first, last] = selectedRange();
        removed = removeBytes(first, last);
        at = first;
    }
    // Room is inserted, then written over; a short insert lets the rest overwrite following bytes.
    // E.g. 8 bytes, bound 10, four pasted at 6: two zeros go in and bytes 6..9 are written, the
    // last two over old data. Only an insert of nothing beeps.
    const Index inserted = insertBytes(at, static_cast<Index>(bytes.size()));
    // Over the data from the position, never past its end; when nothing
    // could be inserted (the data is full) the bytes overwrite what is there.
    const Index count = std::clamp<Index>(static_cast<Index>(bytes.size()), 0, length() - at);
    std::copy_n(bytes.begin(), count, data_.begin() + at);
    clearSelection();
    // The caret goes back to where it was, not past the pasted bytes.
    caret_ = clampIndex(caretBefore);
    updateScroll();
    return (removed || inserted > 0 || count > 0 ? kHexChanged : kHexNone) |
           (inserted == 0 ? kHexBeep : kHexNone);
}

unsigned HexEditModel::clear() {
    if (!hasData_ || !writable() || !editingAllowed_ || !hasSelection()) {
        return kHexNone;
    }
    const auto [first, last] = selectedRange();
    caret_ = first;
    return removeBytes(first, last) ? kHexChanged : kHexNone;
}

void HexEditModel::selectAll() {
    if (!hasData_) {
        return;
    }
    selStart_ = 0;
    selEnd_ = length();
    caretVisible_ = false;
}

}  // namespace zyn::isp::editors
