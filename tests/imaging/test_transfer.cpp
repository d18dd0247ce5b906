/*
 * Checks the conversion between 16-bit picture samples and float planes, first alone and then
 * inside a complete blur. Going in, a sample is multiplied by 4096; coming back, the value is
 * scaled down, truncated and clamped to 0..255. The last test chains conversion, forward
 * transforms, convolution, inverse transform and conversion back.
 */
#include "default_aperture.h"
#include "fftimage.h"
#include "fix_fft.h"
#include "ppmimage.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

struct planes_and_image {
    fft_image_t planes[3];
    ppm_image_t image;
    // Failed plane allocations are reported with EXPECT because ASSERT returns from the function,
    // which a constructor does not allow.
    explicit planes_and_image(int w, int h = 1)
    {
        for (fft_image_t& p : planes) EXPECT_TRUE(fft_image_alloc(&p, w, h));
        ppm_alloc(&image, w, h);
    }
};

} // namespace

TEST(Transfer, SamplesTravelTimes4096AndComeBackTruncatedAndClamped)
{
    // Each product fits a float exactly, even 32767 * 4096 = 134213632, so the planes can be
    // compared with EXPECT_EQ. Nothing is clamped on the way in: -3 stays negative.
    const struct { std::int16_t sample; float plane_value; } into[] = {{200, 819200.0f}, {0, 0.0f}, {-3, -12288.0f}, {32767, 134213632.0f}};
    planes_and_image t(4);
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c) ppm_channel(&t.image, c)[i] = into[i].sample;
    ASSERT_TRUE(ppm_to_planes(t.planes, &t.image));
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(t.planes[c].re[i], into[i].plane_value) << "sample " << into[i].sample;

    // 819199.9 / 4096 is just under 200 and must give 199, not round up. 1e30 and NAN fit no
    // integer type, so they must be dealt with before a conversion to integer.
    const struct { float plane_value; std::int16_t sample; } back[] = {
        {819199.9f, 199}, {819200.0f, 200}, {4095.0f, 0}, {-50000.0f, 0}, {256.0f * 4096.0f, 255},
        {1e30f, 255}, {255.999f * 4096.0f, 255}, {NAN, 0}};
    planes_and_image u(8);
    for (int i = 0; i < 8; ++i)
        for (int c = 0; c < 3; ++c) {
            u.planes[c].re[i] = back[i].plane_value;
            u.planes[c].im[i] = 1e9f;  // imaginary parts have no influence
        }
    ppm_from_planes(u.planes, &u.image);
    for (int i = 0; i < 8; ++i)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(ppm_channel(&u.image, c)[i], back[i].sample) << "value " << back[i].plane_value;
}

TEST(Transfer, RoundTripKeepsBytesAndClampsTheRest)
{
    planes_and_image t(4);
    const std::int16_t samples[] = {0, 255, 900, -40};
    const std::int16_t want[] = {0, 255, 255, 0};
    for (int i = 0; i < 4; ++i) ppm_channel(&t.image, 1)[i] = samples[i];
    ASSERT_TRUE(ppm_to_planes(t.planes, &t.image));
    ppm_from_planes(t.planes, &t.image);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ppm_channel(&t.image, 1)[i], want[i]);
}

TEST(Transfer, MismatchedSizeIsRefusedWithoutChange)
{
    planes_and_image t(4);
    ppm_image_t larger;
    ppm_alloc(&larger, 8, 1);
    // If the refused call copied anything, this 9 would show up in the plane as 36864.
    ppm_channel(&larger, 0)[0] = 9;
    EXPECT_FALSE(ppm_to_planes(t.planes, &larger));
    EXPECT_EQ(t.planes[0].re[0], 0.0f);
    EXPECT_EQ(ppm_channel(&larger, 0)[0], 9);
}

// Blurring a uniform picture multiplies it by the sum of the kernel, so the grey survives only if
// kernel and transform scaling cancel out. Because the way back truncates, a small shortfall would
// already show as one grey less.
TEST(EngineEndToEnd, UniformGreyKeepsItsGreyThroughTheDefaultBlur)
{
    constexpr int n = 512;
    ASSERT_TRUE(fix_fft_use_size(n));
    planes_and_image t(n, n);
    fft_image_t kernel;
    ASSERT_TRUE(fft_image_alloc(&kernel, n, n));
    const std::int16_t grey[3] = {128, 77, 201};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < n * n; ++i) ppm_channel(&t.image, c)[i] = grey[c];

    const bokeh_params_t params = default_aperture();

    ASSERT_TRUE(ppm_to_planes(t.planes, &t.image));
    fft_image_fft_rgb(t.planes, 0);
    fft_image_make_kernel(&kernel, &params);
    fft_image_fft(&kernel, 0);
    fft_image_convolve_rgb(t.planes, &kernel);
    fft_image_fft_rgb(t.planes, 1);
    ppm_from_planes(t.planes, &t.image);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < n * n; ++i) ASSERT_EQ(ppm_channel(&t.image, c)[i], grey[c]) << "channel " << c << " element " << i;
}
