#pragma once

#include <cstdint>
#include <vector>

// A decoded or displayable picture: 8-bit red, green, blue interleaved,
// row-major, top row first; pixel (x, y) starts at 3 * (y * width + x).
struct rgb8_image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};
