#pragma once

#include <cstddef>
#include <cstdint>

// The engine's vector kernels, built once for each vector width (simd_portable.cpp,
// simd_avx2.cpp, simd_avx512.cpp); fftimage picks one table at run time.

// What every one-dimensional transform of a plane shares.
struct fft_plan {
    const float* sine;          // Sinewave
    std::uint32_t table_size;   // FFT_SIZE_, the size the table was built for
    int m;                      // the length is n = 2^m, with 16 <= n <= table_size
    int inverse;                // 0: forward, halving at every pass; otherwise inverse
};

struct simd_kernels {
    std::size_t row_strip;      // rows that fft_rows transforms together
    std::size_t column_strip;   // columns that fft_columns transforms together
    // Transforms rows [first, first + row_strip) of the n x n plane in place. `scratch`
    // holds at least 2 * n * column_strip floats, 64-byte aligned.
    void (*fft_rows)(float* re, float* im, std::size_t first, const fft_plan& plan, float* scratch);
    // Transforms columns [first, first + column_strip) in place; `scratch` as above.
    void (*fft_columns)(float* re, float* im, std::size_t first, const fft_plan& plan, float* scratch);
    // The spectral product (see fft_image_convolve_rgb) of elements [0, count).
    void (*spectral_product)(float* re, float* im, const float* kre, const float* kim, std::size_t count,
                             std::int64_t divisor);
    // fft_rows on rows whose real parts are `samples` * 4096 and imaginary parts +0, as ppm_to_planes leaves them.
    void (*fft_rows_from_samples)(const std::int16_t* samples, float* re, float* im, std::size_t first,
                                  const fft_plan& plan, float* scratch);
    // fft_rows whose real parts go to `samples` as ppm_from_planes writes them; the plane is only read.
    void (*fft_rows_to_samples)(const float* re, const float* im, std::int16_t* samples, std::size_t first,
                                const fft_plan& plan, float* scratch);
    // fft_columns forward, the spectral product with the same columns of (kre, kim), fft_columns inverse.
    void (*convolve_columns)(float* re, float* im, const float* kre, const float* kim, std::size_t first,
                             const fft_plan& forward, const fft_plan& inverse, std::int64_t divisor, float* scratch);
};

const simd_kernels& simd_kernels_portable();
const simd_kernels& simd_kernels_avx2();
const simd_kernels& simd_kernels_avx512();

// Truncation toward zero to a 32-bit integer; values beyond the range (which the
// pipeline does not produce) saturate instead of being undefined, NaN gives 0.
static inline std::int64_t spectral_truncate(float value)
{
    if (!(value == value)) return 0;
    if (value >= 2147483648.0f) return INT32_MAX;
    if (value <= -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

// One element of the spectral product. Products in 64 bits: results that fit 32 bits
// are those of 32-bit arithmetic, larger ones stay exact instead of wrapping.
static inline void spectral_element(float* re, float* im, float kre, float kim, std::int64_t divisor)
{
    const std::int64_t a = spectral_truncate(*re);
    const std::int64_t b = spectral_truncate(*im);
    const std::int64_t k = spectral_truncate(kre);
    const std::int64_t l = spectral_truncate(kim);
    *re = static_cast<float>((a * k - b * l) / divisor);
    *im = static_cast<float>((a * l + b * k) / divisor);
}
