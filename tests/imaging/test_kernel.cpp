/*
 * Checks two steps of an FFT blur: making the aperture kernel, with its sum, scaling, wrapped
 * layout and errors, and multiplying the channels' spectra by it with truncation. Kernel tests
 * that need a plane get it from kernel_plane, which sets the transform size and then allocates a
 * square plane to match. Tests of failures read the thrown error's text through kernel_error. The
 * product tests fill small planes by hand, and the last one runs the whole path of forward
 * transform, product and inverse.
 */
#include "default_aperture.h"
#include "engine_runs.h"
#include "errors.h"
#include "fftimage.h"
#include "fix_fft.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct kernel_plane {
    fft_image_t plane;
    explicit kernel_plane(int n)
    {
        // EXPECT rather than ASSERT, because googletest's fatal assertions return from the
        // function and so cannot be used in a constructor. A failed allocation is therefore
        // recorded, but the test runs on.
        EXPECT_TRUE(fix_fft_use_size(static_cast<std::uint32_t>(n)));
        EXPECT_TRUE(fft_image_alloc(&plane, n, n));
    }
    // Elements lie row after row; neither index is checked against the plane.
    float re(int column, int row) const { return plane.re[row * plane.width + column]; }
};

// The message of the imaging_error that making an n x n kernel ends with; empty when it is made.
std::string kernel_error(const bokeh_params_t& params, int n)
{
    kernel_plane k(n);
    try {
        fft_image_make_kernel(&k.plane, &params);
    } catch (const imaging_error& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(KernelSynthesis, DefaultApertureSumAndFactor)
{
    const bokeh_params_t params = default_aperture();
    // Both factors equal 255 * size * size / 184597 cut to a whole number: 362.1 gives 362 and
    // 90.5 gives 90. The sum itself must not depend on the plane's size.
    const struct { int size, factor; } cases[] = {{512, 362}, {256, 90}};
    for (const auto& c : cases) {
        kernel_plane k(c.size);
        EXPECT_EQ(fft_image_make_kernel(&k.plane, &params), 184597) << "size " << c.size;
        EXPECT_EQ(k.re(0, 0), 128.0f * static_cast<float>(c.factor)) << "size " << c.size;
    }
}

TEST(KernelSynthesis, CentreOnFirstElementWithWrappedOffsets)
{
    bokeh_params_t params = default_aperture();
    params.radius = 100;  // reaches the half-size offset of a 256 plane
    kernel_plane k(256);
    fft_image_make_kernel(&k.plane, &params);
    // Taking the scale from the centre element makes the checks below independent of the
    // normalising factor: they compare shape and position only.
    const float scale = k.re(0, 0) / static_cast<float>(bokeh_intensity(&params, 0, 0));
    // An index of 128 or more stands for itself minus 256, so row 250 is offset -6 and column 128
    // is -128, while 127 stays +127.
    const struct { int column, row; double xs, ys; } cases[] = {
        {255, 0, -1, 0}, {0, 255, 0, -1}, {128, 0, -128, 0}, {127, 0, 127, 0}, {3, 250, 3, -6}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(k.re(c.column, c.row), scale * static_cast<float>(bokeh_intensity(&params, c.xs, c.ys)))
            << "element (" << c.column << ", " << c.row << ")";
    for (int i = 0; i < 256 * 256; ++i) ASSERT_EQ(k.plane.im[i], 0.0f);
}

TEST(KernelSynthesis, UnnormalisableKernelsAreErrors)
{
    // The texts tell the causes apart: a sum of exactly 0, a value that cannot be computed, a
    // sample such as 1e39 above float's maximum of about 3.4e38, and a sum that is positive but
    // tiny.
    const struct {
        const char* what;
        void (*apply)(bokeh_params_t&);
        const char* message;
    } cases[] = {
        {"negative radius", [](bokeh_params_t& p) { p.radius = -3; }, "lets no light through"},
        {"all intensities 0",
         [](bokeh_params_t& p) { p.edge_intensity = p.center_intensity = p.dimple_center_intensity = 0; },
         "lets no light through"},
        {"0 to a negative power at the centre", [](bokeh_params_t& p) { p.gamma = -1; }, "cannot be evaluated"},
        {"samples beyond float's range", [](bokeh_params_t& p) { p.edge_intensity = 1e39; }, "infinite intensity"},
        {"almost dark",
         [](bokeh_params_t& p) {
             p.radius = 0.5;
             p.edge_intensity = p.center_intensity = 1e-4;
             p.dimple_center_intensity = 0;
         },
         "almost dark"},
        {"radius 0", [](bokeh_params_t& p) { p.radius = 0; }, "cannot be evaluated"},
    };
    for (const auto& c : cases) {
        bokeh_params_t params = default_aperture();
        c.apply(params);
        const std::string message = kernel_error(params, 512);
        // A kernel made without an error gives an empty message, which contains none of these
        // texts, so a missing error fails here too.
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": '" << message << "'";
    }
}

TEST(KernelSynthesis, OverflowIsAnEvaluationErrorOnEveryPath)
{
    // Radius 100 spreads the evaluated square of a 256 plane over several chunks of the pool.
    const struct {
        const char* what;
        void (*apply)(bokeh_params_t&);
    } cases[] = {
        {"gamma 300: every element inside", [](bokeh_params_t& p) { p.radius = 100; p.gamma = 300; }},
        {"gamma -1: the centre only", [](bokeh_params_t& p) { p.radius = 100; p.gamma = -1; }},
        {"dimple gamma -1: the rim only", [](bokeh_params_t& p) { p.radius = 100; p.dimple_gamma = -1; }},
    };
    std::vector<engine_run> runs = every_fast_run();
    runs.push_back(LITERAL_RUN);
    for (const auto& c : cases) {
        bokeh_params_t params = default_aperture();
        c.apply(params);
        for (const engine_run& run : runs) {
            // Needs a name: a temporary would be destroyed at the semicolon, before the kernel is
            // made under this engine.
            const using_run engine(run);
            const std::string message = kernel_error(params, 256);
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix.
            EXPECT_EQ(message.rfind("The aperture cannot be evaluated: a value overflows", 0), 0u)
                << c.what << ", " << run.name() << ": '" << message << "'";
        }
    }
}

TEST(KernelSynthesisDeathTest, RequiresAnAllocatedPlane)
{
    const bokeh_params_t params = default_aperture();
    fft_image_t empty;
    EXPECT_DEATH(fft_image_make_kernel(&empty, &params), "image && image->magic == FFT_IMAGE_MAGIC, file fftimage");
}

TEST(SpectralProduct, DivisorAndTruncation)
{
    // The wanted values show the divisor's rule: the zero-frequency term is truncated, 254.9 to
    // 254, and a result below 1 or NaN divides by 1. Hence -7 gives 5 * -7 / 1 = -35.
    const struct {
        float kernel_dc, channel_re, channel_im, kernel_re, kernel_im;
        float want_re, want_im;
    } cases[] = {
        // element 0 doubles as the kernel's zero-frequency term
        {254.9f, 1000.0f, 0.0f, 254.9f, 0.0f, 1000.0f * 254 / 254, 0.0f},
        {1.0f, 5.0f, 3.0f, 1.0f, 0.0f, 5.0f, 3.0f},
        {-7.0f, 5.0f, 3.0f, -7.0f, 0.0f, -35.0f, -21.0f},
        {NAN, 5.0f, 3.0f, NAN, 0.0f, 0.0f, 0.0f},
        {0.99f, 0.99f, -0.99f, 0.99f, 0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        fft_image_t channels[3], kernel;
        ASSERT_TRUE(fft_image_alloc(&kernel, 1, 1));
        kernel.re[0] = c.kernel_dc;
        for (fft_image_t& ch : channels) {
            ASSERT_TRUE(fft_image_alloc(&ch, 1, 1));
            ch.re[0] = c.channel_re;
            ch.im[0] = c.channel_im;
        }
        fft_image_convolve_rgb(channels, &kernel);
        for (const fft_image_t& ch : channels) {
            EXPECT_EQ(ch.re[0], c.want_re) << "kernel " << c.kernel_dc;
            EXPECT_EQ(ch.im[0], c.want_im) << "kernel " << c.kernel_dc;
        }
    }
}

TEST(SpectralProduct, TruncatesTowardZeroAndKeepsWideProducts)
{
    fft_image_t channels[3], kernel;
    ASSERT_TRUE(fft_image_alloc(&kernel, 2, 1));
    kernel.re[0] = 2.5f;   // D = 2
    kernel.re[1] = -1.0f;
    kernel.im[1] = 0.0f;
    for (fft_image_t& ch : channels) {
        ASSERT_TRUE(fft_image_alloc(&ch, 2, 1));
        ch.re[0] = 2.0e9f;  // 2e9 * 2 / 2 overflows 32 bits before the division
        // 7 * -1 / 2 is -3.5, which must become -3; rounding down would give -4.
        ch.re[1] = 7.0f;
    }
    fft_image_convolve_rgb(channels, &kernel);
    EXPECT_EQ(channels[0].re[0], 2.0e9f);
    EXPECT_EQ(channels[0].re[1], -3.0f);
}

TEST(SpectralProduct, DcOnlyKernelGivesTheTruncatedMean)
{
    constexpr int n = 8;
    ASSERT_TRUE(fix_fft_use_size(n));
    fft_image_t channels[3], kernel;
    ASSERT_TRUE(fft_image_alloc(&kernel, n, n));
    // With a divisor of 255 this term passes the zero frequency unchanged. The test relies on the
    // allocation leaving the other elements 0, which removes all other frequencies.
    kernel.re[0] = 255.0f;
    for (int c = 0; c < 3; ++c) {
        ASSERT_TRUE(fft_image_alloc(&channels[c], n, n));
        for (int i = 0; i < n * n; ++i) channels[c].re[i] = static_cast<float>((i * 37 + c * 11) % 1000);
    }
    // Summed before the transform, which overwrites the channels in place.
    double sum = 0;
    for (int i = 0; i < n * n; ++i) sum += channels[0].re[i];
    fft_image_fft_rgb(channels, 0);
    fft_image_convolve_rgb(channels, &kernel);
    fft_image_fft_rgb(channels, 1);
    const float mean = channels[0].re[0];
    EXPECT_EQ(mean, std::trunc(mean));
    // Truncation may lose up to one unit, hence the tolerance of 1.
    EXPECT_NEAR(mean, sum / (n * n), 1.0);
    for (int i = 0; i < n * n; ++i) ASSERT_EQ(channels[0].re[i], mean) << "element " << i;
}
