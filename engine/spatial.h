// Spatial enhancer for two-channel input.
//
// L and R are split into mid m = l + r and side s = l - r. The high-frequency
// envelopes of mid and side are compared every 64 samples, and the side gain g
// (Q17) is moved slowly so that the side keeps the set proportion of the mid,
// between unity and the maximum; with a maximum of at least unity the stage only
// widens. At g = unity the output equals the input.
#pragma once

#include <cstdint>

namespace tessel {

inline constexpr int32_t kSpatialUnity = 131072;  // Q17
inline constexpr int32_t kSpatialUpdatePeriod = 64;

struct SpatialState {
    int32_t sideGain;   // g, Q17
    int32_t desired;    // target side/mid proportion, Q10 (1.01396^x * 1024)
    int32_t maximum;    // upper limit of g, Q17 (1.01396^x * 131072)
    int32_t speed;      // adaptation speed, out of 4096 per update (1.037^x * 44100 / rate)
    int32_t midEnv;     // envelope of the high-passed mid, Q7
    int32_t sideEnv;    // envelope of the high-passed side, Q7
    int32_t midLow;     // one-pole low-pass of the mid (1/4 per sample)
    int32_t sideLow;    // one-pole low-pass of the side
    int32_t target;     // smoothed target gain, Q17
    int32_t countdown;  // samples to the next target update
};

// g = target = unity; envelopes, filters and countdown zero; the settings are
// left for SetSpatial.
void InitSpatial(SpatialState& s);

// Settings from spatial_desired, spatial_maximum and spatial_speed.
void SetSpatial(SpatialState& s, int desired, int maximum, int speed, int sampleRate);

// Processes one block of L and R in place.
void RunSpatial(SpatialState& s, int32_t* left, int32_t* right, int count);

// Meter code: 425 * log10(g * 2^-19) + 255, clamped to 0 ... 255 (0 at unity,
// 255 at four times unity).
uint8_t SpatialMeterCode(const SpatialState& s);

}  // namespace tessel
