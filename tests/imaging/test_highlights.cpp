/*
 * Checks thinning and boosting of highlights on integer pictures. Thinning shrinks each group of
 * bright pixels pass by pass, moving the light inward so that channel sums stay the same until a
 * sample saturates, and returns the number of passes, including a last one that finds nothing to
 * do. Boosting multiplies whole pixels and clamps to the 16-bit range. Small pictures built by the
 * helpers make the expected result easy to work out by hand.
 */
#include "ppm_pictures.h"
#include "ppmimage.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

namespace {

ppm_image_t black(std::int32_t w, std::int32_t h)
{
    return make_picture(w, h, [](int, int, int) { return 0; });
}

// A grey picture of three rows, 0 everywhere but the middle row.
ppm_image_t grey_row(const std::vector<int>& middle)
{
    const auto w = static_cast<std::int32_t>(middle.size());
    // The dark rows above and below give the middle row neighbours on both sides; a picture of two
    // rows has nothing to thin.
    return make_picture(w, 3, [&](int, int x, int y) { return y == 1 ? middle[static_cast<std::size_t>(x)] : 0; });
}

// Reads the red channel only, which tells everything about a grey picture.
std::vector<int> red_row(const ppm_image_t& image, std::int32_t y)
{
    std::vector<int> row;
    for (std::int32_t x = 0; x < image.width; ++x) row.push_back(sample(image, 0, x, y));
    return row;
}

std::array<long long, 3> channel_sums(const ppm_image_t& image)
{
    std::array<long long, 3> sums{};
    for (int ch = 0; ch < 3; ++ch)
        for (std::int32_t y = 0; y < image.height; ++y)
            for (std::int32_t x = 0; x < image.width; ++x) sums[static_cast<std::size_t>(ch)] += sample(image, ch, x, y);
    return sums;
}

}

TEST(ClarifyHighlights, TwoPixelRunBecomesOnePixelCarryingBoth)
{
    ppm_image_t image = grey_row({0, 0, 200, 200, 0, 0});
    // The first pass moves the right pixel's 200 onto the left one, and the second finds nothing
    // more to do and is counted as well.
    EXPECT_EQ(ppm_clarify_highlights(&image, 100, 1000), 2);
    EXPECT_EQ(red_row(image, 1), (std::vector<int>{0, 0, 400, 0, 0, 0}));
    EXPECT_EQ(all_samples(image), all_samples(grey_row({0, 0, 400, 0, 0, 0})));
}

TEST(ClarifyHighlights, BlockThinsToCentreAndCorners)
{
    ppm_image_t image = make_picture(7, 7, [](int, int x, int y) { return x >= 2 && x <= 4 && y >= 2 && y <= 4 ? 200 : 0; });
    EXPECT_EQ(ppm_clarify_highlights(&image, 100, 1000), 2);
    // The four pixels at the middles of the block's sides each give their 200 to the centre: 200 +
    // 4 * 200 = 1000. The corners then touch the centre only diagonally, which does not count as
    // adjoining, so they stay. The total is still 9 * 200 = 1800.
    const ppm_image_t want = make_picture(7, 7, [](int, int x, int y) {
        if (x == 3 && y == 3) return 1000;
        return (x == 2 || x == 4) && (y == 2 || y == 4) ? 200 : 0;
    });
    EXPECT_EQ(all_samples(image), all_samples(want));
}

TEST(ClarifyHighlights, IsolatedBrightPixelsStay)
{
    ppm_image_t image = black(7, 7);
    // Each of these pixels reaches the threshold of 100 in at least one channel, red alone or blue
    // alone being enough, but none has a bright neighbour. The single pass reported is the one
    // that finds nothing.
    set_pixel(image, 3, 3, 250, 0, 0);
    set_pixel(image, 1, 1, 0, 0, 300);
    set_pixel(image, 5, 1, 120, 130, 140);
    const std::vector<int> before = all_samples(image);
    EXPECT_EQ(ppm_clarify_highlights(&image, 100, INT_MAX), 1);
    EXPECT_EQ(all_samples(image), before);
}

TEST(ClarifyHighlights, KeepsEveryChannelSumOfRandomPicture)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> level(0, 255);
    ppm_image_t image = make_picture(23, 17, [&](int, int, int) { return level(rng); });
    const auto before = channel_sums(image);
    // More than one pass means that the first one changed something; without this the equal sums
    // could come from a picture that was never touched.
    EXPECT_GT(ppm_clarify_highlights(&image, 160, 1000), 1);
    EXPECT_EQ(channel_sums(image), before);
}

TEST(ClarifyHighlights, PassLimitCountsButAlwaysMakesOnePass)
{
    // A run of five bright pixels needs three passes: two that change, one that finds nothing.
    const std::vector<int> run = {0, 0, 200, 200, 200, 200, 200, 0, 0};
    // In the first pass both ends of the run fold inward, 200 + 200 = 400 on each side. In the
    // second both 400s fold into the middle: 400 + 200 + 400 = 1000.
    const std::vector<int> one_pass = {0, 0, 0, 400, 200, 400, 0, 0, 0};
    const std::vector<int> thinned = {0, 0, 0, 0, 1000, 0, 0, 0, 0};
    // A limit of 2 already gives the settled picture but returns 2, as the third pass that would
    // find nothing is not made. Limits of 0 and below act like 1.
    const struct { std::int32_t iterations; int passes; const std::vector<int>& row; } cases[] = {
        {INT_MIN, 1, one_pass}, {-5, 1, one_pass}, {0, 1, one_pass}, {1, 1, one_pass},
        {2, 2, thinned}, {3, 3, thinned}, {INT_MAX, 3, thinned},
    };
    for (const auto& c : cases) {
        ppm_image_t image = grey_row(run);
        EXPECT_EQ(ppm_clarify_highlights(&image, 100, c.iterations), c.passes) << "iterations " << c.iterations;
        EXPECT_EQ(red_row(image, 1), c.row) << "iterations " << c.iterations;
    }
}

