#include "engine/crossover.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/fixed.h"
#include "engine/min_max.h"
#include "engine/simd_mul.h"
#include "params/derived.h"

namespace tessel {
namespace {

#include "engine/fir_tables.inc"

// ---------------------------------------------------------------------------
// Designs 0 and 1: one-pole cascades.
//
// The kernels keep every stage value in locals. Each one-pole stage is a chain
// of subtract, multiply, shift and add that depends on its own previous value;
// channels are independent, so pairs of channels run in the two lanes of one
// SSE2 sample loop (same arithmetic, half the instructions), and a channel
// left over runs alone.

struct CascadeChannel {
    int32_t l1, l2, l3;  // first split, low
    int32_t m1, m2, m3;  // first split, mid
    int32_t p1, p2, p3;  // second split: H (design 0) or P (design 1)
    int32_t q1, q2, q3;  // second split of design 1: Q
    int32_t d1, d2, d3, d4, d5;
    const int32_t* in;
    int32_t* b1;
    int32_t* b2;
    int32_t* b3;
    int32_t* b4;
    int32_t* b5;
};

[[gnu::always_inline]] inline CascadeChannel Load(const Crossover& x) {
    const OnePoleCascade* c = x.cascade;
    const BandTable& t = *x.table;
    return CascadeChannel{c[0].stage[0], c[0].stage[1], c[0].stage[2], c[1].stage[0], c[1].stage[1],
                          c[1].stage[2], c[2].stage[0], c[2].stage[1], c[2].stage[2], c[3].stage[0],
                          c[3].stage[1], c[3].stage[2], t.drive[0],    t.drive[1],    t.drive[2],
                          t.drive[3],    t.drive[4],    t.wideband,    t.band[0],     t.band[1],
                          t.band[2],     t.band[3],     t.band[4]};
}

[[gnu::always_inline]] inline void Store(const CascadeChannel& v, Crossover& x) {
    const int32_t stages[4][3] = {
        {v.l1, v.l2, v.l3}, {v.m1, v.m2, v.m3}, {v.p1, v.p2, v.p3}, {v.q1, v.q2, v.q3}};
    for (int c = 0; c < 4; ++c) {
        for (int k = 0; k < 3; ++k) x.cascade[c].stage[k] = stages[c][k];
    }
}

// Third-order cascade step; returns the third stage.
[[gnu::always_inline]] inline int32_t Cascade3(int32_t& s1, int32_t& s2, int32_t& s3, int32_t in,
                                               int32_t a) {
    s1 = OnePoleQ8(s1, in, a);
    s2 = OnePoleQ8(s2, s1, a);
    s3 = OnePoleQ8(s3, s2, a);
    return s3;
}

// One sample of design 0 (kFive false) or design 1 (kFive true). The drives
// (up to 16 times unity) times a loud band saturate instead of wrapping.
// Forced inline: the per-sample code must see the channel's state as locals,
// or every stage value goes through memory on each sample.
template <bool kFive>
[[gnu::always_inline]] inline void SplitSample(CascadeChannel& v, int i,
                                               const CascadeCoefficients& k, int32_t restGain) {
    // First split.
    const int32_t x = v.in[i];
    const int32_t l = Cascade3(v.l1, v.l2, v.l3, Shl32(x, 3), k.low);
    v.b1[i] = Sub32(0, MulSat32(v.d1, l)) >> 9;  // band 1 leaves inverted
    const int32_t r = Sub32(x, l >> 3);
    const int32_t m = Cascade3(v.m1, v.m2, v.m3, r, k.mid);  // fed with r, not 8r
    v.b2[i] = MulSat32(v.d2, m) >> 6;
    const int32_t rest = Mul32(Sub32(r, m), restGain) >> 6;
    // Second split.
    const int32_t p = Cascade3(v.p1, v.p2, v.p3, rest, k.split1);
    v.b3[i] = MulSat32(v.d3, p) >> 6;
    if constexpr (kFive) {
        const int32_t q = Cascade3(v.q1, v.q2, v.q3, Sub32(rest, p), k.split2);
        v.b4[i] = MulSat32(v.d4, q) >> 6;
        v.b5[i] = MulSat32(Sub32(Sub32(rest, q), p), v.d5) >> 6;
    } else {
        v.b4[i] = MulSat32(Sub32(rest, p), v.d4) >> 6;
    }
}

template <bool kFive>
void SplitOne(Crossover& x, int count) {
    CascadeChannel a = Load(x);
    const CascadeCoefficients k = x.coefficients;
    const int32_t restGain = x.cascade[1].gain[0];
    for (int i = 0; i < count; ++i) SplitSample<kFive>(a, i, k, restGain);
    Store(a, x);
}

#if TESSEL_ENGINE_SSE2
// Two channels in one sample loop, in SSE2 lanes 0 and 2 (lanes 1 and 3 carry
// don't-care values). pmuludq multiplies exactly lanes 0 and 2, and the low 32
// bits of its 64-bit products are the wrapping 32-bit products, the same for
// signed and unsigned operands; psrad is the arithmetic shift. The drive
// products are then held to the int32 range like MulSat32 (drives are never
// negative; the caller checks). So every lane computes what the scalar code
// computes, with half the instructions.
namespace pairs {

using tessel::sse2::Saturated;
using tessel::sse2::SaturationBounds;

[[gnu::always_inline]] inline __m128i Mul(__m128i a, __m128i b) {
    return _mm_mul_epu32(a, b);
}
[[gnu::always_inline]] inline __m128i OnePole(__m128i s, __m128i in, __m128i a) {
    return _mm_add_epi32(s, _mm_srai_epi32(Mul(_mm_sub_epi32(in, s), a), 8));
}
[[gnu::always_inline]] inline __m128i Pair(int32_t a, int32_t b) {
    return _mm_set_epi32(0, b, 0, a);
}
// Saturation bounds of the drives a (lane 0) and b (lane 2).
inline SaturationBounds PairBounds(int32_t a, int32_t b) {
    const SaturationBounds x = tessel::sse2::BoundsFor(a);
    const SaturationBounds y = tessel::sse2::BoundsFor(b);
    return {_mm_unpacklo_epi64(x.high, y.high), _mm_unpacklo_epi64(x.low, y.low)};
}
template <bool kSaturate>
[[gnu::always_inline]] inline __m128i MulDrive(__m128i drive, __m128i x,
                                               const SaturationBounds& b) {
    if constexpr (kSaturate) {
        return Saturated(Mul(drive, x), x, b);
    } else {
        return Mul(drive, x);
    }
}
[[gnu::always_inline]] inline void Put(__m128i v, int32_t* a, int32_t* b, int i) {
    a[i] = _mm_cvtsi128_si32(v);
    b[i] = _mm_cvtsi128_si32(_mm_shuffle_epi32(v, 2));
}

struct PairState {
    __m128i s[4][3];  // cascades L, M, P/H, Q; stages 1..3
};

// kSaturate false: the caller has made sure that no drive product of the block
// leaves the int32 range (DrivesStayInRange).
template <bool kFive, bool kSaturate>
void SplitPair(Crossover& x, Crossover& y, int count) {
    PairState st;
    for (int c = 0; c < 4; ++c) {
        for (int k = 0; k < 3; ++k) st.s[c][k] = Pair(x.cascade[c].stage[k], y.cascade[c].stage[k]);
    }
    const BandTable& tx = *x.table;
    const BandTable& ty = *y.table;
    __m128i d[5];
    SaturationBounds db[5];
    for (int k = 0; k < 5; ++k) {
        d[k] = Pair(tx.drive[k], ty.drive[k]);
        db[k] = PairBounds(tx.drive[k], ty.drive[k]);
    }
    const CascadeCoefficients& co = x.coefficients;
    const __m128i aLow = _mm_set1_epi32(co.low);
    const __m128i aMid = _mm_set1_epi32(co.mid);
    const __m128i aP = _mm_set1_epi32(co.split1);
    const __m128i aQ = _mm_set1_epi32(co.split2);
    const __m128i restGain = _mm_set1_epi32(x.cascade[1].gain[0]);
    const __m128i zero = _mm_setzero_si128();
    __m128i l1 = st.s[0][0], l2 = st.s[0][1], l3 = st.s[0][2];
    __m128i m1 = st.s[1][0], m2 = st.s[1][1], m3 = st.s[1][2];
    __m128i p1 = st.s[2][0], p2 = st.s[2][1], p3 = st.s[2][2];
    __m128i q1 = st.s[3][0], q2 = st.s[3][1], q3 = st.s[3][2];
    // The four cascades of a sample form one long chain of dependent steps. They
    // run skewed: pass j takes the low cascade of sample j, the mid cascade of
    // sample j - 1, the third of j - 2 and the last of j - 3, which depend only
    // on what the pass before left (r, rest, u), so the processor overlaps them.
    // Every step sees the values it sees unskewed.
    __m128i r = zero, rest = zero, u = zero;
    auto low = [&](int i) {
        const __m128i in = Pair(tx.wideband[i], ty.wideband[i]);
        l1 = OnePole(l1, _mm_slli_epi32(in, 3), aLow);
        l2 = OnePole(l2, l1, aLow);
        l3 = OnePole(l3, l2, aLow);
        Put(_mm_srai_epi32(_mm_sub_epi32(zero, MulDrive<kSaturate>(d[0], l3, db[0])), 9),
            tx.band[0], ty.band[0], i);
        r = _mm_sub_epi32(in, _mm_srai_epi32(l3, 3));
    };
    auto mid = [&](int i) {
        m1 = OnePole(m1, r, aMid);
        m2 = OnePole(m2, m1, aMid);
        m3 = OnePole(m3, m2, aMid);
        Put(_mm_srai_epi32(MulDrive<kSaturate>(d[1], m3, db[1]), 6), tx.band[1], ty.band[1], i);
        rest = _mm_srai_epi32(Mul(_mm_sub_epi32(r, m3), restGain), 6);
    };
    auto third = [&](int i) {
        p1 = OnePole(p1, rest, aP);
        p2 = OnePole(p2, p1, aP);
        p3 = OnePole(p3, p2, aP);
        Put(_mm_srai_epi32(MulDrive<kSaturate>(d[2], p3, db[2]), 6), tx.band[2], ty.band[2], i);
        u = _mm_sub_epi32(rest, p3);
    };
    auto last = [&](int i) {
        if constexpr (kFive) {
            q1 = OnePole(q1, u, aQ);
            q2 = OnePole(q2, q1, aQ);
            q3 = OnePole(q3, q2, aQ);
            Put(_mm_srai_epi32(MulDrive<kSaturate>(d[3], q3, db[3]), 6), tx.band[3], ty.band[3], i);
            Put(_mm_srai_epi32(MulDrive<kSaturate>(d[4], _mm_sub_epi32(u, q3), db[4]), 6),
                tx.band[4], ty.band[4], i);
        } else {
            Put(_mm_srai_epi32(MulDrive<kSaturate>(d[3], u, db[3]), 6), tx.band[3], ty.band[3], i);
        }
    };
    // Each cascade reads what the one before it left in the last pass before
    // that one overwrites it: last, third, mid, low.
    auto pass = [&](int j) {
        if (j >= 3 && j - 3 < count) last(j - 3);
        if (j >= 2 && j - 2 < count) third(j - 2);
        if (j >= 1 && j - 1 < count) mid(j - 1);
        if (j < count) low(j);
    };
    int j = 0;
    for (; j < std::min(3, count); ++j) pass(j);
    for (; j < count; ++j) {
        last(j - 3);
        third(j - 2);
        mid(j - 1);
        low(j);
    }
    for (; j < count + 3; ++j) pass(j);
    const __m128i out[4][3] = {{l1, l2, l3}, {m1, m2, m3}, {p1, p2, p3}, {q1, q2, q3}};
    for (int c = 0; c < 4; ++c) {
        for (int k = 0; k < 3; ++k) {
            x.cascade[c].stage[k] = _mm_cvtsi128_si32(out[c][k]);
            y.cascade[c].stage[k] = _mm_cvtsi128_si32(_mm_shuffle_epi32(out[c][k], 2));
        }
    }
}

}  // namespace pairs
#endif

// ---------------------------------------------------------------------------
// Design 2: linear phase.

// Three symmetric FIRs of the same odd length N on the same x[0 .. N-1], pairs
// folded, 64-bit sums, Q15 taps: the pair sums are formed once for all three.
template <int N>
inline void SymmetricFir3(const int32_t* const* taps, const int32_t* x, int64_t acc[3]) {
    constexpr int kCentre = (N - 1) / 2;
    const int64_t centre = x[kCentre];
    int64_t a0 = taps[0][kCentre] * centre;
    int64_t a1 = taps[1][kCentre] * centre;
    int64_t a2 = taps[2][kCentre] * centre;
    for (int t = 0; t < kCentre; ++t) {
        const int64_t pair = static_cast<int64_t>(x[t]) + x[N - 1 - t];
        a0 += taps[0][t] * pair;
        a1 += taps[1][t] * pair;
        a2 += taps[2][t] * pair;
    }
    acc[0] = a0;
    acc[1] = a1;
    acc[2] = a2;
}

// Samples by which FIR 5, centred with FIR 4, is evaluated late.
constexpr int kFir5Advance = (kBand4Taps - kBand5Taps) / 2;

// FIR 4 and FIR 5 centred on the same sample x[25] of a 51-sample window: FIR
// 5's 25 taps fold onto the inner 12 pairs of FIR 4's.
inline void Fir4And5(const int32_t* x, int64_t* acc4, int64_t* acc5) {
    constexpr int kCentre4 = (kBand4Taps - 1) / 2;
    constexpr int kCentre5 = (kBand5Taps - 1) / 2;
    constexpr int kInner = kCentre4 - kCentre5;  // first pair FIR 5 reaches
    const int64_t centre = x[kCentre4];
    int64_t a4 = kFir4[kCentre4] * centre;
    int64_t a5 = kFir5[kCentre5] * centre;
    for (int t = 0; t < kInner; ++t) {
        a4 += kFir4[t] * (static_cast<int64_t>(x[t]) + x[kBand4Taps - 1 - t]);
    }
    for (int t = kInner; t < kCentre4; ++t) {
        const int64_t pair = static_cast<int64_t>(x[t]) + x[kBand4Taps - 1 - t];
        a4 += kFir4[t] * pair;
        a5 += kFir5[t - kInner] * pair;
    }
    *acc4 = a4;
    *acc5 = a5;
}

// A Q15 filter output scaled by a Q4 drive, a quarter of the signal at unity
// (16 / 64), like the bands of the cascade designs: (acc * d) >> (15 + 6).
// Held to the int32 range, like the drive products of the other designs.
inline int32_t DriveQ15(int64_t acc, int32_t drive) {
    return Saturate32((acc * drive) >> 21);
}

void ResetLinearPhase(LinearPhaseState& s) {
    // Both sets exist in the converter table; InitConverter cannot refuse them.
    InitConverter(s.decimator, 1, 4);
    for (RateConverter& c : s.interpolator) InitConverter(c, 4, 1);
    std::fill(std::begin(s.lowHistory), std::end(s.lowHistory), 0);
    std::fill(std::begin(s.fullHistory), std::end(s.fullHistory), 0);
    std::fill(std::begin(s.delay4), std::end(s.delay4), 0);
    std::fill(std::begin(s.delay5), std::end(s.delay5), 0);
    s.pendingCount = 0;
    s.delayPos = 0;
}

// One pass of at most kLinearPhaseChunk samples starting at offset.
void SplitLinearPhaseChunk(LinearPhaseState& s, const BandTable& t, int offset, int n) {
    const int32_t* in = t.wideband + offset;

    // Bands 1..3: decimate, filter at fs/4, interpolate.
    constexpr int kLowKeep = kLowBandTaps - 1;
    Convert(s.decimator, in, s.lowHistory + kLowKeep, n, 1);
    // At most ceil(n / 4) + 1 decimated samples per pass; the cap only
    // matters if a rebuild from another thread tore the converter's state.
    const int decimated = std::min<int>(Produced(s.decimator), kLinearPhaseChunk / 4 + 2);
    static constexpr const int32_t* kLowFir[3] = {kFir1, kFir2, kFir3};
    for (int j = 0; j < decimated; ++j) {
        int64_t acc[3];
        SymmetricFir3<kLowBandTaps>(kLowFir, s.lowHistory + j, acc);
        for (int k = 0; k < 3; ++k) s.filtered[k][j] = DriveQ15(acc[k], t.drive[k]);
    }
    // The interpolated stream is never behind the input (four outputs per
    // decimated sample, the first after the first input) and at most three
    // samples ahead; those wait for the next pass. The carry is read once and
    // kept in range, so that a rebuild by another thread (ApplyPreset runs
    // beside the audio thread) cannot make the copies below run wild.
    const int carry = std::clamp(s.pendingCount, 0, 3);
    int leftover = 0;
    for (int k = 0; k < 3; ++k) {
        int32_t* pending = s.pending[k];
        Convert(s.interpolator[k], s.filtered[k], pending + carry, decimated, 1);
        int ready = carry + Produced(s.interpolator[k]);
        if (ready < n) {
            std::fill(pending + ready, pending + n, 0);
            ready = n;
        }
        std::memcpy(t.band[k] + offset, pending, sizeof(int32_t) * static_cast<size_t>(n));
        leftover = std::min(ready - n, 3);
        std::memmove(pending, pending + n, sizeof(int32_t) * static_cast<size_t>(leftover));
    }
    s.pendingCount = leftover;
    std::memmove(s.lowHistory, s.lowHistory + decimated, sizeof(int32_t) * kLowKeep);

    // Bands 4 and 5 at full rate, delayed to the latency of the low bands.
    // FIR 5 is evaluated on the window of FIR 4 (its taps 13 samples further
    // back than the newest input allows), so it is delayed 13 samples less
    // than 157: the output is the same, and the pair sums are shared.
    constexpr int kFullKeep = kBand4Taps - 1;
    std::memcpy(s.fullHistory + kFullKeep, in, sizeof(int32_t) * static_cast<size_t>(n));
    int32_t* band4 = t.band[3] + offset;
    int32_t* band5 = t.band[4] + offset;
    const int32_t d4 = t.drive[3];
    const int32_t d5 = t.drive[4];
    int pos = s.delayPos;
    for (int i = 0; i < n; ++i) {
        const int32_t* x = s.fullHistory + i;  // x[kFullKeep] is the current input
        int64_t acc4;
        int64_t acc5;
        Fir4And5(x, &acc4, &acc5);
        s.delay4[pos] = DriveQ15(acc4, d4);
        s.delay5[pos] = DriveQ15(acc5, d5);
        band4[i] = s.delay4[(pos - kBand4Delay) & (kBandDelayLength - 1)];
        band5[i] = s.delay5[(pos - kBand5Delay + kFir5Advance) & (kBandDelayLength - 1)];
        pos = (pos + 1) & (kBandDelayLength - 1);
    }
    s.delayPos = pos;
    std::memmove(s.fullHistory, s.fullHistory + n, sizeof(int32_t) * kFullKeep);
}

void SplitLinearPhase(Crossover& x, int count) {
    for (int offset = 0; offset < count; offset += kLinearPhaseChunk) {
        const int n = std::min(kLinearPhaseChunk, count - offset);
        SplitLinearPhaseChunk(*x.linear, *x.table, offset, n);
    }
}

void InitCascade(OnePoleCascade& c, int32_t a, int order) {
    c.a = a;
    c.order = order;
    std::fill(std::begin(c.stage), std::end(c.stage), 0);
    std::fill(std::begin(c.gain), std::end(c.gain), 64);
}

}  // namespace

static_assert((kBandDelayLength & (kBandDelayLength - 1)) == 0);
static_assert(kBand5Delay - kFir5Advance == kBand4Delay);
static_assert(kBand4Delay + (kBand4Taps - 1) / 2 == kLinearPhaseLatency);
static_assert(kBand5Delay + (kBand5Taps - 1) / 2 == kLinearPhaseLatency);
static_assert(sizeof(kFir1) / sizeof(kFir1[0]) == kLowBandTaps);
static_assert(sizeof(kFir4) / sizeof(kFir4[0]) == kBand4Taps);
static_assert(sizeof(kFir5) / sizeof(kFir5[0]) == kBand5Taps);

FirTable LinearPhaseFir(int k) {
    switch (k) {
        case 0: return {kFir1, kLowBandTaps};
        case 1: return {kFir2, kLowBandTaps};
        case 2: return {kFir3, kLowBandTaps};
        case 3: return {kFir4, kBand4Taps};
        default: return {kFir5, kBand5Taps};
    }
}

CascadeCoefficients CrossoverCoefficients(int design, int sampleRate) {
    const bool at48k = sampleRate == 48000;
    if (design == 0)
        return at48k ? CascadeCoefficients{4, 29, 182, 0} : CascadeCoefficients{4, 32, 196, 0};
    return at48k ? CascadeCoefficients{3, 15, 81, 193} : CascadeCoefficients{3, 19, 87, 206};
}

int CrossoverDesignFor(uint8_t bandsEnum) {
    const int design = static_cast<int8_t>(bandsEnum);
    return design >= 0 && design < kCrossoverDesigns ? design : 1;
}

bool CreateCrossover(Crossover& x, int design, BandTable* table) {
    x.design = design;
    x.table = table;
    x.linear.reset();
    if (design == 2) {
        x.linear.reset(new (std::nothrow) LinearPhaseState);
        if (!x.linear) return false;
    }
    for (OnePoleCascade& c : x.cascade) InitCascade(c, 0, 3);
    InitCascade(x.lfe, kLfeCoefficient, 5);
    SetCrossoverRate(x, 44100);
    return true;
}

void DestroyCrossover(Crossover& x) {
    x.linear.reset();
}

int CrossoverBandCount(int design) {
    return design == 0 ? 4 : 5;
}

int32_t CrossoverReferenceLevel(int design, int band) {
    return BandReferenceLevel(design, band);
}

void SetCrossoverRate(Crossover& x, int sampleRate) {
    x.sampleRate = sampleRate;
    x.coefficients = CrossoverCoefficients(x.design, sampleRate);
    InitCascade(x.cascade[0], x.coefficients.low, 3);
    InitCascade(x.cascade[1], x.coefficients.mid, 3);
    InitCascade(x.cascade[2], x.coefficients.split1, 3);
    InitCascade(x.cascade[3], x.coefficients.split2, 3);
    InitCascade(x.lfe, kLfeCoefficient, 5);
    if (x.linear) ResetLinearPhase(*x.linear);
}

void SplitBands(Crossover& x, int count) {
    Crossover* one[1] = {&x};
    SplitBandsMany(one, 1, count);
}

#if TESSEL_ENGINE_SSE2
// Whether no drive product of the next block of a design 0 or 1 channel can
// leave the int32 range, so that the lanes may leave out the saturation. Every
// value a drive multiplies is at most 16 (M + 1), M the largest of |x| over the
// block, an eighth of |L|'s stage values and |M|'s, |P|'s and |Q|'s stage
// values: each one-pole stage stays between its input and its last value (give
// or take 1); r = x - l / 8 is at most 2M, the mid stage and the rest (at the
// rest gain of 64) 2M and 4M, P 4M, Q and rest - P 8M, rest - Q - P 16M. Twice
// that is the margin.
bool DrivesStayInRange(const Crossover& x, int count) {
    if (x.cascade[1].gain[0] != 64) return false;
    const SampleRange range = MinMax(x.table->wideband, count);
    int64_t m = std::max(-static_cast<int64_t>(range.lo), static_cast<int64_t>(range.hi));
    for (int k = 0; k < 3; ++k) {
        m = std::max<int64_t>(m, std::abs(static_cast<int64_t>(x.cascade[0].stage[k])) / 8 + 1);
        for (int c = 1; c < 4; ++c) {
            m = std::max<int64_t>(m, std::abs(static_cast<int64_t>(x.cascade[c].stage[k])));
        }
    }
    int64_t drive = 0;
    for (const int32_t d : x.table->drive) drive = std::max<int64_t>(drive, d);
    return 32 * (m + 1) * drive <= INT32_MAX;
}
#endif

void SplitBandsMany(Crossover* const* xs, int n, int count) {
    if (count <= 0 || n <= 0) return;
    int c = 0;
    if (xs[0]->design == 2) {
        for (; c < n; ++c) {
            if (xs[c]->linear) SplitLinearPhase(*xs[c], count);
        }
        return;
    }
    const bool five = xs[0]->design != 0;
#if TESSEL_ENGINE_SSE2
    // The lanes saturate the drive products for drives of 0 and up, which are
    // all that the laws give.
    const auto plainDrives = [](const Crossover& x) {
        return std::all_of(std::begin(x.table->drive), std::end(x.table->drive),
                           [](int32_t d) { return d >= 0; });
    };
    for (; c + 2 <= n && plainDrives(*xs[c]) && plainDrives(*xs[c + 1]); c += 2) {
        const bool inRange =
            DrivesStayInRange(*xs[c], count) && DrivesStayInRange(*xs[c + 1], count);
        if (five) {
            if (inRange) {
                pairs::SplitPair<true, false>(*xs[c], *xs[c + 1], count);
            } else {
                pairs::SplitPair<true, true>(*xs[c], *xs[c + 1], count);
            }
        } else {
            if (inRange) {
                pairs::SplitPair<false, false>(*xs[c], *xs[c + 1], count);
            } else {
                pairs::SplitPair<false, true>(*xs[c], *xs[c + 1], count);
            }
        }
    }
#endif
    for (; c < n; ++c) {
        if (five) {
            SplitOne<true>(*xs[c], count);
        } else {
            SplitOne<false>(*xs[c], count);
        }
    }
}

void ProcessLfe(Crossover& x, int32_t* lfe, int count) {
    int32_t s[5];
    std::copy(std::begin(x.lfe.stage), std::end(x.lfe.stage), s);
    const int32_t a = x.lfe.a;
    for (int i = 0; i < count; ++i) {
        s[0] = OnePoleQ8(s[0], Shl32(lfe[i], 3), a);
        s[1] = OnePoleQ8(s[1], s[0], a);
        s[2] = OnePoleQ8(s[2], s[1], a);
        s[3] = OnePoleQ8(s[3], s[2], a);
        s[4] = OnePoleQ8(s[4], s[3], a);
        lfe[i] = Sub32(0, s[4]) >> 3;
    }
    for (int k = 0; k < 5; ++k) x.lfe.stage[k] = ClampState(s[k]);
}

int CrossoverCall(Crossover& x, CrossoverOp op, int arg) {
    switch (op) {
        case CrossoverOp::kCreate: return CreateCrossover(x, x.design, x.table) ? 0 : -1;
        case CrossoverOp::kDestroy: DestroyCrossover(x); return 0;
        case CrossoverOp::kBandCount: return CrossoverBandCount(x.design);
        case CrossoverOp::kProcess: SplitBands(x, arg); return 0;
        case CrossoverOp::kReferenceLevel: return CrossoverReferenceLevel(x.design, arg);
        case CrossoverOp::kSetRate: SetCrossoverRate(x, arg); return 0;
        case CrossoverOp::kProcessLfe: ProcessLfe(x, x.table->wideband, arg); return 0;
    }
    return -1;
}

namespace {

#if TESSEL_ENGINE_SSE2
// Four samples per step, from sample i; returns where the steps ended.
// pmuludq forms the 64-bit products of lanes 0 and 2 (and, shifted down, of
// lanes 1 and 3); their low 32 bits are the wrapping 32-bit products, the same
// for signed and unsigned operands. With kSaturate they are then held to the
// int32 range like MulSat32 (for gains of 0 and up); without, the caller has
// made sure that every product fits.
template <bool kSaturate>
int RecombineLanes(int32_t* out, const int32_t* const* bands, const int32_t* g, int bandCount,
                   int count) {
    const __m128i lowWords = _mm_set_epi32(0, -1, 0, -1);
    tessel::sse2::SaturationBounds bounds[kCrossoverMaxBands];
    for (int k = 0; k < bandCount; ++k) bounds[k] = tessel::sse2::BoundsFor(g[k]);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128i sum = _mm_setzero_si128();
        for (int k = 0; k < bandCount; ++k) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bands[k] + i));
            const __m128i gk = _mm_set1_epi32(g[k]);
            const __m128i even = _mm_and_si128(_mm_mul_epu32(x, gk), lowWords);
            const __m128i odd = _mm_slli_epi64(_mm_mul_epu32(_mm_srli_epi64(x, 32), gk), 32);
            __m128i product = _mm_or_si128(even, odd);
            if constexpr (kSaturate) product = tessel::sse2::Saturated(product, x, bounds[k]);
            sum = _mm_add_epi32(sum, _mm_srai_epi32(product, 8));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), sum);
    }
    return i;
}
#endif

}  // namespace

