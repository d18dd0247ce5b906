#pragma once

#include "picture_session.h"
#include "settings.h"

#include <string>
#include <vector>

// What "See the Depth" shows: the signed blur radius that a run with the texts gives every
// pixel of the picture shown, or why such a run would be refused.
struct radius_map {
    int width = 0;               // the grid, pixels; 0 when refused
    int height = 0;
    std::vector<float> radii;    // row-major, in working pixels, signed as focus_radii's
    double radius = 0.0;         // the run's radius, working pixels: the blur without a source of focus
    bool focused = false;        // a source of focus is set
    std::string refused;         // why a run would refuse the texts; empty when it would not
};

// The radius map of the shown window of `session`'s working picture with `texts` (focus_radii
// of each source of focus, or the radius everywhere without one), on a grid of that window
// reduced to at most `longest` pixels a side. A text, map or mask a run would refuse gives
// its message in `refused` instead of radii; no_picture_error before a picture is opened.
radius_map shown_radius_map(const picture_session& session, const settings_texts& texts, int longest);
