// The processing frame: buffers, slot mapping, the order of the stages, the
// output stage and the meter ring.
#include "engine/engine.h"
#include "engine/meter_code.h"

#include <algorithm>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "params/derived.h"
#include "params/detmath.h"
#include "params/reference.h"

namespace tessel {
namespace {

// Engine slot of each entry-point buffer (L, R, Ls, Rs, C, LFE).
constexpr int kEntryToSlot[kSlotCount] = {kOutL, kOutR, kOutLs, kOutRs, kOutC, kOutLfe};

// Runs a per-slot filter over the active slots two at a time, so that the two
// recursions overlap; an odd slot left over runs alone.
template <typename Pair, typename Single>
void ForActiveSlotPairs(const Engine* e, Pair pair, Single single) {
    int pending = -1;
    for (int s = 0; s < kSlotCount; ++s) {
        if (!e->active[s]) continue;
        if (pending < 0) {
            pending = s;
            continue;
        }
        pair(pending, s);
        pending = -1;
    }
    if (pending >= 0) single(pending);
}

// The peak meters read every fourth sample (0, 4, 8, ...).
void RunPeakMeter(PeakMeter& meter, const int32_t* x, int count) {
    int32_t peak = 0;
    int i = 0;
#if defined(__SSE2__)
    // Samples 0, 4, 8 and 12 of each group of sixteen gathered into one vector;
    // the largest and the smallest, whose magnitudes give the peak.
    __m128i hi = _mm_setzero_si128(), lo = _mm_setzero_si128();
    auto select = [](__m128i mask, __m128i a, __m128i b) {
        return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
    };
    for (; i + 16 <= count; i += 16) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i + 4));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i + 8));
        const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i + 12));
        const __m128i v =
            _mm_unpacklo_epi64(_mm_unpacklo_epi32(v0, v1), _mm_unpacklo_epi32(v2, v3));
        hi = select(_mm_cmpgt_epi32(v, hi), v, hi);
        lo = select(_mm_cmpgt_epi32(lo, v), v, lo);
    }
    alignas(16) int32_t his[4], los[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(his), hi);
    _mm_store_si128(reinterpret_cast<__m128i*>(los), lo);
    for (int k = 0; k < 4; ++k) {
        peak = std::max(peak, his[k]);
        peak = std::max(peak, los[k] == INT32_MIN ? INT32_MAX : -los[k]);
    }
#endif
    for (; i < count; i += 4) {
        int32_t v = x[i];
        int32_t a = v < 0 ? (v == INT32_MIN ? INT32_MAX : -v) : v;
        peak = std::max(peak, a);
    }
    peak = std::min(peak, 32767);
    meter.current = peak;
    meter.held = std::max(meter.held, peak);
}

int32_t TakeHeld(PeakMeter& meter) {
    int32_t v = meter.held;
    meter.held = 0;
    return v;
}

// DC blocker: s (Q8) follows the input with a 1/512 step; the output is the
// input minus s.
void RunDcBlocker(DcBlockerState& st, int32_t* x, int count) {
    int32_t s = st.s;
    for (int i = 0; i < count; ++i) {
        int32_t in = Shl32(x[i], 8);
        s = Add32(s, Sub32(in, s) >> 9);
        x[i] = Sub32(in, s) >> 8;
    }
    st.s = ClampState(s);
}

// Conditioning filter (a = 7/256): two high-pass sections on 8x plus 12/64 of x.
void RunConditioning(ConditioningState& st, const int32_t* in, int32_t* out, int count) {
    constexpr int32_t a = 7;
    int32_t s1 = st.s1;
    int32_t s2 = st.s2;
    for (int i = 0; i < count; ++i) {
        int32_t x8 = Mul32(in[i], 8);
        s1 = OnePoleQ8(s1, x8, a);
        int32_t h1 = Sub32(x8, s1);
        s2 = OnePoleQ8(s2, h1, a);
        int32_t h2 = Sub32(h1, s2);
        out[i] = Add32(Mul32(in[i], 12) >> 6, h2 >> 3);
    }
    st.s1 = s1;
    st.s2 = s2;
}

// Second filter on the conditioned signal, in place: three sections, each adding
// a slow one-pole (a = 37) to the input minus a faster one (b = 112).
void RunSecondFilter(SecondFilterState& st, int32_t* x, int count) {
    constexpr int32_t a = 37;
    constexpr int32_t b = 112;
    int32_t la0 = st.la[0], la1 = st.la[1], la2 = st.la[2];
    int32_t lb0 = st.lb[0], lb1 = st.lb[1], lb2 = st.lb[2];
    for (int i = 0; i < count; ++i) {
        int32_t u = Mul32(x[i], 8);
        lb0 = OnePoleQ8(lb0, u, b);
        la0 = OnePoleQ8(la0, u, a);
        u = Add32(Sub32(u, lb0), la0);
        lb1 = OnePoleQ8(lb1, u, b);
        la1 = OnePoleQ8(la1, u, a);
        u = Add32(Sub32(u, lb1), la1);
        lb2 = OnePoleQ8(lb2, u, b);
        la2 = OnePoleQ8(la2, u, a);
        u = Add32(Sub32(u, lb2), la2);
        x[i] = u >> 3;
    }
    st.la[0] = ClampState(la0);
    st.la[1] = ClampState(la1);
    st.la[2] = ClampState(la2);
    st.lb[0] = ClampState(lb0);
    st.lb[1] = ClampState(lb1);
    st.lb[2] = ClampState(lb2);
}

// The DC blockers of two slots in one sample loop, so that their recursions overlap.
void RunDcBlockerPair(DcBlockerState& sa, int32_t* a, DcBlockerState& sb, int32_t* b, int count) {
    int32_t s = sa.s, t = sb.s;
    for (int i = 0; i < count; ++i) {
        const int32_t inA = Shl32(a[i], 8);
        const int32_t inB = Shl32(b[i], 8);
        s = Add32(s, Sub32(inA, s) >> 9);
        t = Add32(t, Sub32(inB, t) >> 9);
        a[i] = Sub32(inA, s) >> 8;
        b[i] = Sub32(inB, t) >> 8;
    }
    sa.s = ClampState(s);
    sb.s = ClampState(t);
}

#if TESSEL_ENGINE_SSE2
// The conditioning and second filters of two main channels in one sample loop,
// in SSE2 lanes 0 and 2 (lanes 1 and 3 carry don't-care values). The constant
// products are shifts and adds, which wrap as the 32-bit products do; psrad is
// the arithmetic shift. So each lane computes what the one-channel loop does.
namespace sse2 {

[[gnu::always_inline]] inline __m128i Pair(int32_t a, int32_t b) {
    return _mm_set_epi32(0, b, 0, a);
}
[[gnu::always_inline]] inline int32_t Lane0(__m128i v) {
    return _mm_cvtsi128_si32(v);
}
[[gnu::always_inline]] inline int32_t Lane2(__m128i v) {
    return _mm_cvtsi128_si32(_mm_shuffle_epi32(v, 2));
}
// d * K for the filters' constant coefficients, wrapping, as shifts and adds
// (the same low 32 bits as the product, a shorter chain than pmuludq).
template <int K>
[[gnu::always_inline]] inline __m128i Times(__m128i d) {
    if constexpr (K == 7) return _mm_sub_epi32(_mm_slli_epi32(d, 3), d);
    if constexpr (K == 12) return _mm_add_epi32(_mm_slli_epi32(d, 3), _mm_slli_epi32(d, 2));
    if constexpr (K == 37) {
        return _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(d, 5), _mm_slli_epi32(d, 2)), d);
    }
    if constexpr (K == 112) return _mm_sub_epi32(_mm_slli_epi32(d, 7), _mm_slli_epi32(d, 4));
    static_assert(K == 7 || K == 12 || K == 37 || K == 112);
    return d;
}
// OnePoleQ8 with coefficient K: s + (((in - s) * K) >> 8).
template <int K>
[[gnu::always_inline]] inline __m128i OnePole(__m128i s, __m128i in) {
    return _mm_add_epi32(s, _mm_srai_epi32(Times<K>(_mm_sub_epi32(in, s)), 8));
}

