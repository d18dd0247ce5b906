/*
 * Runs the same imaging step under different engine runs and demands bit-for-bit equal output:
 * kernel synthesis, spectral product, pad-and-shrink, swirl and the whole blur. The expected value
 * mostly comes from LITERAL_RUN or from the plain sequence of calls, and each entry of
 * every_fast_run() is then compared with it. Two pieces of state sit outside the arguments: the
 * engine, chosen by a using_run object for as long as that object lives, and the FFT table, chosen
 * by fix_fft_use_size before a transform. Most of the operations change their planes or picture in
 * place, so each run starts from its own copy.
 */
#include "default_aperture.h"
#include "errors.h"
#include "fftimage.h"
#include "fix_fft.h"
#include "engine_runs.h"
#include "ppmimage.h"
#include "reference_fft.h"
#include "simd_kernels.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// What one kernel synthesis leaves: the plane, the result, or the error it ended with.
struct kernel_outcome {
    // Both stay empty when synthesis ends with an error, so their size also tells a finished run
    // from a failed one.
    std::vector<float> re, im;
    std::int32_t result = 0;
    // Empty means that no imaging_error was caught.
    std::string error;
};

// Makes one kernel on an n x n plane and copies it out, because the plane itself is destroyed on
// return. An imaging_error is turned into data, so that a setting that must fail can be compared
// between runs like any other.
kernel_outcome synthesise(const bokeh_params_t& params, int n, const engine_run& run)
{
    // The object needs a name: a temporary would be destroyed at the end of this statement, before
    // the kernel is made.
    const using_run engine(run);
    EXPECT_TRUE(fix_fft_use_size(static_cast<std::uint32_t>(n)));
    fft_image_t plane;
    EXPECT_TRUE(fft_image_alloc(&plane, n, n));
    kernel_outcome outcome;
    try {
        outcome.result = fft_image_make_kernel(&plane, &params);
    } catch (const imaging_error& e) {
        // What the failed call had already written to the plane is dropped here. Two runs that
        // fail alike therefore compare equal even if they stopped at different elements.
        outcome.error = e.what();
        return outcome;
    }
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    outcome.re.assign(plane.re.get(), plane.re.get() + count);
    outcome.im.assign(plane.im.get(), plane.im.get() + count);
    return outcome;
}

// Fills channel 0, then 1, then 2 from one generator, so the same size and seed give the same
// picture again. Levels stay within 0 to 255, which interleaved_of relies on when it narrows them
// to 8 bits.
ppm_image_t random_picture(std::int32_t w, std::int32_t h, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> level(0, 255);
    ppm_image_t image;
    ppm_alloc(&image, w, h);
    for (int channel = 0; channel < 3; ++channel) {
        std::int16_t* plane = ppm_channel(&image, channel);
        for (std::int32_t i = 0; i < w * h; ++i) plane[i] = static_cast<std::int16_t>(level(generator));
    }
    return image;
}

// The picture's samples as 8-bit pixels of `step` samples, red first; a fourth sample is noise.
std::vector<std::uint8_t> interleaved_of(const ppm_image_t& picture, int step)
{
    // The colour samples must already lie in 0 to 255, or the narrowing would change them. The
    // fourth sample wraps at 256: pixel 7 gets 7 * 37 = 259, stored as 3. It varies from pixel to
    // pixel, so a reader that mixes it into a colour shows up in the comparison.
    const std::size_t count = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
    std::vector<std::uint8_t> samples(count * static_cast<std::size_t>(step));
    for (std::size_t i = 0; i < count; ++i)
        for (int c = 0; c < step; ++c)
            samples[i * static_cast<std::size_t>(step) + static_cast<std::size_t>(c)] =
                c < 3 ? static_cast<std::uint8_t>(ppm_channel(&picture, c)[i]) : static_cast<std::uint8_t>(i * 37);
    return samples;
}

bool same_picture(const ppm_image_t& a, const ppm_image_t& b)
{
    // The sizes must agree before any sample is read, because the count below is taken from the
    // first picture and used on both.
    if (a.width != b.width || a.height != b.height) return false;
    const std::size_t count = static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height);
    for (int channel = 0; channel < 3; ++channel)
        if (!same_bits(ppm_channel(&a, channel), ppm_channel(&b, channel), count)) return false;
    return true;
}

} // namespace

