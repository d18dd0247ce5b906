#include "UnitBokehSettings.h"

#include "aperture_preview.h"
#include "bitmap32.h"
#include "form_font.h"
#include "focus_map.h"
#include "focus_region_page.h"
#include "form_style.h"
#include "guarded.h"
#include "image_control.h"
#include "picture_document.h"
#include "presets.h"
#include "safe_file.h"
#include "setting_steps.h"
#include "settings_file.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QWheelEvent>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

constexpr int EDIT_HEIGHT = 21;
// The spin arrows beside a numeric entry fit the room its group leaves at the right.
constexpr int SPIN_WIDTH = 10;
// A wheel notch, in the eighths of a degree Qt reports.
constexpr int WHEEL_NOTCH = 120;
// The property and the tint of an entry whose text a run refused, until it is edited.
constexpr char REFUSED[] = "refused";
const QColor REFUSED_BASE(255, 214, 214);

// What an entry's tooltip says: the setting, what it does, the values it takes and, for a
// number, where the arrows step it.
QString tooltip_of(const setting_row& row)
{
    QString tip = QStringLiteral("<b>%1</b><br>%2<br>Takes: %3")
                      .arg(QString::fromLatin1(row.caption).trimmed(), QString::fromLatin1(row.help),
                           QString::fromStdString(setting_values(row)));
    if (const std::optional<setting_range>& steps = steps_of(row.id))
        tip += QStringLiteral("<br>Arrows, Up and Down, the wheel: %1 to %2 by %3")
                   .arg(steps->lowest)
                   .arg(steps->highest)
                   .arg(steps->step);
    return tip;
}

// The window's keys for the picture that an entry would take as editing: undo and redo in
// every entry, and the comparison keys \ and Y and the brush's [ and ] where only numbers or
// sizes are typed.
bool is_picture_key(const QKeyEvent& key, setting entry)
{
    if (key.matches(QKeySequence::Undo) || key.matches(QKeySequence::Redo)) return true;
    if (key.modifiers() == Qt::ControlModifier && key.key() == Qt::Key_Y) return true;
    if (key.modifiers() != Qt::NoModifier) return false;
    const setting_kind kind = setting_info(entry).kind;
    const bool numbers = kind == setting_kind::real || kind == setting_kind::integer || kind == setting_kind::choice;
    return numbers && (key.key() == Qt::Key_Backslash || key.key() == Qt::Key_Y || key.key() == Qt::Key_BracketLeft ||
                       key.key() == Qt::Key_BracketRight);
}

template <class Widget> Widget* named(Widget* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QWidget* add_page(QTabWidget* tabs, const char* name, const char* caption)
{
    QWidget* page = named(new QWidget, name);
    tabs->addTab(page, QString::fromLatin1(caption));
    return page;
}

QGroupBox* add_group(QWidget* page, const char* name, const char* title, const QRect& rect)
{
    QGroupBox* group = named(new QGroupBox(QString::fromLatin1(title), page), name);
    group->setGeometry(rect);
    return group;
}

// The group box of the panel group that `member` belongs to.
QGroupBox* add_group(QWidget* page, const char* name, setting member, const QRect& rect)
{
    return add_group(page, name, setting_info(member).group, rect);
}

// A page of `tabs` that scrolls when it holds more than the tabs show; its entries stay where
// they would be on a page of its own.
QWidget* add_scrolled_page(QTabWidget* tabs, const char* name, const char* caption)
{
    auto* area = new QScrollArea;
    area->setObjectName(QString::fromLatin1(name) + QStringLiteral("Scroll"));
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidgetResizable(true);
    // Tab goes to the entries, which the area brings into view.
    area->setFocusPolicy(Qt::NoFocus);
    QWidget* page = named(new QWidget, name);
    area->setWidget(page);
    // The tab's own background shows through, as on the other pages.
    area->viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);
    tabs->addTab(area, QString::fromLatin1(caption));
    return page;
}

// A label sized to its text, like every label of the panel.
QLabel* add_label(QWidget* parent, const char* caption, int left, int top)
{
    auto* label = new QLabel(QString::fromLatin1(caption), parent);
    label->adjustSize();
    label->move(left, top);
    return label;
}

QLineEdit* add_edit(QWidget* parent, const char* name, const char* text, const QRect& rect)
{
    QLineEdit* edit = named(new QLineEdit(QString::fromLatin1(text), parent), name);
    edit->setGeometry(rect);
    return edit;
}

// A setting's edit in a row of `group`, with its label in front of it on the same line.
QLineEdit* add_entry(QGroupBox* group, const panel_column& c, int top, setting id)
{
    const setting_row& row = setting_info(id);
    QLineEdit* edit = add_edit(group, row.control, row.default_text, {c.edit_left, top, c.edit_width, EDIT_HEIGHT});
    QLabel* label = add_label(group, row.caption, c.label_left, top);
    label->move(c.label_left, top + (EDIT_HEIGHT - label->height()) / 2);
    return edit;
}

