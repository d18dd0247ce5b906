/*
 * Checks three uses of an ICC colour profile: whether it is accepted, how it turns 8-bit pixels
 * into sRGB in place, and how its curves take encoded values to linear light and back. One table
 * of good and bad profiles runs through many of the tests, because a bad profile must act as an
 * empty one does, as sRGB. lcms2 and the sRGB formula give the reference numbers, so the code is
 * not measured only against itself.
 */
#include "colour.h"
#include "icc_profiles.h"
#include "jpeg_fixtures.h"

#include <lcms2.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>

namespace {

std::vector<std::uint8_t> random_bytes(std::size_t count, unsigned seed)
{
    // The C++ standard fixes the output of mt19937 for a given seed, so the garbage is the same on
    // each run and platform. The cast keeps the low 8 bits of each 32-bit number.
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(count);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
    return bytes;
}

struct profile_case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    // True also for an empty profile, so tests that want the sRGB fallback must check for empty
    // bytes as well as for this flag.
    bool usable;
};

std::vector<profile_case> profile_cases()
{
    const std::vector<std::uint8_t> adobe = adobe_rgb_like_profile();
    // An ICC header is 128 bytes long, so 100 bytes end inside it, while half of the Adobe-like
    // profile tests a later cut. The Lab and device link profiles are refused for their kind and
    // not for damage.
    return {
        {"empty, standing for sRGB", {}, true},
        {"Adobe RGB-like", adobe, true},
        {"curves of three kinds", mixed_curves_profile(), true},
        {"grey", grey_profile(2.2), true},
        {"truncated to half", first_bytes(adobe, adobe.size() / 2), false},
        {"truncated inside the header", first_bytes(adobe, 100), false},
        {"garbage", random_bytes(600, 7), false},
        {"Lab", lab_profile(), false},
        {"device link", device_link_profile(), false},
    };
}

TEST(UsableProfile, TakesRgbAndGreyProfilesAndRefusesTheRest)
{
    for (const profile_case& c : profile_cases()) EXPECT_EQ(usable_profile(c.bytes), c.usable) << c.name;
}

TEST(UsableProfile, AnUnusableProfileIsDroppedWithAWarning)
{
    // Taken by value, because drop_unusable_profile clears the bytes it is given; the copy made
    // next is what a usable profile must still equal afterwards.
    for (profile_case c : profile_cases()) {
        const std::vector<std::uint8_t> given = c.bytes;
        std::vector<std::string> warnings;
        drop_unusable_profile(c.bytes, warnings);
        if (c.usable) {
            EXPECT_EQ(c.bytes, given) << c.name;
            EXPECT_TRUE(warnings.empty()) << c.name;
        } else {
            EXPECT_TRUE(c.bytes.empty()) << c.name;
            EXPECT_EQ(warnings, std::vector<std::string>{"The colour profile is damaged or not for RGB or grey "
                                                         "pictures; the picture is taken as sRGB."})
                << c.name;
        }
    }
}

// How far green stands above the stronger of red and blue: (90, 200, 90) gives 200 - 90 = 110, and
// a grey gives 0.
int chroma(const std::uint8_t* rgb) { return rgb[1] - std::max(rgb[0], rgb[2]); }

TEST(ConvertToSrgb, AdobeGreenBecomesAMoreSaturatedSrgbGreenAndGreyStaysGrey)
{
    const std::vector<std::uint8_t> adobe = adobe_rgb_like_profile();
    std::vector<std::uint8_t> samples = {90, 200, 90, 0, 0, 0, 64, 64, 64, 128, 128, 128, 255, 255, 255};
    const std::vector<std::uint8_t> raw = samples;
    // The count is in pixels, not bytes: 15 samples of 3 channels are 5 pixels, one green and four
    // greys from black to white.
    convert_to_srgb(samples.data(), samples.size() / 3, 3, adobe);
    // Adobe RGB's green primary lies beyond sRGB's: the same numbers mean a deeper green.
    EXPECT_GT(chroma(&samples[0]), chroma(&raw[0]) + 5);
    // Starts at 1 to pass over the green pixel. One level between channels is allowed for
    // rounding.
    for (std::size_t p = 1; p < samples.size() / 3; ++p) {
        const std::uint8_t* rgb = &samples[3 * p];
        EXPECT_LE(std::abs(rgb[0] - rgb[1]), 1) << "grey " << int(raw[3 * p]);
        EXPECT_LE(std::abs(rgb[2] - rgb[1]), 1) << "grey " << int(raw[3 * p]);
    }
    // Index 3 is the red of the black pixel and index 12 that of the white one. Black must stay
    // exact, while white may lose one level.
    EXPECT_EQ(samples[3], 0);
    EXPECT_GE(samples[12], 254);
}

std::vector<std::uint8_t> ramp_samples(int channels)
{
    std::vector<std::uint8_t> samples;
    // Red, green and blue step by 3, 4 and 5 modulo 256, and alpha falls from 255. At v = 100 they
    // are 44, 144, 244 and 155. The colours do not depend on the channel count, which lets a
    // 3-channel ramp be compared with a 4-channel one pixel by pixel.
    for (int v = 0; v < 256; ++v)
        for (int c = 0; c < channels; ++c)
            samples.push_back(static_cast<std::uint8_t>(c == 3 ? 255 - v : (v * (c + 3)) % 256));
    return samples;
}

