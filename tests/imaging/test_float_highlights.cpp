/*
 * Checks the float highlight functions, using the integer picture's functions as the model for
 * thinning and tables of worked values for boosting. The thinning test fills both records with the
 * same samples, runs both functions and expects equal pass counts and equal samples. The boost
 * tests cover one gain for the whole frame and a gain that follows each pixel's blur radius, and
 * then tie the two together at full blur. Alpha is given a known value wherever there is a fourth
 * channel, to show that it is left alone.
 */
#include "float_pictures.h"
#include "float_picture.h"
#include "ppm_pictures.h"
#include "ppmimage.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// The same picture in both records: colour from `value`, alpha 0.5 in the float one.
template <class Value> void make_both(std::int32_t w, std::int32_t h, Value&& value, ppm_image_t* ppm, float_picture* pic)
{
    *ppm = make_picture(w, h, value);
    // The float colours are read back from the finished integer picture instead of calling value
    // again. The callback may draw random numbers, and a second round of calls would give a
    // different picture.
    float_picture_alloc(pic, w, h, 4);
    for (int c = 0; c < 4; ++c)
        for (std::int32_t y = 0; y < h; ++y)
            for (std::int32_t x = 0; x < w; ++x)
                float_picture_channel(pic, c)[y * w + x] = c < 3 ? static_cast<float>(sample(*ppm, c, x, y)) : 0.5f;
}

// Exact equality is fair here because a float holds whole numbers up to 2^24 without rounding, so
// adding levels together loses nothing. Alpha must still be the 0.5 that make_both wrote.
void expect_same(const ppm_image_t& ppm, const float_picture& pic)
{
    for (int c = 0; c < 3; ++c)
        for (std::int32_t y = 0; y < ppm.height; ++y)
            for (std::int32_t x = 0; x < ppm.width; ++x)
                ASSERT_EQ(float_picture_channel(&pic, c)[y * ppm.width + x], static_cast<float>(sample(ppm, c, x, y)))
                    << "channel " << c << " at " << x << ", " << y;
    for (std::size_t i = 0; i < float_picture_plane_size(&pic); ++i) ASSERT_EQ(float_picture_channel(&pic, 3)[i], 0.5f);
}

} // namespace

TEST(FloatHighlights, ClarifyDoesWhatTheWorkingPictureDoes)
{
    // The sizes 40 by 3 and 3 by 30 have a single inner row or column, and 2 by 2 has no inner
    // pixel at all. Limits of 2 and 5 passes check the state after a bounded number of passes, not
    // only the settled result.
    const struct { std::int32_t w, h; int threshold, iterations; unsigned seed; } cases[] = {
        {23, 17, 160, 1000, 7}, {40, 3, 100, 2, 8}, {3, 30, 200, 1000, 9}, {64, 48, 230, 5, 10}, {2, 2, 0, 3, 11},
    };
    for (const auto& c : cases) {
        // Each case has its own seed, which also names the case in a failure message.
        std::mt19937 rng(c.seed);
        std::uniform_int_distribution<int> level(0, 255);
        ppm_image_t ppm;
        float_picture pic;
        make_both(c.w, c.h, [&](int, int, int) { return level(rng); }, &ppm, &pic);
        // The integer function's return value is the expected pass count, so the two versions must
        // agree on when to stop as well as on the samples.
        const int passes = ppm_clarify_highlights(&ppm, static_cast<std::int16_t>(c.threshold), c.iterations);
        EXPECT_EQ(float_clarify_highlights(&pic, static_cast<float>(c.threshold), c.iterations), passes) << c.seed;
        expect_same(ppm, pic);
    }
}

