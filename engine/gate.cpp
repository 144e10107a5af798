#include "engine/gate.h"

#include <algorithm>
#include <cstdlib>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

#include "engine/fixed.h"
#include "engine/meter_code.h"
#include "engine/min_max.h"
#include "engine/simd_mul.h"
#include "params/derived.h"
#include "params/detmath.h"

namespace tessel {

void InitGate(GateState& s) {
    s.threshold = 100000;
    s.level = 100000;
    s.riseShift = 5;
    s.fallShift = 8;
    s.envelope = 0;
    s.peak = 0;
    s.decayShift = 9;
    s.inverse = 10737;
}

int32_t GateThreshold(int x) {
    // The settings law with its literal base; at x = 0 it is 2^15 exactly, so T = 2^20.
    const int64_t steps = ExpLaw(kStepSixth, x + 90, 1.0);
    const int64_t t = steps * 32;
    return static_cast<int32_t>(std::clamp<int64_t>(t, kGateMinThreshold, kGateMaxThreshold));
}

void SetGateThreshold(GateState& s, int x) {
    s.threshold = GateThreshold(x);
}

namespace {

// One level step (on samples 0, 4, 8, ... of a block) with the envelope after
// that sample.
struct LevelStep {
    int32_t t, floorLevel, inverse;
    int rise, fall, decay;

