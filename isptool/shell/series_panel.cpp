/*
 * Builds one chip series' option panel from a fixed layout of control ids. Each id becomes a
 * widget of its control kind, and adjacent radios are grouped in pairs. Every control is wired to
 * an IspApp call, and refresh() rewrites all widgets from the model's presentation and panel
 * values. controls_ maps ids to widgets. captionOf_ records which control names each list or edit,
 * ownCaptions_ holds the labels created beside captioned edits, and shownItems_ remembers each
 * list's items.
 */
#include "isptool/shell/series_panel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "isptool/panels/panel_controls.h"
#include "isptool/panels/panel_fields.h"
#include "isptool/shell/ui_texts.h"
#include "platform/net/net_socket.h"

namespace zyn::isp::shell {
namespace {

using Rows = std::vector<std::vector<int>>;
// A group box's control id and its rows, each row a list of control ids laid out left to right.
struct Group {
    int id;
    Rows rows;
};
// The panel's two columns of groups.
struct Layout {
    std::vector<Group> left, right;
};

// Builds the rows of the two related series' group from their id table. The optional ids come
// first and are skipped when zero, then the fixed rows and four rows of eight bit boxes.
Rows kx32Rows(const Kx32ControlIds& ids) {
    Rows rows;
    for (const int id :
         {ids.longDelay, ids.usbdPullUp, ids.usbdLowSpeed, ids.noStandby, ids.noStop, ids.softIwdg}) {
        if (id != 0) {
            rows.push_back({id});
        }
    }
    rows.push_back({1153, 1011});
    rows.push_back({ids.data0, ids.data1});
    // Four consecutive ids starting at wrp0 form one row.
    rows.push_back({ids.wrp0, ids.wrp0 + 1, ids.wrp0 + 2, ids.wrp0 + 3});
    for (int row = 0; row < 4; ++row) {
        std::vector<int> bits;
        // Bit boxes have consecutive ids: row 2, bit 5 is bit0 + 21. Rows of eight are wider than
        // a form row, so buildGroup puts them in a table.
        for (int bit = 0; bit < 8; ++bit) {
            bits.push_back(ids.bit0 + row * 8 + bit);
        }
        rows.push_back(bits);
    }
    return rows;
}

// Returns the left and right columns of groups for a series. An unknown series gets an empty
// layout, so its panel has no controls.
Layout layoutOf(std::int32_t series) {
    switch (series) {
        case kSeriesKX56x:
            return {{{1067, {{1068, 1052}, {1069, 1053}}},
                     {1070, {{1071, 1032, 1036}, {1027, 1034}, {1055}, {1045}}}},
                    {{1072,
                      {{1022},
                       {1025},
                       {1035},
                       {1098},
                       {1023},
                       {1024},
                       {1099},
                       {1211, 1212},
                       {1210},
                       {1040, 1047},
                       {1073, 1066}}}}};
        case kSeriesKX55x:
            return {{{1067, {{1085, 1041}, {1086, 1043}}}},
                    {{1088,
                      {{1054},
                       {1026},
                       {1024},
                       {1028},
                       {1023},
                       {1159, 1160},
                       {1060},
                       {1063},
                       {1057},
                       {1090, 1062, 1058},
                       {1059},
                       {1089, 1065},
                       {1061},
                       {1094, 1096, 1095, 1097},
                       {1049}}}}};
        case kSeriesKX54x:
            return {{{1067, {{1114, 1104}, {1115, 1105}}}},
                    {{1117,
                      {{1116},
                       {1119},
                       {1113},
                       {1112},
                       {1111},
                       {1108},
                       {1109},
                       {1090, 1110},
                       {1120, 1042},
                       {1094, 1107, 1106, 1118}}}}};
        case kSeriesKX57x:
            return {{{1067, {{1123, 1124}, {1125, 1126}, {1047}}}},
                    {{1138,
                      {{1131},
                       {1127},
                       {1128},
                       {1129},
                       {1130},
                       {1139},
                       {1140},
                       {1133},
                       {1132},
                       {1090, 1134},
                       {1141},
                       {1157, 1158},
                       {1213, 1040},
                       {1094, 1135, 1136, 1137}}}}};
        case kSeriesKX32F:
        case kSeriesKX32V: {
            // The two series share one layout shape and differ only in the id table used.
            const Kx32ControlIds& ids = series == kSeriesKX32F ? kKX32FIds : kKX32VIds;
            return {{{1067, {{ids.chipLabel, ids.chipList}, {ids.typeLabel, ids.typeList}, {1047}, {1010}}}},
                    {{ids.group, kx32Rows(ids)}}};
        }
        default:
            return {};
    }
}

// Converts using the string's size rather than a terminator, so the whole byte range is converted.
QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// An address field shows the address with its first octet first; an empty
// or unfinished field is 0.0.0.0.
QString dottedAddress(std::uint32_t address) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

}  // namespace

// Builds both columns, pairs the radios, connects every control, then shows the model's values.
// Every control must already exist when the pairing and connecting loops run.
SeriesPanel::SeriesPanel(IspApp& app, std::int32_t series, QWidget* parent)
    : QWidget(parent), app_(app), series_(series) {
    // The object name is "panel" followed by the series name.
    setObjectName(QStringLiteral("panel") + QString::fromUtf8(seriesName(series)));
    const Layout layout = layoutOf(series);
    auto* columns = new QHBoxLayout(this);
    for (const auto* column : {&layout.left, &layout.right}) {
        auto* stack = new QVBoxLayout;
        for (const Group& group : *column) {
            stack->addWidget(buildGroup(group.id, group.rows));
        }
        stack->addStretch(1);
        // The right column gets 3 parts of the spare width and the left 2.
        columns->addLayout(stack, column == &layout.right ? 3 : 2);
    }
    // Radio pairs stand next to each other in the control list.
    const auto controls = panelControls(series);
    for (std::size_t i = 0; i + 1 < controls.size(); ++i) {
        if (controls[i].kind == ControlKind::kRadio && controls[i + 1].kind == ControlKind::kRadio) {
            auto* pair = new QButtonGroup(this);
            // controls_.at throws if a paired radio was not created from the layout, so every
            // radio in the control list must appear in it.
            pair->addButton(static_cast<QRadioButton*>(controls_.at(controls[i].id)));
            pair->addButton(static_cast<QRadioButton*>(controls_.at(controls[i + 1].id)));
            ++i;
        }
    }
    // Connecting happens after all groups are built, so each widget is connected exactly once.
    for (const auto& [id, widget] : controls_) {
        connectControl(id, widget);
    }
    // Without this first refresh, captions, items and values would stay empty until the model
    // changes.
    refresh();
}

// Lays out one group box. Rows of up to four cells share the group's columns; wider rows go into a
// nested grid.
QWidget* SeriesPanel::buildGroup(int groupId, const Rows& rows) {
    auto* group = static_cast<QGroupBox*>(createControl(groupId));
    auto* grid = new QGridLayout(group);
    // Rows wider than a form row (caption, control and two more) are a
    // table of their own: a run of them shares its own columns, so the 32
    // bit boxes line up without stretching the captions' columns.
    constexpr int kFormColumns = 4;
    // The widest form row sets the column count, at least 1; for rows of 2, 3 and 8 cells it is 3.
    int columns = 1;
    for (const auto& row : rows) {
        if (static_cast<int>(row.size()) <= kFormColumns) {
            columns = std::max(columns, static_cast<int>(row.size()));
        }
    }
    QGridLayout* table = nullptr;
    int tableRow = 0;
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const auto& row = rows[static_cast<std::size_t>(r)];
        const int cells = static_cast<int>(row.size());
        // A form row ends any table, so the next wide row starts a new one.
        if (cells <= kFormColumns) {
            table = nullptr;
        } else if (table == nullptr) {
            auto* box = new QWidget(group);
            table = new QGridLayout(box);
            table->setContentsMargins(0, 0, 0, 0);
            tableRow = 0;
            // Later rows of the same run leave their own grid rows empty.
            grid->addWidget(box, r, 0, 1, columns);
        }
        for (int c = 0; c < cells; ++c) {
            const int id = row[static_cast<std::size_t>(c)];
            QWidget* widget = createControl(id);
            const bool last = c + 1 == cells;
            if (table != nullptr) {
                table->addWidget(widget, tableRow, c);
            } else if (findPanelControl(series_, id)->kind == ControlKind::kFixedText) {
                grid->addWidget(widget, r, c, Qt::AlignLeft);
            } else {
                // The last cell spans the columns left over; with 3 columns, cell 1 of a 2-cell
                // row spans 2.
                grid->addWidget(widget, r, c, 1, last ? columns - c : 1);
            }
            // Lists and edits are named by the label (or box) before them in
            // their row: Set device net IP names the address field.
            const PanelControl* control = findPanelControl(series_, id);
            const bool named =
                control->kind == ControlKind::kDropList || control->kind == ControlKind::kEdit ||
                control->kind == ControlKind::kNumberEdit || control->kind == ControlKind::kAddress ||
                control->kind == ControlKind::kFixedText;
            // Controls without a nameable kind, or already named, such as edits with their own
            // caption, are skipped.
            if (!named || captionOf_.count(id) != 0) {
                continue;
            }
            // The nearest label or check box to the left becomes the name; later cells are never
            // used.
            for (int before = c - 1; before >= 0; --before) {
                const int captionId = row[static_cast<std::size_t>(before)];
                const ControlKind kind = findPanelControl(series_, captionId)->kind;
                if (kind == ControlKind::kLabel || kind == ControlKind::kCheck) {
                    captionOf_[id] = captionId;
                    // Only a label can be a buddy; a check box just lends its caption to the name.
                    if (auto* label = qobject_cast<QLabel*>(controls_.at(captionId))) {
                        label->setBuddy(controls_.at(id));
                    }
                    break;
                }
            }
        }
        // tableRow counts rows inside the current table only.
        tableRow += table != nullptr ? 1 : 0;
    }
    return group;
}

