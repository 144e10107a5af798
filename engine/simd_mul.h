// 32-bit products on four SSE2 lanes, the low 32 bits of each as Mul32 keeps
// them (SSE2 has no pmulld), and the lane form of MulSat32 for a constant
// factor.
#pragma once

#include "engine/fixed.h"

#if TESSEL_ENGINE_SSE2
#include <emmintrin.h>

#include <cstdint>

namespace tessel::sse2 {

// a * b: the low half of pmuludq's unsigned product is that of the signed one.
[[gnu::always_inline]] inline __m128i MulLo(__m128i a, __m128i b) {
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// The multiplier m (0 .. 65535) in both 16-bit halves of every lane, for MulSmall.
[[gnu::always_inline]] inline __m128i SmallFactor(int32_t m) {
    return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(m) * 0x10001u));
}

// a * m for a multiplier m of 0 .. 65535 given by SmallFactor: with a = h 2^16 + l
// (l unsigned), a m = l m + h m 2^16; pmullw gives the low 16 bits of l m and of
// h m in place, pmulhuw the high 16 bits of l m, which belong 16 bits up.
[[gnu::always_inline]] inline __m128i MulSmall(__m128i a, __m128i factor) {
    return _mm_add_epi32(_mm_mullo_epi16(a, factor),
                         _mm_slli_epi32(_mm_mulhi_epu16(a, factor), 16));
}

// The inputs a for which a * f leaves the int32 range, f >= 0 a constant
// factor: above high the product passes INT32_MAX, below low INT32_MIN.
struct SaturationBounds {
    __m128i high;
    __m128i low;
};
inline SaturationBounds BoundsFor(int32_t f) {
    if (f <= 0) return {_mm_set1_epi32(INT32_MAX), _mm_set1_epi32(INT32_MIN)};
    return {_mm_set1_epi32(INT32_MAX / f),
            _mm_set1_epi32(static_cast<int32_t>(-(INT64_C(2147483648) / f)))};
}

// MulSat32(a, f) on every lane, given the wrapping product p = a * f: p where
// it fits, else INT32_MAX or INT32_MIN by the sign of a.
[[gnu::always_inline]] inline __m128i Saturated(__m128i p, __m128i a, const SaturationBounds& b) {
    const __m128i over = _mm_cmpgt_epi32(a, b.high);
    const __m128i under = _mm_cmpgt_epi32(b.low, a);
    const __m128i limit = _mm_or_si128(_mm_and_si128(over, _mm_set1_epi32(INT32_MAX)),
                                       _mm_and_si128(under, _mm_set1_epi32(INT32_MIN)));
    return _mm_or_si128(_mm_andnot_si128(_mm_or_si128(over, under), p), limit);
}

}  // namespace tessel::sse2
#endif