void RunConditioningPair(ConditioningState& sa, const int32_t* inA, int32_t* outA,
                         ConditioningState& sb, const int32_t* inB, int32_t* outB, int count) {
    __m128i s1 = Pair(sa.s1, sb.s1);
    __m128i s2 = Pair(sa.s2, sb.s2);
    for (int i = 0; i < count; ++i) {
        const __m128i x = Pair(inA[i], inB[i]);
        const __m128i x8 = _mm_slli_epi32(x, 3);  // x * 8, wrapping
        s1 = OnePole<7>(s1, x8);
        const __m128i h1 = _mm_sub_epi32(x8, s1);
        s2 = OnePole<7>(s2, h1);
        const __m128i h2 = _mm_sub_epi32(h1, s2);
        const __m128i y =
            _mm_add_epi32(_mm_srai_epi32(Times<12>(x), 6), _mm_srai_epi32(h2, 3));
        outA[i] = Lane0(y);
        outB[i] = Lane2(y);
    }
    sa.s1 = Lane0(s1);
    sa.s2 = Lane0(s2);
    sb.s1 = Lane2(s1);
    sb.s2 = Lane2(s2);
}

void RunSecondFilterPair(SecondFilterState& sa, int32_t* xa, SecondFilterState& sb, int32_t* xb,
                         int count) {
    __m128i la[3], lb[3];
    for (int k = 0; k < 3; ++k) {
        la[k] = Pair(sa.la[k], sb.la[k]);
        lb[k] = Pair(sa.lb[k], sb.lb[k]);
    }
    // The three sections run skewed: pass j takes section 1 of sample j,
    // section 2 of sample j - 1 and section 3 of sample j - 2, each on what the
    // section before it left in the last pass, so that their chains overlap.
    __m128i u1 = _mm_setzero_si128(), u2 = u1;  // outputs of sections 1 and 2
    auto section = [&](int k, __m128i u) {
        lb[k] = OnePole<112>(lb[k], u);
        la[k] = OnePole<37>(la[k], u);
        return _mm_add_epi32(_mm_sub_epi32(u, lb[k]), la[k]);
    };
    auto third = [&](int i) {
        const __m128i u = _mm_srai_epi32(section(2, u2), 3);
        xa[i] = Lane0(u);
        xb[i] = Lane2(u);
    };
    auto first = [&](int i) {
        u1 = section(0, _mm_slli_epi32(Pair(xa[i], xb[i]), 3));  // x * 8, wrapping
    };
    auto pass = [&](int j) {
        if (j >= 2 && j - 2 < count) third(j - 2);
        if (j >= 1 && j - 1 < count) u2 = section(1, u1);
        if (j < count) first(j);
    };
    int j = 0;
    for (; j < std::min(2, count); ++j) pass(j);
    for (; j < count; ++j) {
        third(j - 2);
        u2 = section(1, u1);
        first(j);
    }
    for (; j < count + 2; ++j) pass(j);
    for (int k = 0; k < 3; ++k) {
        sa.la[k] = ClampState(Lane0(la[k]));
        sa.lb[k] = ClampState(Lane0(lb[k]));
        sb.la[k] = ClampState(Lane2(la[k]));
        sb.lb[k] = ClampState(Lane2(lb[k]));
    }
}

}  // namespace sse2
#endif

void UpdateGateState(Engine* e);
void AdoptSettings(Engine* e, EngineSettings& set);

// Conditioning (with its peak meter) and second filter of every active main
// channel, two channels per sample loop where the build has SSE2.
void RunConditioningStages(Engine* e, int count) {
    int list[kMainCount];
    int n = 0;
    for (int ch = 0; ch < kMainCount; ++ch) {
        if (e->active[ch]) list[n++] = ch;
    }
    int k = 0;
#if TESSEL_ENGINE_SSE2
    for (; k + 2 <= n; k += 2) {
        const int a = list[k], b = list[k + 1];
        sse2::RunConditioningPair(e->conditioning[a], e->wide[a], e->band[a][0], e->conditioning[b],
                                  e->wide[b], e->band[b][0], count);
    }
#endif
    for (; k < n; ++k) {
        const int ch = list[k];
        RunConditioning(e->conditioning[ch], e->wide[ch], e->band[ch][0], count);
    }
    for (int i = 0; i < n; ++i) {
        RunPeakMeter(e->conditionedPeak[list[i]], e->band[list[i]][0], count);
    }
    UpdateGateState(e);
    k = 0;
#if TESSEL_ENGINE_SSE2
    for (; k + 2 <= n; k += 2) {
        const int a = list[k], b = list[k + 1];
        sse2::RunSecondFilterPair(e->secondFilter[a], e->band[a][0], e->secondFilter[b],
                                  e->band[b][0], count);
    }
#endif
    for (; k < n; ++k) RunSecondFilter(e->secondFilter[list[k]], e->band[list[k]][0], count);
}

// Bass enhancement: the five main channels weighted with B are low-passed by a
// third-order one-pole cascade (a = 6/256) and mixed 3/4 : 3/4 into the LFE.
void RunBassEnhancement(Engine* e, int32_t* const mains[kMainCount], int32_t* lfe, int count) {
    BassEnhanceState& st = e->bass;
    int32_t* sum = e->bassSum;
    int32_t* low = e->bassLow;
    const int32_t mix = st.mix;
    for (int i = 0; i < count; ++i) sum[i] = 0;
    for (int ch = 0; ch < kMainCount; ++ch) {
        const int32_t* x = mains[ch];
        if (x == nullptr) continue;
        // A mix byte beyond its control (from a file or a peer) makes B large
        // enough for this product to pass 32 bits: it saturates.
        for (int i = 0; i < count; ++i) sum[i] = Add32(sum[i], MulSat32(x[i], mix) >> 12);
    }
    constexpr int32_t a = (100 >> 4) & 255;
    int32_t s1 = st.s1, s2 = st.s2, s3 = st.s3;
    for (int i = 0; i < count; ++i) {
        s1 = OnePoleQ8(s1, Mul32(sum[i], 8), a);
        s2 = OnePoleQ8(s2, s1, a);
        s3 = OnePoleQ8(s3, s2, a);
        low[i] = s3 >> 3;
    }
    st.s1 = ClampState(s1);
    st.s2 = ClampState(s2);
    st.s3 = ClampState(s3);
    for (int i = 0; i < count; ++i) {
        lfe[i] = static_cast<int32_t>(
            (static_cast<int64_t>(lfe[i]) * 3072 + static_cast<int64_t>(low[i]) * 3072) / 4096);
    }
}

