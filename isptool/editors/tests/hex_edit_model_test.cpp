// The hex edit control's rules, without a widget: a table of cases per
// group of rules.

#include "isptool/editors/hex_edit_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

namespace zyn::isp::editors {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Short names for the tables of cases.
constexpr EditMode kAddr = EditMode::kAddress;
constexpr EditMode kAsc = EditMode::kAscii;
constexpr EditMode kHi = EditMode::kHighNibble;
constexpr EditMode kLo = EditMode::kLowNibble;

// Keeps the clipboard in memory so a test can stage what a paste will find by setting the two
// fields directly, and can read back what a copy or cut put there. An unset optional stands for a
// clipboard that holds nothing in that form.
class MemoryClipboard : public HexClipboard {
  public:
    // Each call replaces both forms together, so a later copy or cut overwrites whatever an
    // earlier one left.
    void put(const Bytes& bytes, const std::string& text) override {
        own = bytes;
        plain = text;
    }
    std::optional<Bytes> bytes() const override { return own; }
    std::optional<std::string> text() const override { return plain; }

    // The control's own byte form. The paste cases show it wins over the text form when both are
    // set: own bytes {9, 8} with text "zz" inserts 9 and 8.
    std::optional<Bytes> own;
    std::optional<std::string> plain;
};

// Each byte equals its index, so a caret position can be read as the byte it sits on. For example,
// counting(20) at 8 a row holds 8 to 15 on row 1. The uint8_t values wrap past 255, but no case
// here asks for more than 100 bytes.
Bytes counting(std::size_t n) {
    Bytes bytes(n);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}

// A control showing `bytes` at 8 bytes a row, 4 lines and 40 columns.
HexEditModel makeModel(const Bytes& bytes, Index maximum = HexEditModel::kNoBound,
                       HexEditVariant variant = HexEditVariant::kIspTool) {
    HexEditModel model(variant);
    // At 8 bytes a row the layout needs 9 + 24 + 8 = 41 columns, which is one more than the 40
    // given here. So the horizontal cases start from a view slightly narrower than the rows.
    model.setViewport(4, 40);
    model.setData(bytes, maximum);
    return model;
}

// Puts the caret on a byte in a mode, the way a click does.
void place(HexEditModel& model, Index caret, EditMode mode) {
    // Works out the byte's column within its row and its row relative to the top of the view. For
    // example, caret 11 at 8 a row with top row 0 gives column 3, row 1.
    const int column = static_cast<int>(caret % model.bytesPerRow());
    const int row = static_cast<int>(caret / model.bytesPerRow() - model.topRow());
    HexCell cell{0, row};
    switch (mode) {
        case EditMode::kAddress:
            // A click in the address column lands on the first byte of its row (cell 0,1 gives
            // byte 8). The caret check below therefore only passes for a caret at a row start.
            cell.column = 0;
            break;
        case EditMode::kAscii:
            cell.column = model.asciiColumn() + column;
            break;
        case EditMode::kHighNibble:
            // Each byte takes three hex cells: two digits and a blank. Byte 5 of a row puts its
            // high digit at hexColumn() + 15 and its low digit one cell further on.
            cell.column = model.hexColumn() + 3 * column;
            break;
        case EditMode::kLowNibble:
            cell.column = model.hexColumn() + 3 * column + 1;
            break;
    }
    // A fatal assertion inside a helper only returns from the helper. The calling test carries on
    // after a failed placement, so later expectations may fail as a knock-on.
    ASSERT_TRUE(model.press(cell, false));
    ASSERT_EQ(model.caret(), caret);
    ASSERT_EQ(model.mode(), mode);
}

// Feeds each UTF-16 code unit as a character with Ctrl up and ORs the effect bits together. A case
// can then see whether any character changed the data or beeped; for example, "xy" with room for
// one more byte gives kHexChanged | kHexBeep. The local clipboard keeps typing from touching a
// caller's clipboard.
unsigned type(HexEditModel& model, std::u16string_view text) {
    MemoryClipboard clipboard;
    unsigned effects = 0;
    for (char16_t c : text) {
        effects |= model.character(c, false, clipboard);
    }
    return effects;
}

TEST(HexEditModel, SetDataBoundsTheLengthAndStartsAfresh) {
    struct Case {
        std::size_t length;
        Index maximum;
        Index bound;
    } cases[] = {{3, -7, HexEditModel::kNoBound}, {3, 1, 3}, {3, 3, 3}, {3, 10, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maximum);
        HexEditModel model = makeModel(counting(40));
        // The caret, mode and a whole selection are set up before the new data arrives, so the
        // checks below show that setData resets all of them.
        place(model, 20, EditMode::kAscii);
        model.selectAll();
        model.setData(counting(c.length), c.maximum);
        EXPECT_TRUE(model.hasData());
        EXPECT_EQ(model.length(), static_cast<Index>(c.length));
        EXPECT_EQ(model.maximumLength(), c.bound);
        EXPECT_EQ(model.caret(), 0);
        EXPECT_EQ(model.mode(), EditMode::kHighNibble);
        EXPECT_EQ(model.topIndex(), 0);
        EXPECT_FALSE(model.hasSelection());
    }
    // Empty data leaves no block at all. Typing, Insert and drawing then do nothing, unlike a
    // block that has been emptied by deleting its bytes.
    HexEditModel empty = makeModel({});
    EXPECT_FALSE(empty.hasData());
    EXPECT_EQ(type(empty, u"A"), kHexNone);
    EXPECT_EQ(empty.key(HexKey::kInsert, false, false), kHexNone);
    EXPECT_TRUE(empty.visibleRows().empty());
}

TEST(HexEditModel, RowsShowAddressesHexAndCharacters) {
    HexEditModel model = makeModel(counting(20));
    model.setBytesPerRow(16);
    auto rows = model.visibleRows();
    // A row of 16 and one of 4; no address row at 20, which no row starts at.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].address, "00000000");
    EXPECT_EQ(rows[1].address, "00000010");
    // A short row is padded to full width: 4 bytes take 12 characters and 36 blanks follow, making
    // 48, which is 16 times 3. Bytes 0x10 to 0x13 are not printable, so they draw as dots.
    EXPECT_EQ(rows[1].hex, "10 11 12 13 " + std::string(36, ' '));
    EXPECT_EQ(rows[1].ascii, "....");

    // Data that ends on a row boundary draws the address after it alone.
    model.setData(counting(32), -1);
    rows = model.visibleRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].address, "00000020");
    EXPECT_TRUE(rows[2].hex.empty());
    EXPECT_TRUE(rows[2].ascii.empty());

    // Each case reads row 1, which starts at index 8, so the address shown is the base plus 8.
    // Wide addresses have 8 hex digits and narrow ones 4, and the probe variant adds a colon.
    // addressChars() is the digit count plus one in both variants: 9 or 5.
    struct Case {
        HexEditVariant variant;
        bool wide;
        std::uint32_t base;
        const char* address;
    } addresses[] = {
        {HexEditVariant::kIspTool, true, 0, "00000008"},
        {HexEditVariant::kIspTool, false, 0x1000, "1008"},
        {HexEditVariant::kProbeUtility, true, 0x08000000, "08000008:"},
        {HexEditVariant::kProbeUtility, false, 0, "0008:"},
    };
    for (const auto& c : addresses) {
        HexEditModel m = makeModel(counting(16), -1, c.variant);
        m.setWideAddress(c.wide);
        m.setAddressBase(c.base);
        EXPECT_EQ(m.visibleRows()[1].address, c.address);
        EXPECT_EQ(m.addressChars(), c.wide ? 9 : 5);
    }

    // Printable ASCII only: 0x7F and the bytes above are "." as well.
    HexEditModel text = makeModel({'A', 0x00, ' ', '~', 0x7F, 0x80, 0xE9, 'z'});
    EXPECT_EQ(text.visibleRows()[0].ascii, "A. ~...z");
    EXPECT_EQ(text.visibleRows()[0].hex, "41 00 20 7E 7F 80 E9 7A ");

    // Hidden columns draw nothing and take no room.
    text.setColumns(true, true, false);
    EXPECT_TRUE(text.visibleRows()[0].ascii.empty());
    EXPECT_EQ(text.totalColumns(), 9 + 24);
    text.setColumns(false, false, true);
    EXPECT_TRUE(text.visibleRows()[0].address.empty());
    EXPECT_EQ(text.asciiColumn(), 0);
}