// Each setting is synthesised once on the literal run and once on each fast run. Error text,
// return value and both planes must agree; after an error the result stays 0 and the planes stay
// empty on both sides, so the same three checks serve good and failing settings.
TEST(FastKernel, SameFloatsSumAndErrorsAsTheWholePlane)
{
    const struct {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing. Each one changes
        // only the fields its case is about.
        void (*change)(bokeh_params_t&);
    } cases[] = {
        {"panel defaults", [](bokeh_params_t&) {}},
        {"stretched and turned", [](bokeh_params_t& p) { p.aspect_ratio = 0.3; p.aspect_angle_deg = 30; }},
        {"wide", [](bokeh_params_t& p) { p.aspect_ratio = 2.5; p.aspect_angle_deg = -70; }},
        {"five curved blades", [](bokeh_params_t& p) { p.num_blades = 5; p.blade_curvature = 0.3; p.blade_angle_deg = 10; }},
        {"three straight blades at -180", [](bokeh_params_t& p) { p.num_blades = 3; p.blade_angle_deg = -180; }},
        {"six round blades, far angle", [](bokeh_params_t& p) { p.num_blades = 6; p.blade_curvature = 1; p.blade_angle_deg = 7200; }},
        {"aperture larger than the plane", [](bokeh_params_t& p) { p.radius = 400; }},
        {"tiny aperture", [](bokeh_params_t& p) { p.radius = 0.7; }},
        {"no blades below 1.01", [](bokeh_params_t& p) { p.num_blades = 1.01; p.blade_curvature = 7; }},
        // Settings without a provable square: every element is evaluated.
        {"two blades", [](bokeh_params_t& p) { p.num_blades = 2; }},
        {"curvature above 1", [](bokeh_params_t& p) { p.num_blades = 5; p.blade_curvature = 1.5; }},
        {"blade angle below -180", [](bokeh_params_t& p) { p.num_blades = 4; p.blade_angle_deg = -200; }},
        {"not-a-number curvature", [](bokeh_params_t& p) { p.num_blades = 4; p.blade_curvature = NAN; }},
        {"infinite aspect angle", [](bokeh_params_t& p) { p.aspect_angle_deg = INFINITY; }},
        // Errors: at the centre, everywhere, after the sum, and at a far element only.
        {"radius 0", [](bokeh_params_t& p) { p.radius = 0; }},
        {"aspect ratio 0", [](bokeh_params_t& p) { p.aspect_ratio = 0; }},
        {"negative radius: no light", [](bokeh_params_t& p) { p.radius = -4; }},
        {"infinite centre", [](bokeh_params_t& p) { p.gamma = -1; }},
        {"almost dark", [](bokeh_params_t& p) { p.radius = 0.5; p.edge_intensity = p.center_intensity = 1e-4; p.dimple_center_intensity = 0; }},
        {"throws far from the centre",
         [](bokeh_params_t& p) { p.radius = -5; p.gamma = -1000; p.num_blades = 3; p.blade_angle_deg = -200; }},
    };
    for (const auto& c : cases) {
        // Starts again from the defaults for each case, so that no change carries over into the
        // next one.
        bokeh_params_t params = default_aperture();
        c.change(params);
        const kernel_outcome want = synthesise(params, 256, LITERAL_RUN);
        for (const engine_run& run : every_fast_run()) {
            const kernel_outcome got = synthesise(params, 256, run);
            EXPECT_EQ(got.error, want.error) << c.what << ", " << run.name();
            EXPECT_EQ(got.result, want.result) << c.what << ", " << run.name();
            // The size comparison comes first and guards the others: if only one run failed, one
            // side would hold 65536 floats and the other none, and comparing the bits would read
            // past the end. One check covers both planes because re and im are filled with the
            // same count.
            EXPECT_TRUE(got.re.size() == want.re.size() && same_bits(got.re.data(), want.re.data(), want.re.size()) &&
                        same_bits(got.im.data(), want.im.data(), want.im.size()))
                << c.what << ", " << run.name();
        }
    }
}

