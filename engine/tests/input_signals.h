// Deterministic test signals and measurements for the input-stage tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace tessel::testsig {

// xorshift32: the same sequence on every build.
class Noise {
public:
    explicit Noise(uint32_t seed = 0x12345678u) : state_(seed ? seed : 1u) {}
    uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // Uniform in [-amplitude, amplitude].
    int32_t Uniform(int32_t amplitude) {
        const double u = static_cast<double>(Next()) / 4294967295.0;
        return static_cast<int32_t>(std::lround((2.0 * u - 1.0) * amplitude));
    }
    // Approximately Gaussian (sum of four uniforms), given RMS.
    int32_t Gaussian(double rms) {
        double s = 0.0;
        for (int i = 0; i < 4; ++i) s += static_cast<double>(Next()) / 4294967295.0 - 0.5;
        // Four uniforms on [-0.5, 0.5] have variance 4 / 12.
        return static_cast<int32_t>(std::lround(s * rms * std::sqrt(3.0)));
    }

private:
    uint32_t state_;
};

inline std::vector<int32_t> Sine(double freq, double rate, double amplitude, int n,
                                 double phase = 0.0) {
    std::vector<int32_t> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        x[static_cast<size_t>(i)] = static_cast<int32_t>(
            std::lround(amplitude * std::sin(2.0 * std::numbers::pi * freq * i / rate + phase)));
    }
    return x;
}

// Amplitude of the component at freq in x[from, to) by correlation with a sine
// and a cosine (the span should hold many periods).
inline double ToneAmplitude(const std::vector<int32_t>& x, double freq, double rate, int from,
                            int to) {
    double s = 0.0, c = 0.0;
    for (int i = from; i < to; ++i) {
        const double w = 2.0 * std::numbers::pi * freq * i / rate;
        s += x[static_cast<size_t>(i)] * std::sin(w);
        c += x[static_cast<size_t>(i)] * std::cos(w);
    }
    const double n = to - from;
    return 2.0 * std::sqrt(s * s + c * c) / n;
}

inline double Db(double ratio) {
    return 20.0 * std::log10(ratio);
}

// Energy above roughly a quarter of the sample rate: the signal through a
// fourth-order difference (|H| = (2 sin(w/2))^4), which strongly favours the top
// octave.
inline double TrebleEnergy(const std::vector<int32_t>& x, int from, int to) {
    double e = 0.0;
    for (int i = std::max(from, 4); i < to; ++i) {
        const auto at = [&](int k) { return static_cast<double>(x[static_cast<size_t>(i - k)]); };
        const double d = at(0) - 4 * at(1) + 6 * at(2) - 4 * at(3) + at(4);
        e += d * d;
    }
    return e;
}

inline double Energy(const std::vector<int32_t>& x, int from, int to) {
    double e = 0.0;
    for (int i = from; i < to; ++i)
        e += static_cast<double>(x[static_cast<size_t>(i)]) * x[static_cast<size_t>(i)];
    return e;
}

// FNV-1a over the samples' little-endian bytes.
inline uint64_t Hash(const std::vector<int32_t>& x, uint64_t h = 1469598103934665603ull) {
    for (int32_t v : x) {
        uint32_t u = static_cast<uint32_t>(v);
        for (int b = 0; b < 4; ++b) {
            h ^= (u >> (8 * b)) & 0xFFu;
            h *= 1099511628211ull;
        }
    }
    return h;
}

}  // namespace tessel::testsig