TEST(HexEditModel, SelectionIsDrawnInTheColumnOfTheMode) {
    HexEditModel model = makeModel(counting(16));
    place(model, 6, EditMode::kHighNibble);
    model.key(HexKey::kDown, true, false);  // 6..14: the rest of row 0, row 1 up to byte 14
    auto rows = model.visibleRows();
    // Selection bounds are character offsets from the start of the mode's column, three per byte
    // in hex. On row 0 the selection runs from byte 6 at 18 to the row's end at 24. On row 1, 21
    // covers its first seven bytes.
    EXPECT_EQ(rows[0].hexSelFrom, 18);
    EXPECT_EQ(rows[0].hexSelTo, 24);
    EXPECT_EQ(rows[1].hexSelFrom, 0);
    EXPECT_EQ(rows[1].hexSelTo, 21);
    // While the mode is hex, the ASCII range collapses to an empty one. A selection is drawn only
    // in the column of the current mode.
    EXPECT_EQ(rows[0].asciiSelFrom, rows[0].asciiSelTo);

    model.key(HexKey::kTab, false, false);  // the ASCII column: the selection shows there
    rows = model.visibleRows();
    // Tab keeps the selection. ASCII offsets are one per byte, so row 0 shows bytes 6 and 7.
    EXPECT_EQ(rows[0].asciiSelFrom, 6);
    EXPECT_EQ(rows[0].asciiSelTo, 8);
    EXPECT_EQ(rows[0].hexSelFrom, rows[0].hexSelTo);
}

