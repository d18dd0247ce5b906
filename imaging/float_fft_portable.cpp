// Built for plain x86-64 (SSE2): four floats a vector.
#include "float_fft.h"

namespace {
using vf = float __attribute__((vector_size(16)));
constexpr std::size_t W = sizeof(vf) / sizeof(float);
} // namespace

#define FLOAT_FFT_TABLE float_fft_portable
#include "float_fft_kernels.inc"
