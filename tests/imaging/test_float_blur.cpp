/*
 * Checks the in-place float blur, the kernel it samples and the convolution plans beneath it.
 * Small pictures are compared in full with a direct convolution of the mirrored picture, large
 * ones only at chosen pixels, because a direct sum costs the kernel's area for every pixel. Other
 * tests compare engine runs and shared plans bit for bit, and check that a refused or cancelled
 * blur leaves the picture as it was. The blur overwrites its input, so a test that needs the
 * source afterwards takes a copy or a reference of it first.
 */
#include "default_aperture.h"
#include "engine_runs.h"
#include "errors.h"
#include "float_blur.h"
#include "float_convolution.h"
#include "float_pictures.h"
#include "float_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>
#include <stdexcept>
#include <string>

namespace {

// Table rows fill these fields by position and most are plain doubles, so a field moved or
// inserted here would shift values silently unless each row changes with it.
struct blur_case {
    const char* name;
    std::int32_t width, height;
    int channels;
    double radius, aspect_ratio, aspect_angle, blades, curvature, blade_angle;
    float highlight;  // every 37th pixel's colour, 0 to keep the random one
};

bokeh_params_t aperture_of(const blur_case& c)
{
    // Starting from the defaults gives the parameters a case does not name the same value in the
    // blur and in the reference kernel, which are both built from this result.
    bokeh_params_t p = default_aperture();
    p.radius = c.radius;
    p.aspect_ratio = c.aspect_ratio;
    p.aspect_angle_deg = c.aspect_angle;
    p.num_blades = c.blades;
    p.blade_curvature = c.curvature;
    p.blade_angle_deg = c.blade_angle;
    return p;
}

// Colour within `colour` of the reference (compared where the reference's alpha is at least
// one 8-bit level), alpha within `alpha`, and both within one level when rounded to 8 bits.
void expect_close(const float_picture& got, const reference_picture& want, double colour, double alpha,
                  const std::string& name)
{
    // Slot 0 gathers the worst colour error and slot 1 the worst alpha error; the comparison c ==
    // 3 serves as the index.
    double worst[2] = {};
    for (int c = 0; c < got.channels; ++c)
        for (std::int32_t y = 0; y < got.height; ++y)
            for (std::int32_t x = 0; x < got.width; ++x) {
                // Only colour is skipped at nearly clear pixels. Alpha is still compared there, so
                // a wrong alpha cannot hide behind the skip.
                if (got.channels == 4 && c < 3 && want.at(3, x, y) < 1.0 / 255) continue;
                const double g = float_picture_channel(&got, c)[y * got.width + x];
                const double w = want.at(c, x, y);
                // Colour samples already count in 8-bit levels while alpha runs from 0 to 1, so
                // only alpha is scaled: 0.5 becomes 127.5 levels.
                const double scale = c < 3 ? 1.0 : 255.0;
                worst[c == 3] = std::max(worst[c == 3], std::fabs(g - w));
                // Even a tiny error can cross a rounding border, as 99.4999 gives 99 and 99.5001
                // gives 100, hence the slack of one level. A failure here returns from this helper
                // only, and the calling test goes on with its next case.
                ASSERT_LE(std::fabs(std::round(g * scale) - std::round(w * scale)), 1.0)
                    << name << " channel " << c << " at " << x << ", " << y << ": " << g << " for " << w;
            }
    EXPECT_LE(worst[0], colour) << name;
    EXPECT_LE(worst[1], alpha) << name;
}

} // namespace

