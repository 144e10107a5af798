// Polyphase FIR sample-rate converters.
//
// The linear-phase crossover filters its three low bands at a quarter of the
// sample rate; it gets there with a decimator by 4 and back with interpolators
// by 4. A converter is chosen from a fixed table of conversion sets by the ratio
// of its two rates. Samples are int32, coefficients Q15 (32768 = 1.0), sums are
// 64-bit and every output is rounded: (acc + 16384) >> 15.
#pragma once

#include <cstdint>

namespace tessel {

inline constexpr int kConverterRingSize = 1024;

// One conversion set: P phases of N taps each (Q15, phase after phase) and P
// input advances (after the output of phase p the read position moves on by
// steps[p] input samples). A set whose coefficients are null is listed in the
// table but has no filter built for it; no converter runs on it.
struct ConversionSet {
    int32_t key = 0;
    int32_t taps = 0;    // N
    int32_t phases = 0;  // P
    const int32_t* coefficients = nullptr;
    const uint32_t* steps = nullptr;
};

// The ratio keys of the two sets the crossover uses and of the identity.
inline constexpr int32_t kKeyDecimate4 = 11025;      // InitConverter(1, 4)
inline constexpr int32_t kKeyInterpolate4 = 176400;  // InitConverter(4, 1)
inline constexpr int32_t kKeyIdentity = 44100;

enum class ConverterResult {
    kOk = 0,
    kBadRate,      // a rate of zero or below
    kNoSet,        // the ratio's key is not in the table
    kSetNotBuilt,  // the key is listed but that set has no coefficients
};

struct RateConverter {
    int32_t produced = 0;  // outputs written by the last Convert
    ConversionSet set;     // all zero while no set is chosen: Convert then writes nothing
    int32_t outRate = 0;
    int32_t inRate = 0;
    double ratio = 0.0;  // inRate / outRate
    const int32_t* coefficientCursor = nullptr;
    int32_t phase = 0;
    const uint32_t* stepCursor = nullptr;
    int32_t readPos = 0;   // ring index of the oldest input the next output uses
    int32_t writePos = 0;  // ring index after the newest input
    int32_t ring[kConverterRingSize] = {};
};

// (outRate * 44100) / inRate: the output rate that an input of 44100 Hz would
// give. Computed in 64 bits; -1 when a rate is not positive or the key does not
// fit 32 bits.
int32_t ConversionKey(int32_t outRate, int32_t inRate);

// The table entry with this key (built or not), or null.
const ConversionSet* FindConversionSet(int32_t key);
// Number of sets in the table and access by index, for tests.
int ConversionSetCount();
const ConversionSet& ConversionSetAt(int index);

// Chooses the set for outRate : inRate, stores the rates and resets. Anything
// but kOk leaves the converter without a set: Convert then consumes its input
// and writes nothing.
ConverterResult InitConverter(RateConverter& c, int32_t outRate, int32_t inRate);
// Cursors to the start of the tables, phase 0, readPos 0, writePos N, N zeros
// of history, produced 0.
void ResetConverter(RateConverter& c);
// Consumes count inputs (stride samples apart) and writes every output that
// becomes possible (same stride). Returns the output position after the last
// sample written.
int32_t* Convert(RateConverter& c, const int32_t* input, int32_t* output, int count, int stride);
inline int32_t Produced(const RateConverter& c) {
    return c.produced;
}
inline bool ConverterReady(const RateConverter& c) {
    return c.set.coefficients != nullptr;
}

}  // namespace tessel
