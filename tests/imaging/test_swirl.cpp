/*
 * Checks the swirl's radial profile with its slope and inverse, the rounding and bilinear sampling
 * helpers, and then the swirl of whole pictures. The numeric pieces are pinned first against
 * hand-worked values. The picture tests run ppm_swirl in place and compare with a second,
 * identically built picture, or use ramps whose values reveal the source position of each pixel.
 * Bad parameters for the curve must throw and leave the picture alone, while an invalid record or
 * k below 1 ends in an assertion.
 */
#include "errors.h"
#include "ppm_pictures.h"
#include "ppmimage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// The panel's defaults.
constexpr double A = -4;
constexpr double B = 2;

// Red and green are ramps across and down the picture, so that a bilinear sample at
// (sx, sy) reads back as 1 + scale * sx and 1 + scale * sy; blue marks a sample taken
// from inside the picture. A destination left outside reads 0 in every channel.
ppm_image_t position_picture(std::int32_t w, std::int32_t h, int scale)
{
    // The added 1 keeps source position 0 distinct from the 0 of an outside pixel. The scale must
    // keep samples within sixteen signed bits: 1 + 4096 * 7 = 28673 fits.
    return make_picture(w, h, [&](int ch, int x, int y) { return ch == 0 ? 1 + scale * x : ch == 1 ? 1 + scale * y : 100; });
}

// The same size and seed give the same picture, so a second call serves as the untouched
// reference.
ppm_image_t random_picture(std::int32_t w, std::int32_t h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> level(0, 255);
    return make_picture(w, h, [&](int, int, int) { return level(rng); });
}

}

TEST(SwirlProfile, MatchesKnownValuesForPanelDefaults)
{
    EXPECT_DOUBLE_EQ(swirl_profile(0, A, B, 2), 0);
    EXPECT_NEAR(swirl_profile(0.5, A, B, 2), 0.7909, 1e-4);
    EXPECT_DOUBLE_EQ(swirl_profile(1, A, B, 2), 2);
    EXPECT_NEAR(swirl_profile_inverse(1, A, B, 2, 0.5), 0.5833, 1e-4);
    EXPECT_NEAR(swirl_profile_inverse(2, A, B, 2, 0.5), 1, 1e-4);
    EXPECT_DOUBLE_EQ(sigmoid(0), 0.5);
}

TEST(SwirlProfile, SlopeIsTheDerivativeAndInverseUndoesProfile)
{
    // Covers A above B as well as below, and one steep curve.
    const struct { double a, b; int k; } shapes[] = {{A, B, 2}, {A, B, 4}, {B, A, 2}, {-10, 10, 4}};
    for (const auto& s : shapes) {
        for (double t = 0; t <= 1.5; t += 0.125) {
            const double h = 1e-6;
            const double numeric = (swirl_profile(t + h, s.a, s.b, s.k) - swirl_profile(t - h, s.a, s.b, s.k)) / (2 * h);
            const double slope = swirl_profile_slope(t, s.a, s.b, s.k);
            // The tolerance grows with the slope, since the error of the numeric difference is
            // larger on steep curves.
            EXPECT_NEAR(slope, numeric, 1e-5 * slope) << "A " << s.a << " B " << s.b << " t " << t;
            // A slope of at least 1 means the curve keeps rising, so each value has a single
            // inverse.
            EXPECT_GE(slope, 1) << "A " << s.a << " B " << s.b << " t " << t;
            const double y = swirl_profile(t, s.a, s.b, s.k);
            EXPECT_NEAR(swirl_profile(swirl_profile_inverse(y, s.a, s.b, s.k, 0.5), s.a, s.b, s.k), y, 1e-3)
                << "A " << s.a << " B " << s.b << " y " << y;
        }
    }
}

TEST(SwirlProfile, InverseThatCannotConvergeThrows)
{
    // So steep a step that the Newton iteration runs off into the flat part, where the slope is not a number.
    EXPECT_THROW(swirl_profile_inverse(0, -1000, 1000, 2, 0.5), imaging_error);
    // Not-a-number input must end in the exception too, rather than come back as a result.
    EXPECT_THROW(swirl_profile_inverse(std::nan(""), A, B, 2, 0.5), imaging_error);
}

