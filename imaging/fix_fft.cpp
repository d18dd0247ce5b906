/*
 * Computes an in-place single-precision radix-2 FFT whose twiddle factors come from one shared
 * sine table. A new table is built in a separate record and then swapped with the current one, so
 * a failed allocation leaves the old size in use. A size must be in place before a transform runs,
 * and no swap may overlap one, since the transform reads both shared values throughout.
 */
#include "fix_fft.h"

#include "contract.h"
#include "fftimage.h"

#include <cmath>

#define IMG_MODULE "fix_fft"

namespace {
constexpr double SINE_TABLE_PI = 3.1415926535897;

fix_fft_table_t current;
}

// Bound to the fields of current, so a swap shows through both names at once while other code can
// only read them.
const std::uint32_t& FFT_SIZE_ = current.size;
const plane_buffer<float>& Sinewave = current.sine;

bool fix_fft_init(fix_fft_table_t* table, std::uint32_t size)
{
    // The checks read as they guard FFT_SIZE_, the value this size is built to become.
    if (!size) contract_failed("FFT_SIZE_", IMG_MODULE, __LINE__);
    table->sine.reset();
    table->size = size;
    const int FFT_M_ = LowestSetBit(size);
    // Only a power of two equals its lowest set bit: 12 has bit 2 lowest, and 1 << 2 is 4.
    if ((int)size != (1 << FFT_M_)) contract_failed("(int)FFT_SIZE_ == (1 << FFT_M_)", IMG_MODULE, __LINE__);
    table->sine = plane_calloc<float>(size);
    if (!table->sine) return false;
    for (std::uint32_t i = 0; i < size; ++i)
        table->sine[i] = static_cast<float>(
            std::sin(static_cast<double>(i) / static_cast<double>(size) * 2.0 * SINE_TABLE_PI));
    return true;
}

void fix_fft_exchange(fix_fft_table_t* table) noexcept
{
    std::swap(current.size, table->size);
    std::swap(current.sine, table->sine);
}

bool fix_fft_use_size(std::uint32_t size)
{
    fix_fft_table_t table;
    if (!fix_fft_init(&table, size)) return false;
    fix_fft_exchange(&table);
    return true;
}

void fix_fft(float* fr, float* fi, int m, int inverse)
{
    const int n = 1 << m;
    if (n > static_cast<std::int32_t>(FFT_SIZE_)) IMG_REQUIRE(0);

    // Reorder into bit-reversed order; r runs through the bit-reversed images of 1 .. n-1.
    for (int q = 1, r = 0; q < n; ++q) {
        // Adds one to a bit-reversed counter: l stops at the highest clear bit of r, which is set
        // while the bits above it are cleared. For n = 8, r runs 4, 2, 6, 1, 5, 3, 7.
        int l = n;
        do l >>= 1; while (r + l > n - 1);
        r = (r & (l - 1)) + l;
        // Swapping only when r is the larger index exchanges each pair once; a second swap would
        // undo it.
        if (r > q) {
            std::swap(fr[q], fr[r]);
            std::swap(fi[q], fi[r]);
        }
    }

    // Radix-2 butterflies; the forward direction halves at every pass, giving 1/n overall.
    const int quarter = static_cast<int>(FFT_SIZE_ / 4);
    for (int h = 1, k = LowestSetBit(FFT_SIZE_) - 1; h < n; h <<= 1, --k) {
        const bool halving = inverse == 0;
        for (int w = 0; w < h; ++w) {
            // The stride 1 << k fits a shorter transform to the full table. With FFT_SIZE_ 1024, h
            // = 2 and w = 1, k is 8 and j is 256, a quarter turn. As j stays below half the table,
            // adding a quarter for the cosine never runs past its end.
            const auto j = static_cast<std::size_t>(w << k);
            float c = Sinewave[j + static_cast<std::size_t>(quarter)];
            float s = inverse ? Sinewave[j] : -Sinewave[j];
            if (halving) {
                c *= 0.5f;
                s *= 0.5f;
            }
            for (int i = w; i < n; i += 2 * h) {
                const int p = i + h;
                const float tA = static_cast<float>(static_cast<double>(c) * fr[p] - static_cast<double>(s) * fi[p]);
                const float tB = static_cast<float>(static_cast<double>(c) * fi[p] + static_cast<double>(s) * fr[p]);
                float uA = fr[i];
                float uB = fi[i];
                if (halving) {
                    uA *= 0.5f;
                    uB *= 0.5f;
                }
                fr[p] = uA - tA;
                fi[p] = uB - tB;
                fr[i] = uA + tA;
                fi[i] = uB + tB;
            }
        }
    }
}