TEST(ClarifyHighlights, PictureWithNothingToThinTakesOnePassWithoutChange)
{
    // The result is 1 and not 0, because the pass that finds nothing is counted too.
    const struct { const char* name; std::int32_t w, h; } cases[] = {
        {"no bright pixel", 6, 5},
        {"two rows", 6, 2},
        {"two columns", 2, 6},
    };
    for (const auto& c : cases) {
        // Below the threshold of 100 in the first case only.
        const int level = c.w > 2 && c.h > 2 ? 99 : 200;
        ppm_image_t image = make_picture(c.w, c.h, [&](int, int x, int y) { return (x + y) % 2 ? level : 0; });
        const std::vector<int> before = all_samples(image);
        EXPECT_EQ(ppm_clarify_highlights(&image, 100, INT_MAX), 1) << c.name;
        EXPECT_EQ(all_samples(image), before) << c.name;
    }
}

TEST(ClarifyHighlights, SaturatesAtSampleRangeAndStillEnds)
{
    // 30000 + 30000 would be 60000, so the kept pixel stops at 32767 and the channel sum is no
    // longer preserved. The emptied pixel is still dark, so the next pass is the last.
    ppm_image_t high = grey_row({0, 0, 30000, 30000, 0, 0});
    EXPECT_EQ(ppm_clarify_highlights(&high, 100, INT_MAX), 2);
    EXPECT_EQ(red_row(high, 1), (std::vector<int>{0, 0, 32767, 0, 0, 0}));

    // The red channel makes the pixels bright; the green one goes far below the range.
    ppm_image_t low = black(6, 3);
    // Pixel 3 ends with the 31000 of its dim neighbour, pixel 4, and not with 0. To preserve the
    // sum, the difference of -61000 goes to pixel 2, where -30000 - 61000 clamps to -32768. Red
    // adds up to 64000 and clamps to 32767. Pixel 4 stays dim because 31000 is below the threshold
    // of 32000.
    set_pixel(low, 2, 1, 32000, -30000, 0);
    set_pixel(low, 3, 1, 32000, -30000, 0);
    set_pixel(low, 4, 1, 0, 31000, 0);
    EXPECT_EQ(ppm_clarify_highlights(&low, 32000, INT_MAX), 2);
    EXPECT_EQ(sample(low, 0, 2, 1), 32767);
    EXPECT_EQ(sample(low, 1, 2, 1), -32768);
    EXPECT_EQ(sample(low, 1, 3, 1), 31000);
}

// One channel equal to the threshold makes the whole pixel bright, and dark or negative channels
// are multiplied along with it: -300 * 200 clamps to -32768 while 1 * 200 stays 200. A negative
// boost turns the signs, and 0 stays 0 under any factor.
TEST(BoostHighlights, MultipliesEveryChannelOfBrightPixelsOnly)
{
    const struct {
        std::array<int, 3> pixel;
        std::int16_t threshold;
        std::int32_t boost;
        std::array<int, 3> want;
    } cases[] = {
        {{250, 10, 10}, 200, 3, {750, 30, 30}},
        {{199, 199, 199}, 200, 3, {199, 199, 199}},
        {{10, 10, 200}, 200, 3, {30, 30, 600}},
        {{255, 128, 0}, 255, 1, {255, 128, 0}},
        {{255, 128, 0}, 255, 0, {0, 0, 0}},
        {{255, 10, 0}, 255, 1000000, {32767, 32767, 0}},
        {{255, 10, 0}, 255, -5, {-1275, -50, 0}},
        {{255, 10, 0}, 255, -1000000, {-32768, -32768, 0}},
        {{255, -300, 1}, 255, 200, {32767, -32768, 200}},
    };
    for (const auto& c : cases) {
        // The neighbours at 5 lie below each threshold in the table, so comparing whole pictures
        // also shows that the boost does not spill over to them.
        ppm_image_t image = make_picture(3, 1, [](int, int, int) { return 5; });
        set_pixel(image, 1, 0, c.pixel[0], c.pixel[1], c.pixel[2]);
        ppm_boost_highlights(&image, c.threshold, c.boost);
        ppm_image_t want = make_picture(3, 1, [](int, int, int) { return 5; });
        set_pixel(want, 1, 0, c.want[0], c.want[1], c.want[2]);
        EXPECT_EQ(all_samples(image), all_samples(want))
            << c.pixel[0] << "," << c.pixel[1] << "," << c.pixel[2] << " threshold " << c.threshold << " boost " << c.boost;
    }
}

TEST(HighlightsDeathTest, RefuseRecordThatIsNotValid)
{
    ppm_image_t image = black(4, 4);
    // A freed record no longer carries the valid magic, so later use is stopped by the check. The
    // null test comes first in that condition, so a null pointer ends in the same message instead
    // of being read through.
    ppm_free(&image);
    EXPECT_DEATH(ppm_boost_highlights(&image, 255, 2), "image && image->magic == PPM_IMAGE_T_MAGIC");
    EXPECT_DEATH(ppm_clarify_highlights(&image, 255, 2), "image && image->magic == PPM_IMAGE_T_MAGIC");
    EXPECT_DEATH(ppm_boost_highlights(nullptr, 255, 2), "image && image->magic == PPM_IMAGE_T_MAGIC");
}