// A setting's editable combo box listing its choices, which takes the text as typed: no
// completion, no new items.
QComboBox* add_combo(QWidget* parent, setting id, const QRect& rect)
{
    const setting_row& row = setting_info(id);
    QComboBox* combo = named(new QComboBox(parent), row.control);
    combo->setEditable(true);
    combo->setCompleter(nullptr);
    combo->setInsertPolicy(QComboBox::NoInsert);
    for (const char* choice : row.choices) combo->addItem(QString::fromLatin1(choice));
    combo->setCurrentIndex(combo->findText(QString::fromLatin1(row.default_text)));
    combo->setGeometry(rect);
    return combo;
}

// The width at which an editable combo box's edit field shows its longest item whole.
int width_for_items(QComboBox* combo)
{
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = true;
    const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    int longest = 0;
    for (int i = 0; i < combo->count(); ++i)
        longest = std::max(longest, combo->fontMetrics().horizontalAdvance(combo->itemText(i)));
    // The edit's own margins and cursor take a few pixels of the field.
    return combo->width() - field.width() + longest + 6;
}

// Where an entry's text is typed: the entry itself, or an editable combo box's edit; none for a check box.
QLineEdit* typed_text(QWidget* entry)
{
    if (auto* combo = qobject_cast<QComboBox*>(entry)) return combo->lineEdit();
    return qobject_cast<QLineEdit*>(entry);
}

QCheckBox* add_check_box(QGroupBox* group, setting id, int left, int top)
{
    const setting_row& row = setting_info(id);
    QCheckBox* box = named(new QCheckBox(QString::fromLatin1(row.caption), group), row.control);
    box->setGeometry(left, top, group->width() - left - 8, 17);
    box->setChecked(row.default_text == std::string_view(flag_text(true)));
    return box;
}

QPushButton* add_button(QWidget* parent, const char* name, const char* caption, const QRect& rect)
{
    QPushButton* button = named(new QPushButton(QString::fromLatin1(caption), parent), name);
    button->setGeometry(rect);
    return button;
}

// The same, clicking `slot` of `panel`: one line per button.
template <class Slot>
QPushButton* add_button(QWidget* parent, const char* name, const char* caption, const QRect& rect,
                        TBokehSettings* panel, Slot slot)
{
    QPushButton* button = add_button(parent, name, caption, rect);
    QObject::connect(button, &QPushButton::clicked, panel, slot);
    return button;
}

// The Brightness and Aperture groups' rows.
constexpr panel_column NARROW{12, 97, 33};

} // namespace

TBokehSettings::TBokehSettings(QWidget* host, picture_document& document, file_dialogs dialogs)
    : QWidget(host), document_(document), dialogs_(std::move(dialogs))
{
    setObjectName(QStringLiteral("BokehSettings"));
    setWindowTitle(QStringLiteral("Bokeh Settings"));
    setFont(form_font(11));
    resize(231, 585);

    PageControl1 = named(new QTabWidget(this), "PageControl1");
    PageControl1->setGeometry(0, 8, 233, 363);
    PageControl1->setAccessibleName(QStringLiteral("Settings pages"));
    PageControl1->setAccessibleDescription(QStringLiteral("Sizes, Brightness, Aperture with Focus, and Other settings"));
    add_sizes_page();
    add_brightness_page();
    add_aperture_page();
    add_other_page();
    PageControl1->addTab(new focus_region_page(*this), QStringLiteral("Regions"));
    PageControl1->setCurrentIndex(0);
    describe_entries();
    add_run_controls();
    follow_document();
    Timer1->start();
}

void TBokehSettings::entry(QGroupBox* group, const panel_column& c, int top, setting id)
{
    QLineEdit* edit = add_entry(group, c, top, id);
    entries_[static_cast<std::size_t>(id)] = edit;
    if (steps_of(id)) add_spin(edit, id);
}

void TBokehSettings::choice_entry(QGroupBox* group, const panel_column& c, int top, setting id)
{
    add_label(group, setting_info(id).caption, c.label_left, top + 3);
    entries_[static_cast<std::size_t>(id)] = add_combo(group, id, {c.edit_left, top, 65, EDIT_HEIGHT});
}

void TBokehSettings::check_box(QGroupBox* group, setting id, int left, int top)
{
    entries_[static_cast<std::size_t>(id)] = add_check_box(group, id, left, top);
}

