// True peak of 16-bit audio (ITU-R BS.1770 annex 2): the largest magnitude of
// the signal interpolated between its samples. The interpolator is the one the
// true-peak limiter checks (delivery/meter_interpolator.h, libebur128's design:
// a 49-tap Hann-windowed sinc, 4 times oversampling below 96 kHz, 2 times below
// 192 kHz, none above) so the figures are that library's and the limiter's; it
// is computed here with four outputs per SSE step because libebur128's own loop,
// one output and one tap at a time in double, costs more than the whole
// processing.
#pragma once

#include <cstdint>
#include <vector>

#include "delivery/meter_interpolator.h"

namespace tessel {

class TruePeakMeter {
public:
    void Open(int channels, int sampleRate);
    void Add(const int16_t* samples, int64_t frames);
    // Largest magnitude over all channels, 1.0 full scale (never below the sample
    // peak).
    double Peak() const;
    // Starts the peak afresh (the interpolator keeps its history).
    void ClearPeak();
    // Groups of outputs that cannot raise the peak are skipped unless this is
    // turned off (for tests: the result is the same either way).
    void SetSkipping(bool on) { skipping_ = on; }
    // AVX steps where the processor has them, unless turned off before Open
    // (for tests: the result is the same either way). True if they are used.
    void AllowAvx(bool on) { avxAllowed_ = on; }
    bool UsesAvx() const { return avx_; }

    using Phase = delivery::MeterInterpolator::Phase;

private:
    int channels_ = 0;
    int factor_ = 1;
    int history_ = 0;    // input samples the longest phase reaches back
    float gain_ = 0.0f;  // largest sum of coefficient magnitudes of a phase
    bool skipping_ = true;
    bool avxAllowed_ = true;
    bool avx_ = false;
    std::vector<Phase> phases_;
    // Per channel: history_ samples of the past, then the current block.
    std::vector<std::vector<float>> work_;
    std::vector<float> peak_;
};

}  // namespace tessel