    // Returns the Q11 band gain ((level >> 3) * inverse) >> 11 for the next four samples.
    int32_t operator()(int32_t envelope, int32_t& level, int32_t& peak) const {
        peak = std::min(std::max(peak, envelope), t);
        // Written without branches: the choice changes from step to step.
        // Opening moves by at least one unit: with T below 128 the level can sit
        // under 32, where level >> 5 is 0 and a closed gate would never open again.
        const int32_t opening = std::max(level >> rise, 1);
        const int32_t closing =
            (2 * static_cast<int64_t>(peak) < level && level > 1024) ? -(level >> fall) : 0;
        level += level < peak ? opening : closing;
        level += (peak - level) >> (fall + 2);
        level = std::clamp(level, floorLevel, t);
        peak -= peak >> decay;
        return static_cast<int32_t>((static_cast<int64_t>(level >> 3) * inverse) >> 11);
    }
};

int32_t MaxAbs(const int32_t* x, int n) {
    const auto [lo, hi] = MinMax(x, n);
    return lo < -INT32_MAX ? INT32_MAX : std::max(-lo, hi);
}

}  // namespace

namespace {

// One gate's block: its level step and the states it carries between blocks.
struct GateRun {
    int32_t* band;
    LevelStep step;
    int32_t level, envelope, peak;
};

GateRun StartGate(const GateState& s, int32_t* band) {
    const int32_t t = std::clamp(s.threshold, kGateMinThreshold, kGateMaxThreshold);
    const int32_t inverse = kGateMaxThreshold / t;  // 2^25 / T
    return {band, {t, t >> 2, inverse, s.riseShift, s.fallShift, s.decayShift},
            s.level, s.envelope, s.peak};
}

void FinishGate(GateState& s, const GateRun& r) {
    s.level = r.level;
    s.envelope = r.envelope;
    s.peak = r.peak;
    s.inverse = r.step.inverse;
}

// With the detector and the gain products inside 32 bits (every band short of
// 2^20 and the scale of an input AGC that is not far below unity), the loop
// runs in 32-bit arithmetic; the general form saturates the detector and
// forms the products in 64 bits. Both give the same values where both apply.
bool Narrow(const int32_t* band, int32_t detectorScale, int count) {
    const int32_t loudest = MaxAbs(band, count);
    return detectorScale >= 0 && loudest < (1 << 20) &&
           static_cast<int64_t>(loudest) * detectorScale <= INT32_MAX;
}

// The 32-bit loop for K gates side by side. Their chains of dependent steps
// are independent, so running them in one loop lets the processor overlap them.
template <int K>
void RunNarrow(GateRun* runs, int32_t detectorScale, int count) {
    int32_t* band[K];
    int32_t level[K], envelope[K], peak[K];
    for (int k = 0; k < K; ++k) {
        band[k] = runs[k].band;
        level[k] = runs[k].level;
        envelope[k] = runs[k].envelope;
        peak[k] = runs[k].peak;
    }
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        for (int k = 0; k < K; ++k) {
            int32_t* x = band[k] + i;
            int32_t e = envelope[k];
            e += (std::abs(x[0] * detectorScale) - e) >> 4;
            const int32_t gain = runs[k].step(e, level[k], peak[k]);
            e += (std::abs(x[1] * detectorScale) - e) >> 4;
            e += (std::abs(x[2] * detectorScale) - e) >> 4;
            e += (std::abs(x[3] * detectorScale) - e) >> 4;
            envelope[k] = e;
            // gain <= 2048 and |x| < 2^20: the products fit in 32 bits.
            x[0] = (gain * x[0]) >> 11;
            x[1] = (gain * x[1]) >> 11;
            x[2] = (gain * x[2]) >> 11;
            x[3] = (gain * x[3]) >> 11;
        }
    }
    if (i < count) {
        for (int k = 0; k < K; ++k) {
            int32_t* x = band[k];
            int32_t e = envelope[k];
            int j = i;
            e += (std::abs(x[j] * detectorScale) - e) >> 4;
            const int32_t gain = runs[k].step(e, level[k], peak[k]);
            x[j] = (gain * x[j]) >> 11;
            for (++j; j < count; ++j) {
                e += (std::abs(x[j] * detectorScale) - e) >> 4;
                x[j] = (gain * x[j]) >> 11;
            }
            envelope[k] = e;
        }
    }
    for (int k = 0; k < K; ++k) {
        runs[k].level = level[k];
        runs[k].envelope = envelope[k];
        runs[k].peak = peak[k];
    }
}

#if TESSEL_ENGINE_SSE2
namespace lanes {

using tessel::sse2::MulLo;
using tessel::sse2::MulSmall;
using tessel::sse2::SmallFactor;

inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline __m128i Max(__m128i a, __m128i b) {
    return Select(_mm_cmpgt_epi32(a, b), a, b);
}
inline __m128i Min(__m128i a, __m128i b) {
    return Select(_mm_cmpgt_epi32(a, b), b, a);
}
inline __m128i Abs(__m128i a) {
    const __m128i sign = _mm_srai_epi32(a, 31);
    return _mm_sub_epi32(_mm_xor_si128(a, sign), sign);
}

// The 32-bit loop for four gates in the four lanes of SSE2 steps, each lane the
// arithmetic of RunNarrow<1> on its gate: every value and product stays inside
// 32 bits there (the detector by Narrow, level and peak under T <= 2^25, the
// gain factor (level >> 3) * (2^25 / T) under 2^22 because level <= T), so the
// lanes wrap nowhere and give the same bits. The shifts must be the same for
// the four gates. Whole groups of four samples only; the caller runs the rest.
void RunNarrowQuad(GateRun* runs, int32_t detectorScale, int count) {
    auto lanes = [&](auto field) {
        return _mm_setr_epi32(field(runs[0]), field(runs[1]), field(runs[2]), field(runs[3]));
    };
    __m128i level = lanes([](const GateRun& r) { return r.level; });
    __m128i envelope = lanes([](const GateRun& r) { return r.envelope; });
    __m128i peak = lanes([](const GateRun& r) { return r.peak; });
    const __m128i t = lanes([](const GateRun& r) { return r.step.t; });
    const __m128i floorLevel = lanes([](const GateRun& r) { return r.step.floorLevel; });
    const __m128i inverse = lanes([](const GateRun& r) { return r.step.inverse; });
    const __m128i rise = _mm_cvtsi32_si128(runs[0].step.rise);
    const __m128i fall = _mm_cvtsi32_si128(runs[0].step.fall);
    const __m128i fall2 = _mm_cvtsi32_si128(runs[0].step.fall + 2);
    const __m128i decay = _mm_cvtsi32_si128(runs[0].step.decay);
    // detectorScale is below 2^16 (checked by the caller) and the gain at most 2048.
    const __m128i scale = SmallFactor(detectorScale);
    const __m128i one = _mm_set1_epi32(1);
    const __m128i closeAbove = _mm_set1_epi32(1024);
    int32_t* band[4] = {runs[0].band, runs[1].band, runs[2].band, runs[3].band};
    const int whole = count & ~3;
    for (int i = 0; i < whole; i += 4) {
        // Rows: four samples of one gate; columns after the transpose: one
        // sample of the four gates.
        const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(band[0] + i));
        const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(band[1] + i));
        const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(band[2] + i));
        const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(band[3] + i));
        const __m128i t01lo = _mm_unpacklo_epi32(r0, r1), t23lo = _mm_unpacklo_epi32(r2, r3);
        const __m128i t01hi = _mm_unpackhi_epi32(r0, r1), t23hi = _mm_unpackhi_epi32(r2, r3);
        const __m128i c0 = _mm_unpacklo_epi64(t01lo, t23lo), c1 = _mm_unpackhi_epi64(t01lo, t23lo);
        const __m128i c2 = _mm_unpacklo_epi64(t01hi, t23hi), c3 = _mm_unpackhi_epi64(t01hi, t23hi);
        // |x * scale| = |x| * scale (scale >= 0, the product fits).
        const __m128i d0 = MulSmall(Abs(c0), scale), d1 = MulSmall(Abs(c1), scale);
        const __m128i d2 = MulSmall(Abs(c2), scale), d3 = MulSmall(Abs(c3), scale);
        envelope = _mm_add_epi32(envelope, _mm_srai_epi32(_mm_sub_epi32(d0, envelope), 4));

        // The level step of LevelStep on the four lanes.
        peak = Min(Max(peak, envelope), t);
        const __m128i opening = Max(_mm_sra_epi32(level, rise), one);
        const __m128i closes = _mm_and_si128(_mm_cmpgt_epi32(level, _mm_add_epi32(peak, peak)),
                                             _mm_cmpgt_epi32(level, closeAbove));
        const __m128i closing =
            _mm_and_si128(closes, _mm_sub_epi32(_mm_setzero_si128(), _mm_sra_epi32(level, fall)));
        level = _mm_add_epi32(level, Select(_mm_cmpgt_epi32(peak, level), opening, closing));
        level = _mm_add_epi32(level, _mm_sra_epi32(_mm_sub_epi32(peak, level), fall2));
        level = Min(Max(level, floorLevel), t);
        peak = _mm_sub_epi32(peak, _mm_sra_epi32(peak, decay));
        const __m128i gain = _mm_srli_epi32(MulLo(_mm_srai_epi32(level, 3), inverse), 11);

        envelope = _mm_add_epi32(envelope, _mm_srai_epi32(_mm_sub_epi32(d1, envelope), 4));
        envelope = _mm_add_epi32(envelope, _mm_srai_epi32(_mm_sub_epi32(d2, envelope), 4));
        envelope = _mm_add_epi32(envelope, _mm_srai_epi32(_mm_sub_epi32(d3, envelope), 4));

        // gain <= 2048 and |x| < 2^20: the products fit in 32 bits.
        // Each gain in both 16-bit halves of its lane, then spread to all lanes.
        const __m128i gains = _mm_or_si128(gain, _mm_slli_epi32(gain, 16));
        const __m128i g0 = _mm_shuffle_epi32(gains, _MM_SHUFFLE(0, 0, 0, 0));
        const __m128i g1 = _mm_shuffle_epi32(gains, _MM_SHUFFLE(1, 1, 1, 1));
        const __m128i g2 = _mm_shuffle_epi32(gains, _MM_SHUFFLE(2, 2, 2, 2));
        const __m128i g3 = _mm_shuffle_epi32(gains, _MM_SHUFFLE(3, 3, 3, 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(band[0] + i),
                         _mm_srai_epi32(MulSmall(r0, g0), 11));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(band[1] + i),
                         _mm_srai_epi32(MulSmall(r1, g1), 11));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(band[2] + i),
                         _mm_srai_epi32(MulSmall(r2, g2), 11));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(band[3] + i),
                         _mm_srai_epi32(MulSmall(r3, g3), 11));
    }
    alignas(16) int32_t out[3][4];
    _mm_store_si128(reinterpret_cast<__m128i*>(out[0]), level);
    _mm_store_si128(reinterpret_cast<__m128i*>(out[1]), envelope);
    _mm_store_si128(reinterpret_cast<__m128i*>(out[2]), peak);
    for (int k = 0; k < 4; ++k) {
        runs[k].level = out[0][k];
        runs[k].envelope = out[1][k];
        runs[k].peak = out[2][k];
        runs[k].band += whole;
    }
}

