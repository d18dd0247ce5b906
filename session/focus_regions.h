#pragma once

#include "focus_map.h"
#include "settings.h"

#include <optional>
#include <string>
#include <vector>

// The focus ellipse and band as the panel's entries and the picture's handles show them, in
// photo pixels and clockwise degrees. Their settings' texts stay the one store of them; these
// are the texts read and written.

// The focus ellipse: its centre, its radii along its turned axes, its turn and the feather
// beyond its edge.
struct ellipse_region {
    double cx = 0.0;
    double cy = 0.0;
    double rx = 1.0;
    double ry = 1.0;
    double angle = 0.0;
    double feather = 0.0;
};

// The focus band: the row of its middle before the turn, its width across, its turn about
// the photo's centre and the feather beyond either of its lines.
struct band_region {
    double middle = 0.0;
    double width = 0.0;
    double angle = 0.0;
    double feather = 0.0;
};

// The region `texts` name; none for an empty text. Throws as read_focus_settings does for a
// refused text.
std::optional<ellipse_region> ellipse_of(const settings_texts& texts);
std::optional<band_region> band_of(const settings_texts& texts);

// A region's number as its text and its entry show it: rounded to a tenth, without ".0".
std::string region_number_text(double value);

// The regions as the panel and the picture show them: those `texts` set, a text a run would
// refuse showing none (the run says why).
struct shown_regions {
    std::optional<ellipse_region> ellipse;
    std::optional<band_region> band;
};
shown_regions regions_of(const settings_texts& texts);

// The setting's text of a region, each number rounded to a tenth, the angle brought to -180
// to 180 and the trailing zeros of the optional numbers left out.
std::string ellipse_text(const ellipse_region& ellipse);
std::string band_text(const band_region& band);

// What a region switched on for a photo of `width` x `height` pixels starts as: an ellipse at
// the centre with radii of a quarter of each side, a band across the middle a fifth of the
// height wide; each feathered by a tenth of the shorter side.
ellipse_region starting_ellipse(int width, int height);
band_region starting_band(int width, int height);
