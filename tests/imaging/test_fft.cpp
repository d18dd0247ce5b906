/*
 * Checks the one-dimensional transform, its sine table and the plane operations built on them,
 * from small closed forms up to 4096 x 4096 planes. Results computed with ordinary mathematics are
 * compared within a tolerance, those of the reference transforms bit for bit. All transforms share
 * the global table Sinewave, which fix_fft_use_size replaces, so a test must choose a table at
 * least as long as its transform first. The forward direction divides by the length and the
 * inverse does not, so the two in sequence give the input back.
 */
#include "fftimage.h"
#include "fix_fft.h"
#include "reference_fft.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

// Used only for expected values. The sine table has a slightly different pi, which is one reason
// why results based on this constant are compared with a tolerance.
constexpr double TWO_PI = 6.283185307179586;

// The seed fixes the sequence, so a failure can be repeated. Real and imaginary parts need
// different seeds, or they would be identical.
std::vector<float> random_values(std::size_t count, unsigned seed, float scale)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-scale, scale);
    std::vector<float> values(count);
    for (float& v : values) v = value(generator);
    return values;
}

// A table needs a whole quarter period to hold the cosines: at least four entries.
std::uint32_t smallest_table_for(int n)
{
    // The callers pass powers of two, so the result is one as well: 2 gives 4, and 8 stays 8.
    return static_cast<std::uint32_t>(n < 4 ? 4 : n);
}

// Compares bytes, not numbers: +0 and -0 count as different, and a NaN equals another with the
// same bits, the opposite of what == says in both cases.
bool bit_equal(const float* a, const float* b, std::size_t count)
{
    return std::memcmp(a, b, count * sizeof(float)) == 0;
}

// Both vectors must hold exactly n * n values, because the copies follow the length of the vectors
// and not the size of the plane.
fft_image_t plane_from(const std::vector<float>& re, const std::vector<float>& im, int n)
{
    fft_image_t plane;
    EXPECT_TRUE(fft_image_alloc(&plane, n, n));
    std::copy(re.begin(), re.end(), plane.re.get());
    std::copy(im.begin(), im.end(), plane.im.get());
    return plane;
}

} // namespace

// With eight entries, entry i is the sine of i eighths of a turn. The loose limit in the loop
// would also accept an exact 0 at entry 4, so that one is checked again far more tightly. Its
// value is the amount by which the table's pi falls short, since sin(p) is about pi - p close to
// pi.
TEST(SineTable, HoldsOnePeriodWithTheTablesPi)
{
    ASSERT_TRUE(fix_fft_use_size(8));
    const float want[] = {0.0f, 0.70710677f, 1.0f, 0.70710677f, 0.0f, -0.70710677f, -1.0f, -0.70710677f};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(Sinewave[i], want[i], 1e-7) << "entry " << i;
    // The table's pi is slightly short, so the half-period entry is not 0.
    EXPECT_NEAR(Sinewave[4], 9.338e-14f, 1e-17f);
}

TEST(FixFft, LengthOneIsUnchanged)
{
    ASSERT_TRUE(fix_fft_use_size(8));
    for (int inverse : {0, 1}) {
        float re = 3.5f, im = -2.0f;
        // The third argument is the logarithm of the length, so 0 means a single element. Dividing
        // by 1 changes nothing, hence the exact comparison in both directions.
        fix_fft(&re, &im, 0, inverse);
        EXPECT_EQ(re, 3.5f);
        EXPECT_EQ(im, -2.0f);
    }
}