TEST(ConvertToSrgb, RgbaConvertsItsColourAsRgbDoesAndKeepsItsAlpha)
{
    for (const profile_case& c : profile_cases()) {
        std::vector<std::uint8_t> rgb = ramp_samples(3);
        std::vector<std::uint8_t> rgba = ramp_samples(4);
        // A copy of all four channels, though only the alpha is read from it, at 4 * p + 3.
        const std::vector<std::uint8_t> alpha_before = rgba;
        convert_to_srgb(rgb.data(), 256, 3, c.bytes);
        convert_to_srgb(rgba.data(), 256, 4, c.bytes);
        for (std::size_t p = 0; p < 256; ++p) {
            for (std::size_t k = 0; k < 3; ++k) ASSERT_EQ(rgba[4 * p + k], rgb[3 * p + k]) << c.name << ", pixel " << p;
            ASSERT_EQ(rgba[4 * p + 3], alpha_before[4 * p + 3]) << c.name << ", pixel " << p;
        }
    }
}

TEST(ConvertToSrgb, LeavesPixelsAsTheyAreForAnEmptyOrUnusableProfile)
{
    for (const profile_case& c : profile_cases()) {
        // Leaves the empty profile and the refused ones, for which the pixels must come back bit
        // for bit.
        if (c.usable && !c.bytes.empty()) continue;
        std::vector<std::uint8_t> samples = ramp_samples(3);
        convert_to_srgb(samples.data(), 256, 3, c.bytes);
        EXPECT_EQ(samples, ramp_samples(3)) << c.name;
    }
}

// lcms2 hands out profiles and transforms as plain void pointers that need different closing
// calls, hence a deleter type for each. unique_ptr does not call its deleter on null, so a failed
// open closes nothing.
struct profile_closer {
    void operator()(void* profile) const noexcept { cmsCloseProfile(profile); }
};
using profile_ptr = std::unique_ptr<void, profile_closer>;

struct transform_closer {
    void operator()(void* transform) const noexcept { cmsDeleteTransform(transform); }
};

TEST(ConvertToSrgb, GreyPixelsGetWhatLcmsMakesOfTheGreyProfile)
{
    const std::vector<std::uint8_t> grey = grey_profile(1.8);
    const profile_ptr source(cmsOpenProfileFromMem(grey.data(), cmsUInt32Number(grey.size())));
    const profile_ptr srgb(cmsCreate_sRGBProfile());
    // Declared after both profiles, so it is deleted before they are closed.
    const std::unique_ptr<void, transform_closer> transform(
        cmsCreateTransform(source.get(), TYPE_GRAY_8, srgb.get(), TYPE_RGB_8, INTENT_PERCEPTUAL, 0));
    ASSERT_TRUE(transform);
    for (int v = 0; v < 256; ++v) {
        const std::uint8_t level = static_cast<std::uint8_t>(v);
        std::uint8_t want[3];
        cmsDoTransform(transform.get(), &level, want, 1);
        // The reference reads one grey sample, but convert_to_srgb is given RGB pixels, so the
        // level is repeated in all three channels.
        std::uint8_t got[3] = {level, level, level};
        convert_to_srgb(got, 1, 3, grey);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 1) << "level " << v << ", channel " << c;
    }
}

double srgb_to_linear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

TEST(ToneCurves, AnEmptyOrUnusableProfileGetsTheSrgbFormula)
{
    for (const profile_case& c : profile_cases()) {
        if (!c.bytes.empty() && c.usable) continue;
        const tone_curves curves(c.bytes);
        for (int channel = 0; channel < 3; ++channel)
            for (int v = 0; v <= 65535; ++v) {
                const float encoded = float(v) / 65535.0f;
                ASSERT_NEAR(curves.to_linear(channel, encoded), srgb_to_linear(encoded), 1e-5)
                    << c.name << ", channel " << channel << ", value " << v;
            }
    }
}

