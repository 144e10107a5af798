#include "engine/agc.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/fixed.h"
#include "engine/meter_code.h"
#include "engine/simd_mul.h"
#include "params/detmath.h"

namespace tessel {

namespace {

// Release coefficient R' scaled into 64..512 with its step period P.
struct ReleaseStep {
    int32_t coefficient;
    int32_t period;
};

constexpr ReleaseStep ScaleRelease(int32_t r) {
    if (r < 16) return {Mul32(r, 8), 512};
    if (r < 32) return {r * 4, 256};
    if (r < 64) return {r * 2, 128};
    if (r <= 512) return {r, 64};
    if (r <= 1024) return {r >> 1, 32};
    if (r <= 2048) return {r >> 2, 16};
    if (r <= 4096) return {r >> 3, 8};
    if (r <= 8192) return {r >> 4, 4};
    return {r >> 5, 2};
}

#if TESSEL_ENGINE_SSE2
namespace lanes {

using tessel::sse2::BoundsFor;
using tessel::sse2::MulSmall;
using tessel::sse2::Saturated;
using tessel::sse2::SmallFactor;

// Samples from .. to - 1 at the fixed gain g (applied gain ag) up to the first
// at which some detector channel is over the threshold, four samples per step:
// the test of the sample loop below (negation wrapping as there), then
// apply[c][k] = MulSat32(ag, apply[c][k]) >> 7. Returns that sample, or to if
// there is none; the samples before it are done.
template <int N>
[[gnu::always_inline]] inline int RunSteady(int32_t* const* apply, const int32_t* const* detect,
                                            const int32_t* shifts, int n, int32_t g, int32_t ag,
                                            int32_t threshold, int from, int to) {
    const int channels = N > 0 ? N : n;
    // g >> 10 and ag are below 2^16 (checked by the caller).
    const __m128i dg = SmallFactor(g >> 10);
    const __m128i vag = SmallFactor(ag);
    const sse2::SaturationBounds dgBounds = BoundsFor(g >> 10);
    const sse2::SaturationBounds agBounds = BoundsFor(ag);
    const __m128i thr = _mm_set1_epi32(threshold);
    const __m128i zero = _mm_setzero_si128();
    int k = from;
    for (; k + 4 <= to; k += 4) {
        __m128i over = zero;
        for (int c = 0; c < channels; ++c) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(detect[c] + k));
            const __m128i v = _mm_sra_epi32(Saturated(MulSmall(x, dg), x, dgBounds),
                                            _mm_cvtsi32_si128(shifts[c]));
            over = _mm_or_si128(over, _mm_or_si128(_mm_cmpgt_epi32(v, thr),
                                                   _mm_cmpgt_epi32(_mm_sub_epi32(zero, v), thr)));
        }
        const int mask = _mm_movemask_ps(_mm_castsi128_ps(over));
        if (mask != 0) {
            const int j = k + __builtin_ctz(static_cast<unsigned>(mask));
            for (int c = 0; c < channels; ++c) {
                for (int m = k; m < j; ++m) apply[c][m] = MulSat32(ag, apply[c][m]) >> 7;
            }
            return j;
        }
        for (int c = 0; c < channels; ++c) {
            int32_t* x = apply[c] + k;
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(x),
                             _mm_srai_epi32(Saturated(MulSmall(v, vag), v, agBounds), 7));
        }
    }
    const int32_t dgs = g >> 10;
    for (; k < to; ++k) {
        for (int c = 0; c < channels; ++c) {
            const int32_t v = MulSat32(detect[c][k], dgs) >> shifts[c];
            if (v > threshold || Sub32(0, v) > threshold) return k;
        }
        for (int c = 0; c < channels; ++c) apply[c][k] = MulSat32(ag, apply[c][k]) >> 7;
    }
    return to;
}

}  // namespace lanes
#endif