TEST(FixFft, ClosedFormRows)
{
    ASSERT_TRUE(fix_fft_use_size(64));
    struct row_case {
        const char* name;
        int inverse;
        double (*re_of_t)(int t, int n);
        double (*im_of_t)(int t, int n);
        std::complex<double> (*want)(int u, int n);
    };
    // The expected values show the scaling: for n = 4 a forward impulse gives 0.25 in each bin and
    // an inverse one gives 1. A cosine splits into two halves at bins 1 and n - 1, and a sine into
    // -0.5 and +0.5 on the imaginary axis, which also fixes the sign of the exponent.
    const row_case cases[] = {
        {"impulse forward", 0, [](int t, int) { return t == 0 ? 1.0 : 0.0; }, [](int, int) { return 0.0; },
         [](int, int n) { return std::complex<double>(1.0 / n, 0.0); }},
        {"impulse inverse", 1, [](int t, int) { return t == 0 ? 1.0 : 0.0; }, [](int, int) { return 0.0; },
         [](int, int) { return std::complex<double>(1.0, 0.0); }},
        {"constant forward", 0, [](int, int) { return 3.0; }, [](int, int) { return 0.0; },
         [](int u, int) { return std::complex<double>(u == 0 ? 3.0 : 0.0, 0.0); }},
        {"cosine forward", 0, [](int t, int n) { return std::cos(TWO_PI * t / n); }, [](int, int) { return 0.0; },
         [](int u, int n) { return std::complex<double>(u == 1 || u == n - 1 ? 0.5 : 0.0, 0.0); }},
        {"sine forward", 0, [](int t, int n) { return std::sin(TWO_PI * t / n); }, [](int, int) { return 0.0; },
         [](int u, int n) { return std::complex<double>(0.0, u == 1 ? -0.5 : u == n - 1 ? 0.5 : 0.0); }},
    };
    // Lengths start at 4 because for n = 2 the bins 1 and n - 1 are the same one: the two halves
    // of the cosine would meet there and give 1, not 0.5. The table of 64 serves all lengths up to
    // m = 6.
    for (const row_case& c : cases)
        for (int m = 2; m <= 6; ++m) {
            const int n = 1 << m;
            std::vector<float> re(n), im(n);
            for (int t = 0; t < n; ++t) {
                re[t] = static_cast<float>(c.re_of_t(t, n));
                im[t] = static_cast<float>(c.im_of_t(t, n));
            }
            fix_fft(re.data(), im.data(), m, c.inverse);
            for (int u = 0; u < n; ++u) {
                EXPECT_NEAR(re[u], c.want(u, n).real(), 1e-6) << c.name << " n=" << n << " u=" << u;
                EXPECT_NEAR(im[u], c.want(u, n).imag(), 1e-6) << c.name << " n=" << n << " u=" << u;
            }
        }
}

TEST(FixFft, ForwardMatchesDirectDft)
{
    for (int m = 1; m <= 10; ++m) {
        const int n = 1 << m;
        ASSERT_TRUE(fix_fft_use_size(smallest_table_for(n)));
        std::vector<float> re = random_values(n, m, 255.0f), im = random_values(n, 100 + m, 255.0f);
        std::vector<std::complex<double>> want(n);
        // The sum is formed before the call because fix_fft overwrites its input. It takes n * n
        // terms, about a million at length 1024, which keeps this check to short lengths.
        for (int u = 0; u < n; ++u) {
            for (int t = 0; t < n; ++t)
                want[u] += std::complex<double>(re[t], im[t]) * std::polar(1.0, -TWO_PI * u * t / n);
            want[u] /= n;
        }
        fix_fft(re.data(), im.data(), m, 0);
        // std::norm is the squared magnitude, so the root of the quotient is the error relative to
        // the whole spectrum. Bins close to 0 therefore do not need a limit of their own.
        double error = 0.0, norm = 0.0;
        for (int u = 0; u < n; ++u) {
            error += std::norm(std::complex<double>(re[u], im[u]) - want[u]);
            norm += std::norm(want[u]);
        }
        EXPECT_LT(std::sqrt(error / norm), 1e-5) << "length " << n;
    }
}

