// Loudness of a stream of 16-bit frames as broadcasters measure it (EBU R128,
// ITU-R BS.1770): integrated loudness and loudness range measured here the way
// libebur128 measures them in its histogram mode (the same K-weighting filter,
// 100 ms steps, 400 ms and 3 s blocks, 0.1 LU histogram bins and gates), the
// short-term loudness for the plot through libebur128 itself, and the true peak
// with libebur128's interpolator (cli/true_peak.h). The K-weighting runs here
// because libebur128's filter loop, one channel and one dependent step at a
// time, costs more than processing the audio. Memory stays the same whatever the
// length (the gating works on histograms).
#pragma once

#include <ebur128.h>

#include <array>
#include <cstdint>
#include <vector>

#include "cli/true_peak.h"

namespace tessel {

struct LoudnessFigures {
    double integratedLufs = 0.0;  // -inf for silence
    double rangeLu = 0.0;
    double truePeakDbtp = 0.0;  // -inf for silence
};

// K-weighted mean squares in 100 ms steps, gated into integrated loudness and
// loudness range.
class GatedLoudness {
public:
    // False for what libebur128 refuses too: no channels or more than 64, rates
    // below 16 Hz or above 2822400 Hz.
    bool Open(int channels, int sampleRate);
    void Add(const int16_t* samples, int64_t frames);
    double IntegratedLufs() const;  // -inf below the absolute gate
    double RangeLu() const;

    static constexpr int kBins = 1000;  // 0.1 LU from -70 to +30 LUFS

private:
    struct Section {
        int first, second;  // channels in the two lanes; second < 0: one lane
    };
    void Filter(const int16_t* samples, int64_t frames);
    void EndStep();

    int channels_ = 0;
    int64_t stepFrames_ = 0;  // frames in 100 ms (rounded)
    int64_t inStep_ = 0;      // frames of the current step so far
    int64_t steps_ = 0;       // whole steps so far
    double b_[5] = {}, a_[5] = {};
    std::vector<Section> sections_;
    std::vector<double> weight_;             // per channel; 0 = not measured
    std::vector<std::array<double, 4>> v_;   // filter state per channel
    std::vector<double> sum_;                // sum of squares in this step per channel
    std::array<double, 30> stepEnergy_{};    // weighted sums of the last 30 steps
    std::array<uint64_t, kBins> blocks_{};   // 400 ms blocks by bin
    std::array<uint64_t, kBins> shortTerm_{};  // 3 s blocks (one a second) by bin
};

class LoudnessMeter {
public:
    LoudnessMeter() = default;
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // Channels in host order (L, R, C, LFE, Ls, Rs; the LFE is not weighed). With
    // shortTerm the short-term loudness is followed too (for the plot). False if
    // the stream cannot be measured.
    bool Open(int channels, int sampleRate, bool shortTerm = false);
    void Add(const int16_t* samples, int64_t frames);
    // Loudness of the last 3 s; -inf while silent or when not opened for it.
    double ShortTerm() const;
    // Loudness of the last 400 ms, likewise.
    double Momentary() const;
    LoudnessFigures Figures() const;

private:
    bool open_ = false;
    ebur128_state* state_ = nullptr;  // short-term loudness only
    GatedLoudness gated_;
    TruePeakMeter truePeak_;
};

}  // namespace tessel
