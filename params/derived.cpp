#include "params/derived.h"

#include "params/detmath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tessel {

using detmath::DoubleDouble;
using detmath::TruncToInt;

namespace {

// base^x in double-double: the literal num / den raised to x, or the anchor.
DoubleDouble Power(ExpBase law, int x) {
    if (x == law.anchorExponent) return {law.anchorPower, 0.0};
    const DoubleDouble base =
        detmath::Div({static_cast<double>(law.num), 0.0}, {static_cast<double>(law.den), 0.0});
    return detmath::IPow(base, x);
}

DoubleDouble Scaled(DoubleDouble v, double scale) {
    return detmath::Mul(v, {scale, 0.0});
}

}  // namespace

int32_t ExpLaw(ExpBase law, int x, double scale) {
    return TruncToInt(Scaled(Power(law, x), scale));
}

double ExpPower(ExpBase law, int x) {
    const DoubleDouble v = Power(law, x);
    return v.hi + v.lo;
}

double LowpassCutoffHz(uint8_t x) {
    const DoubleDouble v = Scaled(Power(kBaseLowpass, x), 3000.0);
    return v.hi + v.lo;
}

double RateScale(int sampleRate) {
    return sampleRate > 0 ? 44100.0 / static_cast<double>(sampleRate) : 1.0;
}

int32_t GateLevel(int8_t x) {
    return ExpLaw(kStepSixthGate, x + 96, 0.5);
}

int32_t BandReferenceLevel(int design, int band) {
    static constexpr int32_t kLevels[3][5] = {
        {3000, 5000, 6000, 2000, 0},
        {3000, 5000, 6000, 4000, 2000},
        {7000, 3500, 2000, 2000, 2000},
    };
    if (design < 0 || design > 2 || band < 0 || band > 4) return 0;
    return kLevels[design][band];
}

int32_t BandAgcThreshold(const Preset& p, int design, int band) {
    int x = p.*kBandAgcThreshold[band];
    return ExpLaw(kStep25, 100 - x, BandReferenceLevel(design, band));
}

int32_t BandLimiterThreshold(const Preset& p, int design, int band) {
    int y = p.*kBandLimThreshold[band];
    return ExpLaw(kStep50Limiter, 100 - y, BandAgcThreshold(p, design, band));
}

int32_t ClipperThreshold(const Preset& p, int design) {
    return ExpLaw(kStep50Limiter, 100 - p.mbclip_b1_threshold, BandAgcThreshold(p, design, 0));
}

void BandMixGains(const Preset& p, const GlobalData& g, int32_t out[5]) {
    // 0.25 * (D = 1.01395948^d * 0.5) * 4096 is 1.01395948^d * 512: the two powers
    // are multiplied exactly and the product truncated once.
    const DoubleDouble drive = Scaled(Power(kStep50Drive, p.lim_drive), 512.0);
    for (int k = 0; k < 5; ++k) {
        int32_t gain = TruncToInt(detmath::Mul(Power(kStep25, p.*kPresetOutmix[k]), drive));
        int32_t part2 = ExpLaw(kStep25, g.*kGlobalOutmix[k], 1024.0);
        // The product fits 64 bits; bytes beyond the controls' range (a lim_drive
        // of 181 or more with a mix near 255) carry the halved gain past 32 bits,
        // where it saturates like the output gains instead of wrapping negative.
        const int64_t halved = ((static_cast<int64_t>(gain) * part2) >> 12) >> 1;
        out[k] = static_cast<int32_t>(std::min<int64_t>(halved, INT32_MAX));
    }
}

// Byte values above the control's range (+6 dB) drive the power past 32 bits: the
// trim then saturates instead of overflowing (a record from a file or a remote
// peer may hold any byte).
int32_t OutputTrim(const Preset& p) {
    const int64_t power = ExpLaw(kStepSixth, p.output_level + 90, -0.125);
    const int64_t trim = 1 - power;
    return static_cast<int32_t>(std::min<int64_t>(trim, INT32_MAX));
}

void OutputGains(const Preset& p, const GlobalData& g, int32_t out[6]) {
    // Both products fit 64 bits (two 32-bit factors); bytes beyond the controls'
    // range drive them past 32 bits, where they saturate like the trim instead of
    // wrapping into a negative gain.
    const auto saturate = [](int64_t v) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    };
    int32_t m = OutputTrim(p);
    int32_t m2 =
        saturate((static_cast<int64_t>(m) * ExpLaw(kStep25, g.outlevel_master, 256.0)) >> 12);
    for (int o = 0; o < 6; ++o) {
        int32_t level = ExpLaw(kStep25, g.*kOutlevel[o], 1024.0);
        out[o] = saturate((static_cast<int64_t>(level) * m2) >> 12);
    }
}

int32_t BassMix(const Preset& p, const GlobalData& g) {
    int64_t a = ExpLaw(kStep25, g.bassenhancement_mixlevel, 1024.0);
    int64_t b = ExpLaw(kStep3Bass, p.bassenhancement_mixlevel, 512.0);
    return static_cast<int32_t>((a * b) >> 12);
}

double RatioFactor(uint8_t x) {
    return x == 100 ? -1.0 : ExpPower(kBaseRatio, x);
}

}  // namespace tessel