// Output gain: near unity (4001..4149) the signal is left as it is; otherwise
// ((gain >> 4) * x) >> 8.
// Main outputs only attenuate (unity in Q12). The LFE may boost, but no further
// than 64 times (+36 dB, far above the 8 times that the controls reach): bytes beyond
// the controls' range would otherwise drive the gain to the top of 32 bits, where
// every product in RunOutputGain wraps. With the cap, (gain >> 4) x sample stays
// inside 32 bits for samples up to four times full scale; beyond, it saturates.
constexpr int32_t kMainGainCap = 4096;
constexpr int32_t kLfeGainCap = 4096 * 64;

void RunOutputGain(int32_t gain, int32_t* x, int count) {
    if (gain >= 4001 && gain <= 4149) return;
    const int32_t g = gain >> 4;
    // The LFE's boost times a loud sample passes 32 bits: it saturates, and
    // the clamp that follows makes it full scale.
    for (int i = 0; i < count; ++i) x[i] = MulSat32(g, x[i]) >> 8;
}

void RunClamp(int32_t* x, int count) {
    for (int i = 0; i < count; ++i) x[i] = ClampSample16(x[i]);
}

// Crossover design as the dynamics read it (bands_enum as a signed byte; values
// without a design count as the five-band design 1), and its band count.
int DynamicsDesign(const Preset& p) {
    const int d = static_cast<int8_t>(p.bands_enum);
    return (d >= 0 && d <= 2) ? d : 1;
}
int DynamicsBandCount(const Preset& p) {
    return DynamicsDesign(p) == 0 ? 4 : 5;
}

// Step 7.1, the input AGC: measured on the conditioned main channels (the LFE on
// its wideband signal), applied to the wideband signal of every active slot.
// Detector order L, R, Ls, Rs, C, LFE; the centre counts 6 dB lower when it is
// not alone and the LFE is practically out of the decision.
void RunInputAgc(Engine* e, int count) {
    static constexpr int kDetectorOrder[kSlotCount] = {kOutL,  kOutR, kOutLs,
                                                       kOutRs, kOutC, kOutLfe};
    AgcState& agc = e->inputAgc;
    int activeSlots = 0;
    for (int s = 0; s < kSlotCount; ++s) activeSlots += e->active[s] ? 1 : 0;
    int32_t* apply[kSlotCount];
    const int32_t* detect[kSlotCount];
    int n = 0;
    for (int slot : kDetectorOrder) {
        if (!e->active[slot]) continue;
        apply[n] = e->wide[slot];
        detect[n] = slot == kOutLfe ? e->wide[slot] : e->band[slot][0];
        agc.detectorShift[n] = slot == kOutLfe ? 15 : (slot == kOutC && activeSlots > 1 ? 1 : 0);
        ++n;
    }
    agc.gateState = e->gateState;
    agc.startup = e->agcStartup ? 1 : 0;
    RunAgc(agc, apply, detect, n, count);
}

// Step 7.4, the band AGCs: band k of every active main channel under one gain;
// band 1 also controls the LFE (after the crossover's LFE path).
void RunBandAgcs(Engine* e, int bands, int count) {
    for (int b = 0; b < bands; ++b) {
        AgcState& agc = e->bandAgc[b];
        int32_t* list[kSlotCount];
        int n = 0;
        for (int ch = 0; ch < kMainCount; ++ch) {
            if (e->active[ch]) list[n++] = e->band[ch][b];
        }
        if (b == 0 && e->active[kOutLfe]) list[n++] = e->wide[kOutLfe];
        for (int i = 0; i < n; ++i) agc.detectorShift[i] = 0;
        agc.gateState = e->gateState;
        agc.startup = e->agcStartup ? 1 : 0;
        RunAgc(agc, list, list, n, count);
    }
}

// Step 7.5: the band limiters (all independent, run in lock step) with the LFE
// through its delay line so that it stays aligned with the delayed bands, then
// the band 1 clipper of every active main channel.
void RunBandLimiters(Engine* e, int bands, int count) {
    if (e->live->records.global.band_limiters_enabled != 0) {
        LimiterState* states[kMainCount * kBandCount];
        int32_t* buffers[kMainCount * kBandCount];
        int n = 0;
        for (int b = 0; b < bands; ++b) {
            for (int ch = 0; ch < kMainCount; ++ch) {
                if (!e->active[ch]) continue;
                states[n] = &e->bandLimiter[ch][b];
                buffers[n] = e->band[ch][b];
                ++n;
            }
        }
        RunLimiters(states, buffers, n, count);
        if (e->active[kOutLfe]) RunDelayLine(e->lfeDelay, e->wide[kOutLfe], count);
    }
    for (int ch = 0; ch < kMainCount; ++ch) {
        if (e->active[ch]) RunClipper(e->clipper, e->band[ch][0], count);
    }
}

// The final limiter on a buffer that may lack room for the limiter's delay (a
// host buffer): through a work buffer, which has it.
void RunFinalLimiterVia(LimiterState& s, int32_t* x, int32_t* work, int count) {
    const size_t bytes = sizeof(int32_t) * static_cast<size_t>(count);
    std::memcpy(work, x, bytes);
    RunFinalLimiter(s, work, count);
    std::memcpy(x, work, bytes);
}

// Meter bytes 26..75: final limiter gains and states, AGC gains, band gain
// reductions and the band limiter gains. Gain memories restart after reading.
void BuildDynamicsMeters(Engine* e, dravenaMeterData& m) {
    const bool bypassed = e->live->records.global.bypass != 0;
    for (int s = 0; s < kSlotCount; ++s) {
        LimiterState& fl = e->finalLimiter[s];
        const int32_t g = TakeLimiterMinGain(fl);
        if (!e->active[s]) continue;
        m.final_limiter_gain[s] = LimiterGainMeter(g, 830.0);
        if (!bypassed) m.final_limiter_state[s] = LimiterGainMeter(fl.slowGain >> 10, 830.0);
    }
    m.inagc_max_gain = AgcMaxGainMeter(e->inputAgc);
    m.inagc_gain = AgcGainMeter(e->inputAgc);
    m.band1_agc_max_gain = AgcMaxGainMeter(e->bandAgc[0]);
    const int bands = DynamicsBandCount(e->live->records.preset);
    for (int b = 0; b < bands; ++b) {
        int32_t lowest = kLimiterUnity;
        for (int ch = 0; ch < kMainCount; ++ch) {
            if (e->active[ch]) lowest = std::min(lowest, e->bandLimiter[ch][b].gain);
        }
        const int64_t agcPart = detmath::TruncToInt(AgcGainReductionDb140(e->bandAgc[b]));
        const int64_t limiterPart =
            detmath::TruncToInt(140.0 * detmath::Log10(static_cast<double>(lowest) / 131072.0));
        m.band_reduction[b] =
            static_cast<uint8_t>(std::clamp<int64_t>(agcPart - limiterPart, 0, 255));
        m.band_agc_gain[b] = AgcGainMeter(e->bandAgc[b]);
        for (int ch = 0; ch < kMainCount; ++ch) {
            const int32_t g = TakeLimiterMinGain(e->bandLimiter[ch][b]);
            if (e->active[ch]) {
                m.band_limiter_gain[ch * kBandCount + b] = LimiterGainMeter(g, 415.0);
            }
        }
    }
}