void TBokehSettings::add_sizes_page()
{
    QWidget* TabSheet1 = add_page(PageControl1, "TabSheet1", "Sizes");
    QGroupBox* GroupBox4 = add_group(TabSheet1, "GroupBox4", setting::radius, {20, 19, 185, 110});
    const panel_column blur{12, 140, 33};
    entry(GroupBox4, blur, 20, setting::radius);
    entry(GroupBox4, blur, 47, setting::aspect_ratio);
    entry(GroupBox4, blur, 74, setting::aspect_angle);
    QGroupBox* GroupBox5 = add_group(TabSheet1, "GroupBox5", setting::fft_size, {20, 144, 185, 105});
    add_label(GroupBox5, setting_info(setting::fft_size).caption, 39, 25);
    ComboBoxFFTSize = add_combo(GroupBox5, setting::fft_size, {55, 44, 65, EDIT_HEIGHT});
    // Wide enough for its longest item, "Full resolution", within the group.
    ComboBoxFFTSize->resize(std::clamp(width_for_items(ComboBoxFFTSize), 65, GroupBox5->width() - 55 - 8), EDIT_HEIGHT);
    entries_[static_cast<std::size_t>(setting::fft_size)] = ComboBoxFFTSize;
    add_label(GroupBox5, "Pixels", 77, 71);
    check_box(GroupBox5, setting::linear, 55, 86);
}

void TBokehSettings::add_brightness_page()
{
    QWidget* TabSheet2 = add_page(PageControl1, "TabSheet2", "Brightness");
    QGroupBox* GroupBox1 = add_group(TabSheet2, "GroupBox1", setting::edge_intensity, {32, 11, 145, 105});
    entry(GroupBox1, NARROW, 19, setting::edge_intensity);
    entry(GroupBox1, NARROW, 46, setting::center_intensity);
    entry(GroupBox1, NARROW, 73, setting::gamma);
    QGroupBox* GroupBox2 = add_group(TabSheet2, "GroupBox2", setting::dimple_edge_intensity, {32, 122, 145, 105});
    entry(GroupBox2, NARROW, 24, setting::dimple_edge_intensity);
    entry(GroupBox2, NARROW, 51, setting::dimple_center_intensity);
    entry(GroupBox2, NARROW, 78, setting::dimple_gamma);
}

void TBokehSettings::add_aperture_page()
{
    QWidget* TabSheet3 = add_scrolled_page(PageControl1, "TabSheet3", "Aperture");
    QGroupBox* GroupBox3 = add_group(TabSheet3, "GroupBox3", setting::num_blades, {35, 19, 143, 99});
    entry(GroupBox3, NARROW, 12, setting::num_blades);
    entry(GroupBox3, NARROW, 39, setting::blade_curvature);
    entry(GroupBox3, NARROW, 66, setting::blade_angle);

    // Focus sits with the aperture: the tab bar has no room for another page. The groups leave
    // the page's scroll bar room at the right.
    QGroupBox* GroupBox8 = add_group(TabSheet3, "GroupBox8", setting::depth, {16, 124, 199, 194});
    const panel_column focus{12, 120, 45};
    const QRect file_entry{12, 30, 150, EDIT_HEIGHT};
    const QRect choose_button{165, 30, 24, EDIT_HEIGHT};
    add_label(GroupBox8, setting_info(setting::depth).caption, focus.label_left, 14);
    ComboBoxDepthMap = add_combo(GroupBox8, setting::depth, file_entry);
    ComboBoxDepthMap->lineEdit()->setPlaceholderText(QStringLiteral("None"));
    entries_[static_cast<std::size_t>(setting::depth)] = ComboBoxDepthMap;
    ButtonChooseDepthMap = add_button(GroupBox8, "ButtonChooseDepthMap", "...", choose_button, this,
                                      &TBokehSettings::ButtonChooseDepthMapClick);
    check_box(GroupBox8, setting::depth_invert, focus.label_left, 55);
    entry(GroupBox8, focus, 75, setting::focus);
    entry(GroupBox8, focus, 100, setting::depth_of_field);
    add_label(GroupBox8, setting_info(setting::mask).caption, focus.label_left, 125);
    QLineEdit* mask = add_edit(GroupBox8, setting_info(setting::mask).control, "", file_entry.translated(0, 111));
    mask->setPlaceholderText(QStringLiteral("None"));
    entries_[static_cast<std::size_t>(setting::mask)] = mask;
    ButtonChooseFocusMask = add_button(GroupBox8, "ButtonChooseFocusMask", "...", choose_button.translated(0, 111), this,
                                       &TBokehSettings::ButtonChooseFocusMaskClick);
    QLabel* click_hint = add_label(GroupBox8, "Click the picture to focus there.", focus.label_left, 166);
    click_hint->setEnabled(false);

    // The lens and the looks of a real camera follow below, where the page scrolls.
    const int row = 25;
    QGroupBox* lens = add_group(TabSheet3, "GroupBoxLens", setting::focal_length, {16, 326, 199, 16 + 6 * row + 4});
    int top = 16;
    for (const setting id : {setting::focal_length, setting::f_number, setting::focus_distance, setting::sensor_width,
                             setting::depth_near, setting::depth_far}) {
        entry(lens, focus, top, id);
        top += row;
    }
    QGroupBox* looks = add_group(TabSheet3, "GroupBoxCatsEyeGrain", "Cat's Eye and Grain",
                                 {16, lens->geometry().bottom() + 9, 199, 16 + 2 * row + 4});
    entry(looks, focus, 16, setting::cats_eye);
    choice_entry(looks, focus, 16 + row, setting::grain);
    QGroupBox* edges = add_group(TabSheet3, "GroupBoxDepthEdges", "Depth Map Edges",
                                 {16, looks->geometry().bottom() + 9, 199, 16 + 2 * row + 4});
    choice_entry(edges, focus, 16, setting::depth_refine);
    choice_entry(edges, focus, 16 + row, setting::depth_matting);
    TabSheet3->setMinimumHeight(edges->geometry().bottom() + 9);
}