// Eight gates in the eight lanes of AVX2 steps, chosen at run time where the
// processor has AVX2 (Linux x86-64 builds): the arithmetic of RunNarrowQuad
// lane for lane (pmaxsd, pminsd, pabsd and pmulld in place of the SSE2 forms,
// the same values), so the result is the same.
#if defined(__x86_64__) && defined(__linux__)
#define TESSEL_GATE_AVX2 1
__attribute__((target("avx2"))) void RunNarrowOct(GateRun* runs, int32_t detectorScale, int count) {
    // The lanes' values through memory (lambdas would not be built for AVX2).
    alignas(32) int32_t start[6][8];
    for (int k = 0; k < 8; ++k) {
        start[0][k] = runs[k].level;
        start[1][k] = runs[k].envelope;
        start[2][k] = runs[k].peak;
        start[3][k] = runs[k].step.t;
        start[4][k] = runs[k].step.floorLevel;
        start[5][k] = runs[k].step.inverse;
    }
    __m256i level = _mm256_load_si256(reinterpret_cast<const __m256i*>(start[0]));
    __m256i envelope = _mm256_load_si256(reinterpret_cast<const __m256i*>(start[1]));
    __m256i peak = _mm256_load_si256(reinterpret_cast<const __m256i*>(start[2]));
    const __m256i t = _mm256_load_si256(reinterpret_cast<const __m256i*>(start[3]));
    const __m256i floorLevel = _mm256_load_si256(reinterpret_cast<const __m256i*>(start[4]));
    const __m256i inverse = _mm256_load_si256(reinterpret_cast<const __m256i*>(start[5]));
    const __m128i rise = _mm_cvtsi32_si128(runs[0].step.rise);
    const __m128i fall = _mm_cvtsi32_si128(runs[0].step.fall);
    const __m128i fall2 = _mm_cvtsi32_si128(runs[0].step.fall + 2);
    const __m128i decay = _mm_cvtsi32_si128(runs[0].step.decay);
    const __m256i scale = _mm256_set1_epi32(detectorScale);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i closeAbove = _mm256_set1_epi32(1024);
    int32_t* band[8];
    for (int k = 0; k < 8; ++k) band[k] = runs[k].band;
    const int whole = count & ~3;
    for (int i = 0; i < whole; i += 4) {
        __m128i r[8];
        for (int k = 0; k < 8; ++k) {
            r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(band[k] + i));
        }
        // Rows 0-3 and 4-7 transposed in the low and high halves: column j
        // holds sample j of the eight gates.
        const __m256i r04 = _mm256_inserti128_si256(_mm256_castsi128_si256(r[0]), r[4], 1);
        const __m256i r15 = _mm256_inserti128_si256(_mm256_castsi128_si256(r[1]), r[5], 1);
        const __m256i r26 = _mm256_inserti128_si256(_mm256_castsi128_si256(r[2]), r[6], 1);
        const __m256i r37 = _mm256_inserti128_si256(_mm256_castsi128_si256(r[3]), r[7], 1);
        const __m256i t01lo = _mm256_unpacklo_epi32(r04, r15);
        const __m256i t23lo = _mm256_unpacklo_epi32(r26, r37);
        const __m256i t01hi = _mm256_unpackhi_epi32(r04, r15);
        const __m256i t23hi = _mm256_unpackhi_epi32(r26, r37);
        __m256i d[4];
        d[0] = _mm256_unpacklo_epi64(t01lo, t23lo);
        d[1] = _mm256_unpackhi_epi64(t01lo, t23lo);
        d[2] = _mm256_unpacklo_epi64(t01hi, t23hi);
        d[3] = _mm256_unpackhi_epi64(t01hi, t23hi);
        for (int j = 0; j < 4; ++j) d[j] = _mm256_mullo_epi32(_mm256_abs_epi32(d[j]), scale);
        envelope =
            _mm256_add_epi32(envelope, _mm256_srai_epi32(_mm256_sub_epi32(d[0], envelope), 4));

        peak = _mm256_min_epi32(_mm256_max_epi32(peak, envelope), t);
        const __m256i opening = _mm256_max_epi32(_mm256_sra_epi32(level, rise), one);
        const __m256i closes =
            _mm256_and_si256(_mm256_cmpgt_epi32(level, _mm256_add_epi32(peak, peak)),
                             _mm256_cmpgt_epi32(level, closeAbove));
        const __m256i closing = _mm256_and_si256(
            closes, _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_sra_epi32(level, fall)));
        level = _mm256_add_epi32(
            level, _mm256_blendv_epi8(closing, opening, _mm256_cmpgt_epi32(peak, level)));
        level = _mm256_add_epi32(level, _mm256_sra_epi32(_mm256_sub_epi32(peak, level), fall2));
        level = _mm256_min_epi32(_mm256_max_epi32(level, floorLevel), t);
        peak = _mm256_sub_epi32(peak, _mm256_sra_epi32(peak, decay));
        const __m256i gain =
            _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(level, 3), inverse), 11);

        envelope =
            _mm256_add_epi32(envelope, _mm256_srai_epi32(_mm256_sub_epi32(d[1], envelope), 4));
        envelope =
            _mm256_add_epi32(envelope, _mm256_srai_epi32(_mm256_sub_epi32(d[2], envelope), 4));
        envelope =
            _mm256_add_epi32(envelope, _mm256_srai_epi32(_mm256_sub_epi32(d[3], envelope), 4));

        alignas(32) int32_t gains[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(gains), gain);
        for (int k = 0; k < 8; ++k) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(band[k] + i),
                             _mm_srai_epi32(_mm_mullo_epi32(r[k], _mm_set1_epi32(gains[k])), 11));
        }
    }
    alignas(32) int32_t out[3][8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(out[0]), level);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out[1]), envelope);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out[2]), peak);
    for (int k = 0; k < 8; ++k) {
        runs[k].level = out[0][k];
        runs[k].envelope = out[1][k];
        runs[k].peak = out[2][k];
        runs[k].band += whole;
    }
}

