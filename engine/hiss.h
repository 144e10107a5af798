// Hiss reducer: a dynamic low-pass for mono and stereo input.
//
// A high-pass detector on the mono sum is peak-held over windows of 256
// samples. When the window peaks stay close to their slow average (steady
// content, as hiss is) the output cross-fades to a 19-tap low-passed signal;
// when they fluctuate with the programme it fades back to the dry signal,
// delayed by 9 samples to line up with the linear-phase low-pass. One analysis
// serves both channels of a stereo pair; mono input runs on the centre slot.
#pragma once

#include <cstdint>

namespace tessel {

inline constexpr int kHissDetectorTaps = 10;
inline constexpr int kHissLowPassTaps = 19;
inline constexpr int kHissLatency = 9;         // the dry path's delay in samples
inline constexpr int32_t kHissDryOnly = 4096;  // k for a dry output

// Detector taps, newest sample first, Q13.
inline constexpr int32_t kHissDetector[kHissDetectorTaps] = {1242,  -5440, 7007,  2847, -17046,
                                                             17046, -2847, -7007, 5440, -1242};
// Low-pass taps, symmetric, Q15 (they sum to 34653).
inline constexpr int32_t kHissLowPass[kHissLowPassTaps] = {
    452,  907,  672, -273,  -1627, -1733, 367, 4575, 8723, 10527,
    8723, 4575, 367, -1733, -1627, -273,  672, 907,  452};

struct HissState {
    int32_t peak;            // largest |detector| in the current window
    int32_t counter;         // sample counter; its low byte marks the windows
    int32_t lastPeak;        // peak of the last finished window
    int32_t average;         // slow average of window peaks, x256
    int32_t flatness;        // smoothed fluctuation measure
    int32_t dryMix;          // k: share of the dry signal, 0 ... 4096 (4096 = dry only)
    int32_t aggressiveness;  // hiss_reduction_aggressiveness (2, 3 or other non-zero)
    // Histories, oldest first: the mono samples before the current one that the
    // detector still needs, and the same for each filtered channel.
    int32_t detector[kHissDetectorTaps - 1];
    int32_t history[2][kHissLowPassTaps - 1];
};

// Everything zero except k = 4096 (dry).
void InitHiss(HissState& s);
void SetHissAggressiveness(HissState& s, int aggressiveness);

// Processes a stereo pair in place (both channels share k).
void RunHissStereo(HissState& s, int32_t* left, int32_t* right, int count);
// Processes a mono (centre) channel in place; the analysis sees it as l = r.
void RunHissMono(HissState& s, int32_t* centre, int count);

// Meter code: -172 * log10((k + 1) / 4097), clamped to 0 ... 255.
uint8_t HissMeterCode(const HissState& s);

}  // namespace tessel
