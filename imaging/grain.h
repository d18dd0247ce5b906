#pragma once

#include "float_picture.h"

#include <array>
#include <cstdint>

// Grain where a blur removed it: the photo's noise, measured per channel and brightness before
// the blur, is given back to the blurred pixels in proportion to how much their blur took away,
// so that a sharp subject and a blurred background look like one photo.

// The brightness levels the noise is measured at: equal parts of 0..255, the last one going on
// above it.
inline constexpr int GRAIN_LEVELS = 8;

// The noise of a picture: the standard deviation of each colour channel at each level of that
// channel's brightness, on the picture's 0..255 scale.
struct grain_profile {
    std::array<std::array<float, GRAIN_LEVELS>, 3> sigma{};
};

// Measures the noise of `picture`'s colour channels: each sample's residual from the mean of
// its 3 x 3 neighbourhood, at the level of that mean, on a lattice of at most about 2^20 samples, in flat places only
// (those whose wider gradient is below the median of their level), taken as 1.4826 times the
// median absolute residual and scaled up by the residual's loss, 3 / sqrt 8 for white noise.
// A level with too few flat samples takes its nearest measured neighbour's; with none at all
// the profile is zero. Pictures under 5 x 5 pixels give zero.
grain_profile grain_measure(const float_picture* picture);

// The share of a pixel's noise variance that a blur of radius `radius` (pixels) leaves:
// about one over the pixels the aperture covers, 1 / (1 + pi radius^2).
double grain_kept(double radius);

// Adds `amount` times the profile's grain to the colour of every pixel of `picture` where the
// blur of radius |coc| (width * height values; null: every pixel `radius`) took noise away:
// nearly Gaussian noise (a sum of four uniform values) of standard deviation
// amount * sigma(level of the sample) * sqrt(1 - grain_kept(|coc|)), independent per pixel and
// channel, drawn from a counter hash of `seed` and the pixel's place, so that any thread count
// gives the same bits. Alpha is left alone.
void grain_add(float_picture* picture, const float* coc, float radius, const grain_profile& profile, float amount,
               std::uint64_t seed);