// Creates the widget for a control id and records it in controls_. For an edit with an English
// caption, it returns a cell holding a new label and the edit.
QWidget* SeriesPanel::createControl(int id) {
    const PanelControl* control = findPanelControl(series_, id);
    QWidget* widget = nullptr;
    bool ownCaption = false;  // an edit with a caption of its own beside it
    switch (control->kind) {
        case ControlKind::kGroup:
            widget = new QGroupBox(this);
            break;
        case ControlKind::kLabel:
            widget = new QLabel(this);
            break;
        case ControlKind::kDropList:
            widget = new QComboBox(this);
            break;
        case ControlKind::kCheck:
        case ControlKind::kCheckBoxOnly:
            widget = new QCheckBox(this);
            break;
        case ControlKind::kRadio:
            widget = new QRadioButton(this);
            break;
        case ControlKind::kButton: {
            auto* button = new QPushButton(this);
            button->setAutoDefault(false);
            widget = button;
            break;
        }
        case ControlKind::kFixedText:
        case ControlKind::kReadOnlyText: {
            auto* edit = new QLineEdit(this);
            edit->setReadOnly(true);
            if (control->kind == ControlKind::kFixedText) {
                // Fixed text is only as wide as its English text plus 16 pixels.
                edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance(QString::fromUtf8(control->en)) +
                                      16);
            }
            widget = edit;
            break;
        }
        case ControlKind::kNote: {
            auto* note = new QPlainTextEdit(this);
            note->setReadOnly(true);
            note->setMaximumHeight(90);
            widget = note;
            break;
        }
        case ControlKind::kNumberEdit:
        case ControlKind::kAddress:
        case ControlKind::kEdit: {
            auto* edit = new QLineEdit(this);
            if (control->kind == ControlKind::kNumberEdit) {
                // Allows up to ten digits, or empty; the text is parsed in textEdited.
                edit->setValidator(
                    new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,10}")), edit));
            }
            // A length limit also marks a short field, which is kept 48 pixels wide.
            if (control->maxLength > 0) {
                edit->setMaxLength(control->maxLength);
                edit->setMaximumWidth(48);
            }
            // Any edit kind with an English text gets its own caption label.
            ownCaption = control->en != nullptr;
            widget = edit;
            break;
        }
    }
    // The id map and object name point at the edit itself, not its cell, which is why refresh()
    // hides the parent cell.
    widget->setObjectName(controlName(id));
    controls_[id] = widget;
    if (!ownCaption) {
        return widget;
    }
    // The cell is a child of the panel, and the edit is moved into it so both show and hide
    // together.
    auto* cell = new QWidget(this);
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(0, 0, 0, 0);
    auto* caption = new QLabel(cell);
    caption->setBuddy(widget);
    ownCaptions_[id] = caption;
    widget->setParent(cell);
    row->addWidget(caption);
    row->addWidget(widget);
    row->addStretch(1);
    // An edit captioned by itself is named from its own presentation caption in refresh().
    captionOf_[id] = id;
    return cell;
}