// The curves lcms2 itself reads from the profile: the reference for the tables.
TEST(ToneCurves, FollowTheProfilesOwnCurvesAsLcmsEvaluatesThem)
{
    // lcms2 rounds a table curve's input and output to 16 bits, which at a slope of up to 2.4
    // moves it by up to 1.7 / 65535; formulas it evaluates in full.
    const double formula = 1e-6, table = 1.7 / 65535;
    // The 1.7 steps are half a step of output rounding plus half a step of input rounding times
    // the slope: 0.5 + 0.5 * 2.4. Only the blue curve of the mixed profile needs this allowance.
    const struct {
        std::string name;
        std::vector<std::uint8_t> bytes;
        double tolerance[3];
    } cases[] = {{"Adobe RGB-like", adobe_rgb_like_profile(), {formula, formula, formula}},
                 {"curves of three kinds", mixed_curves_profile(), {formula, formula, table}},
                 {"grey", grey_profile(1.8), {formula, formula, formula}}};
    for (const auto& c : cases) {
        const tone_curves curves(c.bytes);
        const profile_ptr profile(cmsOpenProfileFromMem(c.bytes.data(), cmsUInt32Number(c.bytes.size())));
        // A grey profile has a single curve, so all three channels are then compared with that
        // one.
        const bool grey = cmsGetColorSpace(profile.get()) == cmsSigGrayData;
        const cmsTagSignature tags[3] = {grey ? cmsSigGrayTRCTag : cmsSigRedTRCTag,
                                         grey ? cmsSigGrayTRCTag : cmsSigGreenTRCTag,
                                         grey ? cmsSigGrayTRCTag : cmsSigBlueTRCTag};
        std::mt19937 generator(11);
        std::uniform_real_distribution<float> encoded(0.0f, 1.0f);
        for (int channel = 0; channel < 3; ++channel) {
            // The profile owns the curve that cmsReadTag returns: it must not be freed here, and
            // it lasts only as long as the profile stays open.
            const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile.get(), tags[channel]));
            for (int i = 0; i < 20000; ++i) {
                const float v = encoded(generator);
                ASSERT_NEAR(curves.to_linear(channel, v), cmsEvalToneCurveFloat(curve, v), c.tolerance[channel])
                    << c.name << ", channel " << channel << ", encoded " << v;
            }
        }
    }
}

TEST(ToneCurves, EverySixteenBitValueComesBackFromLinearLight)
{
    for (const profile_case& c : profile_cases()) {
        const tone_curves curves(c.bytes);
        for (int channel = 0; channel < 3; ++channel)
            for (int v = 0; v <= 65535; ++v) {
                const float encoded = float(v) / 65535.0f;
                const float back = curves.to_encoded(channel, curves.to_linear(channel, encoded));
                // Half a 16-bit step is the most that still rounds to the value started from, so
                // going to linear light and back loses nothing at 16 bits.
                ASSERT_NEAR(back, encoded, 0.5 / 65535) << c.name << ", channel " << channel << ", value " << v;
            }
    }
}

TEST(ToneCurves, LightAboveWhiteKeepsRisingAndComesBack)
{
    for (const profile_case& c : profile_cases()) {
        const tone_curves curves(c.bytes);
        for (int channel = 0; channel < 3; ++channel) {
            // The multiples below are taken of this channel's own white, since a profile's curve
            // need not end at exactly 1.
            const float white = curves.to_linear(channel, 1.0f);
            EXPECT_FLOAT_EQ(curves.to_encoded(channel, white), 1.0f) << c.name;
            float previous = 1.0f;
            // The values must ascend, because each encoded result is compared with the one before.
            // They lie close together just above 1 and around 2, where a small dip would show.
            for (const float linear : {1.001f, 1.01f, 1.1f, 1.5f, 1.99f, 2.0f, 2.01f, 3.0f, 10.0f, 100.0f}) {
                const float encoded = curves.to_encoded(channel, linear * white);
                EXPECT_GT(encoded, previous) << c.name << ", channel " << channel << ", linear " << linear;
                // The allowance grows with the light, from about 1e-5 near white to 1e-3 at 100
                // times white.
                EXPECT_NEAR(curves.to_linear(channel, encoded), linear * white, 1e-5 * linear)
                    << c.name << ", channel " << channel << ", linear " << linear;
                previous = encoded;
            }
        }
    }
}

TEST(ToneCurves, NegativeAndUndefinedValuesGoToBlack)
{
    const tone_curves curves(adobe_rgb_like_profile());
    // NaN compares false with everything, so a plain test for values below zero would let it
    // through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const float value : {-1e30f, -1.0f, -1e-9f, nan}) {
        EXPECT_EQ(curves.to_encoded(0, value), 0.0f) << value;
        // Compared with the curve's own value at 0, as a curve need not start at exactly 0.
        EXPECT_EQ(curves.to_linear(0, value), curves.to_linear(0, 0.0f)) << value;
    }
}

TEST(ToneCurves, ArraysGiveWhatSingleValuesGiveAlsoInPlace)
{
    const tone_curves curves(mixed_curves_profile());
    std::mt19937 generator(5);
    // The range reaches below black and above white, so the array calls meet the same special
    // cases as the single ones.
    std::uniform_real_distribution<float> value(-0.5f, 4.0f);
    std::vector<float> input(5000);
    for (float& v : input) v = value(generator);
    for (int channel = 0; channel < 3; ++channel) {
        // linear has an output array of its own, while encoded starts as a copy of the input and
        // is overwritten in place. Both must equal the single calls exactly, with no tolerance.
        std::vector<float> linear(input.size()), encoded = input;
        curves.to_linear(channel, input.data(), linear.data(), input.size());
        curves.to_encoded(channel, encoded.data(), encoded.data(), encoded.size());
        for (std::size_t i = 0; i < input.size(); ++i) {
            ASSERT_EQ(linear[i], curves.to_linear(channel, input[i])) << i;
            ASSERT_EQ(encoded[i], curves.to_encoded(channel, input[i])) << i;
        }
    }
}

} // namespace
