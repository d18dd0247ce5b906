/*
 * Checks grain measurement and grain adding on made-up pictures whose noise is known beforehand.
 * The first test lays down noise that depends on channel and brightness and expects it back, the
 * second adds grain to a flat picture and compares its spread with the share that a blur removes.
 */
#include "grain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

// Noise that grows with brightness, as a sensor's does, over a picture whose left half is a
// strong checkerboard: the flat half's noise is what is measured, level by level.
TEST(GrainMeasure, FindsEachChannelsNoiseAtEachBrightnessBesideTexture)
{
    const std::int32_t w = 256, h = 256;
    float_picture picture;
    float_picture_alloc(&picture, w, h, 3);
    // The true spread: channel 0 at brightness 16 gets 1.25, channel 2 at 208 gets 12.75. The
    // noise is drawn with this value and the result is checked against it.
    const auto sigma_at = [](int c, double v) { return (1.0 + c) * (1.0 + v / 64.0); };
    std::mt19937 random(7);
    std::normal_distribution<double> noise;
    for (int c = 0; c < 3; ++c) {
        float* plane = float_picture_channel(&picture, c);
        for (std::int32_t y = 0; y < h; ++y)
            for (std::int32_t x = 0; x < w; ++x) {
                // Rows of four brightnesses, one in each level band they fall in.
                double clean = 16.0 + 64.0 * (y / 64);
                // The checkerboard has squares of 4 pixels and a step of 24, larger than any
                // spread used here, so counting it as noise would push the measured values far
                // off.
                if (x < w / 2 && (x / 4 + y / 4) % 2) clean += 24.0;
                plane[y * w + x] = static_cast<float>(clean + sigma_at(c, clean) * noise(random));
            }
    }
    const grain_profile profile = grain_measure(&picture);
    for (int c = 0; c < 3; ++c)
        for (int band = 0; band < 4; ++band) {
            // The brightnesses 16, 80, 144 and 208 are the middles of levels 32 wide, so v / 32
            // picks entries 0, 2, 4 and 6.
            const double v = 16.0 + 64.0 * band;
            EXPECT_NEAR(profile.sigma[c][std::size_t(v / 32)], sigma_at(c, v), 0.12 * sigma_at(c, v))
                << "channel " << c << ", brightness " << v;
        }
}

TEST(GrainAdd, GivesBackWhatTheBlurRemovedAndNothingWhereSharp)
{
    float_picture picture;
    float_picture_alloc(&picture, 200, 200, 3);
    for (int c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < 200 * 200; ++i) float_picture_channel(&picture, c)[i] = 100.0f;
    grain_profile profile;
    for (auto& levels : profile.sigma) levels.fill(5.0f);
    std::vector<float> coc(200 * 200, 0.0f);
    // The left 100 columns are sharp and the right 100 have a radius of -10; the expected spread
    // below uses its size without the sign.
    for (std::size_t i = 0; i < coc.size(); ++i) coc[i] = i % 200 < 100 ? 0.0f : -10.0f;
    grain_add(&picture, coc.data(), 0.0f, profile, 1.0f, 3);
    double sum = 0.0, squares = 0.0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < coc.size(); ++i) {
        const float v = float_picture_channel(&picture, 1)[i];
        // Sharp pixels must come back exactly as they were, and they stay out of the statistics.
        if (coc[i] == 0.0f) {
            EXPECT_EQ(v, 100.0f);
            continue;
        }
        sum += v;
        squares += v * v;
        ++count;
    }
    const double mean = sum / double(count);
    EXPECT_NEAR(mean, 100.0, 0.1);
    // Variances of independent noise add up, so if the blur keeps a share of the variance, the
    // added grain has to supply the rest: 25 * (1 - kept), whose root is the expected spread.
    EXPECT_NEAR(std::sqrt(squares / double(count) - mean * mean), 5.0 * std::sqrt(1 - grain_kept(10)), 0.1);
}
