// Smallest and largest sample of a buffer, for the checks that choose a
// narrower (32-bit or 16-bit) form of a loop.
#pragma once

#include <algorithm>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessel {

struct SampleRange {
    int32_t lo;  // min(0, smallest sample)
    int32_t hi;  // max(0, largest sample)
};

#if defined(__x86_64__) && defined(__linux__)
#define TESSEL_MIN_MAX_AVX2 1
// The same scan eight samples per AVX2 step (min_max.cpp), taken where the
// processor has AVX2: minimum and maximum are exact, so the result is the same.
SampleRange MinMaxAvx2(const int32_t* x, int n);
bool MinMaxHasAvx2();
#endif

// The SSE2 (or plain) scan; MinMax takes the AVX2 one where it can.
inline SampleRange MinMaxSse2(const int32_t* x, int n) {
    int32_t lo = 0, hi = 0;
    int i = 0;
#if defined(__SSE2__)
    // Four lanes; SSE2 has no pminsd / pmaxsd, so compare and select. Two sets
    // of lanes take alternate groups of four, so that their steps overlap.
    __m128i vlo = _mm_setzero_si128(), vhi = _mm_setzero_si128();
    __m128i wlo = _mm_setzero_si128(), whi = _mm_setzero_si128();
    auto select = [](__m128i mask, __m128i a, __m128i b) {
        return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
    };
    const int pairs = n - n % 8;
    for (; i < pairs; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i + 4));
        vhi = select(_mm_cmpgt_epi32(v, vhi), v, vhi);
        whi = select(_mm_cmpgt_epi32(w, whi), w, whi);
        vlo = select(_mm_cmpgt_epi32(vlo, v), v, vlo);
        wlo = select(_mm_cmpgt_epi32(wlo, w), w, wlo);
    }
    vhi = select(_mm_cmpgt_epi32(whi, vhi), whi, vhi);
    vlo = select(_mm_cmpgt_epi32(vlo, wlo), wlo, vlo);
    const int whole = n - n % 4;
    for (; i < whole; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        vhi = select(_mm_cmpgt_epi32(v, vhi), v, vhi);
        vlo = select(_mm_cmpgt_epi32(vlo, v), v, vlo);
    }
    int32_t los[4], his[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(los), vlo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(his), vhi);
    for (int k = 0; k < 4; ++k) {
        lo = std::min(lo, los[k]);
        hi = std::max(hi, his[k]);
    }
#endif
    for (; i < n; ++i) {
        lo = std::min(lo, x[i]);
        hi = std::max(hi, x[i]);
    }
    return {lo, hi};
}

inline SampleRange MinMax(const int32_t* x, int n) {
#if defined(TESSEL_MIN_MAX_AVX2)
    if (n >= 16 && MinMaxHasAvx2()) return MinMaxAvx2(x, n);
#endif
    return MinMaxSse2(x, n);
}

}  // namespace tessel