TEST(HexEditModel, TypingEditsTheByteUnderTheCaret) {
    struct Case {
        const char* name;
        EditMode mode;
        Index caret;
        std::u16string typed;
        Bytes after;
        Index caretAfter;
        EditMode modeAfter;
        unsigned effects;
    } cases[] = {
        {"high then low digit", kHi, 0, u"A5", {0xA5, 0x11, 0x22}, 1, kHi, kHexChanged},
        {"lower-case digits", kHi, 1, u"fe", {0x00, 0xFE, 0x22}, 2, kHi, kHexChanged},
        {"low digit", kLo, 2, u"7", {0x00, 0x11, 0x27}, 3, kHi, kHexChanged},
        {"not a hex digit", kHi, 1, u"g", {0x00, 0x11, 0x22}, 1, kHi, kHexNone},
        {"character", kAsc, 1, u"z", {0x00, 'z', 0x22}, 2, kAsc, kHexChanged},
        {"low byte of a wide character", kAsc, 0, u"\u4E2D", {0x2D, 0x11, 0x22}, 1, kAsc, kHexChanged},
        {"at the end the data grows", kAsc, 3, u"!", {0x00, 0x11, 0x22, '!'}, 4, kAsc, kHexChanged},
        {"hex at the end", kHi, 3, u"C", {0x00, 0x11, 0x22, 0xC0}, 3, kLo, kHexChanged},
        {"address column", kAddr, 0, u"1", {0x00, 0x11, 0x22}, 0, kAddr, kHexNone},
        {"tab", kAsc, 0, u"\t", {0x00, 0x11, 0x22}, 0, kAsc, kHexNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh three-byte model, so the cases do not affect each other.
        HexEditModel model = makeModel({0x00, 0x11, 0x22});
        place(model, c.caret, c.mode);
        EXPECT_EQ(type(model, c.typed), c.effects);
        EXPECT_EQ(model.data(), c.after);
        EXPECT_EQ(model.caret(), c.caretAfter);
        EXPECT_EQ(model.mode(), c.modeAfter);
    }
}

TEST(HexEditModel, TypingStopsAtTheBoundAndOnAReadOnlyControl) {
    HexEditModel full = makeModel({1, 2}, 2);
    // With the length already at its bound of 2, a character typed at the end only beeps.
    place(full, 2, EditMode::kAscii);
    EXPECT_EQ(type(full, u"x"), kHexBeep);
    EXPECT_EQ(full.data(), (Bytes{1, 2}));

    HexEditModel roomy = makeModel({1, 2}, 3);
    place(roomy, 2, EditMode::kAscii);
    // There is room for one byte, so 'x' lands and 'y' beeps, and both effect bits are returned.
    EXPECT_EQ(type(roomy, u"xy"), kHexChanged | kHexBeep);
    EXPECT_EQ(roomy.data(), (Bytes{1, 2, 'x'}));

    for (bool readOnly : {true, false}) {
        HexEditModel model = makeModel({1, 2});
        model.setReadOnly(readOnly);
        // The two rounds pair read-only-but-enabled with writable-but-disabled. Each alone must
        // block typing, Backspace, Delete, Insert, paste, cut and clear.
        model.setEnabled(readOnly);  // either way it is not writable
        place(model, 1, EditMode::kAscii);
        // Backspace arrives as the character 0x08.
        EXPECT_EQ(type(model, u"x\b"), kHexNone);
        EXPECT_EQ(model.key(HexKey::kDelete, false, false), kHexNone);
        EXPECT_EQ(model.key(HexKey::kInsert, false, false), kHexNone);
        MemoryClipboard clipboard;
        clipboard.own = Bytes{9};
        EXPECT_EQ(model.paste(clipboard), kHexNone);
        model.selectAll();
        EXPECT_EQ(model.cut(clipboard), kHexNone);
        EXPECT_EQ(model.clear(), kHexNone);
        EXPECT_EQ(model.data(), (Bytes{1, 2}));
        // Copying still works.
        model.copy(clipboard);
        EXPECT_EQ(clipboard.own, (Bytes{1, 2}));
    }
}

TEST(HexEditModel, ArrowsMoveByDigitCharacterAndRow) {
    struct Case {
        EditMode mode;
        Index caret;
        HexKey key;
        Index caretAfter;
        EditMode modeAfter;
    } cases[] = {
        {EditMode::kHighNibble, 5, HexKey::kLeft, 4, EditMode::kLowNibble},
        {EditMode::kHighNibble, 5, HexKey::kRight, 5, EditMode::kLowNibble},
        {EditMode::kLowNibble, 5, HexKey::kRight, 6, EditMode::kHighNibble},
        {EditMode::kLowNibble, 5, HexKey::kLeft, 5, EditMode::kHighNibble},
        {EditMode::kLowNibble, 5, HexKey::kDown, 13, EditMode::kLowNibble},
        {EditMode::kHighNibble, 13, HexKey::kUp, 5, EditMode::kHighNibble},
        {EditMode::kAscii, 5, HexKey::kLeft, 4, EditMode::kAscii},
        {EditMode::kAscii, 5, HexKey::kRight, 6, EditMode::kAscii},
        {EditMode::kAscii, 5, HexKey::kDown, 13, EditMode::kAscii},
        // Kept within the data.
        {EditMode::kAscii, 0, HexKey::kLeft, 0, EditMode::kAscii},
        {EditMode::kAscii, 3, HexKey::kUp, 0, EditMode::kAscii},
        {EditMode::kAscii, 16, HexKey::kDown, 20, EditMode::kAscii},
        {EditMode::kLowNibble, 20, HexKey::kRight, 20, EditMode::kHighNibble},
        // The address column does not move.
        {EditMode::kAddress, 8, HexKey::kDown, 8, EditMode::kAddress},
        // Home and End: the caret's row.
        {EditMode::kAscii, 11, HexKey::kHome, 8, EditMode::kAscii},
        {EditMode::kAscii, 11, HexKey::kEnd, 15, EditMode::kAscii},
        {EditMode::kAscii, 17, HexKey::kEnd, 20, EditMode::kAscii},
        {EditMode::kLowNibble, 11, HexKey::kEnd, 15, EditMode::kHighNibble},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << static_cast<int>(c.mode) << " " << c.caret << " key " << static_cast<int>(c.key));
        HexEditModel model = makeModel(counting(20));
        place(model, c.caret, c.mode);
        // Plain navigation reports no effect bits, even when it moves the caret.
        EXPECT_EQ(model.key(c.key, false, false), kHexNone);
        EXPECT_EQ(model.caret(), c.caretAfter);
        EXPECT_EQ(model.mode(), c.modeAfter);
        EXPECT_FALSE(model.hasSelection());
    }
}