void SeriesPanel::connectControl(int id, QWidget* widget) {
    // Check boxes and radios store their checked state through editPanels. This test comes first,
    // so a checkable push button would be treated the same.
    if (auto* box = qobject_cast<QAbstractButton*>(widget); box != nullptr && box->isCheckable()) {
        connect(box, &QAbstractButton::clicked, this, [this, id](bool checked) {
            app_.editPanels([this, id, checked](SeriesPanels& panels) {
                bindControl(panels, series_, id).setChecked(checked);
            });
        });
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        // Plain push buttons run commands in buttonClicked.
        connect(button, &QPushButton::clicked, this, [this, id] { buttonClicked(id); });
    } else if (auto* list = qobject_cast<QComboBox*>(widget)) {
        // activated fires only on user choice, so refresh()'s setCurrentIndex does not write back.
        connect(list, &QComboBox::activated, this, [this, id](int index) { listActivated(id, index); });
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget); edit != nullptr && !edit->isReadOnly()) {
        connect(edit, &QLineEdit::textEdited, this,
                [this, id](const QString& text) { textEdited(id, text); });
    }
}

// The chip model and download type lists call dedicated model methods; other lists store their
// index in the bound value, when there is one. Every path ends in a refresh.
void SeriesPanel::listActivated(int id, int index) {
    const PanelListIds lists = panelListIds(series_);
    if (id == lists.chipModel) {
        // An index outside the series' chips, including -1, is ignored.
        const auto chips = chipsOfSeries(app_.catalogue(), series_);
        if (index >= 0 && static_cast<std::size_t>(index) < chips.size()) {
            app_.selectChip(*chips[static_cast<std::size_t>(index)]);
        }
    } else if (id == lists.downloadType) {
        const auto types = app_.downloadTypes(series_);
        if (index >= 0 && static_cast<std::size_t>(index) < types.size()) {
            app_.setInterface(types[static_cast<std::size_t>(index)]);
        }
    } else if (series_ == kSeriesKX56x && id == 1032) {
        app_.selectAdapter(index);
    } else {
        // A binding with no index pointer leaves the model unchanged.
        app_.editPanels([this, id, index](SeriesPanels& panels) {
            if (int* selection = bindControl(panels, series_, id).index) {
                *selection = index;
            }
        });
    }
    // Refreshes even when the index was ignored, so the list shows the model's choice again.
    refresh();
}

