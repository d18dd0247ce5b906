#pragma once

#include "depth_map.h"
#include "float_convolution.h"
#include "photo.h"
#include "settings.h"

#include <optional>

// Pictures that other programs hand over in memory (GEGL, GIMP, Python), blurred at their own
// size: the road of `marvane-cli --fft-size full` on a file of the same pixels.

// The maps that come with the pixels in place of files: a depth map (1 nearest) and a focus
// mask (1 sharp), each of the pixels' shape at any size.
struct buffer_maps {
    std::optional<depth_map> depth;
    std::optional<depth_map> mask;
};

// Whether a run on pixels in memory reads the setting: every one but the working size, which is
// the pixels' own, and the options of output files.
bool read_by_buffer_runs(const setting_row& row);

// `pixels` (RGB or RGBA with straight alpha, 8 or 16 bits) blurred with `texts` at their own size,
// as marvane-cli --fft-size full blurs a file holding them, with the maps of `maps` in place of
// the files `texts` name; the result has the pixels' shape and bits. `progress` is told of each
// tile (each layer with a map). Throws what a run of picture_session throws, with its messages.
pixel_buffer blur_buffer(pixel_buffer pixels, const settings_texts& texts, const buffer_maps& maps = {},
                         const progress_observer& progress = {});
