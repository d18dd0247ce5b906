#pragma once

#include <cstdint>
#include <vector>

// A literal transcription of the engine's transforms, kept as the reference that any
// faster implementation must match bit for bit.

// sin(2 pi i / size) with pi taken as 3.1415926535897, rounded to float.
std::vector<float> reference_sine_table(std::uint32_t size);

// Radix-2 decimation in time on n = 2^m elements, twiddles from `sine` (built for
// table_size); forward halves at every pass, inverse does not scale.
void reference_fft_1d(float* re, float* im, int m, int inverse, const std::vector<float>& sine);

// Rows, transpose, rows, transpose (forward); transpose, rows, transpose, rows (inverse).
void reference_fft_2d(std::vector<float>& re, std::vector<float>& im, int n, int inverse,
                      const std::vector<float>& sine);