void SeriesPanel::buttonClicked(int id) {
    switch (id) {
        case 1036:
            app_.refreshAdapters();
            break;
        case 1047:
            // The same id runs a different command for the two series that share the layout.
            if (series_ == kSeriesKX32F || series_ == kSeriesKX32V) {
                app_.removeProtection();
            } else {
                app_.startDebug();
            }
            break;
        case 1010:
            app_.readConfiguration();
            break;
        default:
            break;  // Read configuration bit (KX55x 1049) does nothing
    }
}

// Stores the typed text in the bound field: text as typed, an address only when it parses, and
// other numbers as base-10 values.
void SeriesPanel::textEdited(int id, const QString& text) {
    const std::string value = text.toStdString();
    app_.editPanels([this, id, &value](SeriesPanels& panels) {
        const ControlBinding binding = bindControl(panels, series_, id);
        // Text bindings take the raw string, even when empty.
        if (binding.text != nullptr) {
            *binding.text = value;
        } else if (binding.number != nullptr &&
                   findPanelControl(series_, id)->kind == ControlKind::kAddress) {
            // An address that does not parse, such as "10.0.", leaves the stored number as it was.
            // A plain number goes through strtoul, so an empty field stores 0.
            if (const auto address = platform::parseIpv4(value)) {
                *binding.number = *address;
            }
        } else if (binding.number != nullptr) {
            *binding.number = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        }
    });
}

