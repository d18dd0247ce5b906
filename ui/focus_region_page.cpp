/*
 * Builds a page of two groups of number entries and keeps it in step with the region texts held by
 * the panel. Data goes round a loop: show_regions reads the panel's texts into the controls, and
 * entry_edited joins the entries' numbers into a text and hands it back to the panel, whose
 * regions_changed signal refreshes the page. Signal blockers and the writing_ flag keep that loop
 * from feeding itself. The row tables, the entry arrays and the number lists passed between them
 * must agree position by position.
 */
#include "focus_region_page.h"

#include "UnitBokehSettings.h"
#include "guarded.h"
#include "textconv.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include <optional>

namespace {

constexpr int EDIT_HEIGHT = 21;
constexpr int ROW_HEIGHT = 26;
// Below the check box that sets or clears the region.
constexpr int FIRST_ROW = 44;

struct entry_row {
    const char* name;     // the control's name
    const char* caption;  // its label
    const char* accessible;
    const char* description;
};

// The order is a contract: row i creates ellipse_entries_[i], which show_regions fills and
// entry_edited reads by index as cx, cy, rx, ry, angle, feather. Even rows land at the left, odd
// ones at the right.
constexpr std::array<entry_row, 6> ELLIPSE_ROWS{{
    {"EditEllipseCentreX", "Centre X", "Focus ellipse centre X", "Column of the ellipse's centre, photo pixels"},
    {"EditEllipseCentreY", "Y", "Focus ellipse centre Y", "Row of the ellipse's centre, photo pixels"},
    {"EditEllipseRadiusX", "Radius X", "Focus ellipse first radius", "Radius along the turned horizontal axis, photo pixels, above 0"},
    {"EditEllipseRadiusY", "Y", "Focus ellipse second radius", "Radius along the turned vertical axis, photo pixels, above 0"},
    {"EditEllipseAngle", "Angle", "Focus ellipse angle", "Clockwise turn of the ellipse, degrees"},
    {"EditEllipseFeather", "Feather", "Focus ellipse feather", "Width of the ramp from sharp to blurred beyond the edge, photo pixels"},
}};

constexpr std::array<entry_row, 4> BAND_ROWS{{
    {"EditBandMiddle", "Middle", "Focus band middle row", "Row of the band's middle before its turn, photo pixels"},
    {"EditBandWidth", "Width", "Focus band width", "Width of the band across its lines, photo pixels"},
    {"EditBandAngle", "Angle", "Focus band angle", "Clockwise turn of the band about the photo's centre, degrees"},
    {"EditBandFeather", "Feather", "Focus band feather", "Width of the ramp from sharp to blurred beyond each line, photo pixels"},
}};

// Two entries a row: a label and an entry at the left, another pair at the right.
template <std::size_t N>
void add_rows(QGroupBox* group, const std::array<entry_row, N>& rows, std::array<QLineEdit*, N>& entries)
{
    for (std::size_t i = 0; i < N; ++i) {
        const bool right = i % 2 == 1;
        // Integer division puts each pair on one line: i = 2 and i = 3 both give 44 + 1 * 26 = 70.
        const int top = FIRST_ROW + static_cast<int>(i / 2) * ROW_HEIGHT;
        auto* label = new QLabel(QString::fromLatin1(rows[i].caption), group);
        label->adjustSize();
        // Centres the label on its entry, which needs the height set by adjustSize: a label 13
        // high sits (21 - 13) / 2 = 4 pixels lower than the entry's top.
        label->move(right ? 112 : 8, top + (EDIT_HEIGHT - label->height()) / 2);
        auto* edit = new QLineEdit(group);
        edit->setObjectName(QString::fromLatin1(rows[i].name));
        edit->setGeometry(right ? 162 : 64, top, 42, EDIT_HEIGHT);
        edit->setAccessibleName(QString::fromLatin1(rows[i].accessible));
        edit->setAccessibleDescription(QString::fromLatin1(rows[i].description));
        edit->setToolTip(QString::fromLatin1(rows[i].description));
        label->setBuddy(edit);
        entries[i] = edit;
    }
}

// The entries' numbers, when every one converts.
template <std::size_t N> std::optional<std::array<double, N>> numbers_of(const std::array<QLineEdit*, N>& entries)
{
    std::array<double, N> numbers{};
    try {
        // A single entry that fails to convert, such as one half typed, discards the whole set, so
        // callers never get a mix of new and zero numbers.
        for (std::size_t i = 0; i < N; ++i) numbers[i] = str_to_float(entries[i]->text().toStdString());
    } catch (const conversion_error&) {
        return std::nullopt;
    }
    return numbers;
}

template <std::size_t N> void show_numbers(const std::array<QLineEdit*, N>& entries, const std::array<double, N>& numbers)
{
    for (std::size_t i = 0; i < N; ++i) {
        const QSignalBlocker quiet(entries[i]);
        entries[i]->setText(QString::fromStdString(region_number_text(numbers[i])));
        // setText leaves the cursor at the end, which would scroll a number too long for the 42
        // pixel entry to its last digits.
        entries[i]->setCursorPosition(0);
    }
}

template <std::size_t N> void clear_entries(const std::array<QLineEdit*, N>& entries)
{
    for (QLineEdit* entry : entries) {
        const QSignalBlocker quiet(entry);
        entry->clear();
    }
}

} // namespace