void TBokehSettings::add_other_page()
{
    QWidget* TabSheet4 = add_page(PageControl1, "TabSheet4", "Other");
    const panel_column boosting{16, 123, 41};
    QGroupBox* GroupBox6 = add_group(TabSheet4, "GroupBox6", setting::threshold, {16, 16, 185, 137});
    entry(GroupBox6, boosting, 24, setting::threshold);
    entry(GroupBox6, boosting, 51, setting::boost);
    check_box(GroupBox6, setting::clarify, 16, 80);
    entry(GroupBox6, boosting, 103, setting::iterations);
    const panel_column swirl{16, 123, 42};
    QGroupBox* GroupBox7 = add_group(TabSheet4, "GroupBox7", setting::swirl, {16, 168, 185, 121});
    check_box(GroupBox7, setting::swirl, 16, 24);
    entry(GroupBox7, swirl, 58, setting::swirl_a);
    entry(GroupBox7, swirl, 85, setting::swirl_b);
    // Nothing shows the expansion or its label, so it stays at its default.
    QComboBox* expansion = add_combo(GroupBox7, setting::swirl_expansion, {swirl.edit_left, 112, swirl.edit_width, EDIT_HEIGHT});
    expansion->hide();
    entries_[static_cast<std::size_t>(setting::swirl_expansion)] = expansion;
    add_label(GroupBox7, setting_info(setting::swirl_expansion).caption, swirl.label_left, 114)->hide();
}

void TBokehSettings::describe_entries()
{
    for (const setting_row& row : setting_table()) {
        QWidget* control = entries_[static_cast<std::size_t>(row.id)];
        if (!control) continue;  // the file settings belong to Save As
        control->setToolTip(tooltip_of(row));
        // What a screen reader says: the caption, then what it does and takes.
        control->setAccessibleName(QString::fromLatin1(row.caption).trimmed());
        control->setAccessibleDescription(
            QStringLiteral("%1. Takes: %2.").arg(QString::fromLatin1(row.help), QString::fromLatin1(row.rule)));
        control->installEventFilter(this);
        if (auto* combo = qobject_cast<QComboBox*>(control)) combo->lineEdit()->installEventFilter(this);
        if (QLineEdit* edit = typed_text(control))
            connect(edit, &QLineEdit::textChanged, this, [edit] {
                if (!edit->property(REFUSED).toBool()) return;
                edit->setProperty(REFUSED, false);
                edit->setPalette(QPalette());
            });
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            connect(edit, &QLineEdit::textChanged, this, &TBokehSettings::settings_changed);
        else if (auto* combo = qobject_cast<QComboBox*>(control))
            connect(combo, &QComboBox::currentTextChanged, this, &TBokehSettings::settings_changed);
        else if (auto* box = qobject_cast<QCheckBox*>(control))
            connect(box, &QCheckBox::toggled, this, &TBokehSettings::settings_changed);
    }
    auto* style = new form_style;
    style->setParent(this);
    PageControl1->tabBar()->setStyle(style);
    for (QGroupBox* group : findChildren<QGroupBox*>()) group->setStyle(style);
    // Typed and picked texts alike arrive here, once per change.
    connect(ComboBoxFFTSize, &QComboBox::currentTextChanged, this, &TBokehSettings::ComboBoxFFTSizeChange);
    // Focus that another window takes, such as the box that a text being typed opens, comes
    // back to the box: editing goes on, and only Enter or a move inside the window ends it.
    connect(ComboBoxFFTSize->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        if (isActiveWindow()) show_fft_size_in_use();
    });
}

