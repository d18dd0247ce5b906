// Built for plain x86-64 (SSE2): two lanes of each vector carry data.
#include "simd_kernels.h"

#include <emmintrin.h>

namespace {

// The arithmetic vectors hold C = 2 values, with floats in the low half of a __m128, while the
// tile operations use all T = 4 lanes.
struct isa {
    static constexpr std::size_t C = 2;
    static constexpr std::size_t T = 4;
    using vf = __m128;
    using vd = __m128d;
    using vi = __m128i;
    using vt = __m128;
    // Reads just eight bytes, unaligned, and zeroes the upper lanes; a full load would touch two
    // floats beyond the pair.
    static vf load(const float* p) { return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p))); }
    // Writes the low two floats only, leaving the neighbours in memory untouched.
    static void store(float* p, vf v) { _mm_store_sd(reinterpret_cast<double*>(p), _mm_castps_pd(v)); }
    static vd up(vf v) { return _mm_cvtps_pd(v); }
    static vf down(vd v) { return _mm_cvtpd_ps(v); }
    static vd dup(double x) { return _mm_set1_pd(x); }
    static vf dupf(float x) { return _mm_set1_ps(x); }
    static vd mul_sub(vd a, vd b, vd p) { return _mm_sub_pd(_mm_mul_pd(a, b), p); }
    static vd mul_add(vd a, vd b, vd p) { return _mm_add_pd(_mm_mul_pd(a, b), p); }
    static bool all_below(vf v, float limit)
    {
        const vf magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), v);
        // The & 3 drops the two upper lanes, which carry no data.
        return (_mm_movemask_ps(_mm_cmplt_ps(magnitude, _mm_set1_ps(limit))) & 3) == 3;
    }
    static bool all_below(vd v, double limit)
    {
        const vd magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), v);
        return _mm_movemask_pd(_mm_cmplt_pd(magnitude, _mm_set1_pd(limit))) == 3;
    }
    static vi truncate(vf v) { return _mm_cvttps_epi32(v); }
    static vi truncate(vd v) { return _mm_cvttpd_epi32(v); }
    static vd int_to_double(vi v) { return _mm_cvtepi32_pd(v); }
    static vf int_to_float(vi v) { return _mm_cvtepi32_ps(v); }

    static vt tload(const float* p) { return _mm_loadu_ps(p); }
    static void tstore(float* p, vt v) { _mm_storeu_ps(p, v); }
    static vt tzero() { return _mm_setzero_ps(); }
    static vt tor(vt a, vt b) { return _mm_or_ps(a, b); }
    static bool tall_zero(vt v)
    {
        // Compares bits, not values, so a lane holding -0.0 counts as non-zero.
        return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(v), _mm_setzero_si128())) == 0xFFFF;
    }
    static void transpose(vt v[4]) { _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]); }
    // Four samples times 4096 (exact), and four values stored as ppm_from_planes does; the
    // maximum with 0 gives its second operand, 0, for NaN.
    static vt tsamples(const std::int16_t* p)
    {
        const __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        // SSE2 has no widening load for 16-bit integers: doubling each sample puts it in the upper
        // half of a lane, and the arithmetic shift brings it down with its sign. Thus -3 becomes
        // -12288.
        return _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(s, s), 16)), _mm_set1_ps(4096.0f));
    }
    static void tstore_samples(std::int16_t* p, vt v)
    {
        // The upper bound is 255 * 4096. Clamping before the conversion keeps large values from
        // turning into INT32_MIN.
        const vt clamped = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1044480.0f));
        // No lane is negative here, so the shift by 12 divides by 4096 and truncates: 10000 gives
        // 2.
        const __m128i levels = _mm_srli_epi32(_mm_cvttps_epi32(clamped), 12);
        // Levels of at most 255 pass the signed pack unchanged; only the low four samples are
        // stored, so the second operand is filler.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(levels, levels));
    }
};

} // namespace

// Must come before the include, which is compiled here against this isa.
#define SIMD_TABLE simd_kernels_portable
#include "simd_kernels.inc"
