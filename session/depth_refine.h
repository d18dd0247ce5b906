#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Depth maps snapped to the photo they belong to: a phone's map is a fraction of the photo's
// size, blurred and coded as a JPEG, so its edges lie a few pixels off the photo's and melt
// into ramps. A weighted median guided by the photo moves every map edge to the photo's
// nearest colour edge and keeps no depth between the two sides (OpenCV's weightedMedianFilter
// of the extended image processing module: each pixel takes the median of the depths within
// `radius`, weighted by exp(-|colour difference|^2 / (2 * DEPTH_REFINE_SIGMA^2)).
//
// The weighted median costs about half a microsecond a pixel and a pass, so a large map is
// refined reduced, by a whole factor, to at most DEPTH_REFINE_PIXELS, guided by the photo
// reduced alike (each block's median depth and mean colour), and brought back up edge-aware:
// each pixel takes the weighted median of the refined depths of the 6 x 6 reduced pixels
// around it, weighted toward those whose reduced colour is like its own and those nearest, so
// that the edges land on the photo's at its full size; where those depths differ by less than
// DEPTH_REFINE_EDGE (no edge), the nearest one's. Either way the refined map holds only depths
// that the map held.

// The colour difference (0..255 a channel) at which a neighbour's vote has fallen to 0.6.
inline constexpr double DEPTH_REFINE_SIGMA = 20.0;
// The weighted median's passes at the map's size and, where a map's ramps span fewer pixels,
// at a reduced size.
inline constexpr int DEPTH_REFINE_PASSES = 4;
inline constexpr int DEPTH_REFINE_REDUCED_PASSES = 2;
// The most pixels the weighted median runs on.
inline constexpr std::size_t DEPTH_REFINE_PIXELS = 600000;
// A difference of depths (0..1) among the reduced pixels around a pixel that makes an edge.
inline constexpr float DEPTH_REFINE_EDGE = 1.0f / 32.0f;

// Replaces `depth` (width * height values 0..1, row-major) by its weighted median within
// `radius` pixels (1 or more), guided by `guide`, the photo at the same size as 8-bit RGB
// (width * height * 3 samples, interleaved); above `most_pixels` (1 or more) at a reduced size
// as said above, the radius reduced alike (at least 1). Throws out_of_memory_error.
void refine_depth(std::vector<float>* depth, int width, int height, const std::vector<std::uint8_t>& guide, int radius,
                  std::size_t most_pixels = DEPTH_REFINE_PIXELS);