// Guards the last case of the table above, whose parameters are repeated here and must be kept in
// step. The intensity at 0, 0 comes back as 0.0 without an exception, yet the synthesis still ends
// with an error, so that error cannot come from this element.
TEST(FastKernel, TheFarErrorReallyComesFromAFarElement)
{
    bokeh_params_t params = default_aperture();
    params.radius = -5;
    params.gamma = -1000;
    params.num_blades = 3;
    params.blade_angle_deg = -200;
    EXPECT_EQ(bokeh_intensity(&params, 0, 0), 0.0);
    EXPECT_FALSE(synthesise(params, 256, LITERAL_RUN).error.empty());
}

TEST(FastSpectralProduct, SameBitsAsTheWrittenProduct)
{
    // 4099 is 4096 + 3, so vectors of 4, 8 or 16 floats all leave a remainder that has to be
    // handled separately.
    constexpr std::size_t count = 4099;  // not a whole number of vectors
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> spectrum(-2.0e6f, 2.0e6f), kernel(-255.0f, 255.0f);
    std::vector<float> re(count), im(count), kre(count), kim(count);
    for (std::size_t i = 0; i < count; ++i) {
        re[i] = spectrum(generator);
        im[i] = spectrum(generator);
        kre[i] = kernel(generator);
        kim[i] = kernel(generator);
    }
    // Values the shortcut must leave to the written code: NaN, saturating parts, wide
    // kernels, quotients beyond 32 bits, and the edges of each range.
    const float special[] = {NAN, 2.5e9f, -3.0e9f, 2147483520.0f, -2147483648.0f, 2097152.0f, -2097151.0f, 0.99f, -0.0f, 1.0e30f};
    // Here i % 4 picks the array and i % 10 the value, so re and kre receive the entries of even
    // index and im and kim the odd ones. For i = 5 the value 2097152.0f goes to im[85]. The
    // modulus keeps the index in range: in kim, i = 199 gives 4577, which wraps to 478.
    for (std::size_t i = 0; i < 200; ++i) {
        float* target[] = {&re[i * 13 % count], &im[i * 17 % count], &kre[i * 19 % count], &kim[i * 23 % count]};
        *target[i % 4] = special[i % (sizeof(special) / sizeof(special[0]))];
    }
    kre[0] = 254.9f;
    // Element 0 of the kernel also decides the divisor, so it is varied on its own. 254.9 is an
    // ordinary value above 1, 1.0 sits on the limit up to which the divisor is 1, and 3.0e9
    // exceeds the largest signed 32-bit integer, 2147483647.
    for (const float dc : {254.9f, 1.0f, 3.0e9f}) {
        kre[0] = dc;
        fft_image_t want[3], kern;
        ASSERT_TRUE(fft_image_alloc(&kern, static_cast<std::int32_t>(count), 1));
        std::copy(kre.begin(), kre.end(), kern.re.get());
        std::copy(kim.begin(), kim.end(), kern.im.get());
        // Builds fresh input for each run, since the product overwrites its planes. All three
        // channels get the same data, so a difference in only one of them points at the channel
        // handling and not at the values. ASSERT_TRUE requires a function returning void, and a
        // failure leaves just this lambda.
        const auto channels = [&](fft_image_t* planes) {
            for (int c = 0; c < 3; ++c) {
                ASSERT_TRUE(fft_image_alloc(&planes[c], static_cast<std::int32_t>(count), 1));
                std::copy(re.begin(), re.end(), planes[c].re.get());
                std::copy(im.begin(), im.end(), planes[c].im.get());
            }
        };
        channels(want);
        {
            // The inner block ends the literal choice before the loop selects the other engines.
            const using_run engine(LITERAL_RUN);
            fft_image_convolve_rgb(want, &kern);
        }
        for (const engine_run& run : every_fast_run()) {
            fft_image_t got[3];
            channels(got);
            const using_run engine(run);
            fft_image_convolve_rgb(got, &kern);
            for (int c = 0; c < 3; ++c)
                EXPECT_TRUE(same_bits(got[c].re.get(), want[c].re.get(), count) &&
                            same_bits(got[c].im.get(), want[c].im.get(), count))
                    << "divisor from " << dc << ", channel " << c << ", " << run.name();
        }
    }
}