TEST(RoundHalfUp, RoundsHalvesTowardPlusInfinity)
{
    // 2.5 to 3 rules out rounding to even, and -1.5 to -1 rules out rounding away from zero. For
    // -1.51, adding 0.5 gives -1.01, which must go down to -2; a plain cast would give -1.
    const struct { double v; int want; } cases[] = {
        {0, 0}, {0.49, 0}, {0.5, 1}, {2.5, 3}, {-0.5, 0}, {-1.5, -1}, {-1.51, -2}, {32767.4, 32767},
    };
    for (const auto& c : cases) EXPECT_EQ(round_half_up(c.v), c.want) << c.v;
}

TEST(SampleBilinear, InterpolatesSignedSamplesAndRounds)
{
    // A 3 x 2 plane; the samples at x = 1, 2 of both rows are the ones interpolated.
    const std::int16_t plane[] = {9999, 0, 100, 9999, -100, 200};
    // At (1.125, 0) the value is 12.5 and becomes 13; at (1, 0.125) it is -12.5 and becomes -12.
    // Positions stop just short of x = 2 and y = 1, because the neighbour to the right and below
    // must exist. The 9999 column would show up if a wrong column were read.
    const struct { double x, y; int want; } cases[] = {
        {1, 0, 0}, {2 - 1e-9, 0, 100}, {1.25, 0, 25}, {1.125, 0, 13}, {1, 0.125, -12},
        {1, 0.5, -50}, {1.5, 0.5, 50}, {1.9, 1 - 1e-12, 170},
    };
    for (const auto& c : cases) EXPECT_EQ(ppm_sample_bilinear(plane, 3, c.x, c.y), c.want) << c.x << ", " << c.y;
}

TEST(Swirl, TakesSourcePositionsOfSmallPicture)
{
    // 8 x 8, k = 2: centre (4, 4), R1 = 2.8284, R2 = 2.
    const int scale = 4096;
    ppm_image_t forward = position_picture(8, 8, scale);
    ppm_swirl(&forward, 1, A, B, 2);
    // The pixel is r = 2 from the centre, so r / R2 = 1; the inverse profile of that is 0.5833,
    // and R1 times 0.5833 is 1.6499, giving x = 5.6499. The row stays 4 because the source lies on
    // the same radius.
    EXPECT_NEAR(sample(forward, 0, 6, 4), 1 + scale * 5.6499, 1);
    EXPECT_EQ(sample(forward, 1, 6, 4), 1 + scale * 4);
    EXPECT_EQ(sample(forward, 2, 6, 4), 100);

    ppm_image_t inverse = position_picture(8, 8, scale);
    ppm_swirl(&inverse, 0, A, B, 2);
    // Here r / R1 = 0.7071, the profile gives 1.3357, and times R2 that is 2.6714 from the centre.
    EXPECT_NEAR(sample(inverse, 0, 6, 4), 1 + scale * 6.6714, 1);
    EXPECT_EQ(sample(inverse, 1, 6, 4), 1 + scale * 4);
    // The corner's source falls at about -0.44 on both axes, outside the picture.
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(sample(inverse, ch, 0, 0), 0) << "channel " << ch;
    EXPECT_EQ(inverse.width, 8);
    EXPECT_EQ(inverse.height, 8);
}

TEST(Swirl, SourceInLastColumnCountsAsOutside)
{
    // With k = 1 the profile is the identity: forward, s = R1 / R2 * r = 20 / 16 * r about
    // centre (16, 12), so the centre row takes x = 27 from 29.75 and x = 28 from 31, the last column.
    ppm_image_t image = position_picture(32, 24, 1000);
    ppm_swirl(&image, 1, A, B, 1);
    EXPECT_EQ(sample(image, 0, 27, 12), 1 + 29750);
    EXPECT_EQ(sample(image, 2, 27, 12), 100);
    // A bilinear sample at x = 31 would need column 32, which does not exist.
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(sample(image, ch, 28, 12), 0) << "channel " << ch;
}