// The per-block loop for N channels (N = 0: any count n).
template <int N>
void RunAgcLoop(AgcState& s, int32_t* const* apply, const int32_t* const* detect, int n,
                int count) {
    const int channels = N > 0 ? N : n;

    // Effective coefficients and the release step period.
    int32_t attack = s.attack;
    int32_t release = s.release;
    ReleaseStep rs{};
    if (s.startup != 0) {
        // Bytes beyond the controls (from files and peers) carry these past 32
        // bits: they saturate.
        attack = MulSat32(attack, 10);
        rs = ScaleRelease(MulSat32(release, 10));
    } else if (s.gateState == 2) {
        rs = {0, 512};  // freeze: only the minimum step of 1 every 2P + 1 samples
    } else {
        if (s.gateState == 1) release /= 3;
        rs = ScaleRelease(release);
    }
    const int32_t period = rs.period;
    const int32_t releaseCoef = rs.coefficient;

    const int32_t rangeMax = std::min(s.range, kAgcRangeLimit);
    const int32_t ceiling = s.ceiling;
    const int32_t threshold = s.threshold;
    const int32_t ratioK = s.ratioExponent;
    const bool fullBelowUnity = s.fullBelowUnity != 0;

    int32_t shifts[kAgcMaxChannels];
    for (int c = 0; c < channels; ++c) shifts[c] = std::clamp(s.detectorShift[c] + 7, 0, 31);

    int32_t g = s.gain != 0 ? s.gain : rangeMax;
    g = std::max(g, 2048);
    int32_t countdown = s.countdown;
    int32_t lastStep = s.lastStep;

    auto ratio = [&](int32_t gain) {
        return (gain < kAgcUnity && fullBelowUnity) ? gain : AgcRatioGain(gain, ratioK);
    };
    int32_t ratioInput = g;  // G is recomputed only when g changed
    int32_t applied = ratio(g);

    // One sample: release step when due, detection, attack, gain.
    auto sample = [&](int i) {
        // Release: one step every P + 1 samples while below the range and ceiling.
        if (--countdown < 0) {
            countdown = period;
            if (g < rangeMax && g < ceiling) {
                int32_t row = std::clamp(g >> 15, 0, kAgcReleaseTableSize - 1);
                // The table's top entries (progressiveness near 100) times a
                // large coefficient pass 32 bits: t saturates, so a lower gain
                // never recovers more slowly than a higher one.
                int32_t t = MulSat32(s.releaseTable[row], releaseCoef) >> 14;
                lastStep = t;
                // (t >> 2) * g in 64 bits: it passes 2^31 for large g (2^32 for
                // large t as well), and t >= 0, so this is the product read
                // unsigned wherever that fits.
                int64_t step = (static_cast<int64_t>(t >> 2) * g) >> 18;
                if (step < 1) {
                    step = 1;
                    countdown = 2 * period;
                }
                g = static_cast<int32_t>(std::min<int64_t>(g + step, rangeMax));
            }
        }

        // Detection on the current sample of every detector channel.
        const int32_t dg = g >> 10;
        bool over = false;
        for (int c = 0; c < channels; ++c) {
            // A large gain times a loud sample saturates, so it still reads
            // as over the threshold with its sign.
            int32_t v = MulSat32(detect[c][i], dg) >> shifts[c];
            over |= (v > threshold) | (Sub32(0, v) > threshold);
        }

        // Attack: at least 1 per sample over the threshold. The fall is the
        // 64-bit product (a fast attack at a high gain passes 2^31), and g
        // stays at 1 or above: an attack lowers the gain, never past zero.
        if (over) {
            const int64_t fall = (static_cast<int64_t>(g >> 6) * attack) >> 14;
            g = static_cast<int32_t>(std::max<int64_t>(int64_t{g} - 1 - fall, 1));
        }

        if (g != ratioInput) {
            ratioInput = g;
            applied = ratio(g);
        }

        const int32_t ag = applied >> 10;
        for (int c = 0; c < channels; ++c) apply[c][i] = MulSat32(ag, apply[c][i]) >> 7;
    };

#if TESSEL_ENGINE_SSE2
    // Between release steps g changes only on a sample over the threshold, so
    // up to the first such sample the gain is constant: the detectors are
    // scanned and the gain applied four samples at a time, and the sample loop
    // takes the sample at which something happens. The same values in the same
    // order: each detector sample is read before its apply sample is written
    // (the lists hold the same or separate buffers).
    constexpr int kMinRun = 8;
    int i = 0;
    while (i < count) {
        // A release step where g is at its range or ceiling only restarts the
        // countdown: the run then goes on through it.
        const bool rises = g < rangeMax && g < ceiling;
        const int run = rises ? std::min(countdown, count - i) : count - i;
        const int32_t ag = applied >> 10;
        if (run >= kMinRun && countdown >= 0 && (g >> 10) >= 0 && (g >> 10) < 65536 && ag >= 0 &&
            ag < 65536) {
            const int j =
                lanes::RunSteady<N>(apply, detect, shifts, n, g, ag, threshold, i, i + run);
            const int done = j - i;
            if (done <= countdown) {
                countdown -= done;
            } else {
                // Steps at countdown, then every period + 1 samples, each
                // restarting it at the period.
                countdown = period - (done - countdown - 1) % (period + 1);
            }
            i = j;
            if (i == count) break;
        }
        sample(i);
        ++i;
    }
#else
    for (int i = 0; i < count; ++i) sample(i);
#endif

    s.gain = g;
    s.countdown = countdown;
    s.lastStep = lastStep;
    if (count > 0) s.appliedGain = applied;
    s.inverseGain = detmath::TruncToInt(131072.0 * 131072.0 / static_cast<double>(s.appliedGain));
    s.maxAppliedGain = ratioK == kAgcInfiniteRatio ? rangeMax : AgcRatioGain(rangeMax, ratioK);
}

}  // namespace

