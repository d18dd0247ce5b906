#pragma once

#include "buffer.h"

#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t FLOAT_PICTURE_MAGIC = 0xF10A7B1C;

// The picture of the full-resolution and linear-light modes: single-precision samples,
// planar (every channel a row-major plane, sample (x, y) at y * width + x, the planes one
// after the other in one block). Colour is on the 0..255 scale of the working picture and
// may exceed 255 (boosted highlights keep their energy); alpha, when present, is coverage
// 0..1, not premultiplied. Empty (magic 0, no samples) or valid; move-only.
struct float_picture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    int channels = 0;                 // 3: red, green, blue; 4: red, green, blue, alpha
    plane_buffer<float> samples;
    std::uint32_t magic = 0;          // FLOAT_PICTURE_MAGIC while valid
};

// Makes `picture` a w x h picture of `channels` (3 or 4) zero planes. Throws
// out_of_memory_error, leaving `picture` empty, when the samples cannot be obtained.
void float_picture_alloc(float_picture* picture, std::int32_t w, std::int32_t h, int channels);

// As float_picture_alloc, but the samples hold whatever they hold, for a caller that writes
// every one before it reads any.
void float_picture_alloc_unset(float_picture* picture, std::int32_t w, std::int32_t h, int channels);

// Makes `picture` an independent deep copy of `source`; throws as float_picture_alloc.
void float_picture_copy(float_picture* picture, const float_picture* source);

// Samples in one plane: width * height.
std::size_t float_picture_plane_size(const float_picture* picture);

// The plane of channel 0 .. channels - 1, owned by the picture.
float* float_picture_channel(float_picture* picture, int channel);
const float* float_picture_channel(const float_picture* picture, int channel);

// Multiplies the colour samples of each bright pixel (any colour channel >= threshold) by
// boost, without any limit; alpha is left alone. As ppm_boost_highlights, in floating point.
void float_boost_highlights(float_picture* picture, float threshold, float boost);

// The part of the threshold below it over which the boost of blurred highlights sets in.
inline constexpr float HIGHLIGHT_KNEE = 0.25f;
// The blur radius, in pixels, from which a highlight takes the whole boost.
inline constexpr float BOOSTED_BLUR_RADIUS = 4.0f;

// Boosts the highlights that a blur of a radius varying per pixel spreads, leaving sharp
// pixels as they are: the colour samples of each pixel are multiplied by
// 1 + (boost - 1) * knee * spread, where knee rises smoothly from 0 to 1 as the pixel's
// brightest colour channel goes from threshold * (1 - HIGHLIGHT_KNEE) to threshold, and
// spread = min(1, |coc| / BOOSTED_BLUR_RADIUS) with coc the pixel's radius (width * height
// values); alpha is left alone. A pixel blurred by BOOSTED_BLUR_RADIUS or more at the
// threshold or above is boosted as float_boost_highlights boosts it.
void float_boost_blurred_highlights(float_picture* picture, const float* coc, float threshold, float boost);

// Thins bright regions (any colour channel >= threshold) to one-pixel lines and points,
// handing removed brightness to the bright neighbour, exactly as ppm_clarify_highlights
// does but on the colour channels in floating point without saturation; alpha is left
// alone. At most `iterations` passes (at least one); returns the passes made.
int float_clarify_highlights(float_picture* picture, float threshold, std::int32_t iterations);
