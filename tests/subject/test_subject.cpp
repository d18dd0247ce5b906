/*
 * Checks the subject mask against painted scenes whose true outline is known by formula.
 * scene_pixels draws an ellipse on a background, subject_mask looks for it within a rectangle, and
 * intersection_over_union scores the result against the same formula. Other tests cover the
 * refused rectangles, the mask's way through a PNG and back, and its independence from OpenCV's
 * random state.
 */
#include "errors.h"
#include "photo_file.h"
#include "subject_mask.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <random>

namespace {

// A textured blue-green background with a textured orange ellipse in it: the subject.
struct subject_scene {
    int width, height;
    double cx, cy, rx, ry;
    // Measures from the pixel's centre, hence the 0.5, in units of the radii, so that the outline
    // lies at distance 1.
    bool inside(int x, int y) const { return std::hypot((x + 0.5 - cx) / rx, (y + 0.5 - cy) / ry) <= 1.0; }
};

// The generator has a fixed seed, so two calls with the same arguments give equal pixels; the
// tests use a second call as the untouched copy. Samples go in row by row as R, G, B, into
// samples8 or samples16 according to `bits`.
pixel_buffer scene_pixels(const subject_scene& scene, int bits)
{
    std::mt19937 noise(7);
    std::uniform_int_distribution<int> grain(-12, 12);
    pixel_buffer pixels;
    pixels.width = scene.width;
    pixels.height = scene.height;
    pixels.bits = bits;
    for (int y = 0; y < scene.height; ++y)
        for (int x = 0; x < scene.width; ++x) {
            const double wave = 20.0 * std::sin(x / 9.0) * std::cos(y / 13.0);
            const std::array<int, 3> rgb = scene.inside(x, y) ? std::array<int, 3>{215, 130, 50} : std::array<int, 3>{40, 120, 150};
            for (int c = 0; c < 3; ++c) {
                // The extremes are 215 + 20 + 12 = 247 and 40 - 20 - 12 = 8, so the texture stays
                // within 0 to 255 and the clamp flattens none of it. Grain is drawn for each
                // channel, so it varies the colour as well as the brightness.
                const int level = std::clamp(static_cast<int>(rgb[static_cast<std::size_t>(c)] + wave) + grain(noise), 0, 255);
                // A factor of 257 spreads 8-bit levels over the full 16 bits: 255 x 257 = 65535.
                if (bits == 8)
                    pixels.samples8.push_back(static_cast<std::uint8_t>(level));
                else
                    pixels.samples16.push_back(static_cast<std::uint16_t>(level * 257));
            }
        }
    return pixels;
}

// The mask must have the scene's size, as it is indexed by the scene's width. With 100 true
// pixels, of which 95 are found, and 5 found outside, the score is 95 / 105, about 0.905. Misses
// and spills both lower it.
double intersection_over_union(const depth_map& mask, const subject_scene& scene)
{
    long both = 0, either = 0;
    for (int y = 0; y < scene.height; ++y)
        for (int x = 0; x < scene.width; ++x) {
            const bool found = mask.values[static_cast<std::size_t>(y) * static_cast<std::size_t>(scene.width) +
                                           static_cast<std::size_t>(x)] >= 0.5f;
            both += found && scene.inside(x, y);
            either += found || scene.inside(x, y);
        }
    return static_cast<double>(both) / static_cast<double>(either);
}

} // namespace