TEST(FloatBlur, MatchesDirectConvolutionOfMirroredPicture)
{
    // The 13 by 9 picture under a radius of 40 needs the mirrored extension to repeat several
    // times within one kernel, not just to reflect once at each edge. The turned, stretched and
    // bladed rows would show a kernel with swapped axes or a wrong sense of rotation.
    const blur_case cases[] = {
        {"point aperture", 9, 7, 3, 0.5, 1, 0, 0, 0, 0, 0},
        {"small disc", 37, 23, 3, 2.5, 1, 0, 0, 0, 0, 0},
        {"many tiles", 203, 151, 3, 3, 1, 0, 0, 0, 0, 0},
        {"disc with alpha", 64, 48, 4, 7, 1, 0, 0, 0, 0, 0},
        {"default radius", 61, 45, 3, 20, 1, 0, 0, 0, 0, 0},
        {"large radius", 97, 83, 3, 40, 1, 0, 0, 0, 0, 0},
        {"picture smaller than kernel", 13, 9, 3, 40, 1, 0, 0, 0, 0, 0},
        {"single pixel with alpha", 1, 1, 4, 5, 1, 0, 0, 0, 0, 0},
        {"thin strip", 100, 3, 3, 25, 1, 0, 7, 0, 0, 0},
        {"stretched and turned", 50, 40, 4, 12, 2.5, 30, 0, 0, 0, 0},
        {"squeezed and turned back", 40, 70, 3, 15, 0.4, -70, 0, 0, 0, 0},
        {"six curved blades", 59, 31, 3, 18, 1, 0, 6, 0.3, 10, 0},
        {"five straight blades with alpha", 45, 52, 4, 9.5, 1, 0, 5, 0, 0, 0},
        {"boosted highlights", 120, 90, 3, 30, 1, 0, 0, 0, 0, 255.0f * 20},
    };
    for (const blur_case& c : cases) {
        float_picture picture = random_float_picture(c.width, c.height, c.channels, 11);
        if (c.highlight > 0)
            for (int ch = 0; ch < 3; ++ch) {
                float* plane = float_picture_channel(&picture, ch);
                // The same indices are set in all three colour planes, so the highlights are
                // neutral, and alpha is left alone. The count runs on across rows: at width 120,
                // index 148 is column 28 of row 1, so the highlights do not line up in columns.
                for (std::size_t i = 0; i < float_picture_plane_size(&picture); i += 37) plane[i] = c.highlight;
            }
        const bokeh_params_t params = aperture_of(c);
        const double s = std::sqrt(c.aspect_ratio);
        // The longer half-axis of a stretched aperture is the radius times the larger of s and 1 /
        // s. For radius 12 and ratio 2.5, s is about 1.58, which gives 18.97, rounded up to 19,
        // and 22 with the margin. A ratio below 1 makes 1 / s the larger.
        const auto reach = static_cast<std::int32_t>(std::ceil(c.radius * std::max(s, 1 / s))) + 3;
        // This has to come before float_blur, which replaces the samples the reference is computed
        // from.
        const reference_picture want = reference_blur(to_reference(picture), reference_kernel_of(params, reach));
        float_blur(&picture, &params, {});
        expect_close(picture, want, c.channels == 4 ? 0.002 : 0.0003, 0.00001, c.name);
    }
}

TEST(FloatBlur, LargeTilesMatchDirectConvolutionAtEdgesCornersAndInside)
{
    // With kernels this wide a full reference would be far too slow: radius 250 gives a reach of
    // 253, so one pixel alone sums over a square of 507 by 507 positions.
    const struct {
        std::int32_t width, height;
        double radius;
    } cases[] = {{1300, 900, 100}, {2100, 700, 250}};
    for (const auto& c : cases) {
        float_picture picture = random_float_picture(c.width, c.height, 3, 17);
        bokeh_params_t params = default_aperture();
        params.radius = c.radius;
        const reference_picture source = to_reference(picture);
        const reference_kernel kernel = reference_kernel_of(params, static_cast<std::int32_t>(c.radius) + 3);
        float_blur(&picture, &params, {});
        std::mt19937 rng(5);
        // Four corners and the middles of two edges are listed by hand, since random picks would
        // seldom land where the kernel reads mirrored samples. The 40 random pixels then cover
        // mainly the inside, from a fixed seed so that a failure can be repeated.
        std::vector<std::pair<std::int32_t, std::int32_t>> pixels = {
            {0, 0}, {c.width - 1, 0}, {0, c.height - 1}, {c.width - 1, c.height - 1}, {c.width / 2, 0}, {0, c.height / 2}};
        for (int i = 0; i < 40; ++i)
            pixels.emplace_back(static_cast<std::int32_t>(rng() % static_cast<unsigned>(c.width)),
                                static_cast<std::int32_t>(rng() % static_cast<unsigned>(c.height)));
        for (const auto& [x, y] : pixels) {
            const std::array<double, 4> want = reference_blur_pixel(source, kernel, x, y);
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(float_picture_channel(&picture, ch)[y * c.width + x], want[static_cast<std::size_t>(ch)], 0.0003)
                    << "radius " << c.radius << " channel " << ch << " at " << x << ", " << y;
        }
    }
}

