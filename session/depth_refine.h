#pragma once

#include <cstdint>
#include <vector>

// Depth maps snapped to the photo they belong to: a phone's map is a fraction of the photo's
// size, blurred and coded as a JPEG, so its edges lie a few pixels off the photo's and melt
// into ramps. A weighted median guided by the photo moves every map edge to the photo's
// nearest colour edge and keeps no depth between the two sides (OpenCV's weightedMedianFilter
// of the extended image processing module: each pixel takes the median of the depths within
// `radius`, weighted by exp(-|colour difference|^2 / (2 * DEPTH_REFINE_SIGMA^2)).

// The colour difference (0..255 a channel) at which a neighbour's vote has fallen to 0.6.
inline constexpr double DEPTH_REFINE_SIGMA = 20.0;
inline constexpr int DEPTH_REFINE_PASSES = 4;

// Replaces `depth` (width * height values 0..1, row-major) by its weighted median within
// `radius` pixels (1 or more), guided by `guide`, the photo at the same size as 8-bit RGB
// (width * height * 3 samples, interleaved). Throws out_of_memory_error.
void refine_depth(std::vector<float>* depth, int width, int height, const std::vector<std::uint8_t>& guide, int radius);