focus_region_page::focus_region_page(TBokehSettings& panel) : panel_(panel)
{
    setObjectName(QStringLiteral("TabSheetRegions"));
    ellipse_group_ = new QGroupBox(QStringLiteral("Focus ellipse"), this);
    ellipse_group_->setObjectName(QStringLiteral("GroupBoxFocusEllipse"));
    // Room for three lines of entries: 44 + 3 * 26 + 4 = 126 high. QRect's bottom() is then 12 +
    // 126 - 1 = 137, so the band's group starts at 147.
    ellipse_group_->setGeometry(8, 12, 213, FIRST_ROW + 3 * ROW_HEIGHT + 4);
    ellipse_on_ = new QCheckBox(QStringLiteral("Keep the ellipse sharp"), ellipse_group_);
    ellipse_on_->setObjectName(QStringLiteral("CheckBoxFocusEllipse"));
    add_rows(ellipse_group_, ELLIPSE_ROWS, ellipse_entries_);
    band_group_ = new QGroupBox(QStringLiteral("Focus band"), this);
    band_group_->setObjectName(QStringLiteral("GroupBoxFocusBand"));
    band_group_->setGeometry(8, ellipse_group_->geometry().bottom() + 10, 213, FIRST_ROW + 2 * ROW_HEIGHT + 4);
    band_on_ = new QCheckBox(QStringLiteral("Keep the band sharp"), band_group_);
    band_on_->setObjectName(QStringLiteral("CheckBoxFocusBand"));
    add_rows(band_group_, BAND_ROWS, band_entries_);
    QLabel* hint = new QLabel(QStringLiteral("Drag their handles on the picture."), this);
    hint->adjustSize();
    hint->move(12, band_group_->geometry().bottom() + 8);
    hint->setEnabled(false);
    for (const auto& toggle : {std::pair{ellipse_on_, setting::focus_ellipse}, std::pair{band_on_, setting::focus_band}}) {
        QCheckBox* box = toggle.first;
        const setting region = toggle.second;
        box->setGeometry(10, 18, 195, 19);
        box->setAccessibleName(QString::fromLatin1(setting_info(region).caption));
        box->setAccessibleDescription(QStringLiteral("On: %1, with handles on the picture").arg(QString::fromLatin1(setting_info(region).help)));
        // The region is captured by value because the loop's variable is gone by the time the box
        // is clicked.
        connect(box, &QCheckBox::toggled, this, [this, region](bool on) {
            guarded(this, [&] { panel_.switch_region(region, on); });
            // Reads the state back from the panel, so the box and entries show the region it
            // holds, not merely the click.
            show_regions();
        });
    }
    for (QLineEdit* entry : ellipse_entries_) {
        panel_.add_region_entry(entry, setting::focus_ellipse);
        // textEdited comes from the user's typing only, not from setText, so filling the entries
        // does not write them back.
        connect(entry, &QLineEdit::textEdited, this, [this] { entry_edited(setting::focus_ellipse); });
    }
    for (QLineEdit* entry : band_entries_) {
        panel_.add_region_entry(entry, setting::focus_band);
        connect(entry, &QLineEdit::textEdited, this, [this] { entry_edited(setting::focus_band); });
    }
    connect(&panel_, &TBokehSettings::regions_changed, this, [this] {
        // Refreshing while an entry is being stored would reformat its text and send the cursor to
        // the start in the middle of typing.
        if (!writing_) show_regions();
    });
    show_regions();
}

void focus_region_page::show_regions()
{
    const auto [ellipse, band] = regions_of(panel_.texts());
    {
        // Without the blockers setChecked would emit toggled, and a mere refresh would call
        // switch_region and enter this method again.
        const QSignalBlocker quiet_ellipse(ellipse_on_), quiet_band(band_on_);
        ellipse_on_->setChecked(ellipse.has_value());
        band_on_->setChecked(band.has_value());
    }
    for (QLineEdit* entry : ellipse_entries_) entry->setEnabled(ellipse.has_value());
    for (QLineEdit* entry : band_entries_) entry->setEnabled(band.has_value());
    if (ellipse)
        show_numbers(ellipse_entries_, {ellipse->cx, ellipse->cy, ellipse->rx, ellipse->ry, ellipse->angle, ellipse->feather});
    else
        clear_entries(ellipse_entries_);
    if (band)
        show_numbers(band_entries_, {band->middle, band->width, band->angle, band->feather});
    else
        clear_entries(band_entries_);
}

// Collects all entries of the region, not just the edited one, since the panel takes each region
// as one text. If any fails to convert, the panel keeps its previous text.
void focus_region_page::entry_edited(setting region)
{
    std::string text;
    if (region == setting::focus_ellipse) {
        const std::optional<std::array<double, 6>> n = numbers_of(ellipse_entries_);
        if (!n) return;
        text = ellipse_text({(*n)[0], (*n)[1], (*n)[2], (*n)[3], (*n)[4], (*n)[5]});
    } else {
        const std::optional<std::array<double, 4>> n = numbers_of(band_entries_);
        if (!n) return;
        text = band_text({(*n)[0], (*n)[1], (*n)[2], (*n)[3]});
    }
    writing_ = true;
    panel_.set_region_text(region, text);
    writing_ = false;
}