// The expected picture is built in two steps, a full square of the padded size and then the
// reduction. The direct calls must give the same samples, from planar and from interleaved input
// alike.
TEST(FastPrepare, DirectReductionMatchesPaddingThenShrinking)
{
    const struct { std::int32_t width, height, size; } cases[] = {
        {601, 397, 256},  // a 6000 x 4000 photo at size 512, ten times smaller
        {397, 601, 256},  // tall
        {1000, 120, 256}, // wide, border far larger than the picture
        {300, 300, 256},  // square
        {256, 256, 256},  // exact fit
        {200, 150, 256},  // padding only
        {257, 3, 256},
        {3000, 5, 256},   // every box shows each source row several times
    };
    for (const auto& c : cases) {
        const ppm_image_t source = random_picture(c.width, c.height, static_cast<unsigned>(c.width));
        // The padded square has to hold the picture and be no smaller than the target: 601 x 397
        // gives 601, while 200 x 150 at size 256 gives 256. std::max over a list needs all values
        // of one type, here std::int32_t.
        const std::int32_t side = std::max({c.width, c.height, c.size});
        ppm_image_t want;
        ppm_copy(&want, &source);
        ppm_pad(&want, side, side);
        // With equal sides there is nothing to reduce, as for 256 x 256 and 200 x 150, and the
        // padded picture is already the expected one.
        if (side > c.size) ppm_shrink(&want, c.size, c.size);
        for (const engine_run& run : every_fast_run()) {
            const using_run engine(run);
            ppm_image_t got;
            ppm_pad_shrink(&got, &source, side, c.size);
            EXPECT_TRUE(same_picture(got, want)) << c.width << " x " << c.height << " to " << c.size << ", " << run.name();
            // Three samples a pixel are colour alone; with four, the extra one must have no
            // influence, so both layouts are held against the same expected picture.
            for (const int step : {3, 4}) {
                ppm_image_t interleaved;
                // The vector returned by interleaved_of is a temporary. It lives until the end of
                // this full statement, so the pointer from data() stays valid during the call but
                // must not be kept beyond it.
                ppm_pad_shrink_interleaved(&interleaved, interleaved_of(source, step).data(), c.width, c.height, step,
                                           side, c.size);
                EXPECT_TRUE(same_picture(interleaved, want))
                    << c.width << " x " << c.height << " to " << c.size << " from " << step << " samples a pixel, "
                    << run.name();
            }
        }
    }
}

// ppm_swirl works in place and may throw, so each run gets its own copy and its own error string.
// The pictures are compared even after an error, which means a failing run must also leave the
// same samples behind as the literal one.
TEST(FastSwirl, TabulatedProfileMatchesThePerPixelOne)
{
    // The sizes include 63 x 50, which is neither square nor even in width, and the coefficients
    // run from single digits up to 1000 in both signs.
    const struct { std::int32_t width, height; double a, b; int k; } cases[] = {
        {128, 128, -4, 2, 2}, {96, 96, -4, 2, 4}, {63, 50, 3, -5, 2}, {64, 64, -200, 200, 2}, {40, 40, -1000, 1000, 2},
    };
    for (const auto& c : cases)
        for (int forward : {1, 0}) {
            const ppm_image_t source = random_picture(c.width, c.height, 3);
            ppm_image_t want;
            ppm_copy(&want, &source);
            std::string want_error;
            {
                const using_run engine(LITERAL_RUN);
                try {
                    ppm_swirl(&want, forward, c.a, c.b, c.k);
                } catch (const imaging_error& e) {
                    want_error = e.what();
                }
            }
            for (const engine_run& run : every_fast_run()) {
                ppm_image_t got;
                ppm_copy(&got, &source);
                // Declared inside the loop so that an error from one run cannot be mistaken for
                // the result of the next.
                std::string got_error;
                const using_run engine(run);
                try {
                    ppm_swirl(&got, forward, c.a, c.b, c.k);
                } catch (const imaging_error& e) {
                    got_error = e.what();
                }
                EXPECT_EQ(got_error, want_error) << c.width << " x " << c.height << ", " << run.name();
                EXPECT_TRUE(same_picture(got, want))
                    << c.width << " x " << c.height << " A " << c.a << " B " << c.b << " k " << c.k
                    << (forward ? " forward, " : " inverse, ") << run.name();
            }
        }
}

