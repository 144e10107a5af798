#include "delivery/meter_interpolator.h"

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
    gain_ = 1.0f;  // the samples themselves
    for (const Phase& p : phases_) {
        float sum = 0.0f;
        for (int t = 0; t < p.count; ++t) sum += std::fabs(p.coeff[static_cast<size_t>(t)]);
        gain_ = std::max(gain_, sum);
    }
}

}  // namespace tessel::delivery