void TBokehSettings::add_run_controls()
{
    Bevel1 = named(new QFrame(this), "Bevel1");
    Bevel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Bevel1->setGeometry(48, 377, PREVIEW_WIDTH, PREVIEW_HEIGHT);
    ImageBokehShape = named(new image_control(this, false), "ImageBokehShape");
    ImageBokehShape->setGeometry(Bevel1->geometry());
    ButtonGenerateBokeh = add_button(this, "ButtonGenerateBokeh", "Apply Bokeh to Image", {8, 525, 217, 25}, this,
                                     &TBokehSettings::ButtonGenerateBokehClick);
    // Never shown: only the timer draws the preview.
    ButtonDrawBokehShape = add_button(this, "ButtonDrawBokehShape", "Display Bokeh Shape", {191, 482, 137, 25});
    ButtonDrawBokehShape->hide();
    connect(ButtonDrawBokehShape, &QPushButton::clicked, this, [this] {
        guarded(this, [this] { ButtonDrawBokehShapeClick(); });
    });
    // Ctrl+Return (either Return key) from any control of the panel presses the button.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* apply = new QShortcut(QKeySequence(Qt::CTRL | key), this);
        apply->setContext(Qt::WidgetWithChildrenShortcut);
        connect(apply, &QShortcut::activated, ButtonGenerateBokeh, &QPushButton::click);
    }
    ProgressBar1 = named(new QProgressBar(this), "ProgressBar1");
    ProgressBar1->setGeometry(8, 556, 217, 19);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->hide();
    ButtonPresets = named(new QToolButton(this), "ButtonPresets");
    ButtonPresets->setText(QStringLiteral("Presets"));
    ButtonPresets->setToolTip(QStringLiteral("Presets, settings files and the defaults"));
    ButtonPresets->setPopupMode(QToolButton::InstantPopup);
    ButtonPresets->setAccessibleDescription(ButtonPresets->toolTip());
    ImageBokehShape->setAccessibleName(QStringLiteral("Aperture preview"));
    ImageBokehShape->setAccessibleDescription(QStringLiteral("The shape and brightness of the aperture the settings make"));
    ButtonGenerateBokeh->setAccessibleDescription(QStringLiteral("Blur the picture with these settings (Ctrl+Return)"));
    ButtonChooseDepthMap->setAccessibleName(QStringLiteral("Choose depth map"));
    ButtonChooseDepthMap->setAccessibleDescription(QStringLiteral("Choose a grey picture file as the depth map"));
    ButtonChooseFocusMask->setAccessibleName(QStringLiteral("Choose focus mask"));
    ButtonChooseFocusMask->setAccessibleDescription(QStringLiteral("Choose a grey picture file as the focus mask"));
    // The narrow button has room for its caption only.
    ButtonPresets->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    ButtonPresets->setGeometry(Bevel1->geometry().right() + 2, Bevel1->y(), width() - Bevel1->geometry().right() - 3, 21);
    auto* presets = new QMenu(ButtonPresets);
    ButtonPresets->setMenu(presets);
    // The user's presets are listed as they are in their folder when the menu opens.
    connect(presets, &QMenu::aboutToShow, this, &TBokehSettings::show_presets_menu);
    show_presets_menu();
    Timer1 = named(new QTimer(this), "Timer1");
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TBokehSettings::Timer1Timer);
}

void TBokehSettings::follow_document()
{
    connect(&document_, &picture_document::stage_finished, this, &TBokehSettings::step_progress);
    // The blur's share of the bar moves with its tiles or layers.
    connect(&document_, &picture_document::blur_progress, this, [this](int done, int total) {
        ProgressBar1->setValue(std::min(stages_value_ + progress_increment * done / std::max(total, 1), ProgressBar1->maximum()));
    });
    connect(&document_, &picture_document::run_finished, this, &TBokehSettings::run_ended);
    // A size that preparing could not take, or that undo changed, shows once nobody types there.
    connect(&document_, &picture_document::state_changed, this, [this] {
        const QLineEdit* typed = ComboBoxFFTSize->lineEdit();
        if (!document_.busy() && !(typed->hasFocus() && typed->isModified())) show_fft_size_in_use();
    });
}

settings_texts TBokehSettings::texts() const
{
    settings_texts t = put_in_;
    for (const setting_row& row : setting_table()) {
        QWidget* entry = entries_[static_cast<std::size_t>(row.id)];
        if (const auto* edit = qobject_cast<QLineEdit*>(entry))
            t[row.id] = edit->text().toStdString();
        else if (const auto* combo = qobject_cast<QComboBox*>(entry))
            t[row.id] = combo->currentText().toStdString();
        else if (const auto* box = qobject_cast<QCheckBox*>(entry))
            t[row.id] = flag_text(box->isChecked());
    }
    return t;
}

void TBokehSettings::set_texts(const settings_texts& t)
{
    put_in_ = t;
    for (const setting_row& row : setting_table()) {
        QWidget* entry = entries_[static_cast<std::size_t>(row.id)];
        const QString text = QString::fromStdString(t[row.id]);
        if (auto* edit = qobject_cast<QLineEdit*>(entry))
            edit->setText(text);
        else if (auto* combo = qobject_cast<QComboBox*>(entry))
            combo->setCurrentText(text);
        else if (auto* box = qobject_cast<QCheckBox*>(entry))
            box->setChecked(t[row.id] == flag_text(true));
    }
    emit regions_changed();
}

