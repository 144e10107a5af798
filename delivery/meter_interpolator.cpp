#include "delivery/meter_interpolator.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessel::delivery {
namespace {

// Coefficients below this are left out (libebur128's threshold).
constexpr double kAlmostZero = 0.000001;

}  // namespace

MeterInterpolator::MeterInterpolator(int sampleRate) : factor_(FactorFor(sampleRate)) {
    phases_.assign(static_cast<size_t>(factor_), Phase{});
    if (factor_ > 1) {
        // Tap j of the oversampled filter reaches input sample j / factor_ back
        // and feeds the point of phase j % factor_.
        for (int j = 0; j < kTaps; ++j) {
            const double m = j - (kTaps - 1) / 2.0;
            double c = 1.0;
            if (std::fabs(m) > kAlmostZero) {
                const double x = m * std::numbers::pi / factor_;
                c = std::sin(x) / x;
            }
            c *= 0.5 * (1 - std::cos(2 * std::numbers::pi * j / (kTaps - 1)));  // Hann window
            if (std::fabs(c) > kAlmostZero) {
                Phase& p = phases_[static_cast<size_t>(j % factor_)];
                p.delay[static_cast<size_t>(p.count)] = j / factor_;
                p.coeff[static_cast<size_t>(p.count)] = static_cast<float>(c);
                ++p.count;
                history_ = std::max(history_, j / factor_);
            }
        }
    }
    // Phases 1 .. factor_ - 1 side by side where they read the same samples.
    bool shared = factor_ > 1;
    for (int p = 2; p < factor_ && shared; ++p) {
        const Phase& a = phases_[1];
        const Phase& b = phases_[static_cast<size_t>(p)];
        shared = a.count == b.count &&
                 std::equal(a.delay.begin(), a.delay.begin() + a.count, b.delay.begin());
    }
    if (shared) {
        sharedTaps_ = phases_[1].count;
        for (int t = 0; t < sharedTaps_; ++t) {
            sharedDelay_[static_cast<size_t>(t)] = phases_[1].delay[static_cast<size_t>(t)];
            for (int p = 1; p < factor_; ++p) {
                sharedCoeff_[static_cast<size_t>(t)][static_cast<size_t>(p - 1)] =
                    phases_[static_cast<size_t>(p)].coeff[static_cast<size_t>(t)];
            }
        }
    }
    gain_ = 1.0f;  // the samples themselves
    for (const Phase& p : phases_) {
        float sum = 0.0f;
        for (int t = 0; t < p.count; ++t) sum += std::fabs(p.coeff[static_cast<size_t>(t)]);
        gain_ = std::max(gain_, sum);
    }
}

float MeterInterpolator::PeakBetween(const float* newest) const {
#if defined(__SSE2__)
    if (sharedTaps_ > 0) {
        // Lane p - 1 is phase p's sum: the same products added in the same order
        // as Point() adds them.
        __m128 acc = _mm_setzero_ps();
        for (int t = 0; t < sharedTaps_; ++t) {
            const __m128 x = _mm_set1_ps(newest[-sharedDelay_[static_cast<size_t>(t)]]);
            acc = _mm_add_ps(
                acc, _mm_mul_ps(x, _mm_loadu_ps(sharedCoeff_[static_cast<size_t>(t)].data())));
        }
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, _mm_andnot_ps(_mm_set1_ps(-0.0f), acc));
        return std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    }
#endif
    float peak = 0.0f;
    for (int p = 1; p < factor_; ++p) peak = std::max(peak, std::fabs(Point(newest, p)));
    return peak;
}

}  // namespace tessel::delivery