// A photo larger than GrabCut's copy, reduced and brought back; and small ones that GrabCut
// sees as they are, whose pixels it must leave as they were.
TEST(SelectSubject, FindsAKnownSubjectInItsRectangle)
{
    // GrabCut takes what lies outside the rectangle as background, so each box encloses its
    // ellipse with a margin. In the first row the ellipse spans x 280 to 580 and y 110 to 510, and
    // the box 250 to 610 and 80 to 540.
    const struct {
        subject_scene scene;
        int bits;
        subject_box box;
    } cases[] = {
        {{900, 600, 430, 310, 150, 200}, 8, {250, 80, 360, 460}},
        {{240, 160, 110, 85, 50, 45}, 16, {45, 30, 130, 110}},
        {{240, 160, 110, 85, 50, 45}, 8, {45, 30, 130, 110}},
    };
    for (const auto& c : cases) {
        const pixel_buffer pixels = scene_pixels(c.scene, c.bits);
        const depth_map mask = subject_mask(pixels, c.box);
        EXPECT_TRUE(pixels.samples8 == scene_pixels(c.scene, c.bits).samples8);
        // The sizes are asserted, not just expected, because the score below would index wrongly
        // on a mask of another size.
        ASSERT_EQ(mask.width, c.scene.width);
        ASSERT_EQ(mask.height, c.scene.height);
        EXPECT_GE(intersection_over_union(mask, c.scene), 0.9) << c.scene.width << " x " << c.scene.height;
        for (const float v : mask.values) ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
    }
}

TEST(SelectSubject, RefusesARectangleItCannotUse)
{
    // The photo is 240 x 160. A box starting at x = 300 lies beyond its right edge, and one from
    // -50 with width 40 ends at -10, left of it.
    const struct {
        std::vector<double> values;
        const char* message;
    } cases[] = {
        {{1, 2, 3}, "The subject is a rectangle of four numbers, X,Y,W,H in photo pixels."},
        {{10, 10, 1, 40}, "The subject's rectangle must be at least 2 pixels wide and high."},
        {{300, 10, 20, 20}, "The subject's rectangle lies outside the photo."},
        {{-50, 10, 40, 20}, "The subject's rectangle lies outside the photo."},
    };
    for (const auto& c : cases) {
        try {
            subject_box_of(c.values, 240, 160);
            ADD_FAILURE() << c.message;
        } catch (const settings_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // This box runs from -10 to 290 and 190, past every edge, and so leaves no pixel of the photo
    // outside it.
    const pixel_buffer pixels = scene_pixels({240, 160, 110, 85, 50, 45}, 8);
    EXPECT_THROW(subject_mask(pixels, {-10, -10, 300, 200}), user_error);
}

// The mask goes out as a grey PNG that reads back as the same mask, to a level.
TEST(SelectSubject, MaskPngReadsBackAsTheMask)
{
    depth_map mask{3, 2, {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.1f}};
    const std::vector<std::uint8_t> file = mask_png(mask);
    const photo read = decode_photo(file.data(), file.size());
    ASSERT_EQ(read.pixels.width, 3);
    ASSERT_EQ(read.pixels.height, 2);
    for (std::size_t i = 0; i < mask.values.size(); ++i) {
        // The grey file decodes to three samples a pixel, and each must match. Rounding to 255
        // levels costs at most half a level: 0.25 is 63.75 levels, stored as 64, which reads back
        // as about 0.251.
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(read.pixels.samples8[3 * i + c] / 255.0, mask.values[i], 0.5 / 255.0 + 1e-6);
    }
}

// The same rectangle of the same photo gives the same mask whatever the thread drew from
// OpenCV's random numbers before (GrabCut's k-means draws on them), and leaves them as they were.
TEST(SelectSubject, SameMaskWhateverRanBefore)
{
    const subject_scene scene{900, 600, 430, 310, 150, 200};
    const pixel_buffer pixels = scene_pixels(scene, 8);
    const depth_map first = subject_mask(pixels, {250, 80, 360, 460});
    for (const std::uint64_t state : {1u, 12345u, 77777u}) {
        // Puts the thread's generator in a known state, so that the check after the call can tell
        // whether subject_mask gave it back.
        cv::theRNG().state = state;
        // The values are compared exactly, without a tolerance, since the same draws must lead to
        // the same mask.
        EXPECT_EQ(subject_mask(pixels, {250, 80, 360, 460}).values, first.values) << "drawn from " << state;
        EXPECT_EQ(cv::theRNG().state, state);
    }
}
