// Band noise gates: a downward expander on one band of one main channel.
//
// The gate follows the band's level in detector units, |x| * (inverseGain >> 10),
// where inverseGain is the input AGC's 2^34 / G: at unity AGC gain the detector
// sees |x| * 128, so the band is measured as it would be without the AGC's gain
// and the AGC cannot open a gate by boosting a quiet passage. While the level is
// below the threshold T the band gain level / T falls, by at most a factor of 4
// (level stays within T >> 2 ... T).
#pragma once

#include <cstdint>

namespace tessel {

struct GateState {
    int32_t threshold;   // T, detector units
    int32_t level;       // gate level; the band gain is level / T
    int32_t riseShift;   // opening speed: level grows by level >> riseShift
    int32_t fallShift;   // closing speed: level falls by level >> fallShift
    int32_t envelope;    // fast envelope of the detector signal (1/16 per sample)
    int32_t peak;        // decaying peak of the envelope, at most T
    int32_t decayShift;  // peak decay speed: peak falls by peak >> decayShift
    int32_t inverse;     // 2^25 / T, kept from the last block
};

// Lowest and highest threshold the gate accepts. 32 is the ngthresh value -90,
// the bottom of the control's range; below it the law truncates to 0, which
// would divide by zero. Above 2^25 the quantised 2^25 / T reaches 0 and would
// silence the band instead of lowering it by at most 12 dB.
inline constexpr int32_t kGateMinThreshold = 32;
inline constexpr int32_t kGateMaxThreshold = 33554432;

// Initial values: T = level = 100000, shifts 5 / 8 / 9, inverse 10737.
void InitGate(GateState& s);

// T := trunc(1.12246204830937^(x + 90)) * 32 for the band's ngthresh value x
// (signed), limited to kGateMinThreshold ... kGateMaxThreshold. x = 0 gives 2^20,
// a band level of 8192 at unity AGC gain; each step of x is 2^(1/6) (1.0034 dB).
int32_t GateThreshold(int x);
void SetGateThreshold(GateState& s, int x);

// Processes one block of a band in place. scale is the input AGC's inverseGain
// at the time of the call (131072 at unity gain).
void RunGate(GateState& s, int32_t* band, int32_t scale, int count);

// Two gates on two separate bands under the same scale, side by side; the
// result is that of RunGate on each.
void RunGatePair(GateState& a, int32_t* bandA, GateState& b, int32_t* bandB, int32_t scale,
                 int count);

// The gates of n separate bands under the same scale, eight (AVX2, where the
// processor has it and wide is set) or four (SSE2) side by side where they can
// be; the result is that of RunGate on each.
void RunGates(GateState* const* states, int32_t* const* bands, int n, int32_t scale, int count,
              bool wide = true);
// True where RunGates can take its eight-lane steps.
bool GatesHaveWideLanes();

// Meter code: 200 * log10(T / level), truncated and clamped to 0 ... 255
// (0 open, about 120 fully closed).
uint8_t GateMeterCode(const GateState& s);

}  // namespace tessel