bool HaveAvx2() {
    return MinMaxHasAvx2();  // found when the program is loaded
}
#endif

}  // namespace lanes
#endif

void RunWide(GateRun& r, int32_t detectorScale, int count) {
    int32_t* band = r.band;
    int32_t gain = 0;
    for (int i = 0; i < count; ++i) {
        const int32_t x = band[i];
        // |x * (scale >> 10)|, saturated where the product leaves 32 bits.
        int64_t detector = static_cast<int64_t>(x) * detectorScale;
        detector = std::min<int64_t>(detector < 0 ? -detector : detector, INT32_MAX);
        r.envelope = static_cast<int32_t>(r.envelope + ((detector - r.envelope) >> 4));
        if ((i & 3) == 0) gain = r.step(r.envelope, r.level, r.peak);
        band[i] = static_cast<int32_t>((static_cast<int64_t>(gain) * x) >> 11);
    }
}

void RunOne(GateRun& r, int32_t detectorScale, int count) {
    if (Narrow(r.band, detectorScale, count)) {
        RunNarrow<1>(&r, detectorScale, count);
    } else {
        RunWide(r, detectorScale, count);
    }
}

}  // namespace

void RunGate(GateState& s, int32_t* band, int32_t scale, int count) {
    GateRun r = StartGate(s, band);
    RunOne(r, scale >> 10, count);
    FinishGate(s, r);
}

