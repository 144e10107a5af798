// Loudness of a stream of 16-bit frames as broadcasters measure it (EBU R128,
// ITU-R BS.1770): integrated loudness, loudness range and the short-term
// loudness through libebur128, and the true peak with libebur128's interpolator
// (cli/true_peak.h). Memory stays the same whatever the length (the gating works
// on histograms).
#pragma once

#include <ebur128.h>

#include <cstdint>

#include "cli/true_peak.h"

namespace tessel {

struct LoudnessFigures {
    double integratedLufs = 0.0;  // -inf for silence
    double rangeLu = 0.0;
    double truePeakDbtp = 0.0;  // -inf for silence
};

class LoudnessMeter {
public:
    LoudnessMeter() = default;
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // Channels in host order (L, R, C, LFE, Ls, Rs; the LFE is not weighed). False
    // if libebur128 cannot take the stream.
    bool Open(int channels, int sampleRate);
    void Add(const int16_t* samples, int64_t frames);
    // Loudness of the last 3 s; -inf while silent.
    double ShortTerm() const;
    LoudnessFigures Figures() const;

private:
    ebur128_state* state_ = nullptr;
    TruePeakMeter truePeak_;
};

}  // namespace tessel
