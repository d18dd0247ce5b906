// Built with -mavx512f; run only where the processor reports AVX-512F.
#include "float_fft.h"

namespace {
using vf = float __attribute__((vector_size(64)));
constexpr std::size_t W = sizeof(vf) / sizeof(float);
} // namespace

#define FLOAT_FFT_TABLE float_fft_avx512
#include "float_fft_kernels.inc"
