/*
 * Provides a plain radix-2 Fourier transform on separate real and imaginary arrays, in place, with
 * twiddles read from a sine table the caller builds first. The 2D transform runs the 1D one over
 * rows twice, with transposes between, so that columns are covered too. Precision and order of the
 * arithmetic are part of the result, since results are meant to be compared bit for bit.
 */
#include "reference_fft.h"

#include <cmath>
#include <utility>

std::vector<float> reference_sine_table(std::uint32_t size)
{
    std::vector<float> table(size);
    for (std::uint32_t i = 0; i < size; ++i)
        table[i] = static_cast<float>(std::sin(static_cast<double>(i) / size * 2.0 * 3.1415926535897));
    return table;
}

void reference_fft_1d(float* re, float* im, int m, int inverse, const std::vector<float>& sine)
{
    const int n = 1 << m;
    const int size = static_cast<int>(sine.size());
    int table_log = 0;
    while ((1 << table_log) < size) ++table_log;

    int r = 0;
    // r steps through the bit-reversed indices: for n = 8 it takes 4, 2, 6, 1, 5, 3, 7. Swapping
    // only when r > q exchanges each pair once; a second swap would undo it.
    for (int q = 1; q < n; ++q) {
        int l = n;
        do {
            l >>= 1;
        } while (r + l > n - 1);
        r = (r & (l - 1)) + l;
        if (r > q) {
            std::swap(re[q], re[r]);
            std::swap(im[q], im[r]);
        }
    }

    int k = table_log - 1;
    for (int h = 1; h < n; h *= 2) {
        for (int w = 0; w < h; ++w) {
            // Maps the angle pi * w / h to a table index; the cosine is read a quarter of the
            // table further on. The table size must be a power of two, at least 4 and no smaller
            // than n, or k would turn negative.
            const int j = w << k;
            float c = sine[static_cast<std::size_t>(j + size / 4)];
            float s = -sine[static_cast<std::size_t>(j)];
            if (inverse) s = -s;
            if (!inverse) {
                c = c * 0.5f;
                s = s * 0.5f;
            }
            for (int i = w; i < n; i += 2 * h) {
                const int p = i + h;
                const double cd = c, sd = s;
                const float tA = static_cast<float>(cd * static_cast<double>(re[p]) - sd * static_cast<double>(im[p]));
                const float tB = static_cast<float>(cd * static_cast<double>(im[p]) + sd * static_cast<double>(re[p]));
                // Forward, {6, 2} becomes {4, 2}; the inverse makes {6, 2} of it again. The old
                // values are saved before either element is overwritten.
                const float uA = inverse ? re[i] : re[i] * 0.5f;
                const float uB = inverse ? im[i] : im[i] * 0.5f;
                re[p] = uA - tA;
                im[p] = uB - tB;
                re[i] = uA + tA;
                im[i] = uB + tB;
            }
        }
        --k;
    }
}

namespace {
void reference_transpose(std::vector<float>& a, int n)
{
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < y; ++x) std::swap(a[static_cast<std::size_t>(y * n + x)], a[static_cast<std::size_t>(x * n + y)]);
}
} // namespace

void reference_fft_2d(std::vector<float>& re, std::vector<float>& im, int n, int inverse,
                      const std::vector<float>& sine)
{
    int m = 0;
    while ((1 << m) < n) ++m;
    for (int pass = 0; pass < 2; ++pass) {
        // The inverse undoes the forward steps in reverse order, columns before rows. Transposing
        // at the other end would change the rounding.
        if (inverse) {
            reference_transpose(re, n);
            reference_transpose(im, n);
        }
        for (int row = 0; row < n; ++row)
            reference_fft_1d(&re[static_cast<std::size_t>(row * n)], &im[static_cast<std::size_t>(row * n)], m, inverse, sine);
        if (!inverse) {
            reference_transpose(re, n);
            reference_transpose(im, n);
        }
    }
}
