#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// ICC profiles made with lcms2 and saved as files carry them.

// Adobe RGB (1998)'s white and primaries with a gamma 2.2 curve on each channel.
std::vector<std::uint8_t> adobe_rgb_like_profile();

// The same primaries with gamma 2.2, 2.3 and 2.4 curves sampled into tables of `points`
// entries each (lcms2 uses up to about 32 000), which makes the profile as large as wanted:
// six bytes a point.
std::vector<std::uint8_t> tabulated_profile(std::size_t points);

// sRGB's white and primaries with a different curve on each channel: gamma 1.8 for red, gamma
// 2.2 for green and for blue sRGB's curve sampled into a table of 1024 entries.
std::vector<std::uint8_t> mixed_curves_profile();

// A grey profile with D50 white and a gamma curve.
std::vector<std::uint8_t> grey_profile(double gamma);

// lcms2's Lab profile: a colour space profile, but not RGB or grey.
std::vector<std::uint8_t> lab_profile();

// A device link from sRGB to the Adobe RGB-like profile: RGB in and out, but no picture's own colours.
std::vector<std::uint8_t> device_link_profile();

// A CMYK output profile whose table takes every ink combination to one colour.
std::vector<std::uint8_t> mid_grey_cmyk_profile();

// RGB values of 0..1 (three to a pixel) converted from `profile` to sRGB by lcms2 in double
// precision with the relative colorimetric intent and no optimisation, clipped to 0..1, as a reference.
std::vector<double> to_srgb_in_doubles(const std::vector<double>& rgb, const std::vector<std::uint8_t>& profile);
