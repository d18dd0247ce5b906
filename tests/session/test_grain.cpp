#include "engine_runs.h"
#include "errors.h"
#include "png_fixtures.h"
#include "session_fixture.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int WIDTH = 128, HEIGHT = 96;
// Each channel's noise in the generated photo, 0..255.
constexpr double NOISE[3] = {9.0, 6.0, 4.0};

// A photo of gentle gradients (so several brightness levels hold noise) with white Gaussian
// noise of NOISE in each channel.
rgb8_image noisy_photo()
{
    rgb8_image photo = uniform_picture(WIDTH, HEIGHT, 0, 0, 0);
    std::mt19937 random(20);
    std::normal_distribution<double> noise;
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x)
            for (int c = 0; c < 3; ++c) {
                const double clean = 70 + y + 20 * c + 0.2 * (x % 64);
                photo.pixels[(std::size_t(y) * WIDTH + std::size_t(x)) * 3 + std::size_t(c)] =
                    static_cast<std::uint8_t>(std::lround(std::clamp(clean + NOISE[c] * noise(random), 0.0, 255.0)));
            }
    return photo;
}

// The standard deviation of channel c's residual from its 3 x 3 mean over columns x0 .. x1 - 1
// (rows 8 .. HEIGHT - 9), scaled to white noise's.
double measured_noise(const rgb8_image& picture, int c, int x0, int x1)
{
    double sum = 0.0;
    std::size_t count = 0;
    for (int y = 8; y < HEIGHT - 8; ++y)
        for (int x = x0; x < x1; ++x) {
            double mean = 0.0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    mean += picture.pixels[(std::size_t(y + dy) * WIDTH + std::size_t(x + dx)) * 3 + std::size_t(c)];
            const double r = picture.pixels[(std::size_t(y) * WIDTH + std::size_t(x)) * 3 + std::size_t(c)] - mean / 9;
            sum += r * r;
            ++count;
        }
    return std::sqrt(sum / double(count) * 9 / 8);
}

class Grain : public testing::Test {
protected:
    void SetUp() override
    {
        // The left half at the focus, the right half far behind it.
        std::vector<std::uint16_t> depth(std::size_t(WIDTH) * HEIGHT);
        for (std::size_t i = 0; i < depth.size(); ++i) depth[i] = i % WIDTH < WIDTH / 2 ? 32768 : 0;
        put_file(folder_.path("halves.png"), libpng_file(depth, WIDTH, HEIGHT, {.colour = png_colour::grey}));
    }

    rgb8_image blurred(const char* grain, const char* size = "Full resolution") const
    {
        picture_session session = opened(noisy_photo(), size);
        const std::string depth = folder_.path("halves.png");
        return apply_once(session, with({{setting::depth, depth.c_str()}, {setting::focus, "0.500007629"},
                                         {setting::radius, "12"}, {setting::grain, grain}}));
    }

    scratch_folder folder_;
};

} // namespace

// Without grain the blurred half is several times smoother than the sharp one; with it, each
// channel's noise there is close to the sharp half's.
TEST_F(Grain, TheBlurredHalfGetsBackTheSharpHalfsNoise)
{
    const rgb8_image with_grain = blurred("auto");
    const rgb8_image without = blurred("off");
    for (int c = 0; c < 3; ++c) {
        const double sharp = measured_noise(with_grain, c, 8, 56);
        EXPECT_NEAR(sharp, NOISE[c], 0.15 * NOISE[c]) << "channel " << c;
        EXPECT_LT(measured_noise(without, c, 72, 120), 0.35 * sharp) << "channel " << c;
        const double ratio = measured_noise(with_grain, c, 72, 120) / sharp;
        EXPECT_GT(ratio, 0.75) << "channel " << c;
        EXPECT_LT(ratio, 1.3) << "channel " << c;
    }
    const double twice = measured_noise(blurred("2"), 1, 72, 120) / measured_noise(with_grain, 1, 72, 120);
    EXPECT_NEAR(twice, 2.0, 0.3);
}

TEST_F(Grain, TheSameAtEveryThreadCount)
{
    rgb8_image first;
    for (int threads : {1, 3, 8}) {
        const using_run run({engine_current_path(), threads});
        const rgb8_image made = blurred("auto");
        if (threads == 1)
            first = made;
        else
            EXPECT_TRUE(same_pixels(made, first)) << threads << " threads";
    }
}

// The whole-frame run adds grain only when asked by an amount; at the square sizes the default
// keeps the specified path.
TEST_F(Grain, OnlyAnAmountAddsGrainToTheWholeFrame)
{
    for (const char* size : {"256", "Full resolution"}) {
        picture_session plain = opened(noisy_photo(), size);
        picture_session automatic = opened(noisy_photo(), size);
        picture_session asked = opened(noisy_photo(), size);
        EXPECT_EQ(automatic.next_run_kind(with({{setting::grain, "auto"}})), std::string(size) == "256" ? run_kind::square : run_kind::floating);
        const rgb8_image reference = apply_once(plain, with({{setting::grain, "off"}}));
        EXPECT_TRUE(same_pixels(apply_once(automatic, with({{setting::grain, "auto"}})), reference)) << size;
        EXPECT_EQ(asked.next_run_kind(with({{setting::grain, "1"}})), run_kind::floating);
        EXPECT_FALSE(same_pixels(apply_once(asked, with({{setting::grain, "1"}})), reference)) << size;
    }
}

TEST_F(Grain, RefusesAmountsItCannotUse)
{
    for (const char* text : {"-1", "5", "lots"}) {
        picture_session session = opened(noisy_photo(), "Full resolution");
        const rgb8_image before = session.display_pixels();
        EXPECT_THROW(session.apply(with({{setting::grain, text}}), {}), user_error) << text;
        EXPECT_TRUE(same_pixels(session.display_pixels(), before)) << text;
    }
}
