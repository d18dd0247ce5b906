#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Colour profiles on Little CMS 2. A profile is the ICC profile's bytes as a file carries them;
// an empty one stands for sRGB. A profile lcms2 cannot use is taken as sRGB: nothing here throws
// for a profile, and nothing is printed.

// Whether `profile` is an RGB or grey ICC profile lcms2 can convert to sRGB (an empty one means
// sRGB and is usable). Grey profiles count because grey pictures arrive as RGB.
bool usable_profile(const std::vector<std::uint8_t>& profile);

// Empties `profile` when it is not usable, so that the picture is taken as sRGB, and adds the
// warning "The colour profile is damaged or not for RGB or grey pictures; the picture is taken as sRGB."
void drop_unusable_profile(std::vector<std::uint8_t>& profile, std::vector<std::string>& warnings);

// The white point and primaries of an RGB colour space as CIE xy chromaticities, as PNG's cHRM
// chunk gives them.
struct chromaticities {
    double white_x = 0.3127, white_y = 0.3290;
    double red_x = 0.64, red_y = 0.33;
    double green_x = 0.30, green_y = 0.60;
    double blue_x = 0.15, blue_y = 0.06;
};

// An RGB profile with the curve value = encoded ^ `gamma` on each channel and the given
// chromaticities (sRGB's by default), as a PNG's gAMA (gamma 1 / file gamma) and cHRM chunks
// describe its colours; empty when lcms2 cannot make one of them.
std::vector<std::uint8_t> gamma_profile(double gamma, const chromaticities& colours = {});

// The conversion of 8-bit CMYK samples through a CMYK ICC profile into 8-bit sRGB, with the
// perceptual intent, as colour-managed programs open a CMYK photo.
class cmyk_conversion {
public:
    // For samples of ink amounts, or inverted (0 = full ink, as Adobe applications write them)
    // when `inverted`. Holds none when `profile` is no CMYK profile lcms2 can use.
    cmyk_conversion(const std::vector<std::uint8_t>& profile, bool inverted);
    // Whether there is a conversion.
    bool usable() const noexcept { return transform_ != nullptr; }
    // `pixels` CMYK pixels (4 samples each) into RGB (3 each); usable() must hold.
    void convert(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels) const;

private:
    std::shared_ptr<void> context_;    // lcms2's context, released last
    std::shared_ptr<void> transform_;  // null when unusable
};

// Interleaved RGB (`channels` 3) or RGBA (4, alpha untouched) 8-bit samples of `pixels` pixels,
// converted in place from `profile` to sRGB with the perceptual intent, for showing on screen;
// the caller passes a copy and keeps the original samples for saving. An empty or unusable
// profile leaves the samples unchanged.
void convert_to_srgb(std::uint8_t* samples, std::size_t pixels, int channels, const std::vector<std::uint8_t>& profile);

// convert_to_srgb on 16-bit samples, as a 16-bit picture is saved in sRGB.
void convert_to_srgb(std::uint16_t* samples, std::size_t pixels, int channels, const std::vector<std::uint8_t>& profile);

// lcms2's own sRGB profile, as a picture converted to sRGB carries it: the same bytes on every call.
std::vector<std::uint8_t> srgb_profile();

// A profile's own tone curves, from encoded values (0..1) to linear light and back, for the
// channels 0 red, 1 green and 2 blue. They come from the rTRC, gTRC and bTRC tags, or the kTRC tag
// of a grey profile for all three; an empty profile, or one without three usable curves (rising,
// starting at 0 or above and ending below 2), gets sRGB's. A curve given by a formula is
// evaluated by lcms2, one given as a table is interpolated linearly between its entries, as lcms2
// does but without rounding to 16 bits. Each curve is sampled once into tables:
// to_linear interpolates 65536 samples of the curve, and to_encoded interpolates its exact
// inverse, sampled 256 times in each binary octave of linear light from 2^-64 up to 2, so that
// steep curves stay exact near black. Beyond encoded 1 both directions continue the curve along
// a straight line: its slope over the last 1/256 of the curve, or the curve's mean slope when
// that is steeper, so that values above white round-trip as well as those below.
class tone_curves {
public:
    // Reads and samples the curves of `profile`: some tens of milliseconds, so build it once.
    explicit tone_curves(const std::vector<std::uint8_t>& profile);

    // Linear light for an encoded value: the curve over 0..1, its straight continuation above 1,
    // and the curve's value at 0 for anything below 0 or NaN.
    float to_linear(int channel, float encoded) const;

    // The encoded value of linear light, inverse to to_linear; 0 for values at or below the
    // curve's black, negative values and NaN, and above white the straight continuation.
    float to_encoded(int channel, float linear) const;

    // to_linear over `count` values; `encoded` and `linear` may be the same array.
    void to_linear(int channel, const float* encoded, float* linear, std::size_t count) const;

    // to_encoded over `count` values; `linear` and `encoded` may be the same array.
    void to_encoded(int channel, const float* linear, float* encoded, std::size_t count) const;

    // One channel's curve as tables: see colour.cpp for their layout.
    struct curve_tables {
        std::vector<float> linear;     // 65537 samples: encoded i / 65535 for i up to 65535, then one step past 1
        std::vector<float> encoded;    // the inverse at linear values spaced as the float format spaces them
        float white = 1;               // linear light at encoded 1
        float slope = 1;               // d linear / d encoded above encoded 1
    };

private:
    // Red, green and blue.
    std::array<curve_tables, 3> curves_;
};