void InitAgc(AgcState& s) {
    s.gain = s.range;
    s.ceiling = kAgcInitialCeiling;
    s.countdown = 0;
    s.inverseGain = 0x20000;
    s.gateState = 0;
    s.progressiveKey = -1;
    SetProgressive(s, 50);
    s.threshold = 32000;
    for (int32_t& shift : s.detectorShift) shift = 0;
    s.fullBelowUnity = 1;
}

void SetProgressive(AgcState& s, int p) {
    p = std::clamp(p, 0, 100);
    int32_t key = 2560 * (100 - p) + 1;
    if (key == s.progressiveKey) return;
    s.progressiveKey = key;
    for (int i = 0; i < kAgcReleaseTableSize; ++i) {
        s.releaseTable[i] = 1966080000 / (key + 6000 * i) + 5000;
    }
}

void SetRatio(AgcState& s, double ratio) {
    if (ratio < 0.0) {
        s.ratioExponent = kAgcInfiniteRatio;
    } else {
        s.ratioExponent = detmath::TruncToInt((1.0 - 1.0 / ratio) * 4096.0);
    }
}

void RunAgc(AgcState& s, int32_t* const* apply, const int32_t* const* detect, int n, int count) {
    n = std::clamp(n, 0, kAgcMaxChannels);
    switch (n) {
        case 1: RunAgcLoop<1>(s, apply, detect, n, count); break;
        case 2: RunAgcLoop<2>(s, apply, detect, n, count); break;
        case 5: RunAgcLoop<5>(s, apply, detect, n, count); break;
        case 6: RunAgcLoop<6>(s, apply, detect, n, count); break;
        default: RunAgcLoop<0>(s, apply, detect, n, count); break;
    }
}

uint8_t AgcMaxGainMeter(const AgcState& s) {
    double l = detmath::Log10(static_cast<double>(s.maxAppliedGain) * (1.0 / 33554432.0));
    double scaled = 106.301699 * l;
    if (!(scaled > -1e9)) return 255;  // zero maximum: log10 is -inf
    // -1 - trunc(...) in integer arithmetic, then the 8-bit clamp.
    double code = -1.0 - static_cast<double>(detmath::TruncToInt(scaled));
    return MeterCode(code);
}

double AgcGainReductionDb140(const AgcState& s) {
    return -140.0 * detmath::Log10(static_cast<double>(s.appliedGain) /
                                   (static_cast<double>(s.maxAppliedGain) + 0.01));
}

uint8_t AgcGainMeter(const AgcState& s) {
    return MeterCode(AgcGainReductionDb140(s));
}

}  // namespace tessel
