// Built with -mavx2 -mfma; run only where the processor reports both.
#include "simd_kernels.h"
#include "simd_avx_tile.h"

#include <immintrin.h>

namespace {

// Four floats fill a __m128 and widen to exactly one __m256d, so every lane carries data and the
// masks below test all four.
struct isa : avx_tiles {
    static constexpr std::size_t C = 4;
    using vf = __m128;
    using vd = __m256d;
    using vi = __m128i;
    static vf load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, vf v) { _mm_storeu_ps(p, v); }
    static vd up(vf v) { return _mm256_cvtps_pd(v); }
    static vf down(vd v) { return _mm256_cvtpd_ps(v); }
    static vd dup(double x) { return _mm256_set1_pd(x); }
    static vf dupf(float x) { return _mm_set1_ps(x); }
    // Fused, so rounded once. When a and b are widened floats their product fits a double exactly,
    // and a separate multiply and subtract gives the same result.
    static vd mul_sub(vd a, vd b, vd p) { return _mm256_fmsub_pd(a, b, p); }
    static vd mul_add(vd a, vd b, vd p) { return _mm256_fmadd_pd(a, b, p); }
    static bool all_below(vf v, float limit)
    {
        // Clearing the sign bit gives the absolute value. The comparison is false for NaN, so one
        // NaN lane makes the answer false.
        const vf magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), v);
        return _mm_movemask_ps(_mm_cmplt_ps(magnitude, _mm_set1_ps(limit))) == 0xF;
    }
    static bool all_below(vd v, double limit)
    {
        const vd magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
        return _mm256_movemask_pd(_mm256_cmp_pd(magnitude, _mm256_set1_pd(limit), _CMP_LT_OQ)) == 0xF;
    }
    // Lanes that are NaN or out of range become INT32_MIN, unlike in spectral_truncate; all_below
    // with a limit of at most 2^31 rules them out.
    static vi truncate(vf v) { return _mm_cvttps_epi32(v); }
    static vi truncate(vd v) { return _mm256_cvttpd_epi32(v); }
    static vd int_to_double(vi v) { return _mm256_cvtepi32_pd(v); }
    static vf int_to_float(vi v) { return _mm_cvtepi32_ps(v); }
};

} // namespace

#define SIMD_TABLE simd_kernels_avx2
#include "simd_kernels.inc"
