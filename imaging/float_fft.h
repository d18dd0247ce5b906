#pragma once

#include <cstddef>

// The vector kernels of the floating-point convolution, built once for each vector width
// (float_fft_portable.cpp, float_fft_avx2.cpp, float_fft_avx512.cpp) and chosen at run time.
// They work on strips: FLOAT_FFT_LANES transforms side by side, so that slot q of a strip
// holds element q of every transform, and one butterfly is a few vector operations with one
// twiddle factor. Real and imaginary parts are separate arrays of n * FLOAT_FFT_LANES floats.

// Transforms in one strip.
inline constexpr std::size_t FLOAT_FFT_LANES = 16;

struct float_fft_kernels {
    // Forward transforms of length n (a power of two, at least 16): natural order in,
    // bit-reversed order out, exponent -2 pi i j k / n, unscaled. cos[k] and sin[k] hold
    // cos(2 pi k / n) and sin(2 pi k / n) for k < n.
    void (*forward)(float* re, float* im, std::size_t n, const float* cos, const float* sin);
    // Inverse transforms: bit-reversed order in, natural order out, exponent +, unscaled,
    // so that inverse(forward(x)) is n times x.
    void (*inverse)(float* re, float* im, std::size_t n, const float* cos, const float* sin);
    // (re + i im) times (kre + i kim), element by element over `count` floats.
    void (*multiply)(float* re, float* im, const float* kre, const float* kim, std::size_t count);
    // Slot q, lane l of the strip becomes rows[l * stride + q], for q < n (a multiple of 8).
    void (*gather_rows)(float* strip, const float* rows, std::size_t stride, std::size_t n);
    // The way back: rows[l * stride + q] becomes slot q, lane l of the strip.
    void (*scatter_rows)(float* rows, std::size_t stride, const float* strip, std::size_t n);
};

const float_fft_kernels& float_fft_portable();
const float_fft_kernels& float_fft_avx2();
const float_fft_kernels& float_fft_avx512();