TEST(FixFft, BitIdenticalToReferenceAtEveryLength)
{
    for (int table_log = 1; table_log <= 13; ++table_log) {
        const std::uint32_t size = 1u << table_log;
        ASSERT_TRUE(fix_fft_use_size(size));
        const std::vector<float> sine = reference_sine_table(size);
        // The table is compared first, so that a later mismatch must come from the transform and
        // not from its sines.
        ASSERT_TRUE(bit_equal(Sinewave.get(), sine.data(), size)) << "table " << size;
        // Each table also serves every shorter length. Over 13 tables and both directions this
        // makes 182 transforms, and the first mismatch ends the test.
        for (int m = 1; m <= table_log; ++m)
            for (int inverse : {0, 1}) {
                const std::size_t n = std::size_t{1} << m;
                // Values of the size the pipeline produces: samples times 4096, spectra below.
                std::vector<float> re = random_values(n, static_cast<unsigned>(m), 255.0f * 4096.0f);
                std::vector<float> im = random_values(n, static_cast<unsigned>(m + 50), 255.0f * 4096.0f);
                std::vector<float> want_re = re, want_im = im;
                fix_fft(re.data(), im.data(), m, inverse);
                reference_fft_1d(want_re.data(), want_im.data(), m, inverse, sine);
                ASSERT_TRUE(bit_equal(re.data(), want_re.data(), n) && bit_equal(im.data(), want_im.data(), n))
                    << "length " << n << " table " << size << " inverse " << inverse;
            }
    }
}

TEST(FixFft, RoundTripReturnsTheInput)
{
    ASSERT_TRUE(fix_fft_use_size(4096));
    for (int m = 1; m <= 12; ++m) {
        const std::size_t n = std::size_t{1} << m;
        const std::vector<float> input = random_values(n, static_cast<unsigned>(m), 1000.0f);
        // The imaginary part starts at zero and must return to about zero, so an error that moves
        // values between the two parts is seen as well.
        std::vector<float> re = input, im(n);
        fix_fft(re.data(), im.data(), m, 0);
        fix_fft(re.data(), im.data(), m, 1);
        for (std::size_t t = 0; t < n; ++t) {
            ASSERT_NEAR(re[t], input[t], 1e-3) << "length " << n << " t " << t;
            ASSERT_NEAR(im[t], 0.0f, 1e-3) << "length " << n << " t " << t;
        }
    }
}

// A transform of 256 on a table of 512 needs every second entry, since 2i / 512 equals i / 256.
// The bits must not depend on which table was in place.
TEST(FixFft, ShorterLengthMatchesTableBuiltForIt)
{
    const std::vector<float> input = random_values(256, 7, 100.0f);
    std::vector<float> short_re = input, short_im(256), own_re = input, own_im(256);
    ASSERT_TRUE(fix_fft_use_size(512));
    fix_fft(short_re.data(), short_im.data(), 8, 0);
    // Replaces the shared table, so the first transform has to be finished before this call.
    ASSERT_TRUE(fix_fft_use_size(256));
    fix_fft(own_re.data(), own_im.data(), 8, 0);
    EXPECT_TRUE(bit_equal(short_re.data(), own_re.data(), 256) && bit_equal(short_im.data(), own_im.data(), 256));
}

// EXPECT_DEATH runs its block in a child process, so the tables chosen inside do not reach the
// other tests.
TEST(FixFftDeathTest, RefusesMisuse)
{
    EXPECT_DEATH(
        {
            fix_fft_use_size(0);
        },
        "Assertion failed: FFT_SIZE_, file fix_fft, line [0-9]+");
    // 12 lies between 8 and 16 and is no power of two. The parentheses of the message are escaped
    // because the pattern is a regular expression.
    EXPECT_DEATH(
        {
            fix_fft_use_size(12);
        },
        "Assertion failed: \\(int\\)FFT_SIZE_ == \\(1 << FFT_M_\\), file fix_fft");
    // m = 4 asks for 16 elements from a table of 8. The arrays are long enough, so the table is
    // the only thing that does not fit.
    EXPECT_DEATH(
        {
            ASSERT_TRUE(fix_fft_use_size(8));
            float re[16] = {};
            float im[16] = {};
            fix_fft(re, im, 4, 0);
        },
        "Assertion failed: 0, file fix_fft");
}

