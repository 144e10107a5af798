#include "params/derived.h"

#include "params/detmath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tessel {

using detmath::IPow;
using detmath::TruncToInt;

double Pow2(Pow2Law law, int x) {
    // Split the exponent into whole octaves (exact by ldexp) and a fraction.
    int whole = (x * law.num) / law.den;  // truncates toward zero
    int rest = (x * law.num) - whole * law.den;
    double fraction = 1.0;
    if (rest != 0) {
        fraction = detmath::Exp(static_cast<double>(rest) / law.den * detmath::kLn2);
    }
    return std::ldexp(fraction, whole);
}

int32_t ExpLaw(Pow2Law law, int x, double scale) {
    return TruncToInt(Pow2(law, x) * scale);
}

int32_t ExpLawLiteral(double base, int x, double scale) {
    return TruncToInt(IPow(base, x) * scale);
}

double LowpassCutoffHz(uint8_t x) {
    return detmath::Exp(x / 100.0 * detmath::Log(7.5)) * 3000.0;
}

double RateScale(int sampleRate) {
    return sampleRate > 0 ? 44100.0 / static_cast<double>(sampleRate) : 1.0;
}

int32_t GateLevel(int8_t x) {
    return ExpLaw(kStepSixth, x + 96, 0.5);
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
    return ExpLaw(kStep50, 100 - y, BandAgcThreshold(p, design, band));
}

int32_t ClipperThreshold(const Preset& p, int design) {
    return ExpLaw(kStep50, 100 - p.mbclip_b1_threshold, BandAgcThreshold(p, design, 0));
}

void BandMixGains(const Preset& p, const GlobalData& g, int32_t out[5]) {
    double drive = Pow2(kStep50, p.lim_drive) * 0.5;
    for (int k = 0; k < 5; ++k) {
        int32_t gain = TruncToInt(Pow2(kStep25, p.*kPresetOutmix[k]) * 0.25 * drive * 4096.0);
        int32_t part2 = ExpLaw(kStep25, g.*kGlobalOutmix[k], 1024.0);
        gain = static_cast<int32_t>((static_cast<int64_t>(gain) * part2) >> 12);
        out[k] = gain >> 1;
    }
}

// Byte values above the control's range (+6 dB) drive the power past 32 bits: the
// trim then saturates instead of overflowing (a record from a file or a remote
// peer may hold any byte).
int32_t OutputTrim(const Preset& p) {
    const int64_t power = TruncToInt(Pow2(kStepSixth, p.output_level + 90) * -0.125);
    const int64_t trim = 1 - power;
    return static_cast<int32_t>(std::min<int64_t>(trim, INT32_MAX));
}

void OutputGains(const Preset& p, const GlobalData& g, int32_t out[6]) {
    int32_t m = OutputTrim(p);
    int32_t m2 = static_cast<int32_t>(
        (static_cast<int64_t>(m) * ExpLaw(kStep25, g.outlevel_master, 256.0)) >> 12);
    for (int o = 0; o < 6; ++o) {
        int32_t level = ExpLaw(kStep25, g.*kOutlevel[o], 1024.0);
        out[o] = static_cast<int32_t>((static_cast<int64_t>(level) * m2) >> 12);
    }
}

int32_t BassMix(const Preset& p, const GlobalData& g) {
    int64_t a = ExpLaw(kStep25, g.bassenhancement_mixlevel, 1024.0);
    int64_t b = ExpLaw(kStep3, p.bassenhancement_mixlevel, 512.0);
    return static_cast<int32_t>((a * b) >> 12);
}

double RatioFactor(uint8_t x) {
    return x == 100 ? -1.0 : IPow(kBaseRatio, x);
}

}  // namespace tessel