void RunGatePair(GateState& a, int32_t* bandA, GateState& b, int32_t* bandB, int32_t scale,
                 int count) {
    const int32_t detectorScale = scale >> 10;
    GateRun runs[2] = {StartGate(a, bandA), StartGate(b, bandB)};
    if (Narrow(bandA, detectorScale, count) && Narrow(bandB, detectorScale, count)) {
        RunNarrow<2>(runs, detectorScale, count);
    } else {
        RunOne(runs[0], detectorScale, count);
        RunOne(runs[1], detectorScale, count);
    }
    FinishGate(a, runs[0]);
    FinishGate(b, runs[1]);
}

namespace {

// Starts K gates that can run side by side in lanes: all narrow, the scale
// below 2^16 and the same shifts. False (nothing started) otherwise.
template <int K>
bool StartGroup(GateState* const* states, int32_t* const* bands, int32_t detectorScale, int count,
                GateRun* runs) {
    if (detectorScale >= 65536) return false;
    for (int k = 0; k < K; ++k) {
        runs[k] = StartGate(*states[k], bands[k]);
        if (!Narrow(bands[k], detectorScale, count) || runs[k].step.rise != runs[0].step.rise ||
            runs[k].step.fall != runs[0].step.fall || runs[k].step.decay != runs[0].step.decay) {
            return false;
        }
    }
    return true;
}

// After the lanes took the whole groups of four samples: the rest, then the
// states.
template <int K>
void FinishGroup(GateState* const* states, int32_t* const* bands, int32_t detectorScale, int count,
                 GateRun* runs) {
    const int whole = count & ~3;
    if (whole < count) RunNarrow<K>(runs, detectorScale, count - whole);
    for (int k = 0; k < K; ++k) {
        runs[k].band = bands[k];
        FinishGate(*states[k], runs[k]);
    }
}

}  // namespace

