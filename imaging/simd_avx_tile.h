#pragma once

#include <cstddef>
#include <cstdint>
#include <immintrin.h>

// Turns an 8 x 8 tile held as eight rows into its eight columns. For the files built
// with AVX only; internal to each of them.
static inline void transpose_8x8(__m256 v[8])
{
    const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]);
    const __m256 t1 = _mm256_unpackhi_ps(v[0], v[1]);
    const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]);
    const __m256 t3 = _mm256_unpackhi_ps(v[2], v[3]);
    const __m256 t4 = _mm256_unpacklo_ps(v[4], v[5]);
    const __m256 t5 = _mm256_unpackhi_ps(v[4], v[5]);
    const __m256 t6 = _mm256_unpacklo_ps(v[6], v[7]);
    const __m256 t7 = _mm256_unpackhi_ps(v[6], v[7]);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    v[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
    v[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
    v[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
    v[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
    v[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
    v[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
    v[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
    v[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// The 8-float tile operations shared by the AVX2 and AVX-512 kernels.
struct avx_tiles {
    static constexpr std::size_t T = 8;
    using vt = __m256;
    static vt tload(const float* p) { return _mm256_loadu_ps(p); }
    static void tstore(float* p, vt v) { _mm256_storeu_ps(p, v); }
    static vt tzero() { return _mm256_setzero_ps(); }
    static vt tor(vt a, vt b) { return _mm256_or_ps(a, b); }
    static bool tall_zero(vt v) { return _mm256_testz_si256(_mm256_castps_si256(v), _mm256_castps_si256(v)) != 0; }
    static void transpose(vt v[8]) { transpose_8x8(v); }
    // Eight samples as ppm_to_planes turns them into floats: times 4096, exactly.
    static vt tsamples(const std::int16_t* p)
    {
        const __m256i s = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        return _mm256_mul_ps(_mm256_cvtepi32_ps(s), _mm256_set1_ps(4096.0f));
    }
    // Eight values as ppm_from_planes stores them: / 4096 truncated, within 0..255, NaN as 0
    // (the maximum with 0 gives its second operand for NaN).
    static void tstore_samples(std::int16_t* p, vt v)
    {
        const vt clamped = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1044480.0f));
        const __m256i levels = _mm256_srli_epi32(_mm256_cvttps_epi32(clamped), 12);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                         _mm_packs_epi32(_mm256_castsi256_si128(levels), _mm256_extracti128_si256(levels, 1)));
    }
};
