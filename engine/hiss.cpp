#include "engine/hiss.h"

#include <algorithm>

#include "engine/fixed.h"
#include "params/detmath.h"

namespace tessel {

void InitHiss(HissState& s) {
    s.peak = 0;
    s.counter = 0;
    s.lastPeak = 0;
    s.average = 0;
    s.flatness = 0;
    s.dryMix = kHissDryOnly;
    s.aggressiveness = 0;
    for (int32_t& v : s.detector) v = 0;
    for (auto& channel : s.history) {
        for (int32_t& v : channel) v = 0;
    }
}

void SetHissAggressiveness(HissState& s, int aggressiveness) { s.aggressiveness = aggressiveness; }

namespace {

// Pushes x as the newest of n samples (newest first).
template <int N>
inline void Push(int32_t (&line)[N], int32_t x) {
    for (int i = N - 1; i > 0; --i) line[i] = line[i - 1];
    line[0] = x;
}

// Sums over the taps are formed in 64 bits: the detector's taps add up to
// 67164 in magnitude, so a full-scale input can exceed 32 bits.
template <int N>
inline int64_t Dot(const int32_t (&taps)[N], const int32_t (&line)[N]) {
    int64_t acc = 0;
    for (int i = 0; i < N; ++i) acc += static_cast<int64_t>(taps[i]) * line[i];
    return acc;
}

struct Smoothing {
    int up;
    int down;
    int32_t limit;
};

Smoothing SmoothingFor(int aggressiveness) {
    switch (aggressiveness) {
        case 2: return {7, 9, 16000};
        case 3: return {8, 8, 14000};
        default: return {8, 10, 16000};
    }
}

// One sample of the analysis on the mono sum m; updates k at the end of a window.
inline void Analyse(HissState& s, int32_t m, const Smoothing& sm) {
    Push(s.detector, m);
    const int64_t h = (Dot(kHissDetector, s.detector) + 4096) >> 13;
    const int32_t mag = static_cast<int32_t>(std::min<int64_t>(h < 0 ? -h : h, INT32_MAX >> 8));
    s.peak = std::max(s.peak, mag);
    // The counter wraps through 2^32, a multiple of the window length.
    s.counter = static_cast<int32_t>(static_cast<uint32_t>(s.counter) + 1u);
    if ((s.counter & 255) <= 254) return;

    s.average = Add32(s.average, Sub32(s.peak << 8, s.average) >> 6);
    const int32_t a = s.average < 256 ? 1 : s.average >> 8;
    const int32_t peak = std::max(s.peak, 1);
    // Fluctuation of this window's peak against the average, x256 (>= 256).
    const int64_t q = a < peak ? (static_cast<int64_t>(peak) * 256) / a
                               : (static_cast<int64_t>(a) * 256) / peak;
    const int64_t measure = (q - 256) << 6;
    const int64_t e = measure - s.flatness;
    int64_t flatness = s.flatness + (measure > s.flatness ? (e >> sm.up) : (e >> sm.down));
    flatness = std::min<int64_t>(flatness, sm.limit);
    s.flatness = static_cast<int32_t>(flatness);
    s.dryMix = std::clamp(s.flatness - 2500, 0, 8191) >> 1;
    s.lastPeak = peak;
    s.peak = 0;
}

// One sample of the cross-fade between the low-passed and the delayed dry signal.
inline int32_t Filter(int32_t (&line)[kHissLowPassTaps], int32_t x, int32_t k) {
    Push(line, x);
    const int32_t lp = static_cast<int32_t>((Dot(kHissLowPass, line) + 16384) >> 15);
    const int32_t dry = line[kHissLatency];
    return Add32(Mul32(lp, kHissDryOnly - k) >> 12, Mul32(dry, k) >> 12);
}

}  // namespace

void RunHissStereo(HissState& s, int32_t* left, int32_t* right, int count) {
    const Smoothing sm = SmoothingFor(s.aggressiveness);
    for (int i = 0; i < count; ++i) {
        Analyse(s, Add32(left[i], right[i]) >> 1, sm);
        left[i] = Filter(s.history[0], left[i], s.dryMix);
        right[i] = Filter(s.history[1], right[i], s.dryMix);
    }
}

void RunHissMono(HissState& s, int32_t* centre, int count) {
    const Smoothing sm = SmoothingFor(s.aggressiveness);
    for (int i = 0; i < count; ++i) {
        Analyse(s, Add32(centre[i], centre[i]) >> 1, sm);
        centre[i] = Filter(s.history[0], centre[i], s.dryMix);
    }
}

uint8_t HissMeterCode(const HissState& s) {
    const double v = -172.0 * detmath::Log10((s.dryMix + 1) * 0.000244081034903588);
    return static_cast<uint8_t>(std::clamp(detmath::TruncToInt(v), 0, 255));
}

}  // namespace tessel