// Step 7.2: the selected design splits every active main channel (two
// channels per sample loop) and runs the LFE through its LFE path.
void RunCrossovers(Engine* e, int count) {
    const int d = e->crossoverDesign;
    Crossover* mains[kMainCount];
    int n = 0;
    for (int ch = 0; ch < kMainCount; ++ch) {
        if (e->active[ch]) mains[n++] = &e->crossover[ch][d];
    }
    SplitBandsMany(mains, n, count);
    if (e->active[kOutLfe]) ProcessLfe(e->crossover[kOutLfe][d], e->wide[kOutLfe], count);
}

// Steps 5.2 to 5.5: hiss reduction (mono on C, stereo on L and R together), the
// high-pass on every active slot, the low-pass on the active main channels and
// the spatial enhancer on stereo input.
void RunInputStages(Engine* e, int count) {
    const Preset& p = e->live->records.preset;
    const bool mono = e->channelCount == 1 && e->active[kOutC];
    const bool stereo = e->channelCount == 2 && e->active[kOutL] && e->active[kOutR];
    e->gatesRan = false;  // until step 7.3 runs them
    e->hissRan = p.hiss_reduction_aggressiveness != 0 && (mono || stereo);
    if (e->hissRan && mono) RunHissMono(e->hiss, e->wide[kOutC], count);
    if (e->hissRan && stereo) RunHissStereo(e->hiss, e->wide[kOutL], e->wide[kOutR], count);
    if (p.highpass_filter_cutoff != 0) {
        ForActiveSlotPairs(
            e,
            [&](int a, int b) {
                RunHighPassPair(e->highPass[a], e->wide[a], e->highPass[b], e->wide[b], count);
            },
            [&](int s) { RunHighPass(e->highPass[s], e->wide[s], e->wide[s], count); });
    }
    if (p.lowpass_filter_cutoff != 100) {
        for (int ch = 0; ch < kMainCount; ++ch) {
            if (e->active[ch]) RunFir(e->lowPass[ch], e->wide[ch], e->wide[ch], count);
        }
    }
    e->spatialRan = stereo && p.spatial_enabled != 0;
    if (e->spatialRan) RunSpatial(e->spatial, e->wide[kOutL], e->wide[kOutR], count);
}

// Step 7.3: a gate on every band of every active main channel, measured as the
// band would be without the input AGC's gain.
void RunNoiseGates(Engine* e, int bands, int count) {
    e->gatesRan = e->live->records.preset.ng_enabled_maxch != 0;
    if (!e->gatesRan) return;
    const int32_t scale = e->inputAgc.inverseGain;
    GateState* states[kMainCount * kBandCount];
    int32_t* buffers[kMainCount * kBandCount];
    int n = 0;
    for (int ch = 0; ch < kMainCount; ++ch) {
        if (!e->active[ch]) continue;
        for (int b = 0; b < bands; ++b) {
            states[n] = &e->gate[ch][b];
            buffers[n] = e->band[ch][b];
            ++n;
        }
    }
    RunGates(states, buffers, n, scale, count);
}

// Meter bytes 77..101 (gates, channel-major Ls, L, C, R, Rs x bands 1..5), 113
// (spatial enhancer) and 125 (hiss reducer), each 0 unless its stage ran.
void BuildInputMeters(const Engine* e, dravenaMeterData& m) {
    if (e->gatesRan) {
        const int bands = static_cast<int8_t>(e->live->records.preset.bands_enum) == 0 ? 4 : 5;
        for (int ch = 0; ch < kMainCount; ++ch) {
            if (!e->active[ch]) continue;
            for (int b = 0; b < bands; ++b) {
                m.gate_gain[ch * kBandCount + b] = GateMeterCode(e->gate[ch][b]);
            }
        }
    }
    m.spatial_activity = e->spatialRan ? SpatialMeterCode(e->spatial) : 0;
    m.hiss_activity = e->hissRan ? HissMeterCode(e->hiss) : 0;
}

void UpdateGateState(Engine* e) {
    bool aboveGate = false;
    bool aboveFreeze = false;
    for (int ch = 0; ch < kMainCount; ++ch) {
        int32_t p = e->active[ch] ? e->conditionedPeak[ch].current : 0;
        aboveGate = aboveGate || p >= e->gatingLevel;
        aboveFreeze = aboveFreeze || p >= e->freezeLevel;
    }
    e->gateState = aboveGate ? 0 : (aboveFreeze ? 1 : 2);
}

// Output stage. mains are the five main-channel signals to finish (slot order;
// null where inactive), lfe the LFE work signal or null.
void RunOutputStage(Engine* e, int32_t* const mains[kMainCount], int32_t* lfe, int count) {
    const GlobalData& g = e->live->records.global;
    const bool sixWithLfe = e->channelCount == 6 && e->host[kOutLfe] != nullptr;

    // A set bypass byte leaves the host buffers holding the input, whatever the routing.
    if (g.bypass != 0) return;
    if (g.alt_output_routing != 0) {
        if (!sixWithLfe) return;
        // Alternative routing: straight on the unprocessed host input.
        int32_t* hostMains[kMainCount];
        for (int ch = 0; ch < kMainCount; ++ch)
            hostMains[ch] = e->active[ch] ? e->host[ch] : nullptr;
        if (g.bassenhancement != 0) RunBassEnhancement(e, hostMains, e->host[kOutLfe], count);
        // Final limiter and clamp on the LFE, then on every active host buffer.
        RunFinalLimiterVia(e->finalLimiter[kOutLfe], e->host[kOutLfe], e->wide[kOutLfe], count);
        RunClamp(e->host[kOutLfe], count);
        for (int ch = 0; ch < kMainCount; ++ch) {
            if (hostMains[ch] == nullptr) continue;
            RunFinalLimiterVia(e->finalLimiter[ch], hostMains[ch], e->wide[ch], count);
            RunClamp(hostMains[ch], count);
        }
        return;
    }

    if (sixWithLfe && lfe != nullptr && g.bassenhancement != 0) {
        RunBassEnhancement(e, mains, lfe, count);
    }
    for (int ch = 0; ch < kMainCount; ++ch) {
        int32_t* x = mains[ch];
        if (x == nullptr) continue;
        RunFinalLimiter(e->finalLimiter[ch], x, count);
        RunClamp(x, count);
        RunOutputGain(e->outputGain[ch], x, count);
        if (g.output_mute[ch] != 0) std::fill(x, x + count, 0);
        std::memcpy(e->host[ch], x, sizeof(int32_t) * static_cast<size_t>(count));
    }
    if (lfe != nullptr && e->active[kOutLfe]) {
        RunOutputGain(e->outputGain[kOutLfe], lfe, count);
        RunFinalLimiter(e->finalLimiter[kOutLfe], lfe, count);
        RunClamp(lfe, count);
        if (g.output_mute[kOutLfe] != 0) std::fill(lfe, lfe + count, 0);
        std::memcpy(e->host[kOutLfe], lfe, sizeof(int32_t) * static_cast<size_t>(count));
    }
}

// Stores a record into its ring slot under the slot's version (audio thread).
void StoreMeterSlot(MeterSlot& slot, const dravenaMeterData& m) {
    uint32_t words[kMeterWords];
    std::memcpy(words, &m, sizeof words);
    const uint32_t v = slot.version.load(std::memory_order_relaxed);
    // Each word is a release store: a reader that sees a new word also sees
    // the odd version stored before it.
    slot.version.store(v + 1, std::memory_order_relaxed);
    for (int i = 0; i < kMeterWords; ++i) slot.words[i].store(words[i], std::memory_order_release);
    slot.version.store(v + 2, std::memory_order_release);
}

