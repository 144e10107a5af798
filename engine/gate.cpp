#include "engine/gate.h"

#include <algorithm>

#include "engine/fixed.h"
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
    // The exponent is evaluated as an exact power of two, so x = 0 gives 2^20.
    const int64_t steps = ExpLaw(kStepSixth, x + 90, 1.0);
    const int64_t t = steps * 32;
    return static_cast<int32_t>(std::clamp<int64_t>(t, kGateMinThreshold, kGateMaxThreshold));
}

void SetGateThreshold(GateState& s, int x) { s.threshold = GateThreshold(x); }

void RunGate(GateState& s, int32_t* band, int32_t scale, int count) {
    const int32_t t = std::clamp(s.threshold, kGateMinThreshold, kGateMaxThreshold);
    const int32_t inverse = kGateMaxThreshold / t;  // 2^25 / T
    const int32_t floorLevel = t >> 2;
    const int32_t detectorScale = scale >> 10;
    const int rise = s.riseShift;
    const int fall = s.fallShift;
    const int decay = s.decayShift;
    int32_t level = s.level;
    int32_t envelope = s.envelope;
    int32_t peak = s.peak;
    int32_t gain = 0;  // Q11 band gain, ((level >> 3) * inverse) >> 11
    for (int i = 0; i < count; ++i) {
        const int32_t x = band[i];
        // |x * (scale >> 10)|, saturated where the product leaves 32 bits.
        int64_t detector = static_cast<int64_t>(x) * detectorScale;
        detector = std::min<int64_t>(detector < 0 ? -detector : detector, INT32_MAX);
        envelope = static_cast<int32_t>(envelope + ((detector - envelope) >> 4));
        if ((i & 3) == 0) {
            peak = std::min(std::max(peak, envelope), t);
            if (level < peak) {
                // At least one unit per step: with T below 128 the level can sit
                // under 32, where level >> 5 is 0 and a closed gate would never
                // open again.
                level += std::max(level >> rise, 1);
            } else if (2 * static_cast<int64_t>(peak) < level && level > 1024) {
                level -= level >> fall;
            }
            level += (peak - level) >> (fall + 2);
            level = std::clamp(level, floorLevel, t);
            peak -= peak >> decay;
            gain = static_cast<int32_t>((static_cast<int64_t>(level >> 3) * inverse) >> 11);
        }
        band[i] = static_cast<int32_t>((static_cast<int64_t>(gain) * x) >> 11);
    }
    s.level = level;
    s.envelope = envelope;
    s.peak = peak;
    s.inverse = inverse;
}

uint8_t GateMeterCode(const GateState& s) {
    if (s.level <= 0 || s.threshold <= 0) return 0;
    const double v = 200.0 * detmath::Log10(static_cast<double>(s.threshold) / s.level);
    return static_cast<uint8_t>(std::clamp(detmath::TruncToInt(v), 0, 255));
}

}  // namespace tessel
