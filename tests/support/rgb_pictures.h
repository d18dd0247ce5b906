#pragma once

#include "rgb8_image.h"

#include <cstddef>
#include <cstdint>

// A picture with structure in every channel: gradients, a few bright points and a block.
inline rgb8_image test_picture(int width, int height)
{
    rgb8_image picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &picture.pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                               static_cast<std::size_t>(x)) * 3];
            const bool bright = (x % 37 == 5 && y % 29 == 7) || (x / 16 == 3 && y / 16 == 2);
            p[0] = static_cast<std::uint8_t>(bright ? 255 : x * 255 / width);
            p[1] = static_cast<std::uint8_t>(bright ? 250 : y * 255 / height);
            p[2] = static_cast<std::uint8_t>(bright ? 255 : (x + y) % 200);
        }
    return picture;
}

inline rgb8_image uniform_picture(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    rgb8_image picture;
    picture.width = width;
    picture.height = height;
    for (int i = 0; i < width * height; ++i) picture.pixels.insert(picture.pixels.end(), {r, g, b});
    return picture;
}

inline bool same_pixels(const rgb8_image& a, const rgb8_image& b)
{
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}
