// A slow, plain measurement of the true peak for tests: every sample and the
// points between samples (oversampled to at least 176.4 kHz: 4 times at
// 44.1/48 kHz, 2 times at 88.2/96 kHz, none from 176.4 kHz on), each computed
// on its own in double by a 128-tap Kaiser-windowed sinc (beta 9, flat within
// 0.001 dB to 0.45 of the rate), the signal taken as silent outside its
// frames. Deliberately shares nothing with the limiter's detector.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace tessel::testing {

inline double ReferenceI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 100; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// Largest magnitude, 1.0 full scale, over all channels of interleaved frames.
inline double ReferenceTruePeak(const std::vector<double>& interleaved, int channels, int rate) {
    constexpr int kHalf = 64;
    constexpr double kBeta = 9.0;
    int factor = 1;
    while (static_cast<int64_t>(rate) * factor < 176400) factor *= 2;
    const auto frames = static_cast<int64_t>(interleaved.size()) / channels;
    std::vector<std::vector<double>> taps(static_cast<size_t>(factor));
    for (int k = 1; k < factor; ++k) {
        const double offset = static_cast<double>(k) / factor;
        for (int j = -kHalf + 1; j <= kHalf; ++j) {
            const double t = j - offset;
            const double r = t / kHalf;
            const double w = ReferenceI0(kBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) /
                             ReferenceI0(kBeta);
            taps[static_cast<size_t>(k)].push_back(std::sin(std::numbers::pi * t) /
                                                   (std::numbers::pi * t) * w);
        }
    }
    double peak = 0.0;
    for (int c = 0; c < channels; ++c) {
        auto x = [&](int64_t n) {
            return n < 0 || n >= frames ? 0.0 : interleaved[static_cast<size_t>(n * channels + c)];
        };
        // Points from just before the first frame to just after the last.
        for (int64_t n = -kHalf; n < frames + kHalf; ++n) {
            peak = std::max(peak, std::fabs(x(n)));
            for (int k = 1; k < factor; ++k) {
                double sum = 0.0;
                for (int j = -kHalf + 1; j <= kHalf; ++j) {
                    sum += x(n + j) * taps[static_cast<size_t>(k)][static_cast<size_t>(j + kHalf - 1)];
                }
                peak = std::max(peak, std::fabs(sum));
            }
        }
    }
    return peak;
}

inline double ReferenceTruePeak(const std::vector<int16_t>& interleaved, int channels, int rate) {
    std::vector<double> x(interleaved.size());
    for (size_t i = 0; i < x.size(); ++i) x[i] = interleaved[i] / 32768.0;
    return ReferenceTruePeak(x, channels, rate);
}

inline double ToDb(double v) {
    return 20.0 * std::log10(v);
}

}  // namespace tessel::testing
