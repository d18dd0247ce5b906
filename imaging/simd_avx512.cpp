// Built with -mavx512f; run only where the processor reports AVX-512F.
#include "simd_kernels.h"
#include "simd_avx_tile.h"

#include <immintrin.h>

namespace {

// The masked forms with every lane set: GCC 12's unmasked ones start from an undefined
// register and warn about it.
struct isa : avx_tiles {
    static constexpr std::size_t C = 8;
    static constexpr __mmask8 ALL = 0xFF;
    using vf = __m256;
    using vd = __m512d;
    using vi = __m256i;
    static vf load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, vf v) { _mm256_storeu_ps(p, v); }
    static vd up(vf v) { return _mm512_maskz_cvtps_pd(ALL, v); }
    static vf down(vd v) { return _mm512_maskz_cvtpd_ps(ALL, v); }
    static vd dup(double x) { return _mm512_set1_pd(x); }
    static vf dupf(float x) { return _mm256_set1_ps(x); }
    static vd mul_sub(vd a, vd b, vd p) { return _mm512_fmsub_pd(a, b, p); }
    static vd mul_add(vd a, vd b, vd p) { return _mm512_fmadd_pd(a, b, p); }
    static bool all_below(vf v, float limit)
    {
        const vf magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v);
        return _mm256_movemask_ps(_mm256_cmp_ps(magnitude, _mm256_set1_ps(limit), _CMP_LT_OQ)) == 0xFF;
    }
    static bool all_below(vd v, double limit)
    {
        return _mm512_cmp_pd_mask(_mm512_abs_pd(v), _mm512_set1_pd(limit), _CMP_LT_OQ) == 0xFF;
    }
    static vi truncate(vf v) { return _mm256_cvttps_epi32(v); }
    static vi truncate(vd v) { return _mm512_maskz_cvttpd_epi32(ALL, v); }
    static vd int_to_double(vi v) { return _mm512_maskz_cvtepi32_pd(ALL, v); }
    static vf int_to_float(vi v) { return _mm256_cvtepi32_ps(v); }
};

} // namespace

#define SIMD_TABLE simd_kernels_avx512
#include "simd_kernels.inc"