void TBokehSettings::show_presets_menu()
{
    QMenu* menu = ButtonPresets->menu();
    menu->clear();
    const auto item = [&](const QString& caption, const char* name, auto&& handler) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, [this, handler] { guarded(this, handler); });
    };
    for (const preset& look : builtin_presets())
        item(QString::fromUtf8(look.name), "BuiltInPreset", [this, &look] { set_texts(with_preset(texts(), look)); });
    menu->addSeparator();
    const QDir folder(memory_.presets_folder());
    for (const QString& file : folder.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name)) {
        const QString path = folder.filePath(file);
        item(QFileInfo(file).completeBaseName(), "UserPreset", [this, path] { load_settings_file(path); });
    }
    item(QStringLiteral("Save Preset..."), "SavePreset", [this] { SavePresetClick(); });
    item(QStringLiteral("Load Settings File..."), "LoadSettings", [this] { LoadSettingsClick(); });
    menu->addSeparator();
    item(QStringLiteral("Restore Defaults"), "RestoreDefaults", [this] { RestoreDefaultsClick(); });
}

void TBokehSettings::SavePresetClick()
{
    // Checked first: what is written can be read again.
    const std::string content = format_settings(texts());
    QDir().mkpath(memory_.presets_folder());
    QString path = dialogs_.save_settings(this, QDir(memory_.presets_folder()).filePath(QStringLiteral("My Preset.txt")));
    if (path.isEmpty()) return;
    // The Presets menu lists the .txt files of its folder.
    if (!path.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive)) path += QStringLiteral(".txt");
    write_file_atomically(QFile::encodeName(path).toStdString(), content.data(), content.size());
}

void TBokehSettings::LoadSettingsClick()
{
    const QString path = dialogs_.open_settings(this, memory_.presets_folder());
    if (!path.isEmpty()) load_settings_file(path);
}

void TBokehSettings::load_settings_file(const QString& path)
{
    // All or nothing: a refused line leaves every entry as it was.
    settings_texts read = texts();
    read_settings_file(QFile::encodeName(path).toStdString(), read);
    set_texts(read);
}

void TBokehSettings::ButtonChooseDepthMapClick()
{
    guarded(this, [this] { choose_map_file(setting::depth); });
}

void TBokehSettings::ButtonChooseFocusMaskClick()
{
    guarded(this, [this] { choose_map_file(setting::mask); });
}

void TBokehSettings::choose_map_file(setting id)
{
    const QString path = dialogs_.open_picture(this, QStringLiteral("Grey pictures|*.png;*.tif;*.tiff;*.jpg;*.jpeg|All files|*"),
                                               memory_.open_folder());
    if (path.isEmpty()) return;
    settings_texts chosen = texts();
    chosen[id] = QFile::encodeName(path).toStdString();
    set_texts(chosen);
}

void TBokehSettings::offer_embedded_depth(bool offered)
{
    const QString embedded = QString::fromLatin1(EMBEDDED_DEPTH);
    const int at = ComboBoxDepthMap->findText(embedded);
    if (offered == (at >= 0)) return;
    // The text typed or chosen stays, whatever the list holds.
    const QString current = ComboBoxDepthMap->currentText();
    const QSignalBlocker quiet(ComboBoxDepthMap);
    if (offered)
        ComboBoxDepthMap->addItem(embedded);
    else
        ComboBoxDepthMap->removeItem(at);
    ComboBoxDepthMap->setCurrentText(current);
}

void TBokehSettings::use_made_mask()
{
    qobject_cast<QLineEdit*>(entries_[static_cast<std::size_t>(setting::mask)])->setText(QString::fromLatin1(EMBEDDED_DEPTH));
}

void TBokehSettings::set_focus_depth(double depth)
{
    // Six digits: close enough to an 8- or 16-bit map's value that its area is sharp.
    auto* edit = qobject_cast<QLineEdit*>(entries_[static_cast<std::size_t>(setting::focus)]);
    edit->setText(QString::number(depth, 'g', 6));
    // The narrow entry shows the number's beginning, not its last digits.
    edit->setCursorPosition(0);
}

void TBokehSettings::set_region_text(setting region, const std::string& text)
{
    if (put_in_[region] == text) return;
    put_in_[region] = text;
    emit regions_changed();
    emit settings_changed();
}

void TBokehSettings::add_region_entry(QLineEdit* edit, setting region)
{
    region_entries_.emplace_back(edit, region);
    edit->installEventFilter(this);
}

