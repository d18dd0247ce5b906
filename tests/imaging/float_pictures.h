#pragma once

#include "float_picture.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>

// A w x h picture of random colour 0..255 and, with four channels, random alpha in 0..1 of
// which about a fifth is exactly 0 and a fifth exactly 1.
inline float_picture random_float_picture(std::int32_t w, std::int32_t h, int channels, unsigned seed)
{
    float_picture picture;
    float_picture_alloc(&picture, w, h, channels);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> level(0.0f, 255.0f), coverage(-0.25f, 1.25f);
    const std::size_t n = float_picture_plane_size(&picture);
    for (int c = 0; c < channels; ++c) {
        float* plane = float_picture_channel(&picture, c);
        for (std::size_t i = 0; i < n; ++i) plane[i] = c < 3 ? level(rng) : std::clamp(coverage(rng), 0.0f, 1.0f);
    }
    return picture;
}

inline bool same_samples(const float_picture& a, const float_picture& b)
{
    return a.width == b.width && a.height == b.height && a.channels == b.channels &&
           std::memcmp(a.samples.get(), b.samples.get(),
                       float_picture_plane_size(&a) * static_cast<std::size_t>(a.channels) * sizeof(float)) == 0;
}