void RecombineBands(int32_t* out, const int32_t* const* bands, const int32_t* gains, int bandCount,
                    int count) {
    int32_t g[kCrossoverMaxBands] = {};
    for (int k = 0; k < bandCount; ++k) g[k] = gains[k] >> 4;
    int i = 0;
#if TESSEL_ENGINE_SSE2
    // The products saturate only where a band's largest magnitude times its
    // gain leaves the int32 range; most blocks leave the saturation out.
    bool lanes = true;
    bool inRange = true;
    for (int k = 0; k < bandCount && lanes; ++k) {
        lanes = g[k] >= 0;
        const SampleRange r = MinMax(bands[k], count);
        const int64_t peak = std::max(-static_cast<int64_t>(r.lo), static_cast<int64_t>(r.hi));
        inRange = inRange && peak * g[k] <= INT32_MAX;
    }
    if (lanes) {
        i = inRange ? RecombineLanes<false>(out, bands, g, bandCount, count)
                    : RecombineLanes<true>(out, bands, g, bandCount, count);
    }
#endif
    for (; i < count; ++i) {
        int32_t sum = 0;
        for (int k = 0; k < bandCount; ++k) sum = Add32(sum, MulSat32(bands[k][i], g[k]) >> 8);
        out[i] = sum;
    }
}

}  // namespace tessel
