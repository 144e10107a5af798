// The interpolator a loudness meter reads true peak with (ITU-R BS.1770 annex 2
// as libebur128 builds it): a 49-tap Hann-windowed sinc over the stream
// oversampled 4 times below 96 kHz, 2 times below 192 kHz, not at all from
// 192 kHz on, split into one phase per oversampled point. The loudness report
// reads true peak with it and the true-peak limiter checks the same points with
// the same coefficients, summed in the same order, so the ceiling the limiter
// holds is the one the report reads.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace tessel::delivery {

class MeterInterpolator {
public:
    static constexpr int kTaps = 49;
    static constexpr int kMaxFactor = 4;

    // Phase p's point is the sum, in tap order, of coeff[t] times the input
    // sample delay[t] samples before the newest; it lies Ahead() - p / factor()
    // samples before the newest. Phase 0 is the sample itself (coefficient 1).
    struct Phase {
        int count = 0;
        std::array<int, kTaps> delay{};  // input samples back from the newest
        std::array<float, kTaps> coeff{};
    };

    explicit MeterInterpolator(int sampleRate = 48000);

    static int FactorFor(int sampleRate) {
        return sampleRate < 96000 ? 4 : sampleRate < 192000 ? 2 : 1;
    }

    int factor() const { return factor_; }
    // Input samples the longest phase reaches back from the newest.
    int history() const { return history_; }
    // Input samples from a phase-0 point to the newest sample its phases read.
    int Ahead() const { return factor_ > 1 ? (kTaps - 1) / 2 / factor_ : 0; }
    // Largest sum of coefficient magnitudes of a phase: no point exceeds the
    // largest input magnitude it reads times this.
    float gain() const { return gain_; }
    const std::vector<Phase>& phases() const { return phases_; }

    // Phase p's point with newest at the newest input sample (newest[-history()]
    // must be readable): single-precision sums in tap order, as the meter's.
    float Point(const float* newest, int p) const {
        const Phase& phase = phases_[static_cast<size_t>(p)];
        float acc = 0.0f;
        for (int t = 0; t < phase.count; ++t) {
            acc +=
                newest[-phase.delay[static_cast<size_t>(t)]] * phase.coeff[static_cast<size_t>(t)];
        }
        return acc;
    }

    // The largest magnitude of the points between the sample Ahead() before
    // newest and the next one (phases 1 .. factor() - 1): each point exactly as
    // Point() gives it, all of them in one pass.
    float PeakBetween(const float* newest) const;

private:
    int factor_ = 1;
    int history_ = 0;
    float gain_ = 1.0f;
    std::vector<Phase> phases_;
    // The phases after the first share their delays (so one sample feeds every
    // point at a tap): per tap its delay and the points' coefficients side by
    // side, for PeakBetween.
    int sharedTaps_ = 0;  // 0: the delays differ, the points are summed one by one
    std::array<int, kTaps> sharedDelay_{};
    std::array<std::array<float, kMaxFactor>, kTaps> sharedCoeff_{};
};

}  // namespace tessel::delivery
