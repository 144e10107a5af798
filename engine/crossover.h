// Crossovers: the split of a channel into four or five bands, the LFE path and
// the recombination of the bands.
//
// Three designs, chosen by the preset's bands_enum:
//   0  four bands from cascades of one-pole low-passes (minimum phase);
//   1  five bands, the same first split and a finer second split;
//   2  five bands, linear phase: bands 1..3 filtered at fs/4 between a
//      decimator and interpolators by 4, bands 4 and 5 at fs, delayed so that
//      every band leaves with the same latency (169 samples).
// Every slot has an instance of each design; the engine runs the selected one.
// Band drives are Q4 (16 = unity); with unity drives each band carries a
// quarter of its share of the signal and the band mixing gains (Q12) of the
// recombination restore the level. Samples are int32 at 16-bit scale; the
// arithmetic is 32-bit and wraps like the machine word it was designed for.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/rate_converter.h"

namespace tessel {

inline constexpr int kCrossoverDesigns = 3;
inline constexpr int kCrossoverMaxBands = 5;
inline constexpr int32_t kUnityDrive = 16;  // Q4

// The operations every design answers.
enum class CrossoverOp {
    kCreate = 0,  // allocate the state block, initialise, then kSetRate with 44100
    kDestroy = 1,
    kBandCount = 2,       // 4 for design 0, 5 for designs 1 and 2
    kProcess = 4,         // one block of the slot: wideband -> band buffers
    kReferenceLevel = 5,  // Tk of band k, for the band thresholds
    kSetRate = 6,         // coefficients for the rate; all filter states restart
    kProcessLfe = 7,      // one block of the LFE slot in place
};

// The slot's band table: five drives and the buffers the split reads and writes.
struct BandTable {
    int32_t drive[kCrossoverMaxBands] = {kUnityDrive, kUnityDrive, kUnityDrive, kUnityDrive,
                                         kUnityDrive};
    int32_t* wideband = nullptr;
    int32_t* band[kCrossoverMaxBands] = {};
};

// A cascade of one-pole low-passes, a out of 256: each stage
// s := s + (((in - s) * a) >> 8), fed by its predecessor.
struct OnePoleCascade {
    int32_t a = 0;
    int order = 1;  // 1..5
    int32_t stage[5] = {};
    int32_t gain[3] = {64, 64, 64};  // Q6, unity
};

// Coefficients (out of 256) of the cascade designs for a sample rate.
struct CascadeCoefficients {
    int32_t low;     // first split, low cascade
    int32_t mid;     // first split, mid cascade
    int32_t split1;  // second split (design 0: its only cascade; design 1: P)
    int32_t split2;  // second split of design 1: Q
};
CascadeCoefficients CrossoverCoefficients(int design, int sampleRate);

// LFE path: a fifth-order cascade whose coefficient comes from the setting 150
// as (150 >> 4) & 255 = 9.
inline constexpr int32_t kLfeCoefficient = (150 >> 4) & 255;

// Design 2 (linear phase).
inline constexpr int kLowBandTaps = 51;  // FIR 1..3 at fs/4
inline constexpr int kBand4Taps = 51;    // FIR 4 at fs
inline constexpr int kBand5Taps = 25;    // FIR 5 at fs
inline constexpr int kBand4Delay = 144;
inline constexpr int kBand5Delay = 157;
inline constexpr int kBandDelayLength = 512;
// Latency of every band of design 2, in samples: decimator, FIR 1..3 and the
// interpolator together; FIR 4 plus 144 and FIR 5 plus 157 come to the same.
inline constexpr int kLinearPhaseLatency = 169;
// Input samples per internal pass; blocks of any length are cut into these.
inline constexpr int kLinearPhaseChunk = 512;

// The band filters of design 2 (Q15, symmetric): FIR 1..3 at fs/4, FIR 4 and
// FIR 5 at fs. k is 0..4.
struct FirTable {
    const int32_t* taps;
    int length;
};
FirTable LinearPhaseFir(int k);

struct LinearPhaseState {
    RateConverter decimator;
    RateConverter interpolator[3];
    // Decimated history: the last kLowBandTaps - 1 samples, then this pass's.
    int32_t lowHistory[kLowBandTaps - 1 + kLinearPhaseChunk / 4 + 2] = {};
    int32_t filtered[3][kLinearPhaseChunk / 4 + 2] = {};
    // Interpolated samples not yet handed out (the interpolators run up to three
    // samples ahead of the input), then this pass's.
    int32_t pending[3][kLinearPhaseChunk + 16] = {};
    int pendingCount = 0;
    // Full-rate history for FIR 4 and 5.
    int32_t fullHistory[kBand4Taps - 1 + kLinearPhaseChunk] = {};
    int32_t delay4[kBandDelayLength] = {};
    int32_t delay5[kBandDelayLength] = {};
    int delayPos = 0;
};

// One instance of one design for one slot.
struct Crossover {
    int design = 0;
    BandTable* table = nullptr;  // the slot's band table
    int sampleRate = 44100;
    CascadeCoefficients coefficients{};
    // Designs 0 and 1: low, mid, then H (design 0) or P and Q (design 1).
    OnePoleCascade cascade[4];
    OnePoleCascade lfe;
    std::unique_ptr<LinearPhaseState> linear;  // design 2 only
};

// Maps the preset's bands_enum byte (read as signed) to a design. Values other
// than 0, 1 and 2 have no design; they select the reference design 1 rather
// than indexing past the three instances.
int CrossoverDesignFor(uint8_t bandsEnum);

// Op 0: allocates the state block (design 2), initialises the cascades and sets
// the rate to 44100. False when memory runs out.
bool CreateCrossover(Crossover& x, int design, BandTable* table);
// Op 1.
void DestroyCrossover(Crossover& x);
// Op 2.
int CrossoverBandCount(int design);
// Op 5: Tk of band 0..4.
int32_t CrossoverReferenceLevel(int design, int band);
// Op 6: coefficients for the rate; every filter state restarts from zero.
void SetCrossoverRate(Crossover& x, int sampleRate);
// Op 4: splits count samples of the table's wideband buffer into its band
// buffers with the table's drives.
void SplitBands(Crossover& x, int count);
// Op 4 for several slots of the same design at once: the cascade designs run
// two channels per sample loop, in SSE2 lanes where the target has them.
void SplitBandsMany(Crossover* const* xs, int n, int count);
// Op 7: the LFE path in place. The result is low-pass filtered and inverted in
// polarity, like band 1.
void ProcessLfe(Crossover& x, int32_t* lfe, int count);

// The common interface by operation code; arg is the rate (kSetRate), the band
// (kReferenceLevel) or the sample count (kProcess, kProcessLfe: the table's
// wideband buffer is the LFE buffer). Returns the op's value, 0 for ops without
// one, -1 for an unknown op or a failed create.
int CrossoverCall(Crossover& x, CrossoverOp op, int arg);

// Recombination: out := sum over the bands of ((band k * (Gk >> 4)) >> 8),
// Gk the band mixing gains (Q12).
void RecombineBands(int32_t* out, const int32_t* const* bands, const int32_t* gains, int bandCount,
                    int count);

}  // namespace tessel
