#pragma once

#include "ppmimage.h"

#include <cstdint>
#include <vector>

// A w x h picture with every sample produced by value(channel, x, y).
template <class Value> ppm_image_t make_picture(std::int32_t w, std::int32_t h, Value&& value)
{
    ppm_image_t image;
    ppm_alloc(&image, w, h);
    for (int ch = 0; ch < 3; ++ch) {
        std::int16_t* plane = ppm_channel(&image, ch);
        for (std::int32_t y = 0; y < h; ++y)
            for (std::int32_t x = 0; x < w; ++x) plane[y * w + x] = static_cast<std::int16_t>(value(ch, x, y));
    }
    return image;
}

inline int sample(const ppm_image_t& image, int channel, std::int32_t x, std::int32_t y)
{
    return ppm_channel(&image, channel)[y * image.width + x];
}

inline void set_pixel(ppm_image_t& image, std::int32_t x, std::int32_t y, int r, int g, int b)
{
    const int rgb[3] = {r, g, b};
    for (int ch = 0; ch < 3; ++ch) ppm_channel(&image, ch)[y * image.width + x] = static_cast<std::int16_t>(rgb[ch]);
}

// The red, green and blue planes one after the other, for whole-picture comparisons.
inline std::vector<int> all_samples(const ppm_image_t& image)
{
    std::vector<int> out;
    for (int ch = 0; ch < 3; ++ch) {
        const std::int16_t* plane = ppm_channel(&image, ch);
        out.insert(out.end(), plane, plane + image.width * image.height);
    }
    return out;
}
