// Automatic gain control: one algorithm used for the input AGC and the five
// band AGCs.
//
// An instance keeps a correction gain g (Q17, 131072 = unity) that rises in
// release steps towards its range while the detector signals stay under the
// threshold, and falls by the attack law on every sample in which any detector
// exceeds it. The gain applied to the audio is g bent by a ratio exponent in a
// piecewise-linear log2/exp2 form. All per-sample arithmetic is 32-bit integer.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/fixed.h"

namespace tessel {

inline constexpr int kAgcMaxChannels = 12;
inline constexpr int kAgcReleaseTableSize = 64;
inline constexpr int32_t kAgcUnity = 131072;         // Q17 1.0
inline constexpr int32_t kAgcRangeLimit = 0x7FFFFF;  // largest usable range, Q17 (~36 dB)
inline constexpr int32_t kAgcInitialCeiling = 0x1000000;
inline constexpr int32_t kAgcOpenCeiling = 0x7FFFFFFF;  // ceiling set by preset application
inline constexpr int32_t kAgcStartupSamples = 20001;    // start-up mode lasts this long
inline constexpr int32_t kAgcInfiniteRatio = 4096;      // ratio exponent K, Q12

struct AgcState {
    int32_t gain;            // Q17 correction gain g
    int32_t range;           // Q17 maximum of g (above kAgcRangeLimit counts as the limit)
    int32_t attack;          // attack coefficient A: g falls by (g >> 6) * A >> 14 per sample
    int32_t release;         // release coefficient R
    int32_t ceiling;         // Q17: g rises only while below it
    int32_t appliedGain;     // Q17 gain G applied to the last sample of the last block
    int32_t inverseGain;     // trunc(2^34 / G) after each block
    int32_t lastStep;        // last release product t
    int32_t countdown;       // samples to the next release step
    int32_t threshold;       // detector threshold, sample units
    int32_t gateState;       // 0 signal, 1 gating, 2 freeze; written by the engine per block
    int32_t maxAppliedGain;  // Q17: G the range would give
    int32_t startup;         // non-zero: coefficients are ten times larger
    int32_t ratioExponent;   // Q12 K; 4096 = infinite ratio (G = g)
    int32_t detectorShift[kAgcMaxChannels];      // extra right shift per detector channel
    int32_t releaseTable[kAgcReleaseTableSize];  // release speed by g >> 15
    int32_t progressiveKey;  // 2560 * (100 - p) + 1 the table was built from; -1 = none
    int32_t fullBelowUnity;  // non-zero: below unity G = g without the ratio
};

// floor(log2(i)) - 3 for i = 1..255 and -4 for i = 0; indexed by g >> 15, so
// that e + 6 is the shift which leaves 12 mantissa bits of g.
constexpr std::array<int8_t, 256> MakeLog2Floor() {
    std::array<int8_t, 256> t{};
    t[0] = -4;
    for (int i = 1; i < 256; ++i) {
        int l = 0;
        while ((i >> (l + 1)) != 0) ++l;
        t[static_cast<size_t>(i)] = static_cast<int8_t>(l - 3);
    }
    return t;
}
inline constexpr std::array<int8_t, 256> kLog2Floor = MakeLog2Floor();

// Resets an instance: g := range, ceiling 0x1000000, countdown 0, inverse gain
// 0x20000, gate state 0, release table for progressiveness 50, threshold 32000,
// detector shifts 0, fullBelowUnity 1. Range, coefficients and ratio are kept.
void InitAgc(AgcState& s);

// Progressiveness p (clamped to 0..100) sets how much faster the gain recovers
// while it is low. The table is rebuilt only when p changes.
void SetProgressive(AgcState& s, int p);

// Ratio factor (1.04^x); negative stands for an infinite ratio (K = 4096).
void SetRatio(AgcState& s, double ratio);

// G for a correction gain g under ratio exponent K (Q12), the piecewise-linear
// form log2 -> scale by K -> exp2. Defined for every g (indices are kept inside
// the tables), exact in the range 0 .. 0x7FFFFF that the algorithm produces.
// (Defined here so that the sample loop inlines it.)
inline int32_t AgcRatioGain(int32_t g, int32_t ratioExponent) {
    // log2(g / unity) in Q12: octave e from the table, 12 mantissa bits below it.
    int32_t e = kLog2Floor[static_cast<size_t>(std::clamp(g >> 15, 0, 255))];
    int32_t m = (g >> (e + 6)) + e * 4096;
    m = Mul32(m, ratioExponent) >> 12;
    // Back: (1 + fraction) in Q22, shifted down to the octave. Gains from the
    // algorithm stay below 2^23 and keep the shift in 0..9; anything else is
    // kept to a defined shift.
    int32_t shift = std::clamp(5 - (m >> 12), 0, 31);
    return (((m & 4095) + 4096) << 10) >> shift;
}

// Processes one block: measures the n detector buffers and applies the gain to
// the n apply buffers (the two lists may be the same). n is 1..kAgcMaxChannels.
void RunAgc(AgcState& s, int32_t* const* apply, const int32_t* const* detect, int n, int count);

// Meter codes (8-bit, truncated then clamped to 0..255).
// Maximum gain: -1 - trunc(106.301699 * log10(maxAppliedGain * 2^-25)).
uint8_t AgcMaxGainMeter(const AgcState& s);
// Applied gain below its maximum, unclamped: -140 * log10(G / (maxAppliedGain + 0.01)).
double AgcGainReductionDb140(const AgcState& s);
// The same as a meter code.
uint8_t AgcGainMeter(const AgcState& s);

}  // namespace tessel
