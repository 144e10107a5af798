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

namespace {

// One gate's block: its level step and the states it carries between blocks.
struct GateRun {
    int32_t* band;
    LevelStep step;
    int32_t level, envelope, peak;
};

GateRun StartGate(const GateState& s, int32_t* band) {
    const int32_t t = std::clamp(s.threshold, kGateMinThreshold, kGateMaxThreshold);
    const int32_t inverse = kGateMaxThreshold / t;  // 2^25 / T
    return {band, {t, t >> 2, inverse, s.riseShift, s.fallShift, s.decayShift},
            s.level, s.envelope, s.peak};
}

void FinishGate(GateState& s, const GateRun& r) {
    s.level = r.level;
    s.envelope = r.envelope;
    s.peak = r.peak;
    s.inverse = r.step.inverse;
}

// With the detector and the gain products inside 32 bits (every band short of
// 2^20 and the scale of an input AGC that is not far below unity), the loop
// runs in 32-bit arithmetic; the general form saturates the detector and
// forms the products in 64 bits. Both give the same values where both apply.
bool Narrow(const int32_t* band, int32_t detectorScale, int count) {
    const int32_t loudest = MaxAbs(band, count);
    return detectorScale >= 0 && loudest < (1 << 20) &&
           static_cast<int64_t>(loudest) * detectorScale <= INT32_MAX;
}

// The 32-bit loop for K gates side by side. Their chains of dependent steps
// are independent, so running them in one loop lets the processor overlap them.
template <int K>
void RunNarrow(GateRun* runs, int32_t detectorScale, int count) {
    int32_t* band[K];
    int32_t level[K], envelope[K], peak[K];
    for (int k = 0; k < K; ++k) {
        band[k] = runs[k].band;
        level[k] = runs[k].level;
        envelope[k] = runs[k].envelope;
        peak[k] = runs[k].peak;
    }
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        for (int k = 0; k < K; ++k) {
            int32_t* x = band[k] + i;
            int32_t e = envelope[k];
            e += (std::abs(x[0] * detectorScale) - e) >> 4;
            const int32_t gain = runs[k].step(e, level[k], peak[k]);
            e += (std::abs(x[1] * detectorScale) - e) >> 4;
            e += (std::abs(x[2] * detectorScale) - e) >> 4;
            e += (std::abs(x[3] * detectorScale) - e) >> 4;
            envelope[k] = e;
            // gain <= 2048 and |x| < 2^20: the products fit in 32 bits.
            x[0] = (gain * x[0]) >> 11;
            x[1] = (gain * x[1]) >> 11;
            x[2] = (gain * x[2]) >> 11;
            x[3] = (gain * x[3]) >> 11;
        }
    }
    if (i < count) {
        for (int k = 0; k < K; ++k) {
            int32_t* x = band[k];
            int32_t e = envelope[k];
            int j = i;
            e += (std::abs(x[j] * detectorScale) - e) >> 4;
            const int32_t gain = runs[k].step(e, level[k], peak[k]);
            x[j] = (gain * x[j]) >> 11;
            for (++j; j < count; ++j) {
                e += (std::abs(x[j] * detectorScale) - e) >> 4;
                x[j] = (gain * x[j]) >> 11;
            }
            envelope[k] = e;
        }
    }
    for (int k = 0; k < K; ++k) {
        runs[k].level = level[k];
        runs[k].envelope = envelope[k];
        runs[k].peak = peak[k];
    }
}

void RunWide(GateRun& r, int32_t detectorScale, int count) {
    int32_t* band = r.band;
    int32_t gain = 0;
    for (int i = 0; i < count; ++i) {
        const int32_t x = band[i];
        // |x * (scale >> 10)|, saturated where the product leaves 32 bits.
        int64_t detector = static_cast<int64_t>(x) * detectorScale;
        detector = std::min<int64_t>(detector < 0 ? -detector : detector, INT32_MAX);
        r.envelope = static_cast<int32_t>(r.envelope + ((detector - r.envelope) >> 4));
        if ((i & 3) == 0) gain = r.step(r.envelope, r.level, r.peak);
        band[i] = static_cast<int32_t>((static_cast<int64_t>(gain) * x) >> 11);
    }
}

void RunOne(GateRun& r, int32_t detectorScale, int count) {
    if (Narrow(r.band, detectorScale, count)) {
        RunNarrow<1>(&r, detectorScale, count);
    } else {
        RunWide(r, detectorScale, count);
    }
}

}  // namespace

void RunGate(GateState& s, int32_t* band, int32_t scale, int count) {
    GateRun r = StartGate(s, band);
    RunOne(r, scale >> 10, count);
    FinishGate(s, r);
}

void RunGatePair(GateState& a, int32_t* bandA, GateState& b, int32_t* bandB, int32_t scale,
                 int count) {
    const int32_t detectorScale = scale >> 10;
    GateRun runs[2] = {StartGate(a, bandA), StartGate(b, bandB)};
    if (Narrow(bandA, detectorScale, count) && Narrow(bandB, detectorScale, count)) {
        RunNarrow<2>(runs, detectorScale, count);
    } else {
        RunOne(runs[0], detectorScale, count);
        RunOne(runs[1], detectorScale, count);
    }
    FinishGate(a, runs[0]);
    FinishGate(b, runs[1]);
}

uint8_t GateMeterCode(const GateState& s) {
    // An open gate (level at or above T) reads 0: the logarithm is not positive.
    if (s.level <= 0 || s.threshold <= 0 || s.level >= s.threshold) return 0;
    const double v = 200.0 * detmath::Log10(static_cast<double>(s.threshold) / s.level);
    return MeterCode(v);
}

}  // namespace tessel
