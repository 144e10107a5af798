// Engine values derived from the Preset and GlobalData bytes.
//
// Each 8-bit setting maps to an engine integer by an exponential law
// base^x * scale, truncated toward zero. These are computed when a record is
// applied, never per sample, with the deterministic helpers of detmath.h.
//
// The rule every law here follows:
//  - The base is the engine's literal exactly as written (1.06437, not the
//    2^0.09 it stands for; 1.01396 for the spatial settings, 1.01395947979 for
//    the limiter thresholds), the scale is as stated, and the value is truncated
//    once, at the end. A value made of several powers (the band mixing gain's
//    1.028113826657^p * 1.01395948^d) is one product, truncated once.
//  - Every power is evaluated in double-double arithmetic, so the truncation is
//    that of the exact value: over every byte value (at 44.1 and 48 kHz) the
//    closest any of these values comes to an integer without being one is about
//    1.6e-14 of itself (the literal of 2^(1/6) to the sixth power,
//    1.99999999999997), against an evaluation error near 1e-30.
//  - A law departs from its literal only at an anchor, a value the design states
//    outright that the literal misses by a hair. There the power is the exact
//    power of two the literal stands for, and only there:
//      * 1.12246204830937^90 is 2^15: ngthresh 0 gives the gate threshold 2^20
//        and output_level 0 gives the output trim 4097;
//      * 1.12246201^96 is 2^16: gating_threshold and freeze_threshold 0 give
//        32768, the 16-bit full scale.
//    The other stated values (output levels 50 and master 100 at unity, the
//    low-pass at 3000 Hz for 0) are met by the literal law as it stands.
#pragma once

#include <cstdint>

#include "params/records.h"

namespace tessel {

// An exponential law's base, kept as the decimal literal it is: num / den
// exactly. anchorExponent is the one exponent (if any) at which the power is the
// exact anchorPower instead of the literal's.
struct ExpBase {
    int64_t num;
    int64_t den;
    int anchorExponent;
    double anchorPower;
};
inline constexpr int kNoAnchor = -100000;

// 1.028113826657 (2^(1/25), 0.2408 dB per step): band AGC range, drives and
// thresholds, output and mixing levels.
inline constexpr ExpBase kStep25{1028113826657, 1000000000000, kNoAnchor, 0.0};
// 1.01396 (2^(1/50)): the spatial settings.
inline constexpr ExpBase kStep50{101396, 100000, kNoAnchor, 0.0};
// 1.01395947979 (2^(1/50)): band limiter and clipper thresholds.
inline constexpr ExpBase kStep50Limiter{101395947979, 100000000000, kNoAnchor, 0.0};
// 1.01395948 (2^(1/50)): the limiter drive D of the band mixing gains.
inline constexpr ExpBase kStep50Drive{101395948, 100000000, kNoAnchor, 0.0};
// 1.042465761 (2^0.06, 0.3612 dB per step): input AGC range.
inline constexpr ExpBase kStepInRange{1042465761, 1000000000, kNoAnchor, 0.0};
// 1.02101213 (2^0.03): input AGC threshold.
inline constexpr ExpBase kStep3{102101213, 100000000, kNoAnchor, 0.0};
// 1.021011 (2^0.03): bass enhancement mix, part 1.
inline constexpr ExpBase kStep3Bass{1021011, 1000000, kNoAnchor, 0.0};
// 1.06437 (2^0.09): AGC attack and release coefficients.
inline constexpr ExpBase kStepTime{106437, 100000, kNoAnchor, 0.0};
// 1.12246204830937 (2^(1/6), 1.0034 dB per step): noise gate thresholds and
// output trim; anchored at 2^15 for the exponent 90 (setting 0).
inline constexpr ExpBase kStepSixth{112246204830937, 100000000000000, 90, 32768.0};
// 1.12246201 (2^(1/6)): gating and freeze levels; anchored at 2^16 for the
// exponent 96 (setting 0).
inline constexpr ExpBase kStepSixthGate{112246201, 100000000, 96, 65536.0};
// Bases without a power-of-two meaning.
inline constexpr ExpBase kBaseRatio{104, 100, kNoAnchor, 0.0};  // AGC ratio factors
inline constexpr ExpBase kBaseSpatialSpeed{1037, 1000, kNoAnchor, 0.0};
inline constexpr ExpBase kBaseLowpass{1020353, 1000000, kNoAnchor, 0.0};  // 7.5^(1/100)

// trunc(base^x * scale), saturated to the int32 range (the anchor applies).
int32_t ExpLaw(ExpBase law, int x, double scale);
// The same law; the name is kept for the callers that spell out that their base
// has no power-of-two meaning.
inline int32_t ExpLawLiteral(ExpBase law, int x, double scale) {
    return ExpLaw(law, x, scale);
}
// base^x rounded to a double (the anchor applies).
double ExpPower(ExpBase law, int x);

// Low-pass cutoff in Hz: 1.020353^x * 3000.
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

// Band mixing gains Gk (Q12) for k = 1..5: trunc(1.028113826657^p * 0.25 * D *
// 4096) with D = 1.01395948^lim_drive * 0.5, then times the global record's
// trunc(1.028113826657^g * 1024) >> 12, then halved.
void BandMixGains(const Preset& p, const GlobalData& g, int32_t out[5]);

// Output trim M (Q12) from output_level: 1 - trunc(1.12246204830937^(x + 90) *
// -0.125) (x = 0 gives 4097).
int32_t OutputTrim(const Preset& p);
// Output gains (Q12) in output-slot order Ls, L, C, R, Rs, LFE.
void OutputGains(const Preset& p, const GlobalData& g, int32_t out[6]);

// Bass enhancement mix B, used for all five main channels.
int32_t BassMix(const Preset& p, const GlobalData& g);

// Ratio factor 1.04^x; 100 means an infinite ratio, reported as -1.0.
double RatioFactor(uint8_t x);

}  // namespace tessel