TEST(BitUtilities, CountAndLowestBit)
{
    // Zero has no lowest bit and yields -1. 12 is 1100 in binary, which gives two bits with the
    // lowest at position 2, and the last two values cover the top bit and a full word.
    const struct { std::uint32_t value; int count, lowest; } cases[] = {
        {0, 0, -1}, {1, 1, 0}, {8, 1, 3}, {12, 2, 2}, {0x80000000u, 1, 31}, {0xFFFFFFFFu, 32, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(CountBits(c.value), c.count) << c.value;
        EXPECT_EQ(LowestSetBit(c.value), c.lowest) << c.value;
    }
}

TEST(FftImage, AllocFreeLifecycle)
{
    fft_image_t plane;
    // Freeing a record that was never allocated must work, and so must freeing twice in a row
    // further down, because the call leaves an empty record each time.
    fft_image_free(&plane);
    EXPECT_EQ(plane.magic, 0u);
    ASSERT_TRUE(fft_image_alloc(&plane, 4, 3));
    EXPECT_EQ(plane.width, 4);
    EXPECT_EQ(plane.height, 3);
    EXPECT_EQ(plane.magic, FFT_IMAGE_MAGIC);
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(plane.re[i] == 0.0f && plane.im[i] == 0.0f);
    fft_image_free(&plane);
    fft_image_free(&plane);
    EXPECT_TRUE(plane.width == 0 && plane.height == 0 && plane.magic == 0 && !plane.re && !plane.im);
}

TEST(FftImage, ImpossibleAllocationLeavesTheRecordEmpty)
{
    fft_image_t plane;
    // The element count is about 4.6e18, far beyond any memory. In 32 bits the product would wrap
    // to 1 and look like a tiny plane, so this also checks that the count is formed in a wider
    // type.
    EXPECT_FALSE(fft_image_alloc(&plane, 2147483647, 2147483647));
    EXPECT_TRUE(plane.magic == 0 && !plane.re && !plane.im);
}

TEST(FftImageDeathTest, RefusesBadPlanes)
{
    EXPECT_DEATH(
        {
            fft_image_t plane;
            fft_image_alloc(&plane, 0, 4);
        },
        "Assertion failed: w, file fftimage");
    EXPECT_DEATH(
        {
            fft_image_t plane;
            fft_image_transpose(&plane);
        },
        "image && image->magic == FFT_IMAGE_MAGIC");
    // The table is chosen first and fits the width, so the unequal edges are what ends the call.
    EXPECT_DEATH(
        {
            ASSERT_TRUE(fix_fft_use_size(8));
            fft_image_t plane;
            fft_image_alloc(&plane, 8, 4);
            fft_image_fft(&plane, 0);
        },
        "image->width == image->height");
    // 6 is 110 in binary and has two bits set. The plane is square and smaller than the table,
    // which leaves the power-of-two rule as the one that is broken.
    EXPECT_DEATH(
        {
            ASSERT_TRUE(fix_fft_use_size(8));
            fft_image_t plane;
            fft_image_alloc(&plane, 6, 6);
            fft_image_fft(&plane, 0);
        },
        "CountBits\\(image->width\\) == 1");
}

TEST(FftImage, TransposeTwiceIsIdentity)
{
    const std::vector<float> re = random_values(64, 1, 10.0f), im = random_values(64, 2, 10.0f);
    fft_image_t plane = plane_from(re, im, 8);
    fft_image_transpose(&plane);
    // Element 10 must now hold what was at 17. Without this check a transpose that does nothing
    // would pass, since doing nothing twice is also the identity.
    EXPECT_EQ(plane.re[1 * 8 + 2], re[2 * 8 + 1]);
    fft_image_transpose(&plane);
    EXPECT_TRUE(bit_equal(plane.re.get(), re.data(), 64) && bit_equal(plane.im.get(), im.data(), 64));
}

TEST(FftImage, ClosedFormPlanes)
{
    constexpr int n = 16;
    ASSERT_TRUE(fix_fft_use_size(n));
    struct plane_case {
        const char* name;
        double (*value)(int x, int y);
        // Gives only the real part. The inputs are symmetric under negated indices, so the
        // imaginary part is expected to be 0 throughout.
        double (*want)(int u, int v);
    };
    const plane_case cases[] = {
        {"constant", [](int, int) { return 7.0; }, [](int u, int v) { return u == 0 && v == 0 ? 7.0 : 0.0; }},
        {"impulse", [](int x, int y) { return x == 0 && y == 0 ? 1.0 : 0.0; },
         [](int, int) { return 1.0 / (n * n); }},
        {"cosine along rows", [](int x, int) { return std::cos(TWO_PI * x / n); },
         [](int u, int v) { return v == 0 && (u == 1 || u == n - 1) ? 0.5 : 0.0; }},
        {"cosine down columns", [](int, int y) { return std::cos(TWO_PI * y / n); },
         [](int u, int v) { return u == 0 && (v == 1 || v == n - 1) ? 0.5 : 0.0; }},
    };
    // Each axis divides by 16, so the impulse gives 1 / 256 everywhere. The two cosine cases
    // differ only in their axis and show that u stays the column and v the row, so an output left
    // transposed would fail.
    for (const plane_case& c : cases) {
        std::vector<float> re(n * n), im(n * n);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) re[y * n + x] = static_cast<float>(c.value(x, y));
        fft_image_t plane = plane_from(re, im, n);
        fft_image_fft(&plane, 0);
        for (int v = 0; v < n; ++v)
            for (int u = 0; u < n; ++u) {
                EXPECT_NEAR(plane.re[v * n + u], c.want(u, v), 1e-6) << c.name << " u=" << u << " v=" << v;
                EXPECT_NEAR(plane.im[v * n + u], 0.0, 1e-6) << c.name << " u=" << u << " v=" << v;
            }
    }
}

