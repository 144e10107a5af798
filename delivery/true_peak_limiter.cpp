#include "delivery/true_peak_limiter.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessel::delivery {
namespace {

constexpr double kQ30 = 1073741824.0;  // reductions are fractions of the gain in Q30
// The detector aims this far under the ceiling: room for the interpolator's
// ripple (under 0.001 dB up to 0.45 of the rate), the gain's slope across the
// interpolator's taps and the rounding to 16 bits.
constexpr double kMarginDb = 0.02;
constexpr double kKaiserBeta = 8.0;
constexpr int32_t kSnapQ30 = 1 << 14;  // 2^-16 of the gain

double BesselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 60; ++k) {
        const double f = x / (2.0 * k);
        term *= f * f;
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

float Dot(const float* x, const float* k, int n) {
#if defined(__SSE2__)
    __m128 a0 = _mm_setzero_ps();
    __m128 a1 = _mm_setzero_ps();
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(x + j), _mm_loadu_ps(k + j)));
        a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(x + j + 4), _mm_loadu_ps(k + j + 4)));
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, _mm_add_ps(a0, a1));
    float sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; j < n; ++j) sum += x[j] * k[j];
    return sum;
#else
    float sum = 0.0f;
    for (int j = 0; j < n; ++j) sum += x[j] * k[j];
    return sum;
#endif
}

}  // namespace

bool TruePeakLimiter::Configure(int channels, int sampleRate, double ceilingDbtp) {
    if (channels < 1 || channels > kMaxChannels || sampleRate < 8000 || sampleRate > 384000) {
        return false;
    }
    channels_ = channels;
    rate_ = sampleRate;
    factor_ = 1;
    while (static_cast<int64_t>(sampleRate) * factor_ < 176400) factor_ *= 2;
    // The points the loudness report reads, with its own interpolator: around a
    // sample they reach Ahead() samples after it and one less before it.
    meter_ = MeterInterpolator(sampleRate);
    half_ = factor_ > 1 ? kTapsPerPhase / 2 : meter_.Ahead();

    // The points between x[c] and x[c + 1] at c + k / factor_ from
    // x[c - half_ + 1] .. x[c + half_].
    coeff_.assign(static_cast<size_t>(factor_ - 1) * kTapsPerPhase, 0.0f);
    double gainBound = 1.0;
    for (int k = 1; k < factor_; ++k) {
        const double offset = static_cast<double>(k) / factor_;
        double sumAbs = 0.0;
        for (int j = 0; j < 2 * half_; ++j) {
            const double t = (j - half_ + 1) - offset;
            const double ratio = t / half_;
            const double window =
                BesselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - ratio * ratio))) /
                BesselI0(kKaiserBeta);
            const double sinc = std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
            const double c = sinc * window;
            coeff_[static_cast<size_t>(k - 1) * kTapsPerPhase + static_cast<size_t>(j)] =
                static_cast<float>(c);
            sumAbs += std::fabs(c);
        }
        gainBound = std::max(gainBound, sumAbs);
    }
    gainBound = std::max(gainBound, static_cast<double>(meter_.gain()));

    smooth_ = std::max(1, static_cast<int>(std::lround(kLookAheadSeconds * sampleRate)));
    const int hold = static_cast<int>(std::lround(kHoldSeconds * sampleRate));
    const int before = half_;                     // points before a sample it reaches
    const int after = half_ > 0 ? half_ - 1 : 0;  // and after it
    window_ = smooth_ + before + after + hold;
    latency_ = half_ + after + smooth_ - 1;
    releaseQ30_ = static_cast<int64_t>(
        std::lround(kQ30 * (1.0 - std::exp(-1.0 / (kReleaseSeconds * sampleRate)))));

    ringSize_ = 1;
    while (ringSize_ < latency_ + 2 * half_ + 2) ringSize_ *= 2;
    rings_.assign(static_cast<size_t>(channels_) * 2 * static_cast<size_t>(ringSize_), 0.0f);
    queueIndex_.assign(static_cast<size_t>(window_) + 1, 0);
    queueValue_.assign(static_cast<size_t>(window_) + 1, 0);
    box_.assign(static_cast<size_t>(smooth_), 0);
    gainBound_ = static_cast<float>(gainBound);
    SetCeiling(ceilingDbtp);
    Reset();
    return true;
}

void TruePeakLimiter::SetCeiling(double ceilingDbtp) {
    if (!(ceilingDbtp >= kMinCeilingDb)) ceilingDbtp = kMinCeilingDb;  // NaN too
    ceilingDb_ = std::min(ceilingDbtp, kMaxCeilingDb);
    threshold_ = static_cast<float>(std::pow(10.0, (ceilingDb_ - kMarginDb) / 20.0));
    quietBelow_ = threshold_ / gainBound_;
}

void TruePeakLimiter::Reset() {
    std::fill(rings_.begin(), rings_.end(), 0.0f);
    std::fill(box_.begin(), box_.end(), 0);
    std::fill(std::begin(delayed_), std::end(delayed_), 0.0f);
    t_ = 0;
    lastLoud_ = -1;
    queueHead_ = 0;
    queueSize_ = 0;
    released_ = 0;
    boxPos_ = 0;
    boxSum_ = 0;
    maxBoxSum_ = 0;
}

