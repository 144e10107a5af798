#include "engine/limiter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "engine/fixed.h"
#include "engine/meter_code.h"
#include "engine/min_max.h"
#include "params/detmath.h"

namespace tessel {

namespace {

// Largest magnitude the gain table can interpolate (entries i and i + 1 must
// both exist).
constexpr int32_t kTableMaxInput = (kLimiterTableSize - 1) * 4096 - 1;

void BuildGainTable(LimiterState& s) {
    const double t = static_cast<double>(s.threshold);
    s.gainTable[0] = 0;
    for (int i = 1; i < kLimiterTableSize; ++i) {
        s.gainTable[i] = detmath::TruncToInt(t / (i * 4096.0) * 131072.0);
    }
}

int32_t TableGain(const int32_t* table, int64_t u) {
    const int32_t x = static_cast<int32_t>(std::clamp<int64_t>(u, 0, kTableMaxInput));
    const int32_t i = x >> 12;
    const int32_t g = Add32(table[i], Mul32(Sub32(table[i + 1], table[i]), x & 4095) >> 12);
    return std::min(g, kLimiterUnity);
}

// Delays the block by d samples inside its buffer: the saved samples of the
// previous block go in front, and the last d samples of the delayed stream
// (the look-ahead area) are saved for the next block.
void DelayInPlace(int32_t* history, int32_t* buffer, int d, int count) {
    if (d <= 0) return;
    const size_t dBytes = sizeof(int32_t) * static_cast<size_t>(d);
    std::memmove(buffer + d, buffer, sizeof(int32_t) * static_cast<size_t>(count));
    std::memcpy(buffer, history, dBytes);
    std::memcpy(history, buffer + count, dBytes);
}

// A limiter's working copy of its state for one block.
struct Lane {
    int32_t g;
    int32_t minGain;
    int32_t hold;
    int32_t smooth;
    int32_t slow;
    int32_t releaseShift;  // releaseShift - 1
    int32_t smoothShift;   // smoothShift - 1
    int32_t lookAhead;     // samples
    int32_t threshold;
    int32_t holdLength;
    const int32_t* table;
    int32_t* buffer;
};

Lane LoadLane(LimiterState& s, int32_t* buffer, int count) {
    const int d = std::clamp(s.delayBytes / 4, 0, kLimiterMaxDelay);
    DelayInPlace(s.history, buffer, d, count);
    Lane l{};
    l.g = std::max(s.gain, 4096);
    l.minGain = s.minGain != 0 ? s.minGain : kLimiterUnity;
    l.hold = s.hold;
    l.smooth = s.smoothGain;
    l.slow = s.slowGain;
    l.releaseShift = std::clamp(s.releaseShift - 1, 0, 31);
    l.smoothShift = std::clamp(s.smoothShift - 1, 0, 31);
    l.lookAhead = std::max(s.lookAhead / 4, 0);
    l.threshold = s.threshold;
    l.holdLength = s.holdLength;
    l.table = s.gainTable;
    l.buffer = buffer;
    return l;
}

void StoreLane(LimiterState& s, const Lane& l) {
    s.gain = l.g;
    s.minGain = l.minGain;
    s.hold = l.hold;
    s.smoothGain = l.smooth;
    s.slowGain = l.slow;
}

// One pair of samples starting at i; without kDetect the caller has made sure
// that the detection cannot trigger on it.
template <bool kFinal, bool kDetect = true>
inline void StepPair(Lane& l, int i) {
    // Release once the hold has run out.
    if (l.hold < 1 && l.g < kLimiterUnity) {
        l.g = std::min(l.g + (l.g >> l.releaseShift), kLimiterUnity);
    } else {
        l.hold = Sub32(l.hold, 2);
    }

    // Smoothing (Q27) and application.
    l.smooth = Add32(l.smooth, Sub32(Mul32(l.g, 1024), l.smooth) >> l.smoothShift);
    int32_t applied = l.smooth;
    if constexpr (kFinal) {
        l.slow = Add32(l.slow, Sub32(l.smooth, l.slow) >> 9);
        applied = std::min(l.smooth, l.slow);
    }
    const int32_t ga = applied >> 16;  // Q11
    int32_t* y = l.buffer + i;
    y[0] = Mul32(y[0], ga) >> 11;
    y[1] = Mul32(y[1], ga) >> 11;
    l.minGain = std::min(l.minGain, kFinal ? (applied >> 10) : l.g);
    if constexpr (!kDetect) return;

    // Detection on the pair that lies A samples ahead.
    const int32_t gd = l.g >> 6;
    const int32_t x0 = y[l.lookAhead];
    const int32_t x1 = y[l.lookAhead + 1];
    // A sample far above full scale (after a large AGC gain) saturates here
    // instead of wrapping into a missed or inverted trigger.
    const int32_t v0 = MulSat32(x0, gd) >> 11;
    const int32_t v1 = MulSat32(x1, gd) >> 11;
    const bool second = (v1 < 0 ? -v1 : v1) > (v0 < 0 ? -v0 : v0);
    const int32_t u = second ? x1 : x0;
    const int32_t v = second ? v1 : v0;
    if (v > l.threshold) {
        l.g = TableGain(l.table, u);
        l.hold = l.holdLength;
    } else if (v < -l.threshold) {
        l.g = TableGain(l.table, -static_cast<int64_t>(u));
        l.hold = l.holdLength;
    }
}

// Whether every sample in x[0 .. n) lies within -limit ... limit.
bool WithinLimit(const int32_t* x, int n, int32_t limit) {
    const auto [lo, hi] = MinMax(x, n);
    return hi <= limit && lo >= -limit;
}

// A band limiter at unity whose smoothed gain has stopped moving: g at unity
// takes no release step, and the smoothing step ((g * 1024 - smooth) >> shift)
// is 0 while 0 <= g * 1024 - smooth < 2^shift. Without a trigger every pair is
// then the same: hold falls by 2 and both samples take the gain smooth >> 16.
bool Settled(const Lane& l) {
    const int64_t gap = static_cast<int64_t>(kLimiterSmoothUnity) - l.smooth;
    return l.g == kLimiterUnity && gap >= 0 && gap < (int64_t{1} << l.smoothShift);
}

// n samples (whole pairs) from i of a settled band limiter, without detection.
void HoldSettled(Lane& l, int i, int n) {
    const int32_t ga = l.smooth >> 16;  // Q11
    int32_t* y = l.buffer + i;
    for (int k = 0; k < n; ++k) y[k] = Mul32(y[k], ga) >> 11;
    l.hold = Sub32(l.hold, n);  // 2 per pair, wrapping as pair by pair
    l.minGain = std::min(l.minGain, l.g);
}

template <bool kFinal>
void RunBlock(LimiterState& s, int32_t* buffer, int count) {
    Lane lane = LoadLane(s, buffer, count);
    const int pairs = (count + 1) / 2;
    // The detector level |v| = |(x * (g >> 6)) >> 11| is at most |x| while
    // 0 <= g <= unity (g >> 6 <= 2048) and |x| < 2^20; g stays in that range when
    // it starts there and T >= 0 (the table holds gains of 0 ... unity then). So
    // where no look-ahead sample of a run of pairs is louder than T, nothing can
    // trigger there and the detection is skipped. With A >= 2 the look-ahead
    // samples are still the input when they are checked.
    constexpr int kRun = 16;  // pairs
    const bool canSkip = lane.threshold >= 0 && lane.threshold < (1 << 20) && lane.g >= 0 &&
                         lane.g <= kLimiterUnity && lane.lookAhead >= 2;
    int p = 0;
    if (canSkip) {
        for (; p + kRun <= pairs; p += kRun) {
            if (WithinLimit(buffer + 2 * p + lane.lookAhead, 2 * kRun, lane.threshold)) {
                if (!kFinal && Settled(lane)) {
                    HoldSettled(lane, 2 * p, 2 * kRun);
                } else {
                    for (int q = p; q < p + kRun; ++q) StepPair<kFinal, false>(lane, 2 * q);
                }
            } else {
                for (int q = p; q < p + kRun; ++q) StepPair<kFinal>(lane, 2 * q);
            }
        }
    }
    for (; p < pairs; ++p) StepPair<kFinal>(lane, 2 * p);
    StoreLane(s, lane);
}

// Unity gains, no hold and an empty look-ahead history: a limiter as it starts.
void RestartLimiter(LimiterState& s) {
    s.gain = kLimiterUnity;
    s.minGain = kLimiterUnity;
    s.slowGain = kLimiterSmoothUnity;
    s.smoothGain = kLimiterSmoothUnity;
    s.hold = 0;
    std::fill(std::begin(s.history), std::end(s.history), 0);
    s.initialised = kLimiterInitialisedMark;
}

}  // namespace

void SetupLimiter(LimiterState& s, int p1, int p2, int p3, int32_t threshold) {
    if (s.initialised != kLimiterInitialisedMark || s.threshold != threshold) {
        s.threshold = threshold;
        BuildGainTable(s);
    }
    int holdLength = 161, smoothShift = 4, lookAhead = 79;
    switch (p1) {
        case 1: holdLength = 11, smoothShift = 2, lookAhead = 9; break;
        case 2: holdLength = 41, smoothShift = 3, lookAhead = 39; break;
        case 3: holdLength = 81, smoothShift = 4, lookAhead = 79; break;
        default: break;
    }
    const int delay = LimiterParamsDelay(LimiterParams{p1, p2, p3, threshold});
    s.releaseShift = p2;
    s.holdLength = holdLength;
    s.smoothShift = smoothShift;
    s.lookAhead = 4 * lookAhead;
    s.delayBytes = 4 * delay;
    RestartLimiter(s);
}

void SetLimiterThreshold(LimiterState& s, int32_t threshold) {
    if (s.threshold == threshold) return;
    s.threshold = threshold;
    BuildGainTable(s);
}

void TakeLimiterThreshold(LimiterState& s, const LimiterState& from) {
    if (s.initialised == kLimiterInitialisedMark && s.threshold == from.threshold) return;
    s.threshold = from.threshold;
    std::copy(std::begin(from.gainTable), std::end(from.gainTable), std::begin(s.gainTable));
}

void ResetLimiterAs(LimiterState& s, const LimiterState& from) {
    s.releaseShift = from.releaseShift;
    s.holdLength = from.holdLength;
    s.smoothShift = from.smoothShift;
    s.lookAhead = from.lookAhead;
    s.delayBytes = from.delayBytes;
    RestartLimiter(s);
}

int32_t LimiterTableGain(const LimiterState& s, int32_t u) {
    return TableGain(s.gainTable, u);
}

void RunLimiter(LimiterState& s, int32_t* buffer, int count) {
    if (count > 0) RunBlock<false>(s, buffer, count);
}

void RunFinalLimiter(LimiterState& s, int32_t* buffer, int count) {
    if (count > 0) RunBlock<true>(s, buffer, count);
}

void RunLimiters(LimiterState* const* states, int32_t* const* buffers, int n, int count) {
    // One after the other: interleaving the lanes in one loop measured no faster
    // (each pair costs a few cycles; the recursion is not the bottleneck).
    for (int k = 0; k < n; ++k) RunLimiter(*states[k], buffers[k], count);
}

LimiterParams BandLimiterParams(int bandCount, int band) {
    static constexpr LimiterParams kFive[5] = {{4, 11, 4, 28000},
                                               {4, 10, 4, 56000},
                                               {4, 10, 4, 56000},
                                               {3, 9, 4, 56000},
                                               {1, 9, 4, 24000}};
    static constexpr LimiterParams kFour[4] = {
        {4, 10, 4, 28000}, {4, 10, 4, 56000}, {1, 9, 4, 56000}, {1, 9, 4, 24000}};
    band = std::clamp(band, 0, 4);
    if (bandCount == 4 && band < 4) return kFour[band];
    return kFive[band];
}

LimiterParams FinalLimiterParams(bool smoothRelease) {
    return smoothRelease ? LimiterParams{4, 11, 4, 32000} : LimiterParams{1, 9, 1, 32000};
}

uint8_t LimiterGainMeter(int32_t gain, double scale) {
    if (gain == 131072) return 0;  // unity: the logarithm is 0 whatever the scale
    return MeterCode(-scale * detmath::Log10(static_cast<double>(gain) / 131072.0));
}

int32_t TakeLimiterMinGain(LimiterState& s) {
    int32_t g = s.minGain;
    s.minGain = kLimiterUnity;
    return g;
}

void SetClipper(ClipperState& c, int32_t threshold) {
    threshold = std::max(threshold, 0);
    c.knee = threshold / 2;
    const double f = static_cast<double>(c.knee) / 16384.0;
    c.c3 = detmath::TruncToInt(f * 48280.0);
    c.c1 = detmath::TruncToInt(f * 20000.0);
    c.c2 = detmath::TruncToInt(f * 15000.0);
    c.c5 = detmath::TruncToInt(f * 50000.0);
    c.k = static_cast<int64_t>(c.c5) * c.c1;
}

void RunClipper(const ClipperState& c, int32_t* buffer, int count) {
    const int32_t knee = c.knee;
    for (int i = 0; i < count; ++i) {
        const int32_t x = buffer[i];
        if (x > knee) {
            buffer[i] = c.c3 - static_cast<int32_t>(c.k / (static_cast<int64_t>(x) + c.c2));
        } else if (x < -knee) {
            buffer[i] = static_cast<int32_t>(c.k / (static_cast<int64_t>(c.c2) - x)) - c.c3;
        }
    }
}

void SetDelayLength(DelayLine& d, int length) {
    length = std::clamp(length, 0, kDelayLineMax);
    if (length == d.length) return;
    d.length = length;
    d.pos = 0;
    std::fill(std::begin(d.samples), std::end(d.samples), 0);
}

void RunDelayLine(DelayLine& d, int32_t* buffer, int count) {
    const int32_t length = d.length;
    if (length <= 0) return;
    int32_t pos = std::clamp(d.pos, 0, length - 1);
    for (int i = 0; i < count; ++i) {
        const int32_t out = d.samples[pos];
        d.samples[pos] = buffer[i];
        buffer[i] = out;
        if (++pos == length) pos = 0;
    }
    d.pos = pos;
}

}  // namespace tessel