TEST(FloatBlur, SameBitsOnEveryPathAndThreadCount)
{
    const float_picture source = random_float_picture(150, 100, 4, 3);
    bokeh_params_t params = default_aperture();
    params.radius = 9;
    float_picture first;
    // Each run blurs a fresh copy of the source while its using_run object is in scope. The first
    // result becomes the baseline and later ones must equal it exactly, so a change that reorders
    // float arithmetic on one path alone fails here.
    for (const engine_run& run : every_fast_run()) {
        using_run use(run);
        float_picture picture;
        float_picture_copy(&picture, &source);
        float_blur(&picture, &params, {});
        // A magic of 0 marks a picture that has not been filled yet, so this branch is taken on
        // the first run only.
        if (first.magic == 0)
            first = std::move(picture);
        else
            EXPECT_TRUE(same_samples(picture, first)) << run.name();
    }
}

// A plan that takes the kernel's spectrum of one prepared before it convolves bit for bit as one
// prepared alone, whether its tiles are those of the earlier plan (and it takes the spectrum) or
// not (and it makes its own).
TEST(FloatBlur, APlanTakingAnEarlierPlansSpectrumConvolvesAsOnePreparedAlone)
{
    const float_picture source = random_float_picture(240, 160, 3, 7);
    const float* samples = float_picture_channel(&source, 0);
    bokeh_params_t params = default_aperture();
    params.radius = 7;
    const blur_kernel kernel = blur_kernel_sample(&params, 64);
    // The earlier plan covers rows 0 to 79. The band case covers rows 80 to 159, an area of equal
    // size, while the corner case is only 12 by 9 pixels and so gets other tiles.
    const convolution_area first{240, 160, 0, 0, 240, 80};
    struct area_case {
        const char* name;
        convolution_area area;
        bool same_tiles;
    };
    for (const area_case& c : {area_case{"a band beside", {240, 160, 0, 80, 240, 80}, true},
                               area_case{"a small corner", {240, 160, 200, 140, 12, 9}, false}}) {
        convolution_plan earlier, taking, alone;
        convolution_prepare(&earlier, kernel, first);
        // The tile size is noted before the earlier plan is handed on, so the check below does not
        // depend on the state that the taking plan leaves it in.
        const std::size_t tile_x = earlier.tile_x, tile_y = earlier.tile_y;
        convolution_prepare(&taking, kernel, c.area, {}, nullptr, &earlier);
        convolution_prepare(&alone, kernel, c.area);
        // Guards the premise of the test: if the choice of tiles changed, both cases might go the
        // same way and one of the two routes would no longer be tried.
        EXPECT_EQ(alone.tile_x == tile_x && alone.tile_y == tile_y, c.same_tiles) << c.name;
        // The output buffers hold the plan's own area and not the whole picture: 19200 samples for
        // the band, 108 for the corner.
        const std::size_t n = static_cast<std::size_t>(c.area.out_width) * static_cast<std::size_t>(c.area.out_height);
        std::vector<float> got(n), want(n);
        convolution_run(&taking, {{samples, nullptr, got.data()}}, {});
        convolution_run(&alone, {{samples, nullptr, want.data()}}, {});
        EXPECT_EQ(got, want) << c.name;
    }
}

TEST(FloatBlur, ObserverFollowsTilesAndCancelLeavesPictureUnchanged)
{
    const float_picture source = random_float_picture(300, 200, 3, 5);
    bokeh_params_t params = default_aperture();
    params.radius = 4;
    float_picture picture;
    float_picture_copy(&picture, &source);
    std::size_t calls = 0, last = 0, total = 0;
    // The observer changes plain variables without a lock, so it counts on calls that do not
    // overlap. Taking the largest value of done means that the calls need not arrive in order.
    float_blur(&picture, &params, [&](std::size_t done, std::size_t all) {
        ++calls;
        last = std::max(last, done);
        total = all;
    });
    // More than two steps are needed for the cancel test below to stop the blur at step 2 with
    // work still left.
    EXPECT_GT(total, 2u);
    EXPECT_EQ(calls, total);
    EXPECT_EQ(last, total);

    float_picture_copy(&picture, &source);
    // The exception has to pass out through float_blur unchanged, with two steps already done. For
    // the picture to match the source afterwards, no finished tile may have been written into it
    // by then.
    const auto cancel = [](std::size_t done, std::size_t) {
        if (done == 2) throw std::runtime_error("cancelled");
    };
    EXPECT_THROW(float_blur(&picture, &params, cancel), std::runtime_error);
    EXPECT_TRUE(same_samples(picture, source));
}