// Copies a ring slot; false if the audio thread wrote it meanwhile. A few tries
// bound the wait; the slot a reader asks for is at least two blocks old, so a
// retry needs the writer to come round the whole ring during the copy.
bool LoadMeterSlot(const MeterSlot& slot, dravenaMeterData& out) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const uint32_t before = slot.version.load(std::memory_order_acquire);
        if ((before & 1u) != 0) continue;
        uint32_t words[kMeterWords];
        for (int i = 0; i < kMeterWords; ++i) {
            words[i] = slot.words[i].load(std::memory_order_acquire);
        }
        if (slot.version.load(std::memory_order_relaxed) == before) {
            std::memcpy(&out, words, sizeof words);
            return true;
        }
    }
    return false;
}

void BuildMeterRecord(Engine* e) {
    const uint32_t sequence = e->sequence.load(std::memory_order_relaxed) + 1;
    dravenaMeterData m;
    std::memset(&m, 0, sizeof m);
    for (int s = 0; s < kSlotCount; ++s) {
        m.input_peak[s] = e->active[s] ? PeakCode(TakeHeld(e->inputPeak[s])) : 0;
        m.output_peak[s] = e->active[s] ? PeakCode(TakeHeld(e->outputPeak[s])) : 0;
    }
    BuildDynamicsMeters(e, m);
    m.gate_state = static_cast<uint8_t>(e->gateState);
    m.bypass = e->live->records.global.bypass;
    m.channel_mask = ChannelMask(e->active);
    BuildInputMeters(e, m);
    m.band_count = static_cast<uint8_t>(CrossoverBandCount(e->crossoverDesign));
    m.milliseconds = static_cast<uint32_t>(static_cast<uint64_t>(e->milliseconds));
    StoreMeterSlot(e->ring[sequence % kMeterRingSize], m);
    e->sequence.store(sequence, std::memory_order_release);
    e->ringValid = true;
}

// Level bytes that a delayed read merges from the slots it skipped.
bool IsMergedLevelByte(int offset) {
    return (offset >= 8 && offset <= 37) || offset == 39 || (offset >= 41 && offset <= 50);
}

}  // namespace

int32_t* Engine::WorkBuffer(int index) const {
    return storage.get() + static_cast<ptrdiff_t>(index) * (maxBlock + kBufferHeadroom);
}

void EngineDeleter::operator()(Engine* e) const {
    delete e;
}

// Wideband per slot, five bands per main channel, the two bass buffers.
constexpr int kWorkBuffers = 33;

EnginePtr CreateEngine(int maxBlock) {
    if (maxBlock < 1) return nullptr;
    EnginePtr e(new (std::nothrow) Engine{});
    if (!e) return nullptr;
    const size_t perBuffer = static_cast<size_t>(maxBlock) + kBufferHeadroom;
    e->storage.reset(new (std::nothrow) int32_t[kWorkBuffers * perBuffer]());
    if (!e->storage) return nullptr;
    e->maxBlock = maxBlock;
    int next = 0;
    for (int s = 0; s < kSlotCount; ++s) e->wide[s] = e->WorkBuffer(next++);
    for (int ch = 0; ch < kMainCount; ++ch) {
        for (int b = 0; b < kBandCount; ++b) e->band[ch][b] = e->WorkBuffer(next++);
    }
    e->bassSum = e->WorkBuffer(next++);
    e->bassLow = e->WorkBuffer(next++);
    for (int s = 0; s < kSlotCount; ++s) {
        BandTable& t = e->bandTable[s];
        t.wideband = e->wide[s];
        for (int b = 0; b < kBandCount; ++b) t.band[b] = s < kMainCount ? e->band[s][b] : nullptr;
        for (int d = 0; d < kCrossoverDesigns; ++d) {
            if (!CreateCrossover(e->crossover[s][d], d, &t)) return nullptr;
        }
    }
    return e;
}

void DestroyEngine(Engine* engine) {
    delete engine;
}

void ActiveSlotsForChannels(int channels, bool active[kSlotCount]) {
    for (int s = 0; s < kSlotCount; ++s) active[s] = false;
    switch (channels) {
        case 1: active[kOutC] = true; break;
        case 2: active[kOutL] = active[kOutR] = true; break;
        case 3: active[kOutL] = active[kOutR] = active[kOutC] = true; break;
        case 4: active[kOutL] = active[kOutR] = active[kOutLs] = active[kOutRs] = true; break;
        case 5:
            active[kOutL] = active[kOutR] = active[kOutLs] = active[kOutRs] = active[kOutC] = true;
            break;
        default:
            for (int s = 0; s < kSlotCount; ++s) active[s] = true;
            break;
    }
}

uint8_t ChannelMask(const bool active[kSlotCount]) {
    uint8_t mask = 0;
    for (int s = 0; s < kSlotCount; ++s) {
        if (active[s]) mask = static_cast<uint8_t>(mask | (1u << s));
    }
    return mask;
}

uint8_t PeakCode(int32_t peak) {
    double v = 80.0 * detmath::Log10((peak + 1) / 32768.0) + 249.0;
    return MeterCode(v);
}

void InitEngine(Engine* e) {
    if (e == nullptr) return;
    for (int s = 0; s < kSlotCount; ++s) {
        e->inputPeak[s] = {};
        e->outputPeak[s] = {};
        e->dcBlocker[s] = {};
    }
    for (int ch = 0; ch < kMainCount; ++ch) {
        e->conditionedPeak[ch] = {};
        e->conditioning[ch] = {};
        e->secondFilter[ch] = {};
    }
    e->bass = {};
    for (int s = 0; s < kSlotCount; ++s) {
        InitHighPass(e->highPass[s], kLfeHighPassCoefficient, kHighPassMaxOrder);
        InitLowPass(e->lowPass[s]);
    }
    InitSpatial(e->spatial);
    InitHiss(e->hiss);
    for (auto& channel : e->gate) {
        for (GateState& g : channel) InitGate(g);
    }
    InitAgc(e->inputAgc);
    for (AgcState& agc : e->bandAgc) InitAgc(agc);
    e->gateState = 0;
    e->sampleRate = 44100;
    e->appliedBands = -1;
    e->appliedLowpass = -1;
    e->appliedSmoothRelease = -1;
    {
        // No audio runs yet: the settings are built and taken here at once.
        SettingsExchange& x = e->exchange;
        std::lock_guard<std::mutex> lock(x.writerMutex);
        LoadReferenceSettings(e->records.preset);
        LoadGlobalDefaults(e->records.global);
        e->meterDelay.store(e->records.global.meterdelay, std::memory_order_relaxed);
        e->writerRate.store(e->sampleRate, std::memory_order_relaxed);
        x.front = 0;
        x.back = 1;
        x.middle.store(2, std::memory_order_release);
        BuildSettings(x.sets[x.front], e->records, e->sampleRate);
        AdoptSettings(e, x.sets[x.front]);
    }
    e->agcStartup = true;
    e->initialised = true;
    e->sampleCount = 0;
}

