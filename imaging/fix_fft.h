#pragma once

#include "buffer.h"

#include <cstdint>

// Current FFT edge length; 0 at start. Always a power of two when a transform runs.
extern std::uint32_t FFT_SIZE_;

// One period of the sine for FFT_SIZE_: Sinewave[i] = sin(2 pi i / FFT_SIZE_),
// with pi taken as 3.1415926535897. Empty until fix_fft_init first succeeds.
extern plane_buffer<float> Sinewave;

// Rebuilds Sinewave for FFT_SIZE_. Returns false, leaving no table, when memory runs out.
bool fix_fft_init();

// In-place radix-2 FFT of length n = 2^m (n <= FFT_SIZE_) on real parts fr and
// imaginary parts fi. inverse == 0: forward, divided by n; otherwise inverse, unscaled.
void fix_fft(float* fr, float* fi, int m, int inverse);