float TruePeakLimiter::Detect(int64_t center) const {
    const int64_t mask = ringSize_ - 1;
    const auto at = static_cast<size_t>(center & mask);
    const auto from = static_cast<size_t>((center - half_ + 1) & mask);
    float peak = 0.0f;
    for (int c = 0; c < channels_; ++c) {
        const float* ring = rings_.data() + static_cast<size_t>(c) * 2 * ringSize_;
        peak = std::max(peak, std::fabs(ring[at]));
        for (int k = 1; k < factor_; ++k) {
            const float v = Dot(ring + from,
                                coeff_.data() + static_cast<size_t>(k - 1) * kTapsPerPhase,
                                2 * half_);
            peak = std::max(peak, std::fabs(v));
        }
        // The report's point center + k / factor reads back from the sample
        // Ahead() after center (in the ring's second copy, so that the samples
        // before it are contiguous).
        const float* newest =
            ring + ringSize_ + static_cast<size_t>((center + meter_.Ahead()) & mask);
        peak = std::max(peak, meter_.PeakBetween(newest));
    }
    return peak;
}

double TruePeakLimiter::Step(const float* frame) {
    const int64_t t = t_++;
    const int64_t mask = ringSize_ - 1;
    const auto pos = static_cast<size_t>(t & mask);
    bool loud = false;
    for (int c = 0; c < channels_; ++c) {
        float* ring = rings_.data() + static_cast<size_t>(c) * 2 * ringSize_;
        ring[pos] = frame[c];
        ring[pos + static_cast<size_t>(ringSize_)] = frame[c];
        loud = loud || !(std::fabs(frame[c]) <= quietBelow_);
    }
    if (loud) lastLoud_ = t;

    // The point (a sample and the points after it) whose interpolator window
    // has just been completed.
    const int64_t center = t - half_;
    int32_t reduction = 0;
    const int reach = half_ > 0 ? 2 * half_ - 1 : 0;
    if (lastLoud_ >= 0 && lastLoud_ >= t - reach) {
        const float peak = Detect(center);
        if (peak > threshold_) {
            reduction = static_cast<int32_t>(
                std::min(kQ30, std::ceil((1.0 - static_cast<double>(threshold_) / peak) * kQ30)));
        }
    }

    // Sliding maximum over the last window_ points.
    const int capacity = window_ + 1;
    while (queueSize_ > 0 &&
           queueValue_[static_cast<size_t>((queueHead_ + queueSize_ - 1) % capacity)] <=
               reduction) {
        --queueSize_;
    }
    const auto back = static_cast<size_t>((queueHead_ + queueSize_) % capacity);
    queueIndex_[back] = center;
    queueValue_[back] = reduction;
    ++queueSize_;
    while (queueIndex_[static_cast<size_t>(queueHead_)] <= center - window_) {
        queueHead_ = (queueHead_ + 1) % capacity;
        --queueSize_;
    }
    const int32_t held = queueValue_[static_cast<size_t>(queueHead_)];

    // Release towards no reduction, in whole numbers; the last step, from under
    // half a 16-bit step at full scale, goes to exactly zero.
    int32_t next = released_;
    if (next > 0) {
        next -= static_cast<int32_t>((static_cast<int64_t>(next) * releaseQ30_) >> 30) + 1;
        if (next < kSnapQ30) next = 0;
    }
    released_ = std::max(next, held);

    // Moving average of the last smooth_ values.
    boxSum_ += released_ - box_[static_cast<size_t>(boxPos_)];
    box_[static_cast<size_t>(boxPos_)] = released_;
    boxPos_ = boxPos_ + 1 == smooth_ ? 0 : boxPos_ + 1;
    maxBoxSum_ = std::max(maxBoxSum_, boxSum_);

    const auto out = static_cast<size_t>((t - latency_) & mask);
    for (int c = 0; c < channels_; ++c) {
        delayed_[c] = rings_[static_cast<size_t>(c) * 2 * ringSize_ + out];
    }
    if (boxSum_ == 0) return 1.0;
    return 1.0 - static_cast<double>(boxSum_) / (static_cast<double>(smooth_) * kQ30);
}

void TruePeakLimiter::Process(float* const* channels, int frames) {
    float frame[kMaxChannels];
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels_; ++c) frame[c] = channels[c][i];
        const double gain = Step(frame);
        for (int c = 0; c < channels_; ++c) {
            channels[c][i] = gain == 1.0 ? delayed_[c] : static_cast<float>(delayed_[c] * gain);
        }
    }
}

void TruePeakLimiter::ProcessInterleaved(float* interleaved, int frames) {
    for (int i = 0; i < frames; ++i) {
        float* s = interleaved + static_cast<size_t>(i) * static_cast<size_t>(channels_);
        const double gain = Step(s);
        for (int c = 0; c < channels_; ++c) {
            s[c] = gain == 1.0 ? delayed_[c] : static_cast<float>(delayed_[c] * gain);
        }
    }
}

void TruePeakLimiter::ProcessInt16(int16_t* interleaved, int frames) {
    float frame[kMaxChannels];
    for (int i = 0; i < frames; ++i) {
        int16_t* s = interleaved + static_cast<size_t>(i) * static_cast<size_t>(channels_);
        for (int c = 0; c < channels_; ++c) frame[c] = s[c] * (1.0f / 32768.0f);
        const double gain = Step(frame);
        for (int c = 0; c < channels_; ++c) {
            // 16-bit values are exact in a float, so without reduction this is
            // the sample that came in.
            const double v = gain == 1.0 ? delayed_[c] * 32768.0
                                         : std::nearbyint(delayed_[c] * gain * 32768.0);
            s[c] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
        }
    }
}

double TruePeakLimiter::TakeMaxReductionDb() {
    const double gain = 1.0 - static_cast<double>(maxBoxSum_) / (static_cast<double>(smooth_) * kQ30);
    maxBoxSum_ = boxSum_;
    return gain <= 0.0 ? 200.0 : -20.0 * std::log10(gain);
}

}  // namespace tessel::delivery
