#pragma once

#include "photo.h"
#include "rgb8_image.h"

#include <cstdint>
#include <string>
#include <vector>

// Pictures of every layout a pixel_buffer holds, what viewers make of an orientation, and
// ICC profiles, for the codec tests and the fuzzer's seeds.

// A smooth width x height picture of `channels` (3 or 4) samples of `bits` (8 or 16): red
// grows to the right, green downwards, blue along the diagonal, each over the whole range of
// the bit depth, and alpha (when there is one) from opaque at the top left corner to
// transparent at the bottom right one.
pixel_buffer gradient_pixels(int width, int height, int channels = 3, int bits = 8);

// The 8-bit RGB pixels of `image`.
pixel_buffer pixels_of(const rgb8_image& image);

// True when both hold the same size, layout and samples.
bool same_pixels(const pixel_buffer& a, const pixel_buffer& b);

// Sample `c` of pixel (x, y).
std::uint32_t sample_at(const pixel_buffer& pixels, int x, int y, int c);

// What a photo viewer shows for a picture stored with the EXIF `orientation` (1..8): the
// mirror and quarter turns the EXIF standard describes, made one pixel at a time.
pixel_buffer as_viewers_show(const pixel_buffer& stored, int orientation);

// The mean absolute difference per sample of two pictures of one size and layout, in units
// of an 8-bit sample whatever the bit depth; 1e9 when they differ in size or layout.
double mean_abs_error(const pixel_buffer& a, const pixel_buffer& b);