namespace {

// The kernel spectrum of `params` for an n x n plane, made on the literal path.
fft_image_t kernel_spectrum(const bokeh_params_t& params, int n)
{
    // Every blur under test receives this one spectrum, so a difference in the picture must come
    // from the blur and not from the kernel. The caller has to choose an FFT table for at least n
    // entries beforehand.
    const using_run engine(LITERAL_RUN);
    fft_image_t kern;
    EXPECT_TRUE(fft_image_alloc(&kern, n, n));
    fft_image_make_kernel(&kern, &params);
    // The argument 0 asks for the forward transform, which replaces the kernel in the same plane.
    // The product needs the spectrum, not the kernel itself.
    fft_image_fft(&kern, 0);
    return kern;
}

// The picture after the written road on fresh planes: ppm_to_planes, the forward transforms,
// the product, the inverse transforms and ppm_from_planes, one after another.
ppm_image_t written_blur(const ppm_image_t& source, const fft_image_t& kern)
{
    const using_run engine(LITERAL_RUN);
    fft_image_t planes[3];
    for (fft_image_t& plane : planes) EXPECT_TRUE(fft_image_alloc(&plane, source.width, source.height));
    ppm_image_t picture;
    ppm_copy(&picture, &source);
    // The copy serves twice: its samples are read here, and at the end the same picture takes the
    // blurred result. The source stays untouched and can be handed to the other runs.
    EXPECT_TRUE(ppm_to_planes(planes, &picture));
    fft_image_fft_rgb(planes, 0);
    fft_image_convolve_rgb(planes, &kern);
    fft_image_fft_rgb(planes, 1);
    ppm_from_planes(planes, &picture);
    return picture;
}

// Planes holding what an earlier run of another picture left, which the blur must not read.
void fill_with_leftovers(fft_image_t* planes, int n)
{
    // The leftovers are chosen to be noticed. The real parts run from -400.5 to 575.5 and are
    // never 0, a third of the imaginary parts is NaN, which spreads through any sum or product
    // that reads it, and i = 13 gives -0.0, which differs from +0 only in its bits.
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    for (int c = 0; c < 3; ++c) {
        EXPECT_TRUE(fft_image_alloc(&planes[c], n, n));
        for (std::size_t i = 0; i < count; ++i) {
            planes[c].re[i] = static_cast<float>(i % 977) - 400.5f;
            planes[c].im[i] = i % 3 == 0 ? NAN : -static_cast<float>(i % 13);
        }
    }
}

// Samples of every kind the run can hand over: levels, boosted ones up to the sample range,
// negative ones, and bands of black rows and columns that leave whole strips at +0.
ppm_image_t test_samples(int n, unsigned seed, bool boosted)
{
    ppm_image_t picture = random_picture(n, n, seed);
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> wide(-32768, 32767);
    for (int c = 0; c < 3; ++c) {
        std::int16_t* plane = ppm_channel(&picture, c);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                std::int16_t& sample = plane[y * n + x];
                // The black band covers 16 rows from n / 4 on, so rows 16 to 31 for n = 64, and is
                // cut off by the lower edge when n = 16. Channel 1 also loses columns 0 to 7. Of
                // the other samples about one in seven is replaced by a value from the whole
                // 16-bit range when boosting is on.
                if ((y >= n / 4 && y < n / 4 + 16) || (c == 1 && x < 8)) sample = 0;
                else if (boosted && generator() % 7 == 0) sample = static_cast<std::int16_t>(wide(generator));
            }
    }
    return picture;
}

} // namespace

