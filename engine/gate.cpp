#include "engine/gate.h"

#include <algorithm>
#include <cstdlib>

#include "engine/fixed.h"
#include "engine/meter_code.h"
#include "engine/min_max.h"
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
    // The settings law with its literal base; at x = 0 it is 2^15 exactly, so T = 2^20.
    const int64_t steps = ExpLaw(kStepSixth, x + 90, 1.0);
    const int64_t t = steps * 32;
    return static_cast<int32_t>(std::clamp<int64_t>(t, kGateMinThreshold, kGateMaxThreshold));
}

void SetGateThreshold(GateState& s, int x) {
    s.threshold = GateThreshold(x);
}

namespace {

// One level step (on samples 0, 4, 8, ... of a block) with the envelope after
// that sample.
struct LevelStep {
    int32_t t, floorLevel, inverse;
    int rise, fall, decay;

    // Returns the Q11 band gain ((level >> 3) * inverse) >> 11 for the next four samples.
    int32_t operator()(int32_t envelope, int32_t& level, int32_t& peak) const {
        peak = std::min(std::max(peak, envelope), t);
        // Written without branches: the choice changes from step to step.
        // Opening moves by at least one unit: with T below 128 the level can sit
        // under 32, where level >> 5 is 0 and a closed gate would never open again.
        const int32_t opening = std::max(level >> rise, 1);
        const int32_t closing =
            (2 * static_cast<int64_t>(peak) < level && level > 1024) ? -(level >> fall) : 0;
        level += level < peak ? opening : closing;
        level += (peak - level) >> (fall + 2);
        level = std::clamp(level, floorLevel, t);
        peak -= peak >> decay;
        return static_cast<int32_t>((static_cast<int64_t>(level >> 3) * inverse) >> 11);
    }
};

int32_t MaxAbs(const int32_t* x, int n) {
    const auto [lo, hi] = MinMax(x, n);
    return lo < -INT32_MAX ? INT32_MAX : std::max(-lo, hi);
}

}  // namespace

void RunGate(GateState& s, int32_t* band, int32_t scale, int count) {
    const int32_t t = std::clamp(s.threshold, kGateMinThreshold, kGateMaxThreshold);
    const int32_t inverse = kGateMaxThreshold / t;  // 2^25 / T
    const LevelStep step{t, t >> 2, inverse, s.riseShift, s.fallShift, s.decayShift};
    const int32_t detectorScale = scale >> 10;
    int32_t level = s.level;
    int32_t envelope = s.envelope;
    int32_t peak = s.peak;
    const int32_t loudest = MaxAbs(band, count);
    // With the detector and the gain products inside 32 bits (every band short of
    // 2^20 and the scale of an input AGC that is not far below unity), the loop
    // runs in 32-bit arithmetic; the general form saturates the detector and
    // forms the products in 64 bits. Both give the same values where both apply.
    const bool narrow = detectorScale >= 0 && loudest < (1 << 20) &&
                        static_cast<int64_t>(loudest) * detectorScale <= INT32_MAX;
    if (narrow) {
        int i = 0;
        for (; i + 4 <= count; i += 4) {
            int32_t* x = band + i;
            const int32_t d0 = std::abs(x[0] * detectorScale);
            envelope += (d0 - envelope) >> 4;
            const int32_t gain = step(envelope, level, peak);
            envelope += (std::abs(x[1] * detectorScale) - envelope) >> 4;
            envelope += (std::abs(x[2] * detectorScale) - envelope) >> 4;
            envelope += (std::abs(x[3] * detectorScale) - envelope) >> 4;
            // gain <= 2048 and |x| < 2^20: the products fit in 32 bits.
            x[0] = (gain * x[0]) >> 11;
            x[1] = (gain * x[1]) >> 11;
            x[2] = (gain * x[2]) >> 11;
            x[3] = (gain * x[3]) >> 11;
        }
        if (i < count) {
            envelope += (std::abs(band[i] * detectorScale) - envelope) >> 4;
            const int32_t gain = step(envelope, level, peak);
            band[i] = (gain * band[i]) >> 11;
            for (++i; i < count; ++i) {
                envelope += (std::abs(band[i] * detectorScale) - envelope) >> 4;
                band[i] = (gain * band[i]) >> 11;
            }
        }
    } else {
        int32_t gain = 0;
        for (int i = 0; i < count; ++i) {
            const int32_t x = band[i];
            // |x * (scale >> 10)|, saturated where the product leaves 32 bits.
            int64_t detector = static_cast<int64_t>(x) * detectorScale;
            detector = std::min<int64_t>(detector < 0 ? -detector : detector, INT32_MAX);
            envelope = static_cast<int32_t>(envelope + ((detector - envelope) >> 4));
            if ((i & 3) == 0) gain = step(envelope, level, peak);
            band[i] = static_cast<int32_t>((static_cast<int64_t>(gain) * x) >> 11);
        }
    }
    s.level = level;
    s.envelope = envelope;
    s.peak = peak;
    s.inverse = inverse;
}

uint8_t GateMeterCode(const GateState& s) {
    if (s.level <= 0 || s.threshold <= 0) return 0;
    const double v = 200.0 * detmath::Log10(static_cast<double>(s.threshold) / s.level);
    return MeterCode(v);
}

}  // namespace tessel