void BuildSettings(EngineSettings& out, const EngineRecords& records, int sampleRate) {
    if (&records != &out.records) std::memmove(&out.records, &records, sizeof records);
    out.sampleRate = sampleRate;
    const Preset& p = out.records.preset;
    const GlobalData& g = out.records.global;
    out.bandsKey = static_cast<int8_t>(p.bands_enum);
    out.design = CrossoverDesignFor(p.bands_enum);
    const int dynamicsDesign = DynamicsDesign(p);
    const int dynamicsBands = DynamicsBandCount(p);
    // Band limiters: the set-up of the band count with the preset's threshold;
    // a table is rebuilt only when its threshold changed.
    for (int b = 0; b < kBandCount; ++b) {
        const LimiterParams params = BandLimiterParams(dynamicsBands, b);
        SetupLimiter(out.bandLimiter[b], params.p1, params.p2, params.p3,
                     BandLimiterThreshold(p, dynamicsDesign, b));
    }
    if (p.lowpass_filter_cutoff != out.lowpassKey || sampleRate != out.lowpassRate) {
        DesignLowPass(out.lowPass, LowpassCutoffHz(p.lowpass_filter_cutoff), sampleRate);
        out.lowpassKey = p.lowpass_filter_cutoff;
        out.lowpassRate = sampleRate;
    }
    static constexpr uint8_t Preset::*kInfRatio[kBandCount] = {
        &Preset::inf_ratio_above_threshold_1, &Preset::inf_ratio_above_threshold_2,
        &Preset::inf_ratio_above_threshold_3, &Preset::inf_ratio_above_threshold_4,
        &Preset::inf_ratio_above_threshold_5};
    const double rate = RateScale(sampleRate);
    AgcState& in = out.inputAgc;
    in.range = ExpLaw(kStepInRange, p.inagc_range, 131072.0);
    in.attack = ExpLaw(kStepTime, p.inagc_atk, rate * 6.0);
    in.release = ExpLaw(kStepTime, p.inagc_rel, rate * 16.0);
    in.threshold = ExpLaw(kStep3, p.inagc_threshold, 4000.0);
    SetRatio(in, RatioFactor(p.inagc_ratio));
    SetProgressive(in, p.inagc_progressive);
    in.ceiling = kAgcOpenCeiling;
    out.gatingLevel = GateLevel(p.gating_threshold);
    out.freezeLevel = GateLevel(p.freeze_threshold);
    for (int b = 0; b < kBandCount; ++b) {
        AgcState& agc = out.bandAgc[b];
        agc.fullBelowUnity = p.*kInfRatio[b];
        SetProgressive(agc, p.mbagc_progressive);
        agc.range = ExpLaw(kStep25, p.mbrange, 131072.0);
        agc.attack = ExpLaw(kStepTime, p.*kBandAgcAtk[b], rate * 6.0);
        agc.release = ExpLaw(kStepTime, p.*kBandAgcRel[b], rate * 16.0);
        agc.threshold = BandAgcThreshold(p, dynamicsDesign, b);
        SetRatio(agc, RatioFactor(p.mbratio));
        agc.ceiling = kAgcOpenCeiling;
    }
    SetClipper(out.clipper, ClipperThreshold(p, dynamicsDesign));
    SetupLimiter(out.finalLimiter, FinalLimiterParams(p.lim_smoothrelease != 0));
    out.smoothReleaseKey = p.lim_smoothrelease;
    BandMixGains(p, g, out.bandMixGain);
    for (int b = 0; b < kBandCount; ++b) out.gateThreshold[b] = GateThreshold(p.*kNgThresh[b]);
    int32_t gains[kSlotCount];
    OutputGains(p, g, gains);
    for (int s = 0; s < kSlotCount; ++s) {
        out.outputGain[s] = std::min(gains[s], s == kOutLfe ? kLfeGainCap : kMainGainCap);
    }
    for (int b = 0; b < kBandCount; ++b) out.drive[b] = ExpLaw(kStep25, p.*kBandAgcDrv[b], 16.0);
    out.bassMix = BassMix(p, g);
    SetSpatial(out.spatial, p.spatial_desired, p.spatial_maximum, p.spatial_speed, sampleRate);
    out.highPassCoefficient = std::max<int32_t>(p.highpass_filter_cutoff, 1);
    out.hissAggressiveness = p.hiss_reduction_aggressiveness;
}

namespace {

// Publishes the engine's records; the caller holds the writer mutex.
void PublishLocked(Engine* e) {
    SettingsExchange& x = e->exchange;
    e->meterDelay.store(e->records.global.meterdelay, std::memory_order_relaxed);
    BuildSettings(x.sets[x.back], e->records, e->writerRate.load(std::memory_order_acquire));
    x.back = x.middle.exchange(x.back | SettingsExchange::kFresh, std::memory_order_acq_rel) &
             SettingsExchange::kIndex;
}

}  // namespace

namespace {

// Takes a set into the stages, in the order in which the settings have always
// been applied; design changes (crossover design, low-pass, final limiter
// set-up) restart the states they concern. Bounded and allocation-free: tables
// and taps are copied, not computed. A set built for another rate than the
// engine's is first rebuilt in place (the audio thread owns it).
void AdoptSettings(Engine* e, EngineSettings& set) {
    if (set.sampleRate != e->sampleRate) BuildSettings(set, set.records, e->sampleRate);
    e->live = &set;
    if (set.bandsKey != e->appliedBands) {
        // The slots' high-passes start again with a = 512 and five sections; the
        // main channels take their setting further down.
        for (HighPassState& hp : e->highPass) {
            InitHighPass(hp, kLfeHighPassCoefficient, kHighPassMaxOrder);
        }
        // The new design's crossovers for the current rate in all six slots,
        // every filter state from zero.
        for (int s = 0; s < kSlotCount; ++s) {
            SetCrossoverRate(e->crossover[s][set.design], e->sampleRate);
        }
        e->crossoverDesign = set.design;
        // The band limiters follow the new band count, the LFE delay line their
        // delay; the final limiters are set up again below.
        for (int b = 0; b < kBandCount; ++b) {
            for (int ch = 0; ch < kMainCount; ++ch) {
                TakeLimiterThreshold(e->bandLimiter[ch][b], set.bandLimiter[b]);
                ResetLimiterAs(e->bandLimiter[ch][b], set.bandLimiter[b]);
            }
        }
        SetDelayLength(e->lfeDelay, LimiterDelay(set.bandLimiter[0]));
        e->appliedSmoothRelease = -1;
        e->appliedBands = set.bandsKey;
    }
    if (set.lowpassKey != e->appliedLowpass) {
        for (LowPassFilter& f : e->lowPass) {
            std::copy(std::begin(set.lowPass.coef), std::end(set.lowPass.coef), std::begin(f.coef));
            f.gain = set.lowPass.gain;
        }
        e->appliedLowpass = set.lowpassKey;
    }
    auto takeAgc = [](AgcState& agc, const AgcState& from) {
        agc.range = from.range;
        agc.attack = from.attack;
        agc.release = from.release;
        agc.threshold = from.threshold;
        agc.ratioExponent = from.ratioExponent;
        agc.ceiling = from.ceiling;
        if (agc.progressiveKey != from.progressiveKey) {
            agc.progressiveKey = from.progressiveKey;
            std::copy(std::begin(from.releaseTable), std::end(from.releaseTable),
                      std::begin(agc.releaseTable));
        }
    };
    takeAgc(e->inputAgc, set.inputAgc);
    for (int b = 0; b < kBandCount; ++b) {
        e->bandAgc[b].fullBelowUnity = set.bandAgc[b].fullBelowUnity;
        takeAgc(e->bandAgc[b], set.bandAgc[b]);
    }
    e->gatingLevel = set.gatingLevel;
    e->freezeLevel = set.freezeLevel;
    for (int b = 0; b < kBandCount; ++b) {
        for (int ch = 0; ch < kMainCount; ++ch) {
            TakeLimiterThreshold(e->bandLimiter[ch][b], set.bandLimiter[b]);
        }
    }
    e->clipper = set.clipper;
    if (set.smoothReleaseKey != e->appliedSmoothRelease) {
        for (LimiterState& fl : e->finalLimiter) {
            TakeLimiterThreshold(fl, set.finalLimiter);
            ResetLimiterAs(fl, set.finalLimiter);
        }
        e->appliedSmoothRelease = set.smoothReleaseKey;
    }
    std::copy(std::begin(set.bandMixGain), std::end(set.bandMixGain), std::begin(e->bandMixGain));
    for (auto& channel : e->gate) {
        for (int b = 0; b < kBandCount; ++b) channel[b].threshold = set.gateThreshold[b];
    }
    std::copy(std::begin(set.outputGain), std::end(set.outputGain), std::begin(e->outputGain));
    for (BandTable& t : e->bandTable) {
        std::copy(std::begin(set.drive), std::end(set.drive), std::begin(t.drive));
    }
    e->bass.mix = set.bassMix;
    e->spatial.desired = set.spatial.desired;
    e->spatial.maximum = set.spatial.maximum;
    e->spatial.speed = set.spatial.speed;
    for (int ch = 0; ch < kMainCount; ++ch) e->highPass[ch].coefficient = set.highPassCoefficient;
    SetHissAggressiveness(e->hiss, set.hissAggressiveness);
}

}  // namespace