TEST(FastBlur, EveryPathGivesTheWrittenRoadsPicture)
{
    const struct {
        int n;
        std::uint32_t table;
        double radius;
        bool boosted;
    } cases[] = {
        {16, 16, 3, false},      // below the vector kernels: the written road on every path
        {64, 64, 5, true},       // one column strip
        {256, 256, 20, false},   {256, 1024, 7, true},  // a plane smaller than the table
        {512, 512, 40, true},    {1024, 1024, 20, false},
    };
    for (const auto& c : cases) {
        // The table must be in place before the kernel spectrum and the expected picture are made,
        // and it then stays the same for all runs of the case. It may be longer than the edge but
        // not shorter.
        ASSERT_TRUE(fix_fft_use_size(c.table));
        bokeh_params_t params = default_aperture();
        params.radius = c.radius;
        const fft_image_t kern = kernel_spectrum(params, c.n);
        const ppm_image_t source = test_samples(c.n, static_cast<unsigned>(c.n + c.table), c.boosted);
        const ppm_image_t want = written_blur(source, kern);
        std::vector<engine_run> runs = every_fast_run();
        // The literal run is tested too: even there fft_image_blur_picture is a different call
        // from the separate steps in written_blur, and it must give the same picture.
        runs.push_back(LITERAL_RUN);
        for (const engine_run& run : runs) {
            const using_run engine(run);
            fft_image_t planes[3];
            fill_with_leftovers(planes, c.n);
            ppm_image_t got;
            ppm_copy(&got, &source);
            // Records the order of the callbacks. Comparing the whole list catches a phase that is
            // missing, repeated or swapped, which checking the last value would not.
            std::vector<int> phases;
            fft_image_blur_picture(&got, planes, &kern, [&](int phase) { phases.push_back(phase); });
            EXPECT_TRUE(same_picture(got, want)) << "edge " << c.n << ", table " << c.table << ", " << run.name();
            EXPECT_EQ(phases, (std::vector<int>{0, 1})) << run.name();
        }
    }
}

