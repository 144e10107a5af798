// Look-ahead peak limiter, its final-stage variant, the band 1 clipper and the
// LFE delay line that stands in for a limiter on the LFE.
//
// The limiter delays the audio by D samples inside the caller's buffer (which
// must have room for count + D samples), looks A samples ahead of the pair of
// samples it is about to release, and sets its target gain at once to the value
// that brings the loudest of them to the threshold T, read from a table of
// T / x. The target is held, released exponentially and smoothed before it is
// applied. Gains are Q17 (131072 = unity); the smoothers run at Q27 (x1024).
#pragma once

#include <cstdint>

namespace tessel {

inline constexpr int32_t kLimiterUnity = 131072;           // Q17 1.0
inline constexpr int32_t kLimiterSmoothUnity = 0x8000000;  // Q27 1.0 (unity x 1024)
inline constexpr int kLimiterMaxDelay = 80;                // samples
inline constexpr int kLimiterTableSize = 4096;
inline constexpr uint32_t kLimiterInitialisedMark = 0x12345678;

struct LimiterState {
    int32_t gain;                          // Q17 target gain g
    int32_t minGain;                       // Q17 smallest gain since the last meter read
    int32_t slowGain;                      // Q27 slow release smoother (final limiter only)
    int32_t hold;                          // samples of hold left
    int32_t smoothGain;                    // Q27 smoothed gain
    int32_t releaseShift;                  // g grows by g >> (releaseShift - 1) per pair
    int32_t holdLength;                    // samples of hold after a trigger
    int32_t smoothShift;                   // smoothGain moves by 1 / 2^(smoothShift - 1) per pair
    int32_t lookAhead;                     // bytes: 4 x samples the detector looks ahead
    int32_t delayBytes;                    // bytes: 4 x samples of delay
    int32_t history[kLimiterMaxDelay];     // the last D samples of the previous block
    int32_t threshold;                     // T, sample units
    int32_t gainTable[kLimiterTableSize];  // Q17: entry i = trunc(T / (i * 4096) * 131072)
    uint32_t initialised;                  // kLimiterInitialisedMark once set up
};

// Set-up parameters: p1 selects hold, smoothing and look-ahead, p2 is the
// release shift, p3 selects the delay; T is the threshold.
struct LimiterParams {
    int p1;
    int p2;
    int p3;
    int32_t threshold;
};

// Delay in samples (D) of a limiter set up with these parameters.
inline int LimiterParamsDelay(const LimiterParams& p) {
    return p.p3 == 1 ? 10 : (p.p3 == 2 ? 40 : 80);
}
// Full set-up: gains, hold, smoothers and history reset; the table is rebuilt
// when the state was not set up yet or T changed.
void SetupLimiter(LimiterState& s, int p1, int p2, int p3, int32_t threshold);
inline void SetupLimiter(LimiterState& s, const LimiterParams& p) {
    SetupLimiter(s, p.p1, p.p2, p.p3, p.threshold);
}

// Changes T only (gain, hold and history are kept).
void SetLimiterThreshold(LimiterState& s, int32_t threshold);
// The same two steps with everything worked out beforehand in `from` (set up
// with SetupLimiter): TakeLimiterThreshold changes T and copies the table when T
// differs (SetLimiterThreshold); ResetLimiterAs takes the hold, smoothing,
// look-ahead and delay of `from` and resets gains, hold and history
// (SetupLimiter once the table is in place). Neither computes a table.
void TakeLimiterThreshold(LimiterState& s, const LimiterState& from);
void ResetLimiterAs(LimiterState& s, const LimiterState& from);

// Delay in samples (D) and look-ahead in samples (A).
inline int LimiterDelay(const LimiterState& s) {
    return s.delayBytes / 4;
}
inline int LimiterLookAhead(const LimiterState& s) {
    return s.lookAhead / 4;
}

// The table gain for a sample magnitude u (u >= 0), linearly interpolated.
// Magnitudes beyond the table's end are read at its end.
int32_t LimiterTableGain(const LimiterState& s, int32_t u);

// Process count samples in place; the buffer must hold count + D samples.
void RunLimiter(LimiterState& s, int32_t* buffer, int count);
// The same with the slow release smoother on the applied gain.
void RunFinalLimiter(LimiterState& s, int32_t* buffer, int count);
// Runs n independent limiters over their own buffers (as RunLimiter each).
void RunLimiters(LimiterState* const* states, int32_t* const* buffers, int n, int count);

// The engine's parameter table. Band limiters, band 0..4 of a four- or
// five-band crossover; final limiters by lim_smoothrelease.
LimiterParams BandLimiterParams(int bandCount, int band);
LimiterParams FinalLimiterParams(bool smoothRelease);

// Meter code -scale * log10(g / 131072), truncated and clamped to 0..255
// (scale 830 for the final limiters, 415 for the band limiters).
uint8_t LimiterGainMeter(int32_t gain, double scale);
// Reads the smallest gain since the last read and restarts it at unity.
int32_t TakeLimiterMinGain(LimiterState& s);

// Soft clipper of band 1: straight up to the knee, then c3 - K / (x + c2),
// approaching +-c3 (about 2.95 x knee).
struct ClipperState {
    int32_t knee;
    int32_t c1;
    int32_t c2;
    int32_t c3;
    int32_t c5;
    int64_t k;  // c5 * c1
};
// Threshold t in sample units (t >= 0; a negative t is taken as 0).
void SetClipper(ClipperState& c, int32_t threshold);
void RunClipper(const ClipperState& c, int32_t* buffer, int count);

// Fixed delay of up to 256 samples; the LFE passes it while the band limiters
// run so that it stays aligned with the delayed bands.
inline constexpr int kDelayLineMax = 256;
struct DelayLine {
    int32_t length;  // samples of delay, 0..kDelayLineMax
    int32_t pos;
    int32_t samples[kDelayLineMax];
};
// Sets the delay; the line is cleared when the length changes.
void SetDelayLength(DelayLine& d, int length);
void RunDelayLine(DelayLine& d, int32_t* buffer, int count);

}  // namespace tessel
