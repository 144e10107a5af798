#include "engine/spatial.h"

#include <algorithm>

#include "engine/fixed.h"
#include "engine/meter_code.h"
#include "params/derived.h"
#include "params/detmath.h"

namespace tessel {

void InitSpatial(SpatialState& s) {
    s.sideGain = kSpatialUnity;
    s.midEnv = 0;
    s.sideEnv = 0;
    s.midLow = 0;
    s.sideLow = 0;
    s.target = kSpatialUnity;
    s.countdown = 0;
}

void SetSpatial(SpatialState& s, int desired, int maximum, int speed, int sampleRate) {
    s.desired = ExpLaw(kStep50, desired, 1024.0);
    s.maximum = ExpLaw(kStep50, maximum, 131072.0);
    // The target moves by speed / 4096 of its distance per update; a byte
    // beyond the control (which reaches about 210 at 8 kHz) would make it
    // overshoot and swing ever wider, so it goes at most the whole distance.
    s.speed = std::min(ExpLawLiteral(kBaseSpatialSpeed, speed, RateScale(sampleRate)), 4096);
}

namespace {

// One-pole high-pass (low-pass 1/4 per sample, subtracted) and its envelope
// |h| << 7 followed with 1/256 per sample.
inline void TrackHighs(int32_t x, int32_t& low, int32_t& env) {
    low = Add32(low, Sub32(x, low) >> 2);
    const int32_t h = Sub32(x, low);
    const int32_t mag = h < 0 ? (h == INT32_MIN ? INT32_MAX : -h) : h;
    env = Add32(env, Sub32(Shl32(mag, 7), env) >> 8);
}

}  // namespace

void RunSpatial(SpatialState& s, int32_t* left, int32_t* right, int count) {
    int32_t g = s.sideGain;
    int32_t midLow = s.midLow, sideLow = s.sideLow;
    int32_t midEnv = s.midEnv, sideEnv = s.sideEnv;
    int32_t target = s.target;
    int32_t countdown = s.countdown;
    const int64_t desired = s.desired;
    const int32_t maximum = s.maximum;
    const int64_t speed = s.speed;
    const int64_t upper = std::max<int64_t>(4 * static_cast<int64_t>(maximum), kSpatialUnity);
    for (int i = 0; i < count; ++i) {
        const int32_t l = left[i];
        const int32_t r = right[i];
        const int32_t m = Add32(l, r);
        // Product in 64 bits: with a high maximum, g >> 7 times a loud side
        // exceeds 32 bits.
        const int32_t side =
            static_cast<int32_t>((static_cast<int64_t>(Sub32(l, r)) * (g >> 7)) >> 10);
        TrackHighs(m, midLow, midEnv);
        TrackHighs(side, sideLow, sideEnv);
        if (countdown <= 0) {
            countdown = kSpatialUpdatePeriod;
            const int64_t d = std::max(sideEnv >> 7, 1);
            // The mid/side ratio in Q17 needs more than 32 bits for loud
            // programme ((midEnv >> 7) * desired reaches 2^33, and << 17 more),
            // so the target is formed in 64 bits before it is limited.
            const int64_t ratio = ((((midEnv >> 7) * desired) >> 12) << 17) / d;
            const int64_t t = std::clamp<int64_t>(ratio, kSpatialUnity, upper);
            target = static_cast<int32_t>(target + (((t - target) * speed) >> 12));
            g = std::min(target, maximum);
        }
        --countdown;
        left[i] = Add32(m, side) >> 1;
        right[i] = Sub32(m, side) >> 1;
    }
    s.sideGain = g;
    s.midLow = midLow;
    s.sideLow = sideLow;
    s.midEnv = midEnv;
    s.sideEnv = sideEnv;
    s.target = target;
    s.countdown = countdown;
}

uint8_t SpatialMeterCode(const SpatialState& s) {
    if (s.sideGain <= 0) return 0;
    const double v = 425.0 * detmath::Log10(s.sideGain / 524288.0) + 255.0;
    return MeterCode(v);
}

}  // namespace tessel