// The planes as the vector kernels leave them after each phase, against the reference's
// one-dimensional transforms: after the first, every row transformed forward from samples * 4096;
// after the second, every column transformed forward, multiplied by the kernel's and transformed back.
TEST(FastBlur, EachPhaseLeavesTheReferenceTransformsBits)
{
    const struct {
        int n;
        std::uint32_t table;
    } cases[] = {{64, 64}, {256, 256}, {128, 512}};
    for (const auto& c : cases) {
        ASSERT_TRUE(fix_fft_use_size(c.table));
        const std::vector<float> sine = reference_sine_table(c.table);
        // For a power of two the lowest set bit is its logarithm, which the transform takes as its
        // length: 64 gives 6.
        const int m = LowestSetBit(static_cast<std::uint32_t>(c.n));
        const auto n = static_cast<std::size_t>(c.n);
        const fft_image_t kern = kernel_spectrum(default_aperture(), c.n);
        const ppm_image_t source = test_samples(c.n, 11, true);
        std::vector<float> rows_re[3], rows_im[3], columns_re[3], columns_im[3];
        for (int ch = 0; ch < 3; ++ch) {
            std::vector<float>& re = rows_re[ch];
            std::vector<float>& im = rows_im[ch];
            re.resize(n * n);
            im.assign(n * n, 0.0f);
            // The product is computed in int, where the extreme -32768 * 4096 = -134217728 still
            // fits. Scaling by a power of two also leaves the conversion to float exact.
            for (std::size_t i = 0; i < n * n; ++i) re[i] = static_cast<float>(ppm_channel(&source, ch)[i] * 4096);
            for (std::size_t y = 0; y < n; ++y) reference_fft_1d(&re[y * n], &im[y * n], m, 0, sine);
            columns_re[ch] = re;
            columns_im[ch] = im;
            // The same divisor serves the whole plane. A first element of 1 or less gives 1, which
            // rules out a division by zero.
            const std::int64_t divisor = kern.re[0] > 1.0f ? spectral_truncate(kern.re[0]) : 1;
            std::vector<float> column_re(n), column_im(n);
            // Columns do not depend on each other, so each can go through forward transform,
            // product and inverse transform before the next begins. It is gathered into a
            // contiguous buffer first because the one-dimensional reference works on adjacent
            // elements. The rows are not transformed back here, so the result is not yet a
            // picture.
            for (std::size_t x = 0; x < n; ++x) {
                for (std::size_t y = 0; y < n; ++y) {
                    column_re[y] = columns_re[ch][y * n + x];
                    column_im[y] = columns_im[ch][y * n + x];
                }
                reference_fft_1d(column_re.data(), column_im.data(), m, 0, sine);
                for (std::size_t y = 0; y < n; ++y)
                    spectral_element(&column_re[y], &column_im[y], kern.re[y * n + x], kern.im[y * n + x], divisor);
                reference_fft_1d(column_re.data(), column_im.data(), m, 1, sine);
                for (std::size_t y = 0; y < n; ++y) {
                    columns_re[ch][y * n + x] = column_re[y];
                    columns_im[ch][y * n + x] = column_im[y];
                }
            }
        }
        for (const engine_run& run : every_fast_run()) {
            const using_run engine(run);
            fft_image_t planes[3];
            fill_with_leftovers(planes, c.n);
            ppm_image_t got;
            ppm_copy(&got, &source);
            // In one working plane the channels pass in turn: at each phase the last one is there.
            const bool one_plane = fft_image_blur_planes(c.n) == 1;
            // The comparison has to happen inside the callback, because the planes hold the result
            // of a phase only until the blur goes on.
            fft_image_blur_picture(&got, planes, &kern, [&](int phase) {
                // With one working plane, only channel 2 is compared, in planes[0]. Otherwise
                // channels 0 to 2 are each found in the plane of the same number.
                for (int ch = one_plane ? 2 : 0; ch < 3; ++ch) {
                    const std::vector<float>& re = phase == 0 ? rows_re[ch] : columns_re[ch];
                    const std::vector<float>& im = phase == 0 ? rows_im[ch] : columns_im[ch];
                    const fft_image_t& plane = planes[one_plane ? 0 : ch];
                    EXPECT_TRUE(same_bits(plane.re.get(), re.data(), n * n) && same_bits(plane.im.get(), im.data(), n * n))
                        << "phase " << phase << ", channel " << ch << ", edge " << c.n << ", table " << c.table << ", "
                        << run.name();
                }
            });
        }
    }
}

// The callback can stop a blur by throwing. The exception must reach the caller, and the picture
// must still hold the source samples even after phase 1, so results may be written back only once
// the last callback has returned.
TEST(FastBlur, AnEndBeforeTheLastPhaseLeavesThePicture)
{
    const int n = 256;
    ASSERT_TRUE(fix_fft_use_size(n));
    const fft_image_t kern = kernel_spectrum(default_aperture(), n);
    const ppm_image_t source = test_samples(n, 3, false);
    std::vector<engine_run> runs = every_fast_run();
    runs.push_back(LITERAL_RUN);
    for (const engine_run& run : runs)
        for (const int last : {0, 1}) {
            const using_run engine(run);
            fft_image_t planes[3];
            fill_with_leftovers(planes, n);
            ppm_image_t got;
            ppm_copy(&got, &source);
            EXPECT_THROW(fft_image_blur_picture(&got, planes, &kern,
                                                [&](int phase) {
                                                    // Phase 0 passes unharmed when the end is due after
                                                    // phase 1, so both stopping points are reached on
                                                    // every engine.
                                                    if (phase == last) throw std::runtime_error("stopped");
                                                }),
                         std::runtime_error);
            EXPECT_TRUE(same_picture(got, source)) << "ended after phase " << last << ", " << run.name();
        }
}

TEST(FastKernelDeathTest, RefusesAnEmptyPlaneWithTheDocumentedReport)
{
    const bokeh_params_t params = default_aperture();
    fft_image_t empty;
    // A record that was never allocated lacks the expected magic number, which ends the process.
    // The text is matched as a regular expression, with the line number left open so that edits
    // elsewhere in the source do not break the test.
    EXPECT_DEATH(fft_image_make_kernel(&empty, &params), "image && image->magic == FFT_IMAGE_MAGIC, file fftimage, line [0-9]+");
}