// Writes every control from the model's presentation (caption, enabled, visible, tool tip, items)
// and from the bound panel values. It then names lists and edits after their captions.
void SeriesPanel::refresh() {
    const PanelPresentation presentation = app_.presentPanel(series_);
    SeriesPanels values = app_.panels();
    for (const auto& [id, widget] : controls_) {
        // at() throws when the presentation has no entry for a created control.
        const ControlState& state = presentation.at(id);
        const QString caption = fromUtf8(state.caption);
        // Signals stay blocked while values are written back, so no handler runs for these
        // changes.
        const QSignalBlocker block(widget);
        widget->setEnabled(state.enabled);
        widget->setToolTip(fromUtf8(state.toolTip));
        // Edits with a caption of their own sit in a cell with their label.
        QWidget* shown = ownCaptions_.count(id) != 0 ? widget->parentWidget() : widget;
        // An edit with its own caption hides its whole cell, label included.
        shown->setHidden(!state.visible);

        // Bindings refer into this local copy of the panel values.
        const ControlBinding binding = bindControl(values, series_, id);
        if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            group->setTitle(caption);
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            label->setText(caption);
        } else if (auto* box = qobject_cast<QAbstractButton*>(widget)) {
            // A box without its own text still gets an accessible name from the caption.
            if (findPanelControl(series_, id)->kind != ControlKind::kCheckBoxOnly) {
                box->setText(caption);
            }
            box->setAccessibleName(plainCaption(caption));
            if (box->isCheckable()) {
                box->setChecked(binding.checked());
            }
        } else if (auto* list = qobject_cast<QComboBox*>(widget)) {
            // Items are rebuilt only when they differ from the last ones shown, so an unchanged
            // list is not cleared.
            if (shownItems_[id] != state.items) {
                list->clear();
                for (const std::string& item : state.items) {
                    list->addItem(fromUtf8(item));
                }
                shownItems_[id] = state.items;
            }
            const PanelListIds lists = panelListIds(series_);
            // The chip model and download type lists read their selection from dedicated fields
            // instead of the binding.
            int selection = binding.index != nullptr ? *binding.index : -1;
            if (id == lists.chipModel) {
                selection = *chipModelBox(values, series_);
            } else if (id == lists.downloadType) {
                selection = *downloadTypeBox(values, series_);
            }
            // A selection past the items shows no choice.
            list->setCurrentIndex(selection < list->count() ? selection : -1);
            // A list with no caption beside it (the RAMX / ROM split) is named by its choice.
            if (captionOf_.count(id) == 0) {
                list->setAccessibleName(list->currentText());
            }
        } else if (auto* note = qobject_cast<QPlainTextEdit*>(widget)) {
            note->setPlainText(caption);
            note->setAccessibleName(caption);
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            QString text = caption;
            // A bound value overrides the caption; an unbound edit shows its caption as text.
            if (binding.text != nullptr) {
                text = fromUtf8(*binding.text);
            } else if (binding.number != nullptr) {
                const bool address = findPanelControl(series_, id)->kind == ControlKind::kAddress;
                text = address ? dottedAddress(*binding.number) : QString::number(*binding.number);
            }
            // Leave what the user is typing alone when it means the same.
            if (!edit->hasFocus() || binding.number == nullptr) {
                // A focused number or address edit is never overwritten, so a partly typed address
                // stays. Text edits are rewritten only when they differ.
                if (edit->text() != text) {
                    edit->setText(text);
                }
            }
            // A read-only text with nothing beside it is named by what it says.
            if (edit->isReadOnly() && captionOf_.count(id) == 0) {
                edit->setAccessibleName(text);
            }
            // The label beside a captioned edit shows the presentation caption.
            if (const auto own = ownCaptions_.find(id); own != ownCaptions_.end()) {
                own->second->setText(caption);
            }
        }
    }
    // Lists and edits take the name of the caption beside them.
    for (const auto& [id, captionId] : captionOf_) {
        // Runs after all widgets are updated, using the caption control's current presentation
        // text.
        QWidget* widget = controls_.at(id);
        const std::string& name = presentation.at(captionId).caption;
        widget->setAccessibleName(plainCaption(fromUtf8(name)));
    }
}

}  // namespace zyn::isp::shell
