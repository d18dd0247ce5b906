#pragma once

#include "rgb8_image.h"
#include "settings.h"

// What one "Apply Bokeh to Image" run with `texts` would make of `part`, computed quickly
// for a live preview: `part` is prepared at FFT size 256 when it fits, else 512, reduced
// when it is larger, with the radius reduced alike so that the blur looks the same. Whole
// and small enough, it is exactly the run's result. Throws as a run does, and user_error for
// texts that name a source of focus.
rgb8_image effect_preview(const rgb8_image& part, const settings_texts& texts);
