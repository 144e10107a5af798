// Input high-pass cascade and linear-phase FIR low-pass.
//
// High-pass: n one-pole sections on 8x (Q3), each subtracting its own low-pass
// with coefficient a / 4096. The main channels take a = highpass_filter_cutoff
// (16 ... 255 active, 1 ... 15 inactive); the LFE keeps a = 512.
//
// Low-pass: 101 taps in Q15, a windowed sinc designed when the setting changes;
// its delay is kLowPassLatency samples.
#pragma once

#include <cstdint>

namespace tessel {

inline constexpr int kHighPassMaxOrder = 5;
inline constexpr int32_t kLfeHighPassCoefficient = 512;

struct HighPassState {
    int32_t coefficient;               // a, out of 4096 per section
    int32_t order;                     // sections in use (5 as the engine sets it up)
    int32_t stage[kHighPassMaxOrder];  // Q3 section low-pass values, +-2^23 after each block
};

// Coefficient and order (limited to 0 ... 5); the section values start at zero.
void InitHighPass(HighPassState& s, int32_t coefficient, int32_t order);

// Filters count samples from in to out (which may be the same buffer). When
// (a >> 4) & 255 is 0 the block passes unchanged.
void RunHighPass(HighPassState& s, const int32_t* in, int32_t* out, int count);

// Two channels in place in one pass (the same result as two RunHighPass calls).
void RunHighPassPair(HighPassState& a, int32_t* x, HighPassState& b, int32_t* y, int count);

inline constexpr int kLowPassHalf = 50;  // M
inline constexpr int kLowPassTaps = 2 * kLowPassHalf + 1;
inline constexpr int kLowPassLatency = kLowPassHalf;
inline constexpr int32_t kLowPassUnityGain = 64;  // Q6 output gain
// Samples filtered per pass through the delay line; blocks of any length are
// processed in pieces of at most this many.
inline constexpr int kFirChunk = 256;

struct LowPassFilter {
    int32_t coef[kLowPassTaps];  // Q15; coef[t] weights the sample t samples old
    int32_t gain;                // Q6 output gain, 64 = unity
    // Delay line: the last kLowPassTaps - 1 input samples, oldest first, followed
    // by room for one piece of new input.
    int32_t line[kLowPassTaps - 1 + kFirChunk];
};

// A pass-through filter (centre tap 32768, the input delayed by kLowPassLatency)
// with an empty delay line.
void InitLowPass(LowPassFilter& f);

// Windowed-sinc design for cutoffHz at sampleRate; keeps the delay line:
//   w_k = k * (16 pi / M) * cutoff / (rate / 6),
//   h_k = sin(w_k) / w_k * cos(k pi / 2M),  k = 1 ... M,
//   coef[M +- k] = floor(32767 / S * h_k + 0.5), coef[M] = floor(32767 / S + 0.5),
// S = max(sum |h_k|, 1). A rate or cutoff that is not positive gives the
// pass-through filter's coefficients.
void DesignLowPass(LowPassFilter& f, double cutoffHz, int sampleRate);

// Filters count samples from in to out (which may be the same buffer):
// acc = sum over the taps of int32((coef * d) >> 10), out = ((acc >> 5) * gain) >> 6.
void RunFir(LowPassFilter& f, const int32_t* in, int32_t* out, int count);

}  // namespace tessel
