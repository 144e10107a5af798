// True-peak limiter for delivered audio: holds the oversampled peak (the peak
// between the samples as well as at them) of the output under a ceiling in
// dBTP, with a few milliseconds of look-ahead.
//
// Detection: every sample and, between each pair of samples, the values at
// factor - 1 evenly spaced points interpolated by a 128-tap Kaiser-windowed
// sinc (factor 8 below 44.1 kHz, 4 at 44.1/48 kHz, 2 at 88.2/96 kHz, none from
// 176.4 kHz on: always at least 176.4 kHz after oversampling). Beside them, the
// points the loudness report and common loudness meters read (MeterInterpolator:
// a 49-tap Hann-windowed sinc, 4 times below 96 kHz, 2 times below 192 kHz),
// computed exactly as the report computes them; that short filter reads material
// with much energy near half the rate (clipped programme) up to a few tenths of
// a dB higher: the larger of the two counts, so the output stays under the
// ceiling by either reading. One gain for all channels.
//
// Gain: the reduction a peak needs is held over every sample that contributes
// to the interpolated points around it and over a hold time (so steady tones
// down to 25 Hz get one constant gain), released exponentially, and smoothed by
// a moving average whose window lies ahead of the peak; so the gain reaches the
// needed value before the peak and never moves in steps. Reductions are whole
// numbers, so where none is needed the gain is exactly one and the audio comes
// out unchanged, bit for bit, after the latency.
//
// Configure allocates; Process and ProcessInt16 allocate, lock and wait for
// nothing, and the ceiling may be changed between blocks on the audio thread.
#pragma once

#include <cstdint>
#include <vector>

#include "delivery/meter_interpolator.h"

namespace tessel::delivery {

class TruePeakLimiter {
public:
    static constexpr int kMaxChannels = 8;
    static constexpr int kTapsPerPhase = 128;  // interpolator taps per point
    static constexpr double kLookAheadSeconds = 0.0015;
    static constexpr double kHoldSeconds = 0.020;
    static constexpr double kReleaseSeconds = 0.100;
    // Ceilings outside this range are refused (dBTP).
    static constexpr double kMinCeilingDb = -20.0;
    static constexpr double kMaxCeilingDb = 0.0;

    // Allocates everything for channels (1 to kMaxChannels) at sampleRate
    // (8000 to 384000 Hz); false for other values. Starts from silence.
    bool Configure(int channels, int sampleRate, double ceilingDbtp);
    // Back to silence (no allocation).
    void Reset();
    // The ceiling, clamped to the range above; takes effect at once.
    void SetCeiling(double ceilingDbtp);
    double ceiling() const { return ceilingDb_; }

    // Frames by which the output trails the input.
    int Latency() const { return latency_; }
    int OversamplingFactor() const { return factor_; }
    int channels() const { return channels_; }
    int sampleRate() const { return rate_; }

    // In place: channels_ separate buffers of floats, 1.0 full scale.
    void Process(float* const* channels, int frames);
    // In place: interleaved floats, 1.0 full scale.
    void ProcessInterleaved(float* interleaved, int frames);
    // In place: interleaved 16-bit frames (rounded to the nearest step after
    // the gain; untouched where the gain is one).
    void ProcessInt16(int16_t* interleaved, int frames);

    // Largest gain reduction (dB, positive) applied since the last call.
    double TakeMaxReductionDb();

private:
    // Takes one frame (channels_ values, 1.0 full scale) and returns the gain
    // for the frame that leaves now (latency_ frames older), whose values are
    // left in delayed_.
    double Step(const float* frame);
    float Detect(int64_t center) const;

    int channels_ = 0;
    int rate_ = 0;
    int factor_ = 1;
    int half_ = 0;       // taps on each side of an interpolated point (0 without)
    int smooth_ = 1;     // moving-average window, frames
    int window_ = 1;     // frames of reductions the held maximum covers
    int latency_ = 0;
    double ceilingDb_ = -1.0;
    float threshold_ = 1.0f;   // linear target the detector compares with
    float quietBelow_ = 0.0f;  // samples under this cannot make a point above threshold_
    float gainBound_ = 1.0f;   // largest sum of coefficient magnitudes of a point
    int64_t releaseQ30_ = 0;   // share of the reduction released per frame

    // Per channel a ring of 2 * ringSize_ samples, each written twice, so that
    // the interpolator reads a contiguous window.
    int ringSize_ = 0;
    int64_t t_ = 0;          // frames taken so far
    int64_t lastLoud_ = -1;  // last frame with a sample above quietBelow_
    std::vector<float> rings_;
    std::vector<float> coeff_;  // (factor_ - 1) phases of kTapsPerPhase
    MeterInterpolator meter_;  // the points the loudness report reads
    float delayed_[kMaxChannels] = {};

    // Sliding maximum of the reductions (indices and values, a monotonic queue
    // in a ring), the released value, and the moving average.
    std::vector<int64_t> queueIndex_;
    std::vector<int32_t> queueValue_;
    int queueHead_ = 0;
    int queueSize_ = 0;
    int32_t released_ = 0;
    std::vector<int32_t> box_;
    int boxPos_ = 0;
    int64_t boxSum_ = 0;
    int64_t maxBoxSum_ = 0;
};

}  // namespace tessel::delivery
