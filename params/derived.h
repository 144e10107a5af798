// Engine values derived from the Preset and GlobalData bytes.
//
// Each 8-bit setting maps to an engine integer by an exponential law
// base^x * scale, truncated toward zero. These are computed when a record is
// applied, never per sample, with the deterministic helpers of detmath.h.
#pragma once

#include <cstdint>

#include "params/records.h"

namespace tessel {

// Exponential laws. Most bases are powers of two, and the engine's literals
// (1.028113826657, 1.01395947979, 1.12246204830937, ...) stand for them; the
// power is evaluated from its exact meaning so that the stated anchor points
// hold exactly (x = 50 output level is 4096, output_level 0 gives M = 4097,
// gating_threshold 0 gives 32768). A law is 2^(x * num / den) times a scale.
struct Pow2Law {
    int num;
    int den;
};
inline constexpr Pow2Law kStep25{1, 25};        // 1.028113826657, 0.2408 dB per step
inline constexpr Pow2Law kStep50{1, 50};        // 1.01395947979 / 1.01395948 / 1.01396
inline constexpr Pow2Law kStepInRange{6, 100};  // 1.042465761 = 2^0.06
inline constexpr Pow2Law kStep3{3, 100};        // 1.02101213 / 1.021011 = 2^0.03
inline constexpr Pow2Law kStepTime{9, 100};     // 1.06437 = 2^0.09
inline constexpr Pow2Law kStepSixth{1, 6};      // 1.12246201 / 1.12246204830937 = 2^(1/6)

// Bases without a power-of-two meaning, used by their literal.
inline constexpr double kBaseRatio = 1.04;  // AGC ratio factors
inline constexpr double kBaseSpatialSpeed = 1.037;

// trunc(2^(x * num / den) * scale), saturated to the int32 range.
int32_t ExpLaw(Pow2Law law, int x, double scale);
// 2^(x * num / den) without truncation.
double Pow2(Pow2Law law, int x);
// trunc(base^x * scale) for the bases used by their literal.
int32_t ExpLawLiteral(double base, int x, double scale);

// Low-pass cutoff in Hz: 7.5^(x / 100) * 3000 (1.020353^x * 3000).
double LowpassCutoffHz(uint8_t x);

// r = 44100 / sample rate, the time-constant scale of attack and release laws.
double RateScale(int sampleRate);

// Gating and freeze levels: 1.12246201^(x + 96) * 0.5 (x = 0 gives 32768).
int32_t GateLevel(int8_t x);

// Band reference level Tk of crossover design 0, 1 or 2, band 0..4 (0 where the
// design has no such band).
int32_t BandReferenceLevel(int design, int band);

// Band k AGC threshold: 1.028113826657^(100 - x) * Tk.
int32_t BandAgcThreshold(const Preset& p, int design, int band);
// Band k limiter threshold: 1.01395947979^(100 - y) * band k AGC threshold.
int32_t BandLimiterThreshold(const Preset& p, int design, int band);
// Band 1 clipper threshold: 1.01395947979^(100 - c) * band 1 AGC threshold.
int32_t ClipperThreshold(const Preset& p, int design);

// Band mixing gains Gk (Q12) for k = 1..5.
void BandMixGains(const Preset& p, const GlobalData& g, int32_t out[5]);

// Output trim M (Q12) from output_level: 1 - trunc(2^((x + 90)/6) * -0.125).
int32_t OutputTrim(const Preset& p);
// Output gains (Q12) in output-slot order Ls, L, C, R, Rs, LFE.
void OutputGains(const Preset& p, const GlobalData& g, int32_t out[6]);

// Bass enhancement mix B, used for all five main channels.
int32_t BassMix(const Preset& p, const GlobalData& g);

// Ratio factor 1.04^x; 100 means an infinite ratio, reported as -1.0.
double RatioFactor(uint8_t x);

}  // namespace tessel