TEST(FftImage, BitIdenticalToReferenceAndRoundTripsAtEverySize)
{
    // The last round uses 4096 x 4096 planes, nearly 17 million elements each, so this loop needs
    // far more memory and time than the other tests.
    for (int m = 1; m <= 12; ++m) {
        const int n = 1 << m;
        const std::size_t count = static_cast<std::size_t>(n) * n;
        ASSERT_TRUE(fix_fft_use_size(smallest_table_for(n)));
        const std::vector<float> sine = reference_sine_table(smallest_table_for(n));
        const std::vector<float> input = random_values(count, static_cast<unsigned>(m), 255.0f * 4096.0f);
        std::vector<float> want_re = input, want_im(count);
        fft_image_t plane = plane_from(want_re, want_im, n);

        fft_image_fft(&plane, 0);
        reference_fft_2d(want_re, want_im, n, 0, sine);
        ASSERT_TRUE(bit_equal(plane.re.get(), want_re.data(), count) && bit_equal(plane.im.get(), want_im.data(), count))
            << "forward, edge " << n;

        // Continues from the forward result on both sides. These were just shown to have equal
        // bits, so a difference here belongs to the inverse.
        fft_image_fft(&plane, 1);
        reference_fft_2d(want_re, want_im, n, 1, sine);
        ASSERT_TRUE(bit_equal(plane.re.get(), want_re.data(), count) && bit_equal(plane.im.get(), want_im.data(), count))
            << "inverse, edge " << n;

        // The inputs are on the scale of samples times 4096, so the limit of 40.96 is a hundredth
        // of one sample level.
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_NEAR(plane.re[i], input[i], 4096.0f * 0.01f) << "round trip, edge " << n << " element " << i;
    }
}