TEST(HexEditModel, ShiftExtendsTheSelectionFromTheCaret) {
    struct Case {
        const char* name;
        EditMode mode;
        Index caret;
        std::vector<std::pair<HexKey, bool>> keys;  // key, Ctrl held
        Index start, end;
    } cases[] = {
        {"hex right", EditMode::kHighNibble, 5, {{HexKey::kRight, false}}, 5, 6},
        {"hex right twice", kHi, 5, {{HexKey::kRight, false}, {HexKey::kRight, false}}, 5, 7},
        {"hex left", EditMode::kHighNibble, 5, {{HexKey::kLeft, false}}, 5, 4},
        {"hex down", EditMode::kHighNibble, 2, {{HexKey::kDown, false}}, 2, 11},
        {"ascii right", EditMode::kAscii, 5, {{HexKey::kRight, false}}, 5, 6},
        {"ascii down", EditMode::kAscii, 2, {{HexKey::kDown, false}}, 2, 10},
        {"hex end of row", EditMode::kHighNibble, 2, {{HexKey::kEnd, false}}, 2, 8},
        {"hex home", EditMode::kHighNibble, 5, {{HexKey::kHome, false}}, 5, 0},
        {"hex ctrl end", EditMode::kHighNibble, 5, {{HexKey::kEnd, true}}, 5, 100},
        {"ascii ctrl end", EditMode::kAscii, 5, {{HexKey::kEnd, true}}, 5, 99},
        {"ctrl home", EditMode::kAscii, 50, {{HexKey::kHome, true}}, 50, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HexEditModel model = makeModel(counting(100));
        place(model, c.caret, c.mode);
        for (const auto& [key, ctrl] : c.keys) {
            model.key(key, true, ctrl);
        }
        ASSERT_TRUE(model.hasSelection());
        EXPECT_EQ(model.selectionStart(), c.start);
        EXPECT_EQ(model.selectionEnd(), c.end);
        // A plain move drops it.
        model.key(HexKey::kLeft, false, false);
        EXPECT_FALSE(model.hasSelection());
    }
}

TEST(HexEditModel, CtrlHomeAndEndGoToTheEndsOfTheData) {
    // At 8 a row, 100 bytes make 12 full rows and a 13th from 96. With 4 lines, the top row can
    // therefore go no lower than 13 - 4 = 9.
    HexEditModel model = makeModel(counting(100));  // 12 rows and the address row of 96
    place(model, 10, EditMode::kHighNibble);
    // Ctrl+End puts the caret at the length, one past the last byte, and scrolls so that its row
    // is shown.
    model.key(HexKey::kEnd, false, true);
    EXPECT_EQ(model.caret(), 100);
    EXPECT_EQ(model.topRow(), model.maxTopRow());  // the caret's row is in view
    model.key(HexKey::kHome, false, true);
    EXPECT_EQ(model.caret(), 0);
    EXPECT_EQ(model.topIndex(), 0);
}

TEST(HexEditModel, TabGoesBetweenColumnsAndThenToTheNextControl) {
    struct Case {
        EditMode mode;
        bool shift;
        EditMode after;
        unsigned effects;
    } cases[] = {
        {EditMode::kHighNibble, false, EditMode::kAscii, kHexNone},
        {EditMode::kLowNibble, false, EditMode::kAscii, kHexNone},
        {EditMode::kAscii, false, EditMode::kAscii, kHexFocusNext},
        {EditMode::kAddress, false, EditMode::kHighNibble, kHexNone},
        {EditMode::kAscii, true, EditMode::kHighNibble, kHexNone},
        {EditMode::kHighNibble, true, EditMode::kHighNibble, kHexFocusPrevious},
        {EditMode::kAddress, true, EditMode::kAddress, kHexNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.mode) << (c.shift ? " shift" : ""));
        HexEditModel model = makeModel(counting(16));
        place(model, 8, c.mode);
        EXPECT_EQ(model.key(HexKey::kTab, c.shift, false), c.effects);
        EXPECT_EQ(model.mode(), c.after);
        EXPECT_EQ(model.caret(), 8);
    }
}

