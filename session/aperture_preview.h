#pragma once

#include "aperture.h"

#include <cstdint>
#include <vector>

// The settings panel's aperture preview is this many pixels wide and high.
inline constexpr int PREVIEW_WIDTH = 137;
inline constexpr int PREVIEW_HEIGHT = 142;

// The aperture drawn as width x height grey levels, row-major, with its centre on column
// and row width / 2. Each grey is the intensity truncated to an integer (0 for values
// beyond 64 bits) shown by its low eight bits, so intensities above 255 wrap. Throws as
// bokeh_intensity does.
std::vector<std::uint8_t> aperture_preview(const bokeh_params_t& params, int width, int height);

// The same preview drawn `scale` times finer for a high-density screen, and `zoom` times
// smaller: width * scale x height * scale pixels (rounded), pixel (j, i) showing the intensity
// at ((j / scale - width / 2) * zoom, (i / scale - width / 2) * zoom). Scale and zoom 1 are
// the preview above.
std::vector<std::uint8_t> aperture_preview(const bokeh_params_t& params, int width, int height, double scale,
                                           double zoom = 1.0);

// The zoom at which the whole aperture shows in a preview of width x height: 1 while it fits
// (or its reach cannot be proved), and the aperture's pixels per preview pixel for a larger one.
double aperture_preview_zoom(const bokeh_params_t& params, int width, int height);
