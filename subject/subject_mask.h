#pragma once

#include "depth_map.h"
#include "photo.h"

#include <cstdint>
#include <vector>

// Select Subject: the subject inside a rectangle of the photo, found by OpenCV's GrabCut on a
// reduced copy of at most SUBJECT_WORK_PIXELS pixels and brought back to the photo's size by a
// guided filter that the photo's own brightness steers, so the mask's edges follow the photo's.
// The filter's coefficients come from a copy a few times smaller than the photo and are applied
// at its size only near the mask's edge; OpenCV runs on as many threads as the engine.

// The most pixels of the reduced copy that GrabCut works on: under a quarter megapixel, where
// GrabCut's time grows quickly while the edges come from the guided filter anyway.
inline constexpr std::int64_t SUBJECT_WORK_PIXELS = 120000;

// The subject's rectangle in photo pixels, from its top left corner.
struct subject_box {
    int x = 0, y = 0, width = 0, height = 0;
};

// The box of the values of a `numbers` setting: x, y, width, height. Throws settings_error
// for another count, a size below 2 or a box that does not overlap the photo (`width` x `height`).
subject_box subject_box_of(const std::vector<double>& values, int width, int height);

// The focus mask of the subject in `box` of `pixels`, at the photo's size: 1 (white) on the
// subject, which stays sharp, 0 beyond it, soft between. The box is clipped to the photo.
// Throws user_error when no subject can be told from its surroundings there.
depth_map subject_mask(const pixel_buffer& pixels, const subject_box& box);

// A mask as an 8-bit grey PNG file (white 1), which the `mask` setting reads back.
std::vector<std::uint8_t> mask_png(const depth_map& mask);