TEST(FloatHighlights, BoostMultipliesBrightPixelsWithoutLimit)
{
    // One channel at or above the threshold is enough, and the gain then applies to all three:
    // 250, 10, 10 becomes 750, 30, 30. A value equal to the threshold counts as bright. 255 * 200
    // gives 51000, which a 16-bit sample could not hold, and a boost of 0.5 darkens.
    const struct { float r, g, b, threshold, boost, want_r, want_g, want_b; } cases[] = {
        {250, 10, 10, 200, 3, 750, 30, 30},
        {199, 199, 199, 200, 3, 199, 199, 199},
        {255, 255, 0, 255, 200, 51000, 51000, 0},
        {0, 0, 300, 255, 0.5f, 0, 0, 150},
    };
    for (const auto& c : cases) {
        float_picture pic;
        float_picture_alloc(&pic, 1, 1, 4);
        const float in[4] = {c.r, c.g, c.b, 0.25f};
        for (int ch = 0; ch < 4; ++ch) float_picture_channel(&pic, ch)[0] = in[ch];
        float_boost_highlights(&pic, c.threshold, c.boost);
        const float want[4] = {c.want_r, c.want_g, c.want_b, 0.25f};
        for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(float_picture_channel(&pic, ch)[0], want[ch]) << "channel " << ch;
    }
}

TEST(FloatPictureDeathTest, RefusesChannelOutsideThePicture)
{
    float_picture pic;
    float_picture_alloc(&pic, 3, 2, 3);
    // Channel 3 is the first one past the end of a three-channel picture. The expected text is a
    // regular expression, which is why the bars in the next check are escaped.
    EXPECT_DEATH(float_picture_channel(&pic, 3), "channel >= 0 && channel < picture->channels");
    EXPECT_DEATH(float_picture_alloc(&pic, 3, 2, 2), "channels == 3 \\|\\| channels == 4");
}

// With a blur radius per pixel, the boost follows the blur and rises smoothly below the
// threshold: sharp pixels keep their colours, and every pixel keeps its hue.
TEST(FloatHighlights, BlurredBoostFollowsEachPixelsBlur)
{
    // The wanted gains follow 1 + (boost - 1) * share, so half a share gives 1 + 4 * 0.5 = 3. The
    // share is whole from a radius of 4 on, whatever its sign, and half at 2. By brightness it
    // climbs from none at 150 to whole at 200, so 175 gives half.
    constexpr float threshold = 200.0f, boost = 5.0f;
    const struct { float r, g, b, coc, want_gain; } cases[] = {
        {250, 120, 240, 0.0f, 1.0f},       // sharp: untouched however bright
        {250, 120, 240, 4.0f, boost},      // blurred enough: the whole boost
        {250, 120, 240, -9.0f, boost},     // in front of the focus alike
        {250, 120, 240, 2.0f, 3.0f},       // half the radius: half the boost
        {200, 20, 20, 6.0f, boost},        // at the threshold
        {175, 20, 20, 6.0f, 3.0f},         // half way up the knee
        {150, 150, 150, 6.0f, 1.0f},       // below the knee
    };
    float_picture picture;
    // The cases lie side by side in one row, so the index of a case is also its index in each
    // plane and in the radius map.
    float_picture_alloc(&picture, static_cast<std::int32_t>(std::size(cases)), 1, 4);
    std::vector<float> coc;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const float values[4] = {cases[i].r, cases[i].g, cases[i].b, 0.5f};
        for (int c = 0; c < 4; ++c) float_picture_channel(&picture, c)[i] = values[c];
        coc.push_back(cases[i].coc);
    }
    float_boost_blurred_highlights(&picture, coc.data(), threshold, boost);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const float values[3] = {cases[i].r, cases[i].g, cases[i].b};
        for (int c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ(float_picture_channel(&picture, c)[i], values[c] * cases[i].want_gain) << "case " << i << " channel " << c;
        EXPECT_EQ(float_picture_channel(&picture, 3)[i], 0.5f);
    }
    // Whole-boost pixels are boosted to the bit as the whole-frame boost does.
    float_picture plain;
    float_picture_alloc(&plain, 1, 1, 3);
    // Fractional colours and a gain of 2.7 make the products round, so a gain computed in another
    // way would probably differ in the last bits. The radius of 12 is well past full blur, and red
    // is above the threshold.
    const float bright[3] = {250.3f, 120.7f, 240.1f};
    for (int c = 0; c < 3; ++c) float_picture_channel(&plain, c)[0] = bright[c];
    float_picture blurred;
    float_picture_copy(&blurred, &plain);
    const float far = 12.0f;
    float_boost_highlights(&plain, threshold, 2.7f);
    float_boost_blurred_highlights(&blurred, &far, threshold, 2.7f);
    EXPECT_TRUE(same_samples(plain, blurred));
}