void ApplyPreset(Engine* e, const Preset& preset) {
    if (e == nullptr) return;
    std::lock_guard<std::mutex> lock(e->exchange.writerMutex);
    if (&preset != &e->records.preset) std::memmove(&e->records.preset, &preset, sizeof preset);
    PublishLocked(e);
}

void ResetToReference(Engine* e) {
    if (e == nullptr) return;
    std::lock_guard<std::mutex> lock(e->exchange.writerMutex);
    LoadReferenceSettings(e->records.preset);
    PublishLocked(e);
}

void SetMeterDelay(Engine* e, uint16_t delay) {
    if (e == nullptr) return;
    std::lock_guard<std::mutex> lock(e->exchange.writerMutex);
    e->records.global.meterdelay = delay;
    e->meterDelay.store(delay, std::memory_order_relaxed);
}

bool TakePublishedSettings(Engine* e) {
    if (e == nullptr) return false;
    SettingsExchange& x = e->exchange;
    if ((x.middle.load(std::memory_order_relaxed) & SettingsExchange::kFresh) == 0) return false;
    x.front = x.middle.exchange(x.front, std::memory_order_acq_rel) & SettingsExchange::kIndex;
    AdoptSettings(e, x.sets[x.front]);
    return true;
}

void SetSampleRate(Engine* e, int sampleRate) {
    if (e == nullptr || sampleRate <= 0) return;
    e->sampleRate = sampleRate;
    e->writerRate.store(sampleRate, std::memory_order_release);
    for (MeterSlot& slot : e->ring) {
        const uint32_t v = slot.version.load(std::memory_order_relaxed);
        slot.version.store(v + 1, std::memory_order_relaxed);
        slot.words[kMeterWords - 1].store(0, std::memory_order_release);
        slot.version.store(v + 2, std::memory_order_release);
    }
    e->milliseconds = 0.0;
    // Crossover and low-pass restart for the new rate.
    e->appliedBands = -1;
    e->appliedLowpass = -1;
    // The set in use again, rebuilt for the rate; one published meanwhile is
    // taken at the next block start (ProcessBlock has taken it already when the
    // rate came with a block, and still reads the set in use).
    AdoptSettings(e, e->exchange.sets[e->exchange.front]);
    e->ringValid = false;
}

void ResetHistory(Engine* e) {
    if (e == nullptr || !e->initialised) return;
    // Every state as a new engine holds it (zeroed, then initialised as
    // InitEngine does), before the settings in use are taken again below.
    for (int s = 0; s < kSlotCount; ++s) {
        e->inputPeak[s] = {};
        e->outputPeak[s] = {};
        e->dcBlocker[s] = {};
        e->highPass[s] = {};
        InitHighPass(e->highPass[s], kLfeHighPassCoefficient, kHighPassMaxOrder);
        e->lowPass[s] = {};
        InitLowPass(e->lowPass[s]);
    }
    for (int ch = 0; ch < kMainCount; ++ch) {
        e->conditionedPeak[ch] = {};
        e->conditioning[ch] = {};
        e->secondFilter[ch] = {};
    }
    e->bass = {};
    e->spatial = {};
    InitSpatial(e->spatial);
    e->hiss = {};
    InitHiss(e->hiss);
    for (auto& channel : e->gate) {
        for (GateState& g : channel) {
            g = {};
            InitGate(g);
        }
    }
    e->inputAgc = {};
    InitAgc(e->inputAgc);
    for (AgcState& agc : e->bandAgc) {
        agc = {};
        InitAgc(agc);
    }
    for (auto& channel : e->bandLimiter) {
        for (LimiterState& l : channel) l = {};
    }
    for (LimiterState& l : e->finalLimiter) l = {};
    e->lfeDelay = {};
    e->gateState = 0;
    e->agcStartup = true;
    e->sampleCount = 0;
    std::fill_n(e->storage.get(),
                kWorkBuffers * (static_cast<size_t>(e->maxBlock) + kBufferHeadroom), int32_t{0});
    // The settings in use taken again from scratch: crossovers, high-passes,
    // low-pass taps, limiters and the LFE delay set up as on a first block.
    e->appliedSmoothRelease = -1;
    SetSampleRate(e, e->sampleRate);
}

void SetBypassEnable(Engine* e, bool on) {
    if (e != nullptr) e->bypassEnable.store(on, std::memory_order_relaxed);
}

uint32_t GetMeterSequence(const Engine* e) {
    return e != nullptr ? e->sequence.load(std::memory_order_acquire) : 0;
}

