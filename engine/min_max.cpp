#include "engine/min_max.h"

#if defined(TESSEL_MIN_MAX_AVX2)
#include <immintrin.h>

namespace tessel {

__attribute__((target("avx2"))) SampleRange MinMaxAvx2(const int32_t* x, int n) {
    // Two sets of lanes take alternate groups of eight, so that their steps overlap.
    __m256i vlo = _mm256_setzero_si256(), vhi = vlo, wlo = vlo, whi = vlo;
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i + 8));
        vlo = _mm256_min_epi32(vlo, v);
        vhi = _mm256_max_epi32(vhi, v);
        wlo = _mm256_min_epi32(wlo, w);
        whi = _mm256_max_epi32(whi, w);
    }
    vlo = _mm256_min_epi32(vlo, wlo);
    vhi = _mm256_max_epi32(vhi, whi);
    alignas(32) int32_t los[8], his[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(los), vlo);
    _mm256_store_si256(reinterpret_cast<__m256i*>(his), vhi);
    int32_t lo = 0, hi = 0;
    for (int k = 0; k < 8; ++k) {
        lo = los[k] < lo ? los[k] : lo;
        hi = his[k] > hi ? his[k] : hi;
    }
    for (; i < n; ++i) {
        lo = x[i] < lo ? x[i] : lo;
        hi = x[i] > hi ? x[i] : hi;
    }
    return {lo, hi};
}

namespace {
// Found once when the program is loaded, so that the audio path reads a
// constant (no guarded first-use initialisation).
const bool kHaveAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
}  // namespace

bool MinMaxHasAvx2() {
    return kHaveAvx2;
}

}  // namespace tessel
#endif
