#pragma once

#include "picture_session.h"
#include "rgb8_image.h"
#include "settings.h"

// A part of what the window shows, in its pixels from the top left corner.
struct shown_part {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// What one "Apply Bokeh to Image" run with `texts` would make of `part` of what `session`
// shows, computed quickly for a live preview: the part is prepared at FFT size 256 when it
// fits, else 512, reduced when it is larger, with the radius reduced alike so that the blur
// looks the same. A source of focus shapes it with the radii it gives the working picture
// around the part, reduced alike, in the layered run. Whole and small enough, it is exactly
// the run's result. Throws as a run does; the part must lie within what is shown.
rgb8_image effect_preview(const picture_session& session, const settings_texts& texts, const shown_part& part);