void ProcessBlock(Engine* e, int32_t* l, int32_t* r, int32_t* ls, int32_t* rs, int32_t* c,
                  int32_t* lfe, int channels, int sampleRate, int count) {
    // 1. Time, and bypass before anything else.
    if (e == nullptr || !e->initialised) return;
    // Settings changed since the last block take effect here, at its start.
    TakePublishedSettings(e);
    if (count < 0 || count > e->maxBlock) return;
    if (sampleRate > 0) e->milliseconds += static_cast<double>(count) * 1000.0 / sampleRate;
    const GlobalData& g = e->live->records.global;
    if (e->bypassEnable.load(std::memory_order_relaxed) && g.bypass != 0) return;

    // 2. Channels, sample count, rate, start-up period.
    if (channels >= 1 && channels <= kSlotCount) {
        e->channelCount = channels;
        ActiveSlotsForChannels(channels, e->active);
    }
    int32_t* entry[kSlotCount] = {l, r, ls, rs, c, lfe};
    for (int i = 0; i < kSlotCount; ++i) e->host[kEntryToSlot[i]] = entry[i];
    for (int s = 0; s < kSlotCount; ++s) {
        if (e->host[s] == nullptr) e->active[s] = false;
    }
    e->sampleCount += static_cast<uint64_t>(count);
    if (sampleRate > 0 && sampleRate != e->sampleRate) SetSampleRate(e, sampleRate);
    if (e->sampleCount >= kStartupSamples) e->agcStartup = false;

    const Preset& p = e->live->records.preset;
    const size_t bytes = sizeof(int32_t) * static_cast<size_t>(count);

    // 3. Host buffers into the wideband work buffers.
    for (int s = 0; s < kSlotCount; ++s) {
        if (e->active[s]) std::memcpy(e->wide[s], e->host[s], bytes);
    }

    // 4. DC blocker (the high-pass filters take its place when they are on).
    if (p.highpass_filter_cutoff == 0) {
        ForActiveSlotPairs(
            e,
            [&](int a, int b) {
                RunDcBlockerPair(e->dcBlocker[a], e->wide[a], e->dcBlocker[b], e->wide[b], count);
            },
            [&](int s) { RunDcBlocker(e->dcBlocker[s], e->wide[s], count); });
    }

    // 5. Input section.
    for (int s = 0; s < kSlotCount; ++s) {
        if (e->active[s]) RunPeakMeter(e->inputPeak[s], e->wide[s], count);
    }
    RunInputStages(e, count);
    RunConditioningStages(e, count);

    int32_t* mains[kMainCount] = {};
    int32_t* lfeSignal = nullptr;
    if (g.skip_multiband != 0) {
        // 6. The output stage takes the conditioned signals and no LFE.
        for (int ch = 0; ch < kMainCount; ++ch)
            mains[ch] = e->active[ch] ? e->band[ch][0] : nullptr;
    } else {
        // 7. Multiband section.
        const int dynamicsBands = DynamicsBandCount(p);
        // 7.1 Input AGC.
        RunInputAgc(e, count);
        // 7.2 Band split of every active main channel, the LFE path.
        RunCrossovers(e, count);
        // 7.3 Noise gates.
        RunNoiseGates(e, dynamicsBands, count);
        // 7.4 Band AGCs.
        RunBandAgcs(e, dynamicsBands, count);
        // 7.5 Band limiters and the band 1 clipper.
        RunBandLimiters(e, dynamicsBands, count);
        // 7.6 Band mutes (band 5 exists only with five bands).
        const int bands = CrossoverBandCount(e->crossoverDesign);
        for (int b = 0; b < bands; ++b) {
            if (g.band_mute[b] == 0) continue;
            for (int ch = 0; ch < kMainCount; ++ch) {
                if (e->active[ch]) std::fill(e->band[ch][b], e->band[ch][b] + count, 0);
            }
        }
        // 7.7 Recombination of the bands with the mixing gains Gk.
        for (int ch = 0; ch < kMainCount; ++ch) {
            if (e->active[ch])
                RecombineBands(e->wide[ch], e->band[ch], e->bandMixGain, bands, count);
        }
        for (int ch = 0; ch < kMainCount; ++ch) mains[ch] = e->active[ch] ? e->wide[ch] : nullptr;
        lfeSignal = e->active[kOutLfe] ? e->wide[kOutLfe] : nullptr;
    }

    // 8. Output stage.
    RunOutputStage(e, mains, lfeSignal, count);

    // 9. Output peaks on the host buffers.
    for (int s = 0; s < kSlotCount; ++s) {
        if (e->active[s]) RunPeakMeter(e->outputPeak[s], e->host[s], count);
    }

    // 10. Meter record of this block.
    BuildMeterRecord(e);
}

void GetMeterRecord(Engine* e, dravenaMeterData* out, uint32_t delay, int reader) {
    if (out == nullptr) return;
    if (e == nullptr) {
        std::memset(out, 0, sizeof *out);
        return;
    }
    uint32_t d =
        delay == kMeterDelayFromGlobal ? e->meterDelay.load(std::memory_order_relaxed) : delay;
    d = std::clamp<uint32_t>(d, 2, kMeterRingSize - 1);
    const uint32_t sequence = e->sequence.load(std::memory_order_acquire);
    const uint32_t newest = sequence % kMeterRingSize;
    const uint32_t s = (newest + kMeterRingSize - d) % kMeterRingSize;
    const int r = std::clamp(reader, 0, kMeterReaders - 1);
    const int64_t gap = static_cast<int64_t>(s) -
                        static_cast<int64_t>(e->readerSlot[r].load(std::memory_order_relaxed));
    const int n = static_cast<int>(std::clamp<int64_t>(gap, 0, 200));

    // A slot that cannot be read whole reads as zero: never half a record.
    if (!LoadMeterSlot(e->ring[s], *out)) std::memset(out, 0, sizeof *out);
    unsigned char merged[kMeterRecordSize];
    std::memcpy(merged, out, sizeof merged);
    for (int i = 1; i <= n; ++i) {
        const uint32_t slot = (s + kMeterRingSize - static_cast<uint32_t>(i)) % kMeterRingSize;
        dravenaMeterData record;
        if (!LoadMeterSlot(e->ring[slot], record)) continue;
        unsigned char older[kMeterRecordSize];
        std::memcpy(older, &record, sizeof older);
        for (int b = 8; b <= 50; ++b) {
            if (IsMergedLevelByte(b)) merged[b] = std::max(merged[b], older[b]);
        }
    }
    std::memcpy(out, merged, sizeof merged);
    out->sequence = sequence;
    e->readerSlot[r].store(s, std::memory_order_relaxed);
}

dravenaMeterData ReadMeterSlot(const Engine* e, uint32_t sequence) {
    dravenaMeterData m;
    std::memset(&m, 0, sizeof m);
    if (e != nullptr && !LoadMeterSlot(e->ring[sequence % kMeterRingSize], m)) {
        std::memset(&m, 0, sizeof m);
    }
    return m;
}

void WriteMeterSlot(Engine* e, uint32_t sequence, const dravenaMeterData& record) {
    if (e != nullptr) StoreMeterSlot(e->ring[sequence % kMeterRingSize], record);
}

void FillMeterRing(Engine* e, const dravenaMeterData& pattern) {
    if (e == nullptr) return;
    unsigned char src[kMeterRecordSize];
    unsigned char dst[kMeterRecordSize];
    MeterSlot& slot = e->ring[e->sequence.load(std::memory_order_relaxed) % kMeterRingSize];
    // The audio thread is the ring's only writer: its own slot reads whole.
    for (int i = 0; i < kMeterWords; ++i) {
        const uint32_t word = slot.words[i].load(std::memory_order_relaxed);
        std::memcpy(dst + 4 * i, &word, 4);
    }
    std::memcpy(src, &pattern, sizeof src);
    auto copy = [&](int from, int to) {
        for (int b = from; b <= to; ++b) dst[b] = src[b];
    };
    copy(8, 25);
    copy(26, 30);
    copy(31, 31);
    copy(39, 39);
    copy(41, 45);
    dravenaMeterData record;
    std::memcpy(&record, dst, sizeof dst);
    StoreMeterSlot(slot, record);
}

}  // namespace tessel