void TBokehSettings::switch_region(setting region, bool on)
{
    if (!on) {
        set_region_text(region, {});
        return;
    }
    // A text a run would refuse is replaced.
    const shown_regions regions = regions_of(texts());
    if (region == setting::focus_ellipse ? regions.ellipse.has_value() : regions.band.has_value()) return;
    const picture_view& view = document_.view();
    if (!view.loaded) throw no_picture_error();
    set_region_text(region, region == setting::focus_ellipse ? ellipse_text(starting_ellipse(view.source_width, view.source_height))
                                                             : band_text(starting_band(view.source_width, view.source_height)));
}

void TBokehSettings::RestoreDefaultsClick()
{
    // The working size is the picture's, not its look: it stays.
    settings_texts defaults;
    defaults[setting::fft_size] = texts()[setting::fft_size];
    set_texts(defaults);
}

void TBokehSettings::add_spin(QLineEdit* edit, setting id)
{
    const QRect at = edit->geometry();
    for (const bool up : {true, false}) {
        auto* arrow = new QToolButton(edit->parentWidget());
        arrow->setArrowType(up ? Qt::UpArrow : Qt::DownArrow);
        arrow->setAutoRepeat(true);
        arrow->setFocusPolicy(Qt::NoFocus);
        arrow->setObjectName(QString::fromLatin1(setting_info(id).control) + (up ? QStringLiteral("Up") : QStringLiteral("Down")));
        arrow->setAccessibleName(QString::fromLatin1(setting_info(id).caption).trimmed() + (up ? QStringLiteral(" up") : QStringLiteral(" down")));
        const int half = at.height() / 2;
        arrow->setGeometry(at.right() + 1, up ? at.top() : at.top() + half, SPIN_WIDTH, up ? half : at.height() - half);
        connect(arrow, &QToolButton::clicked, this, [this, id, up] { step_entry(id, up ? 1 : -1); });
    }
}

void TBokehSettings::step_entry(setting id, int count)
{
    auto* edit = qobject_cast<QLineEdit*>(entries_[static_cast<std::size_t>(id)]);
    edit->setText(QString::fromStdString(stepped_text(id, edit->text().toStdString(), count)));
}

std::optional<setting> TBokehSettings::entry_setting(const QObject* watched) const
{
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const auto* combo = qobject_cast<const QComboBox*>(entries_[i]);
        if (entries_[i] == watched || (combo && combo->lineEdit() == watched)) return static_cast<setting>(i);
    }
    for (const auto& [edit, region] : region_entries_)
        if (edit == watched) return region;
    return std::nullopt;
}

void TBokehSettings::show_on_page(QWidget* entry)
{
    for (int i = 0; i < PageControl1->count(); ++i)
        if (auto* area = qobject_cast<QScrollArea*>(PageControl1->widget(i)); area && area->isAncestorOf(entry)) {
            // The whole entry with a little room around it, not only its text cursor.
            const QPoint centre = entry->mapTo(area->widget(), entry->rect().center());
            area->ensureVisible(centre.x(), centre.y(), entry->width() / 2 + 8, entry->height() / 2 + 8);
        }
}

bool TBokehSettings::eventFilter(QObject* watched, QEvent* event)
{
    const std::optional<setting> entry = entry_setting(watched);
    if (!entry) return QWidget::eventFilter(watched, event);
    // However the keyboard came to it, an entry of a page that scrolls is brought into view.
    if (event->type() == QEvent::FocusIn) show_on_page(static_cast<QWidget*>(watched));
    if (event->type() == QEvent::ShortcutOverride && is_picture_key(*static_cast<QKeyEvent*>(event), *entry)) {
        // Left unclaimed, the key goes to the window's command.
        event->ignore();
        return true;
    }
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        emit keyboard_returned();
        return true;
    }
    if (!steps_of(*entry)) return QWidget::eventFilter(watched, event);
    const setting id = *entry;
    int count = 0;
    if (event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Up:
            count = 1;
            break;
        case Qt::Key_Down:
            count = -1;
            break;
        case Qt::Key_PageUp:
            count = 10;
            break;
        case Qt::Key_PageDown:
            count = -10;
            break;
        default:
            break;
        }
    } else if (event->type() == QEvent::Wheel) {
        // A touchpad's small turns add up to whole notches.
        wheel_rest_ += static_cast<QWheelEvent*>(event)->angleDelta().y();
        count = wheel_rest_ / WHEEL_NOTCH;
        wheel_rest_ -= count * WHEEL_NOTCH;
        event->accept();
        if (count == 0) return true;
    }
    if (count == 0) return QWidget::eventFilter(watched, event);
    step_entry(id, count);
    return true;
}

void TBokehSettings::mark_refused(setting id)
{
    QLineEdit* edit = typed_text(entries_[static_cast<std::size_t>(id)]);
    if (!edit || edit->isHidden()) return;
    for (int i = 0; i < PageControl1->count(); ++i)
        if (PageControl1->widget(i)->isAncestorOf(edit)) PageControl1->setCurrentIndex(i);
    show_on_page(edit);
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
    QPalette marked = edit->palette();
    marked.setColor(QPalette::Base, REFUSED_BASE);
    edit->setPalette(marked);
    edit->setProperty(REFUSED, true);
}