TEST(Swirl, KeepsCentrePixelInBothDirections)
{
    // The odd size 15 x 9 puts the centre at (7, 4) by integer division.
    const struct { std::int32_t w, h; int forward, k; } cases[] = {{16, 16, 1, 2}, {16, 16, 0, 2}, {15, 9, 1, 4}, {15, 9, 0, 4}};
    for (const auto& c : cases) {
        const ppm_image_t source = random_picture(c.w, c.h, 11);
        ppm_image_t image = random_picture(c.w, c.h, 11);
        ppm_swirl(&image, c.forward, A, B, c.k);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ(sample(image, ch, c.w / 2, c.h / 2), sample(source, ch, c.w / 2, c.h / 2))
                << c.w << " x " << c.h << " forward " << c.forward << " channel " << ch;
    }
}

TEST(Swirl, ForwardThenInverseRestoresPictureAwayFromBorder)
{
    for (int k : {2, 4}) {
        // Growing n with k keeps n / (2 * k) at 16, so R1 is 22.6 and the compared radius 20.4
        // pixels in both rounds.
        const std::int32_t n = 32 * k;
        const auto smooth = [](int ch, int x, int y) {
            return static_cast<int>(128 + 100 * std::sin(x / 6.0 + ch) * std::cos(y / 8.0));
        };
        const ppm_image_t source = make_picture(n, n, smooth);
        ppm_image_t image = make_picture(n, n, smooth);
        ppm_swirl(&image, 1, A, B, k);
        ppm_swirl(&image, 0, A, B, k);
        // The inverse reaches back only to R2 * profile(r / R1) < n / 2, that is r < R1.
        const double reach = 0.9 * std::sqrt(2.0) * n / (2 * k);
        int worst = 0;
        for (std::int32_t y = 0; y < n; ++y)
            for (std::int32_t x = 0; x < n; ++x) {
                if (std::hypot(x - n / 2, y - n / 2) > reach) continue;
                for (int ch = 0; ch < 3; ++ch) worst = std::max(worst, std::abs(sample(image, ch, x, y) - sample(source, ch, x, y)));
            }
        // Sampling twice blurs and rounds a little, so a few levels of difference are accepted;
        // the smooth pattern keeps them small.
        EXPECT_LE(worst, 3) << "k " << k;
    }
}

TEST(Swirl, RefusalsLeavePictureAsItWas)
{
    // The sigmoids of 40 and 50 both round to 1 in double precision, so their difference vanishes
    // although A and B differ. The last case is forward because that direction needs the inverse
    // profile.
    const struct { const char* name; double a, b; int forward; } cases[] = {
        {"A equals B", A, A, 1},
        {"A equals B, inverse", 3, 3, 0},
        {"sigmoids of A and B equal", 40, 50, 0},
        {"profile cannot be inverted", -1000, 1000, 1},
    };
    for (const auto& c : cases) {
        const ppm_image_t source = random_picture(8, 8, 3);
        ppm_image_t image = random_picture(8, 8, 3);
        EXPECT_THROW(ppm_swirl(&image, c.forward, c.a, c.b, 2), imaging_error) << c.name;
        EXPECT_EQ(image.magic, PPM_IMAGE_T_MAGIC) << c.name;
        EXPECT_EQ(image.width, 8) << c.name;
        EXPECT_EQ(image.height, 8) << c.name;
        // Comparing every sample shows that a refusal comes before any pixel is changed.
        EXPECT_EQ(all_samples(image), all_samples(source)) << c.name;
    }
}

TEST(SwirlDeathTest, RefusesRecordThatIsNotValid)
{
    ppm_image_t image;
    EXPECT_DEATH(ppm_swirl(&image, 1, A, B, 2), "image && image->magic == PPM_IMAGE_T_MAGIC");
    // A valid record gets past the magic check, so the assertion on k is the one that fires.
    ppm_image_t valid = random_picture(8, 8, 1);
    EXPECT_DEATH(ppm_swirl(&valid, 1, A, B, 0), "k >= 1");
}
