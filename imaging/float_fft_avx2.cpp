// Built with -mavx2; run only where the processor reports AVX2.
#include "float_fft.h"

namespace {
using vf = float __attribute__((vector_size(32)));
constexpr std::size_t W = sizeof(vf) / sizeof(float);
} // namespace

#define FLOAT_FFT_TABLE float_fft_avx2
#include "float_fft_kernels.inc"
