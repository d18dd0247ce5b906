#pragma once

#include "buffer.h"

#include <cstdint>

// Current FFT edge length; 0 at start. Always a power of two when a transform runs. It
// changes only together with Sinewave, through fix_fft_exchange.
extern const std::uint32_t& FFT_SIZE_;

// One period of the sine for FFT_SIZE_: Sinewave[i] = sin(2 pi i / FFT_SIZE_),
// with pi taken as 3.1415926535897. Empty until a size is first put in place.
extern const plane_buffer<float>& Sinewave;

// An FFT edge with its sine table, built ahead of the moment it is put in place, so that
// putting it there cannot fail.
struct fix_fft_table_t {
    std::uint32_t size = 0;
    plane_buffer<float> sine;   // sin(2 pi i / size) for i < size, as Sinewave holds it
};

// Builds the table for the edge `size`, a power of two (checked as "FFT_SIZE_" and
// "(int)FFT_SIZE_ == (1 << FFT_M_)"). Returns false, leaving no table, when memory runs out.
bool fix_fft_init(fix_fft_table_t* table, std::uint32_t size);

// Makes the record's size and table FFT_SIZE_ and Sinewave, and leaves the ones they held in
// the record: the one way either changes.
void fix_fft_exchange(fix_fft_table_t* table) noexcept;

// Makes `size` the FFT edge with its table (fix_fft_init, then fix_fft_exchange). Returns
// false, changing nothing, when memory runs out.
bool fix_fft_use_size(std::uint32_t size);

// In-place radix-2 FFT of length n = 2^m (n <= FFT_SIZE_) on real parts fr and
// imaginary parts fi. inverse == 0: forward, divided by n; otherwise inverse, unscaled.
void fix_fft(float* fr, float* fi, int m, int inverse);
