#pragma once

#include "focus_regions.h"

#include <QWidget>

#include <array>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class TBokehSettings;

// The settings panel's Regions page: the focus ellipse (centre, radii, angle, feather) and
// the focus band (middle row, width, angle, feather), each in a group with a check box that sets
// or clears it. The entries show the panel's focus_ellipse and focus_band texts as they change,
// from a settings file, the handles on the picture or Restore Defaults, and an entry typed
// into writes them.
class focus_region_page : public QWidget {
    Q_OBJECT

public:
    // The page of `panel`, which holds the regions' texts.
    explicit focus_region_page(TBokehSettings& panel);

private:
    // Shows the panel's regions in the entries.
    void show_regions();
    // An entry of `region` was typed into: its numbers, when all convert, become its text.
    void entry_edited(setting region);

    TBokehSettings& panel_;
    QGroupBox* ellipse_group_;
    QGroupBox* band_group_;
    QCheckBox* ellipse_on_;  // sets or clears the region
    QCheckBox* band_on_;
    std::array<QLineEdit*, 6> ellipse_entries_{};  // centre x, y, radius x, y, angle, feather
    std::array<QLineEdit*, 4> band_entries_{};     // middle row, width, angle, feather
    bool writing_ = false;  // the texts change from the entries: they stay as typed
};