bool GatesHaveWideLanes() {
#if defined(TESSEL_GATE_AVX2)
    return lanes::HaveAvx2();
#else
    return false;
#endif
}

void RunGates(GateState* const* states, int32_t* const* bands, int n, int32_t scale, int count,
              [[maybe_unused]] bool wide) {
    [[maybe_unused]] const int32_t detectorScale = scale >> 10;
    int i = 0;
#if defined(TESSEL_GATE_AVX2)
    if (wide && lanes::HaveAvx2()) {
        for (; i + 8 <= n; i += 8) {
            GateRun runs[8];
            if (!StartGroup<8>(states + i, bands + i, detectorScale, count, runs)) break;
            lanes::RunNarrowOct(runs, detectorScale, count);
            FinishGroup<8>(states + i, bands + i, detectorScale, count, runs);
        }
    }
#endif
#if TESSEL_ENGINE_SSE2
    for (; i + 4 <= n; i += 4) {
        GateRun runs[4];
        if (!StartGroup<4>(states + i, bands + i, detectorScale, count, runs)) break;
        lanes::RunNarrowQuad(runs, detectorScale, count);
        FinishGroup<4>(states + i, bands + i, detectorScale, count, runs);
    }
#endif
    for (; i + 2 <= n; i += 2) {
        RunGatePair(*states[i], bands[i], *states[i + 1], bands[i + 1], scale, count);
    }
    if (i < n) RunGate(*states[i], bands[i], scale, count);
}

uint8_t GateMeterCode(const GateState& s) {
    // An open gate (level at or above T) reads 0: the logarithm is not positive.
    if (s.level <= 0 || s.threshold <= 0 || s.level >= s.threshold) return 0;
    const double v = 200.0 * detmath::Log10(static_cast<double>(s.threshold) / s.level);
    return MeterCode(v);
}

}  // namespace tessel