void TBokehSettings::step_progress()
{
    stages_value_ = std::min(stages_value_ + progress_increment, ProgressBar1->maximum());
    ProgressBar1->setValue(stages_value_);
}

void TBokehSettings::enable_picture_commands(bool apply, bool size)
{
    ButtonGenerateBokeh->setEnabled(apply);
    ComboBoxFFTSize->setEnabled(size);
}

void TBokehSettings::show_busy(bool busy)
{
    const bool shown_busy = ProgressBar1->maximum() == 0;
    if (busy == shown_busy) return;
    ProgressBar1->setRange(0, busy ? 0 : 100);
    ProgressBar1->setVisible(busy);
}

bool TBokehSettings::clear_focus_sources()
{
    bool cleared = false;
    for (const setting id : {setting::depth, setting::mask, setting::focus_ellipse, setting::focus_band}) {
        cleared = cleared || !QString::fromStdString(texts()[id]).trimmed().isEmpty();
        put_in_[id].clear();
        if (auto* edit = qobject_cast<QLineEdit*>(entries_[static_cast<std::size_t>(id)]))
            edit->clear();
        else if (auto* combo = qobject_cast<QComboBox*>(entries_[static_cast<std::size_t>(id)]))
            combo->setCurrentText(QString());
    }
    emit regions_changed();
    if (cleared) emit settings_changed();
    return cleared;
}

void TBokehSettings::Timer1Timer()
{
    Timer1->stop();
    try {
        ButtonDrawBokehShapeClick();
        ImageBokehShape->show();
    }
    catch (...) {
        // Half-typed entries are normal here: the preview just waits until they evaluate.
        ImageBokehShape->hide();
    }
    Timer1->start();
}

void TBokehSettings::ButtonDrawBokehShapeClick()
{
    const bokeh_params_t params = read_bokeh_params(texts());
    // One preview pixel per device pixel: sharp on a high-density screen.
    const double scale = ImageBokehShape->devicePixelRatioF();
    if (std::memcmp(&params, &shape_cache, sizeof params) == 0 && scale == shape_scale) return;
    const int W = ImageBokehShape->width();
    const int H = ImageBokehShape->height();
    // A large aperture is drawn smaller, so that all of it shows.
    const std::vector<std::uint8_t> grey = aperture_preview(params, W, H, scale, aperture_preview_zoom(params, W, H));
    const auto columns = static_cast<int>(std::lround(W * scale));
    const auto rows = static_cast<int>(std::lround(H * scale));
    if (ImageBokehShape->picture().width() != columns || ImageBokehShape->picture().height() != rows)
        ImageBokehShape->set_picture(bitmap32(columns, rows));
    bitmap32& canvas = ImageBokehShape->canvas();
    canvas.set_device_pixel_ratio(scale);
    std::size_t k = 0;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) canvas.set_pixel(j, i, grey[k++] * 0x010101u);  // the level in red, green and blue
    shape_cache = params;
    shape_scale = scale;
}

void TBokehSettings::ButtonGenerateBokehClick()
{
    guarded(this, [&] {
        document_.apply(texts());
        begin_progress();
        emit keyboard_returned();
    });
}

void TBokehSettings::begin_progress()
{
    ProgressBar1->show();
    progress_increment = 7;
    // Not reset: a run starts where the last one left the bar.
    stages_value_ = ProgressBar1->value();
    step_progress();
}

void TBokehSettings::run_ended(bool completed)
{
    if (completed) {
        stages_value_ = 0;
        ProgressBar1->setValue(0);
        step_progress();
    }
    ProgressBar1->hide();
}

void TBokehSettings::ComboBoxFFTSizeChange()
{
    guarded(this, [&] {
        // A refused size changes nothing; an accepted one takes effect at once when a
        // picture is loaded and it can be prepared, otherwise at the next opening.
        const std::string text = ComboBoxFFTSize->currentText().toStdString();
        // "Full resolution" being typed is no error yet, and "Full" on the way takes the size once.
        const bool on_the_way = begins_full_resolution(text);
        if (on_the_way && !names_full_resolution(text)) return;
        const std::optional<std::uint32_t> size = read_working_size(text);
        const bool taken_already = on_the_way && taken_size_ == size;
        taken_size_ = size;
        if (!size || taken_already) return;
        if (document_.view().loaded)
            emit fft_size_chosen();
        else
            document_.choose_fft_size(*size);
    });
}

void TBokehSettings::show_fft_size_in_use()
{
    const QString in_use = QString::fromStdString(working_size_text(document_.fft_size()));
    if (ComboBoxFFTSize->currentText() == in_use) return;
    const QSignalBlocker quiet(ComboBoxFFTSize);
    ComboBoxFFTSize->setCurrentText(in_use);
}