TEST(FloatBlur, RefusesApertureAsTheSquarePathDoes)
{
    const struct {
        const char* name;
        double radius, aspect_ratio;
        const char* message;
    } cases[] = {
        {"zero radius", 0, 1, "division by zero"},
        {"negative radius", -3, 1, "lets no light through"},
        {"flat aspect", 10, 0, "aspect ratio"},
        {"beyond the largest tiles", 3000, 1, "too far"},
    };
    const float_picture source = random_float_picture(20, 10, 3, 9);
    for (const auto& c : cases) {
        bokeh_params_t params = default_aperture();
        params.radius = c.radius;
        params.aspect_ratio = c.aspect_ratio;
        float_picture picture;
        float_picture_copy(&picture, &source);
        // The exception is caught by hand because its text is checked too. ADD_FAILURE does not
        // throw, so a blur that wrongly succeeds still reaches the comparison with the source
        // below.
        try {
            float_blur(&picture, &params, {});
            ADD_FAILURE() << c.name << ": no error";
        } catch (const imaging_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
        EXPECT_TRUE(same_samples(picture, source)) << c.name;
    }
}

// A pixel of the kernel holds the aperture's light over its area, so a blur under a few pixels
// grows continuously from none: the kernel against the aperture integrated over each pixel on
// a fine grid, by the sum of the differences of their weights.
TEST(FloatBlur, KernelHoldsTheAperturesLightOverEachPixel)
{
    for (const double radius : {0.3, 0.55, 0.7, 0.9, 1.1, 1.5, 2.2, 3.7, 6.5}) {
        // Small apertures get a finer grid so that enough points fall inside them: radius 0.3
        // spans about 115 points at 192 per pixel but only 38 at 64.
        const int fine = radius < 1 ? 192 : 64;
        bokeh_params_t params = default_aperture();
        params.radius = radius;
        params.num_blades = 6;
        const blur_kernel kernel = blur_kernel_sample(&params, 64);
        const auto reach = static_cast<std::int32_t>(std::ceil(radius)) + 1;
        std::vector<double> want;
        double sum = 0;
        for (std::int32_t dy = -reach; dy <= reach; ++dy)
            for (std::int32_t dx = -reach; dx <= reach; ++dx) {
                // Sums the aperture at the centres of fine by fine cells. With 64 cells the
                // offsets run from -0.492 to 0.492 around the pixel's centre, so no side is
                // favoured.
                double light = 0;
                for (int j = 0; j < fine; ++j)
                    for (int i = 0; i < fine; ++i)
                        light += bokeh_intensity(&params, dx - 0.5 + (i + 0.5) / fine, dy - 0.5 + (j + 0.5) / fine);
                want.push_back(light);
                sum += light;
            }
        double apart = 0;
        // The kernel keeps its own extent on each side, so its row length is left + 1 + right,
        // while the wanted weights lie in a square of side 2 * reach + 1. The two need different
        // index sums.
        const auto width = static_cast<std::int32_t>(kernel.left + kernel.right + 1);
        for (std::int32_t dy = -reach; dy <= reach; ++dy)
            for (std::int32_t dx = -reach; dx <= reach; ++dx) {
                // A place outside the kernel's extent counts as weight 0, so light that the kernel
                // cut off adds to the difference.
                const bool inside = dx >= -kernel.left && dx <= kernel.right && dy >= -kernel.up && dy <= kernel.down;
                const double got = inside ? kernel.weights[static_cast<std::size_t>((dy + kernel.up) * width + dx + kernel.left)] : 0.0;
                apart += std::fabs(got - want[static_cast<std::size_t>((dy + reach) * (2 * reach + 1) + dx + reach)] / sum);
            }
        EXPECT_LT(apart, 0.04) << "radius " << radius;
    }
    // An aperture narrower than the points a pixel averages is a point.
    bokeh_params_t tiny = default_aperture();
    tiny.radius = 0.01;
    const blur_kernel point = blur_kernel_sample(&tiny, 64);
    // Comparing the whole vector also fixes its size: one weight holding all the light.
    EXPECT_EQ(point.weights, std::vector<float>{1.0f});
}
