// 32-bit products on four SSE2 lanes, the low 32 bits of each as Mul32 keeps
// them (SSE2 has no pmulld).
#pragma once

#if defined(__SSE2__)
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

}  // namespace tessel::sse2
#endif
