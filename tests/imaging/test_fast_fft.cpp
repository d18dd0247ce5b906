#include "default_aperture.h"
#include "fftimage.h"
#include "fix_fft.h"
#include "engine_runs.h"
#include "reference_fft.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

// The transforms see samples times 4096 going forward and integer spectra coming back
// (the spectral product's quotients); a few non-integers and zeros mix in the rest.
std::vector<float> pipeline_values(std::size_t count, unsigned seed, bool spectrum)
{
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> sample(0, 255);
    std::uniform_int_distribution<int> quotient(-(1 << 20), 1 << 20);
    std::uniform_real_distribution<float> real(-1000.0f, 1000.0f);
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned pick = generator() % 16;
        values[i] = pick == 0 ? real(generator) : pick == 1 ? 0.0f
                    : spectrum ? static_cast<float>(quotient(generator))
                               : static_cast<float>(sample(generator) * 4096);
    }
    return values;
}

// A table needs a whole quarter period to hold the cosines: at least four entries.
std::uint32_t table_for(int n)
{
    return static_cast<std::uint32_t>(n < 4 ? 4 : n);
}

// Transforms (re, im) on every run and checks each against the reference's result.
void expect_every_run_matches(const std::vector<float>& re, const std::vector<float>& im, int n, int inverse,
                              std::uint32_t table_size, const char* what)
{
    ASSERT_TRUE(fix_fft_use_size(table_size));
    std::vector<float> want_re = re, want_im = im;
    reference_fft_2d(want_re, want_im, n, inverse, reference_sine_table(table_size));
    std::vector<engine_run> runs = every_fast_run();
    runs.push_back(LITERAL_RUN);
    const std::size_t count = re.size();
    for (const engine_run& run : runs) {
        const using_run engine(run);
        fft_image_t plane;
        ASSERT_TRUE(fft_image_alloc(&plane, n, n));
        std::copy(re.begin(), re.end(), plane.re.get());
        std::copy(im.begin(), im.end(), plane.im.get());
        fft_image_fft(&plane, inverse);
        EXPECT_TRUE(same_bits(plane.re.get(), want_re.data(), count) && same_bits(plane.im.get(), want_im.data(), count))
            << what << ", edge " << n << ", table " << table_size << ", " << (inverse ? "inverse" : "forward") << ", "
            << run.name();
    }
}

} // namespace

TEST(FastFft, EveryPathMatchesTheReferenceAtEveryEdge)
{
    for (int m = 1; m <= 12; ++m) {
        const int n = 1 << m;
        const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
        const auto seed = static_cast<unsigned>(m);
        expect_every_run_matches(pipeline_values(count, seed, false), std::vector<float>(count), n, 0, table_for(n),
                                 "samples");
        expect_every_run_matches(pipeline_values(count, seed + 100, true), pipeline_values(count, seed + 200, true), n, 1,
                                 table_for(n), "spectrum");
    }
}

TEST(FastFft, PlanesSmallerThanTheTableStepThroughIt)
{
    for (const int n : {16, 64, 256}) {
        const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
        for (int inverse : {0, 1})
            expect_every_run_matches(pipeline_values(count, 7, inverse != 0), pipeline_values(count, 8, true), n, inverse,
                                     4096, "short plane");
    }
}

TEST(FastFft, KernelPlaneMatchesTheReference)
{
    const bokeh_params_t aperture = default_aperture();
    for (const int n : {256, 1024}) {
        ASSERT_TRUE(fix_fft_use_size(static_cast<std::uint32_t>(n)));
        fft_image_t kernel;
        ASSERT_TRUE(fft_image_alloc(&kernel, n, n));
        fft_image_make_kernel(&kernel, &aperture);
        const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
        expect_every_run_matches(std::vector<float>(kernel.re.get(), kernel.re.get() + count),
                                 std::vector<float>(kernel.im.get(), kernel.im.get() + count), n, 0,
                                 static_cast<std::uint32_t>(n), "kernel");
    }
}

// Planes that are +0 but for one element in a few rows: the last column of a strip's last row
// in the imaginary part, or a -0, which is not +0 and so must be transformed like any value.
TEST(FastFft, StripsWithOneElementAreTransformed)
{
    for (const int n : {64, 256}) {
        const auto edge = static_cast<std::size_t>(n);
        std::vector<float> re(edge * edge), im(edge * edge);
        for (std::size_t y = 0; y < edge; ++y) {
            if (y % 16 == 7) im[y * edge + edge - 1] = 3.0f;
            if (y % 16 == 13) re[y * edge + 5] = -0.0f;
        }
        for (int inverse : {0, 1}) expect_every_run_matches(re, im, n, inverse, table_for(n), "one element a strip");
    }
}