TEST(HexEditModel, InsertDeleteAndBackspace) {
    // The three removal and insertion inputs are wrapped alike so that one table can drive them.
    // Backspace is typed as a character, unlike Delete and Insert.
    const auto insert = [](HexEditModel& m) { return m.key(HexKey::kInsert, false, false); };
    const auto del = [](HexEditModel& m) { return m.key(HexKey::kDelete, false, false); };
    const auto backspace = [](HexEditModel& m) { return type(m, u"\b"); };
    struct Case {
        const char* name;
        Index maximum;
        Index caret;
        int selected;  // Shift+Right presses from the caret (ASCII column)
        std::function<unsigned(HexEditModel&)> input;
        Bytes after;
        Index caretAfter;
        unsigned effects;
    } cases[] = {
        {"insert one zero", -1, 1, 0, insert, {1, 0, 2, 3, 4}, 1, kHexChanged},
        {"insert as many as selected, at the caret", -1, 1, 2, insert, {1, 2, 3, 0, 0, 4}, 3, kHexChanged},
        {"insert cut to the bound", 5, 1, 2, insert, {1, 2, 3, 0, 4}, 3, kHexChanged},
        {"insert into a full block", 4, 1, 0, insert, {1, 2, 3, 4}, 1, kHexBeep},
        {"delete at the caret", -1, 1, 0, del, {1, 3, 4}, 1, kHexChanged},
        {"delete at the end", -1, 4, 0, del, {1, 2, 3, 4}, 4, kHexBeep},
        {"delete the selection", -1, 1, 2, del, {1, 4}, 1, kHexChanged},
        {"backspace", -1, 2, 0, backspace, {1, 3, 4}, 1, kHexChanged},
        {"backspace at the start", -1, 0, 0, backspace, {1, 2, 3, 4}, 0, kHexBeep},
        {"backspace the selection", -1, 0, 2, backspace, {3, 4}, 0, kHexChanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HexEditModel model = makeModel({1, 2, 3, 4}, c.maximum);
        place(model, c.caret, EditMode::kAscii);
        for (int i = 0; i < c.selected; ++i) {
            model.key(HexKey::kRight, true, false);
        }
        // Each input runs once after the selection is made. Its effect bits are compared exactly,
        // so a removal that also beeped would fail the case.
        EXPECT_EQ(c.input(model), c.effects);
        EXPECT_EQ(model.data(), c.after);
        EXPECT_EQ(model.caret(), c.caretAfter);
        // The selection is only checked when the data changed. A beep leaves the selection state
        // unchecked.
        if (c.effects & kHexChanged) {
            EXPECT_FALSE(model.hasSelection());
        }
    }
}

TEST(HexEditModel, RemovingNeedsEditingAllowed) {
    HexEditModel model = makeModel({1, 2, 3});
    // With editing disallowed, Delete, Backspace and clear all leave the data unchanged and report
    // no effect. These removal paths are the ones checked here.
    model.setEditingAllowed(false);
    place(model, 1, EditMode::kAscii);
    EXPECT_EQ(model.key(HexKey::kDelete, false, false), kHexNone);
    EXPECT_EQ(type(model, u"\b"), kHexNone);
    model.selectAll();
    EXPECT_EQ(model.clear(), kHexNone);
    EXPECT_EQ(model.data(), (Bytes{1, 2, 3}));

    model.setEditingAllowed(true);
    model.selectAll();
    // Deleting the whole selection empties the block. Its length becomes 0, but unlike setData
    // with no bytes it stays a block.
    EXPECT_EQ(model.key(HexKey::kDelete, false, false), kHexChanged);
    EXPECT_EQ(model.length(), 0);
    EXPECT_TRUE(model.hasData());  // still a block: typing grows it again
    EXPECT_EQ(type(model, u"A"), kHexChanged);
    EXPECT_EQ(model.data(), (Bytes{'A'}));
}

TEST(HexEditModel, CopyPutsBytesAndTextOfTheMode) {
    HexEditModel model = makeModel({0x41, 0x00, 0x42, 0x7F});
    MemoryClipboard clipboard;
    // Copy with nothing selected leaves both forms unset.
    model.copy(clipboard);  // no selection: nothing
    EXPECT_FALSE(clipboard.own);

    place(model, 0, EditMode::kAscii);
    for (int i = 0; i < 3; ++i) {
        model.key(HexKey::kRight, true, false);
    }
    model.copy(clipboard);
    // In ASCII mode, the text form shows the characters, with 0x00 drawn as a dot.
    EXPECT_EQ(clipboard.own, (Bytes{0x41, 0x00, 0x42}));
    EXPECT_EQ(clipboard.plain, "A.B");

    place(model, 0, EditMode::kHighNibble);
    // Down is clamped at the length, so this selects all four bytes, and the hex text gives each
    // byte two digits and a trailing blank.
    model.key(HexKey::kDown, true, false);  // to the end of the data
    model.copy(clipboard);
    EXPECT_EQ(clipboard.plain, "41 00 42 7F ");

    // Ctrl+C copies, Ctrl+X cuts, Ctrl+Z does nothing.
    model.selectAll();
    // These are the ASCII control codes that Ctrl+Z, Ctrl+C and Ctrl+X produce. Ctrl+C copies the
    // whole selection and reports no effect, while Ctrl+Z changes nothing.
    EXPECT_EQ(model.character(0x1A, true, clipboard), kHexNone);
    EXPECT_EQ(model.character(0x03, true, clipboard), kHexNone);
    EXPECT_EQ(clipboard.own, (Bytes{0x41, 0x00, 0x42, 0x7F}));
    place(model, 1, EditMode::kHighNibble);
    // By the hex forward rule, one Shift+Right selects byte 1 alone, so the cut takes the single
    // 0x00.
    model.key(HexKey::kRight, true, false);
    EXPECT_EQ(model.character(0x18, true, clipboard), kHexChanged);
    EXPECT_EQ(clipboard.own, (Bytes{0x00}));
    EXPECT_EQ(model.data(), (Bytes{0x41, 0x42, 0x7F}));
}

TEST(HexEditModel, PasteInsertsAtTheCaretOrReplacesTheSelection) {
    constexpr auto kIsp = HexEditVariant::kIspTool;
    constexpr auto kProbe = HexEditVariant::kProbeUtility;
    struct Case {
        const char* name;
        HexEditVariant variant;
        Index maximum;
        EditMode mode;
        Index caret;
        Index selected;  // bytes selected from the caret with Shift+Right (ASCII mode)
        std::optional<Bytes> own;
        std::optional<std::string> text;
        Bytes after;
        unsigned effects;
    } cases[] = {
        {"own form at the caret", kIsp, -1, kHi, 1, 0, Bytes{9, 8}, "zz", {1, 9, 8, 2, 3, 4}, kHexChanged},
        {"after the byte in the low digit", kIsp, -1, kLo, 1, 0, Bytes{9}, {}, {1, 2, 9, 3, 4}, kHexChanged},
        {"text as its bytes", kIsp, -1, kAsc, 4, 0, {}, "ok", {1, 2, 3, 4, 'o', 'k'}, kHexChanged},
        {"up to a zero", kIsp, -1, kAsc, 0, 0, {}, std::string("a\0b", 3), {'a', 1, 2, 3, 4}, kHexChanged},
        {"replacing the selection", kIsp, -1, kAsc, 1, 2, Bytes{7}, {}, {1, 7, 4}, kHexChanged},
        {"cut to the bound", kIsp, 5, kAsc, 1, 0, Bytes{7, 8, 9}, {}, {1, 7, 8, 9, 4}, kHexChanged},
        {"full: overwrites", kIsp, 4, kAsc, 1, 0, Bytes{7, 8}, {}, {1, 7, 8, 4}, kHexChanged | kHexBeep},
        {"full: up to the end", kIsp, 4, kAsc, 3, 0, Bytes{7, 8}, {}, {1, 2, 3, 7}, kHexChanged | kHexBeep},
        {"probe: hex text", kProbe, -1, kHi, 0, 0, {}, "a5, 0F x1", {0xA5, 0x0F, 1, 1, 2, 3, 4}, kHexChanged},
        {"probe: own form", kProbe, -1, kHi, 0, 0, Bytes{0x61}, "61", {0x61, 1, 2, 3, 4}, kHexChanged},
        {"nothing to paste", kIsp, -1, kAsc, 0, 0, {}, {}, {1, 2, 3, 4}, kHexNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HexEditModel model = makeModel({1, 2, 3, 4}, c.maximum, c.variant);
        place(model, c.caret, c.mode);
        for (Index i = 0; i < c.selected; ++i) {
            model.key(HexKey::kRight, true, false);
        }
        MemoryClipboard clipboard;
        clipboard.own = c.own;
        clipboard.plain = c.text;
        // 0x16 is the control code for Ctrl+V. Each case pastes through character() rather than
        // paste().
        EXPECT_EQ(model.character(0x16, true, clipboard), c.effects);
        EXPECT_EQ(model.data(), c.after);
        EXPECT_FALSE(model.hasSelection());
    }
}

TEST(HexEditModel, ProbeUtilityPastesTextAsTextWithoutTheHexColumn) {
    HexEditModel model = makeModel({1}, -1, HexEditVariant::kProbeUtility);
    // The ASCII column is shown and the hex column is hidden.
    model.setColumns(true, false, true);
    place(model, 0, EditMode::kAscii);
    MemoryClipboard clipboard;
    clipboard.plain = "a5";
    model.paste(clipboard);
    // Without a hex column, the probe variant pastes "a5" as the two characters, inserted before
    // the existing byte.
    EXPECT_EQ(model.data(), (Bytes{'a', '5', 1}));
}

TEST(HexEditModel, HexTextBecomesBytes) {
    struct Case {
        std::string text;
        Bytes bytes;
    } cases[] = {
        {"", {}},
        {"41 00 42 ", {0x41, 0x00, 0x42}},
        {"deadBEEF", {0xDE, 0xAD, 0xBE, 0xEF}},
        {"1-2:3", {0x12, 0x03}},
        {"zz", {}},
        {"ABC", {0xAB, 0x0C}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bytesFromHexText(c.text), c.bytes) << c.text;
    }
}

TEST(HexEditModel, VerticalScrollArithmetic) {
    struct Case {
        const char* name;
        std::size_t length;
        int lines;
        Index topRow;  // before
        HexScroll request;
        Index track;
        Index topRowAfter;
    } cases[] = {
        {"line down", 100, 4, 0, HexScroll::kLineDown, 0, 1},
        {"line down on the last page", 100, 4, 9, HexScroll::kLineDown, 0, 9},
        {"line up", 100, 4, 3, HexScroll::kLineUp, 0, 2},
        {"line up at the top", 100, 4, 0, HexScroll::kLineUp, 0, 0},
        {"page down by lines less one", 100, 4, 0, HexScroll::kPageDown, 0, 3},
        {"page down to the limit", 100, 4, 8, HexScroll::kPageDown, 0, 9},
        {"page up by the lines", 100, 4, 6, HexScroll::kPageUp, 0, 2},
        {"page up not above the top", 100, 4, 2, HexScroll::kPageUp, 0, 0},
        {"thumb", 100, 4, 0, HexScroll::kTrack, 5, 5},
        {"everything fits", 30, 4, 0, HexScroll::kLineDown, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HexEditModel model = makeModel(counting(c.length));
        model.setViewport(c.lines, 40);
        // kTrack with a row sets the top row directly. The assertion checks that the starting row
        // was reachable before the request under test.
        model.scroll(HexScroll::kTrack, c.topRow);
        ASSERT_EQ(model.topRow(), c.topRow);
        model.scroll(c.request, c.track);
        EXPECT_EQ(model.topRow(), c.topRowAfter);
        EXPECT_EQ(model.topIndex(), c.topRowAfter * 8);
    }

    // The bar: rows of whole lines, the limit shows the address after the data.
    HexEditModel model = makeModel(counting(100));
    // rows() counts only full rows (100 / 8 = 12), but the limit also allows for the 13th line,
    // giving 13 - 4 = 9. pageRows() is one less than the lines. With 13 lines everything fits and
    // the top row can only be 0.
    EXPECT_EQ(model.rows(), 12);
    EXPECT_FALSE(model.everythingFits());
    EXPECT_EQ(model.maxTopRow(), 9);
    EXPECT_EQ(model.pageRows(), 3);
    model.setViewport(13, 40);
    EXPECT_TRUE(model.everythingFits());
    EXPECT_EQ(model.maxTopRow(), 0);
}

TEST(HexEditModel, TheViewFollowsTheDataAndTheWindow) {
    HexEditModel model = makeModel(counting(100));
    // The scroll starts at the lowest allowed top row for 4 lines.
    model.scroll(HexScroll::kTrack, 9);
    // The window grows until everything fits: back to the top.
    model.setViewport(20, 40);
    EXPECT_EQ(model.topIndex(), 0);
    // A top row too far down for the data moves back a row at a time.
    model.setViewport(4, 40);
    model.scroll(HexScroll::kTrack, 12);
    EXPECT_EQ(model.topRow(), 10);  // rows - lines + 2
    // Halving the row width keeps a top on a row boundary.
    model.setBytesPerRow(16);
    // At 16 a row, top row 1 is index 16. After going back to 8 a row, the top stays at index 16,
    // which is row 2.
    model.scroll(HexScroll::kTrack, 1);
    model.setBytesPerRow(8);
    EXPECT_EQ(model.topIndex(), 16);
    // New data always resets the view to its top.
    model.setData(counting(9), -1);
    EXPECT_EQ(model.topIndex(), 0);
}

TEST(HexEditModel, PageKeysMoveTheCaretWithTheView) {
    HexEditModel model = makeModel(counting(100));
    place(model, 10, EditMode::kAscii);
    // Page Down moves the view 3 rows, and the caret moves the same 3 rows: 10 + 24 = 34. Page Up
    // moves both back by the same amount.
    model.key(HexKey::kPageDown, false, false);
    EXPECT_EQ(model.topRow(), 3);
    EXPECT_EQ(model.caret(), 34);
    model.key(HexKey::kPageUp, false, false);
    EXPECT_EQ(model.topRow(), 0);
    EXPECT_EQ(model.caret(), 10);
    model.key(HexKey::kPageUp, false, false);  // already at the top: the caret goes to 0
    EXPECT_EQ(model.caret(), 0);

    // Moving off the view scrolls it a line.
    place(model, 25, EditMode::kAscii);
    model.key(HexKey::kDown, false, false);
    EXPECT_EQ(model.topRow(), 1);
    EXPECT_EQ(model.caretCell().row, 3);
}

TEST(HexEditModel, HorizontalScrollShiftsEveryColumn) {
    HexEditModel model = makeModel(counting(16));
    EXPECT_EQ(model.totalColumns(), 9 + 24 + 8);
    // The page is the viewport width while the rows are wider. The position is clamped to 41 - 20
    // = 21, and every column's start is shifted left by it.
    model.setViewport(4, 20);
    EXPECT_EQ(model.horizontalPage(), 20);
    model.setHorizontalPosition(100);
    EXPECT_EQ(model.horizontalPosition(), 21);
    EXPECT_EQ(model.addressColumn(), -21);
    EXPECT_EQ(model.hexColumn(), 9 - 21);
    EXPECT_EQ(model.asciiColumn(), 33 - 21);
    // Once the window is wider than the rows, the page shrinks to the total column count and the
    // position returns to 0.
    model.setViewport(4, 80);
    EXPECT_EQ(model.horizontalPage(), model.totalColumns());
    EXPECT_EQ(model.horizontalPosition(), 0);
}

TEST(HexEditModel, CellsHitTheColumns) {
    // 8 a row: address 0-8, hex 9-32 (byte b at 9 + 3b), ASCII 33-40.
    struct Case {
        int column, row;
        std::optional<std::pair<Index, EditMode>> hit;
    } cases[] = {
        {0, 1, std::pair{8, EditMode::kAddress}},
        {8, 0, std::pair{0, EditMode::kAddress}},
        {9, 0, std::pair{0, EditMode::kHighNibble}},
        {10, 0, std::pair{0, EditMode::kLowNibble}},
        {11, 0, std::pair{1, EditMode::kHighNibble}},  // the blank after byte 0
        {13, 1, std::pair{9, EditMode::kLowNibble}},
        {31, 0, std::pair{7, EditMode::kLowNibble}},
        {32, 0, std::pair{0, EditMode::kAscii}},  // the gap before the ASCII column
        {33, 0, std::pair{0, EditMode::kAscii}},
        {36, 1, std::pair{11, EditMode::kAscii}},
        {41, 0, std::pair{8, EditMode::kAscii}},  // one past its end
        {42, 0, std::nullopt},
        {12, 3, std::pair{20, EditMode::kHighNibble}},  // beyond the data: its end
        {0, 3, std::pair{20, EditMode::kAddress}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.column << "," << c.row);
        HexEditModel model = makeModel(counting(20));
        const bool hit = model.press({c.column, c.row}, false);
        ASSERT_EQ(hit, c.hit.has_value());
        if (hit) {
            EXPECT_EQ(model.caret(), c.hit->first);
            EXPECT_EQ(model.mode(), c.hit->second);
        }
    }

    // Scrolled: cells count from the view's edges.
    HexEditModel model = makeModel(counting(100));
    model.setViewport(4, 20);
    model.setHorizontalPosition(9);
    model.scroll(HexScroll::kTrack, 2);
    ASSERT_TRUE(model.press({3, 1}, false));
    EXPECT_EQ(model.caret(), 25);
    EXPECT_EQ(model.mode(), EditMode::kHighNibble);
    EXPECT_EQ(model.caretCell().column, 3);
    EXPECT_EQ(model.caretCell().row, 1);
}

TEST(HexEditModel, CaretCellAndWidthFollowTheMode) {
    struct Case {
        EditMode mode;
        int column;
        int width;
    } cases[] = {
        {EditMode::kAddress, 0, 8},
        {EditMode::kAscii, 33 + 3, 1},
        {EditMode::kHighNibble, 9 + 9, 1},
        {EditMode::kLowNibble, 9 + 10, 1},
    };
    for (const auto& c : cases) {
        HexEditModel model = makeModel(counting(20));
        place(model, c.mode == EditMode::kAddress ? 8 : 11, c.mode);
        EXPECT_EQ(model.caretCell().column, c.column);
        EXPECT_EQ(model.caretCell().row, 1);
        EXPECT_EQ(model.caretWidth(), c.width);
    }
}

TEST(HexEditModel, MouseSelectsByShiftClickAndByDragging) {
    HexEditModel model = makeModel(counting(100));
    place(model, 2, EditMode::kHighNibble);
    // Cell 24 is byte 5's high digit on row 1, which is byte 13. As with Shift and the keys in
    // hex, the selection ends one past that byte, at 14, and the caret is hidden while there is a
    // selection.
    ASSERT_TRUE(model.press({9 + 3 * 5, 1}, true));  // Shift: from the old caret to byte 13
    EXPECT_EQ(model.selectionStart(), 2);
    EXPECT_EQ(model.selectionEnd(), 14);
    EXPECT_FALSE(model.caretVisible());
    ASSERT_TRUE(model.press({33, 0}, false));
    EXPECT_FALSE(model.hasSelection());
    EXPECT_TRUE(model.caretVisible());

    // Dragging in the ASCII column, then out of the view below: it scrolls
    // a line with the caret.
    model.drag({36, 1}, 0);
    EXPECT_EQ(model.selectionStart(), 0);
    EXPECT_EQ(model.selectionEnd(), 11);
    model.drag({36, 3}, 1);
    EXPECT_EQ(model.topRow(), 1);
    EXPECT_EQ(model.selectionEnd(), 35);
    EXPECT_FALSE(model.caretVisible());
    model.focusIn();
    // Focus coming back does not show the caret while a selection is held.
    EXPECT_FALSE(model.caretVisible());  // still selecting
    model.selectAll();
    // Select all covers 0 to the length, 100.
    EXPECT_EQ(model.selectedRange(), (std::pair<Index, Index>{0, 100}));
}

TEST(HexEditModel, WheelScrollsALine) {
    HexEditModel model = makeModel(counting(100));
    // A negative wheel delta scrolls one row down, and a positive one scrolls one row back up.
    model.wheel(-120);
    EXPECT_EQ(model.topRow(), 1);
    model.wheel(120);
    EXPECT_EQ(model.topRow(), 0);
}

TEST(HexEditModel, ScrollToShowsTheRowOfAnIndex) {
    HexEditModel model = makeModel(counting(100));
    // The top becomes the start of the index's row: 0x15 lies in the row from 0x10 at 8 a row, or
    // in the row from 0x20 for 0x25 at 16 a row. The caret also moves to the index.
    model.scrollTo(0x15);
    EXPECT_EQ(model.topIndex(), 0x10);
    EXPECT_EQ(model.caret(), 0x15);
    model.setBytesPerRow(16);
    model.scrollTo(0x25);
    EXPECT_EQ(model.topIndex(), 0x20);
}

}  // namespace
}  // namespace zyn::isp::editors
