#include "delivery/true_peak_limiter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "delivery/tests/reference_true_peak.h"

namespace tessel::delivery {
namespace {

using testing::ReferenceTruePeak;
using testing::ToDb;

constexpr double kPi = std::numbers::pi;
constexpr double kTolerance = 0.05;  // dB over the ceiling the output may reach

// libebur128's true peak (its own interpolator: 4 times below 96 kHz, 2 times
// below 192 kHz), 1.0 full scale.
double MeterTruePeak(const std::vector<double>& x, int channels, int rate) {
    ebur128_state* st = ebur128_init(static_cast<unsigned>(channels),
                                     static_cast<unsigned long>(rate), EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_double(st, x.data(), x.size() / static_cast<size_t>(channels));
    double peak = 0.0;
    for (int c = 0; c < channels; ++c) {
        double p = 0.0;
        ebur128_true_peak(st, static_cast<unsigned>(c), &p);
        peak = std::max(peak, p);
    }
    ebur128_destroy(&st);
    return peak;
}

double MeterTruePeak(const std::vector<int16_t>& x, int channels, int rate) {
    std::vector<double> d(x.size());
    for (size_t i = 0; i < x.size(); ++i) d[i] = x[i] / 32768.0;
    return MeterTruePeak(d, channels, rate);
}

std::vector<int16_t> ToInt16(const std::vector<double>& x) {
    std::vector<int16_t> out(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        out[i] = static_cast<int16_t>(std::clamp(std::nearbyint(x[i] * 32768.0), -32768.0, 32767.0));
    }
    return out;
}

// The limiter's output lined up with its input: the input, then latency frames
// of silence to push the last frames out, with the first latency frames of
// output dropped. Fed in blocks of uneven sizes.
std::vector<int16_t> RunInt16(TruePeakLimiter& limiter, std::vector<int16_t> x, int channels) {
    const int latency = limiter.Latency();
    const size_t frames = x.size() / static_cast<size_t>(channels);
    x.resize(x.size() + static_cast<size_t>(latency) * static_cast<size_t>(channels), 0);
    const size_t total = frames + static_cast<size_t>(latency);
    for (size_t done = 0, step = 1; done < total; step = step * 7 % 1031 + 1) {
        const size_t n = std::min(step, total - done);
        limiter.ProcessInt16(x.data() + done * static_cast<size_t>(channels), static_cast<int>(n));
        done += n;
    }
    return {x.begin() + static_cast<std::ptrdiff_t>(latency) * channels, x.end()};
}

std::vector<double> RunFloat(TruePeakLimiter& limiter, const std::vector<double>& x, int channels) {
    const int latency = limiter.Latency();
    const size_t frames = x.size() / static_cast<size_t>(channels);
    const size_t total = frames + static_cast<size_t>(latency);
    std::vector<std::vector<float>> planes(static_cast<size_t>(channels),
                                           std::vector<float>(total, 0.0f));
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            planes[static_cast<size_t>(c)][i] = static_cast<float>(x[i * channels + c]);
        }
    }
    for (size_t done = 0, step = 5; done < total; step = step * 5 % 997 + 1) {
        const size_t n = std::min(step, total - done);
        float* ptrs[TruePeakLimiter::kMaxChannels];
        for (int c = 0; c < channels; ++c) ptrs[c] = planes[static_cast<size_t>(c)].data() + done;
        limiter.Process(ptrs, static_cast<int>(n));
        done += n;
    }
    std::vector<double> out(x.size());
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            out[i * channels + c] = planes[static_cast<size_t>(c)][i + static_cast<size_t>(latency)];
        }
    }
    return out;
}

// Signals of a given length, rate and channel count (interleaved, 1.0 full
// scale); channels differ where the case allows it.
using Generator = std::function<std::vector<double>(int rate, int channels, int frames)>;

struct Case {
    std::string name;
    Generator make;
};

std::vector<double> PerSample(int channels, int frames,
                              const std::function<double(int c, int n)>& f) {
    std::vector<double> x(static_cast<size_t>(channels) * static_cast<size_t>(frames));
    for (int n = 0; n < frames; ++n) {
        for (int c = 0; c < channels; ++c) x[static_cast<size_t>(n * channels + c)] = f(c, n);
    }
    return x;
}

// Sum of partials and noise driven 12 dB into hard clipping at full scale.
std::vector<double> ClippedProgramme(int rate, int channels, int frames) {
    std::mt19937 rng(1234);
    std::normal_distribution<double> noise(0.0, 0.15);
    return PerSample(channels, frames, [&](int c, int n) {
        const double t = static_cast<double>(n) / rate;
        const double env = 0.6 + 0.4 * std::sin(2 * kPi * 3.0 * t + c);
        double v = 0.5 * std::sin(2 * kPi * (110.0 + 20 * c) * t) +
                   0.3 * std::sin(2 * kPi * 1234.5 * t + c) +
                   0.2 * std::sin(2 * kPi * std::min(9876.0, 0.4 * rate) * t) + noise(rng);
        v *= 4.0 * env;
        return std::clamp(v, -1.0, 1.0);
    });
}

std::vector<Case> HardCases() {
    return {
        {"square", [](int rate, int channels, int frames) {
             return PerSample(channels, frames, [&](int c, int n) {
                 const double period = rate / (997.0 + 300.0 * c);
                 return std::fmod(n, period) < period / 2 ? 1.0 : -1.0;
             });
         }},
        {"sweep_to_nyquist", [](int, int channels, int frames) {
             // Full-scale sine from 0.3 to 0.45 of the rate.
             return PerSample(channels, frames, [&](int c, int n) {
                 const double f0 = 0.3, f1 = 0.45;
                 const double u = static_cast<double>(n) / frames;
                 const double phase = 2 * kPi * frames * (f0 * u + (f1 - f0) * u * u / 2) + c;
                 return std::sin(phase);
             });
         }},
        {"intersample_over", [](int rate, int channels, int frames) {
             // A quarter-rate sine whose samples fall at 45 degrees: every
             // sample at full scale, the wave 3 dB above it.
             (void)rate;
             return PerSample(channels, frames, [&](int c, int n) {
                 return std::sqrt(2.0) * std::sin(kPi / 2 * n + kPi / 4 + (c % 2) * kPi);
             });
         }},
        {"clipped_programme", ClippedProgramme},
        {"silence", [](int, int channels, int frames) {
             return std::vector<double>(static_cast<size_t>(channels) * frames, 0.0);
         }},
        {"dc", [](int, int channels, int frames) {
             return PerSample(channels, frames, [&](int c, int n) {
                 (void)n;
                 return c % 2 == 0 ? 1.0 : -0.9;
             });
         }},
        {"impulses", [](int rate, int channels, int frames) {
             // Single full-scale samples of alternating sign, on their own and
             // in close pairs.
             return PerSample(channels, frames, [&](int c, int n) {
                 const int spacing = rate / 50;
                 const int k = (n + 37 * c) % spacing;
                 if (k == 0) return (n / spacing) % 2 == 0 ? 1.0 : -1.0;
                 if (k == 1 && (n / spacing) % 3 == 0) return -1.0;
                 return 0.0;
             });
         }},
    };
}

constexpr int kRates[] = {22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};

TEST(TruePeakLimiter, HardCasesStayUnderTheCeilingAtEveryRateAndChannelCount) {
    const double ceilings[] = {-1.0, -0.1, -3.0};
    int round = 0;
    for (const Case& test : HardCases()) {
        for (int rate : kRates) {
            const int channels = 1 + round % 6;
            const double ceiling = ceilings[round % 3];
            ++round;
            const int frames = rate / 4;
            const std::vector<double> x = test.make(rate, channels, frames);
            SCOPED_TRACE(test.name + " at " + std::to_string(rate) + " Hz, " +
                         std::to_string(channels) + " channel(s), ceiling " +
                         std::to_string(ceiling));
            TruePeakLimiter limiter;
            ASSERT_TRUE(limiter.Configure(channels, rate, ceiling));
            const std::vector<int16_t> in = ToInt16(x);
            const std::vector<int16_t> out = RunInt16(limiter, in, channels);
            const double inPeak = ReferenceTruePeak(in, channels, rate);
            const double outPeak = ReferenceTruePeak(out, channels, rate);
            const double outMeter = MeterTruePeak(out, channels, rate);
            EXPECT_LE(ToDb(outPeak), ceiling + kTolerance);
            EXPECT_LE(ToDb(outMeter), ceiling + kTolerance);
            if (ToDb(inPeak) > ceiling + 0.5) {
                // Limited, not flattened: the loudest point by either reading
                // ends near the ceiling.
                EXPECT_GT(ToDb(std::max(outPeak, outMeter)), ceiling - 0.5);
            }

            TruePeakLimiter floats;
            ASSERT_TRUE(floats.Configure(channels, rate, ceiling));
            const std::vector<double> outFloat = RunFloat(floats, x, channels);
            EXPECT_LE(ToDb(ReferenceTruePeak(outFloat, channels, rate)), ceiling + kTolerance);
            EXPECT_LE(ToDb(MeterTruePeak(outFloat, channels, rate)), ceiling + kTolerance);
        }
    }
}

TEST(TruePeakLimiter, HotMaterialReadsAtOrUnderTheCeilingItself) {
    // A ceiling is a ceiling: the loudness report's reading (libebur128's
    // interpolator, computed here by libebur128 itself) and the plain 128-tap
    // measurement of the output stay at the ceiling or under it. The allowance
    // is the measurement's own rounding only: libebur128 sums in double what the
    // limiter sums in single precision (a few parts in ten million), and the
    // 16-bit output is rounded to the nearest step (at most 0.0004 dB at -3 dBFS);
    // 0.005 dB covers both many times over and is a quarter of the room the
    // detector keeps under the ceiling.
    constexpr double kRounding = 0.005;
    const std::vector<Case> hard = HardCases();
    const double ceilings[] = {-0.1, -1.0, -3.0};
    int round = 0;
    for (const Case& test : hard) {
        if (test.name != "clipped_programme" && test.name != "intersample_over" &&
            test.name != "square") {
            continue;
        }
        for (int rate : {32000, 44100, 48000, 96000, 192000}) {
            const double ceiling = ceilings[round++ % 3];
            const int channels = 2;
            const std::vector<double> x = test.make(rate, channels, rate / 4);
            SCOPED_TRACE(test.name + " at " + std::to_string(rate) + " Hz, ceiling " +
                         std::to_string(ceiling));
            TruePeakLimiter limiter;
            ASSERT_TRUE(limiter.Configure(channels, rate, ceiling));
            const std::vector<int16_t> out = RunInt16(limiter, ToInt16(x), channels);
            const double meter = ToDb(MeterTruePeak(out, channels, rate));
            const double plain = ToDb(ReferenceTruePeak(out, channels, rate));
            EXPECT_LE(meter, ceiling + kRounding);
            EXPECT_LE(plain, ceiling + kRounding);
            // Held at the ceiling, not far under it.
            EXPECT_GT(std::max(meter, plain), ceiling - 0.1);

            TruePeakLimiter floats;
            ASSERT_TRUE(floats.Configure(channels, rate, ceiling));
            const std::vector<double> outFloat = RunFloat(floats, x, channels);
            EXPECT_LE(ToDb(MeterTruePeak(outFloat, channels, rate)), ceiling + kRounding);
            EXPECT_LE(ToDb(ReferenceTruePeak(outFloat, channels, rate)), ceiling + kRounding);
        }
    }
}

TEST(TruePeakLimiter, AudioUnderTheCeilingPassesBitForBitAfterTheLatency) {
    // Each signal scaled so that its true peak, the larger of the plain
    // measurement's and libebur128's, is 0.05 dB under the ceiling.
    for (const Case& test : HardCases()) {
        for (int rate : {44100, 48000, 96000, 192000}) {
            const int channels = test.name == "square" ? 2 : 6;
            const double ceiling = -1.0;
            const int frames = rate / 4;
            std::vector<double> x = test.make(rate, channels, frames);
            const double peak =
                std::max(ReferenceTruePeak(x, channels, rate), MeterTruePeak(x, channels, rate));
            if (peak > 0) {
                const double scale = std::pow(10.0, (ceiling - 0.05) / 20.0) / peak;
                for (double& v : x) v *= scale;
            }
            SCOPED_TRACE(test.name + " at " + std::to_string(rate) + " Hz");
            const std::vector<int16_t> in = ToInt16(x);
            TruePeakLimiter limiter;
            ASSERT_TRUE(limiter.Configure(channels, rate, ceiling));
            EXPECT_EQ(RunInt16(limiter, in, channels), in);
            EXPECT_EQ(limiter.TakeMaxReductionDb(), 0.0);

            std::vector<double> asFloat(in.size());
            for (size_t i = 0; i < in.size(); ++i) asFloat[i] = in[i] / 32768.0;
            TruePeakLimiter floats;
            ASSERT_TRUE(floats.Configure(channels, rate, ceiling));
            EXPECT_EQ(RunFloat(floats, asFloat, channels), asFloat);
        }
    }
}

TEST(TruePeakLimiter, SteadyTonesGetOneConstantGain) {
    // Tones 3 dB over a -1 dBTP ceiling: once the first peak has been met, the
    // gain (output over input) does not move, down to 30 Hz.
    for (double freq : {30.0, 50.0, 100.0, 1000.0, 15000.0}) {
        const int rate = 48000;
        const int frames = rate;
        std::vector<double> x(static_cast<size_t>(frames));
        for (int n = 0; n < frames; ++n) {
            x[static_cast<size_t>(n)] = std::pow(10.0, 2.0 / 20.0) * 0.999 * std::sin(2 * kPi * freq * n / rate);
        }
        TruePeakLimiter limiter;
        ASSERT_TRUE(limiter.Configure(1, rate, -1.0));
        const std::vector<double> y = RunFloat(limiter, x, 1);
        double lo = 1e9, hi = 0;
        for (int n = rate / 10; n < frames - rate / 10; ++n) {
            if (std::fabs(x[static_cast<size_t>(n)]) < 0.1) continue;
            const double g = y[static_cast<size_t>(n)] / x[static_cast<size_t>(n)];
            lo = std::min(lo, g);
            hi = std::max(hi, g);
        }
        SCOPED_TRACE(freq);
        EXPECT_LT(ToDb(hi) - ToDb(lo), 0.001);
        // About the 3 dB the tone needs, not more than a few hundredths beyond.
        EXPECT_NEAR(ToDb(hi), -1.0 - ToDb(std::pow(10.0, 2.0 / 20.0) * 0.999), 0.1);
    }
}

TEST(TruePeakLimiter, GainMovesSmoothlyAndReturnsToExactlyOne) {
    // DC at half scale, a step to full scale for 50 ms, back to half scale: the
    // gain (output over input at every frame) ramps down ahead of the step in
    // steps no larger than the reduction spread over the look-ahead, releases
    // without jumps, and comes back to exactly one.
    const int rate = 48000;
    const int frames = 2 * rate;
    std::vector<double> x(static_cast<size_t>(frames), 0.5);
    const int stepAt = rate / 4;
    for (int n = stepAt; n < stepAt + rate / 20; ++n) x[static_cast<size_t>(n)] = 1.0;
    TruePeakLimiter limiter;
    ASSERT_TRUE(limiter.Configure(1, rate, -1.0));
    const std::vector<double> y = RunFloat(limiter, x, 1);
    const double reduction = limiter.TakeMaxReductionDb();
    EXPECT_GT(reduction, 1.0);  // DC at full scale, with the overshoot of its edges
    const double maxStep = (1.0 - std::pow(10.0, -reduction / 20.0)) /
                           std::lround(TruePeakLimiter::kLookAheadSeconds * rate) * 1.01;
    double previous = 1.0;
    for (int n = 0; n < frames; ++n) {
        const double g = y[static_cast<size_t>(n)] / x[static_cast<size_t>(n)];
        ASSERT_LE(std::fabs(g - previous), maxStep) << "frame " << n;
        previous = g;
    }
    // The gain is already down at the first frame of the step.
    EXPECT_LE(ToDb(y[static_cast<size_t>(stepAt)]), -0.95);
    // Exactly one again 1.7 s after the step (release 0.1 s, 20 ms hold).
    EXPECT_EQ(y[static_cast<size_t>(frames - 1)], static_cast<double>(static_cast<float>(0.5)));
    EXPECT_EQ(limiter.TakeMaxReductionDb(), 0.0);
}

TEST(TruePeakLimiter, OversamplingAndLatencyFollowTheRate) {
    struct Row {
        int rate, factor;
    };
    for (Row row : {Row{22050, 8}, Row{44100, 4}, Row{48000, 4}, Row{88200, 2}, Row{96000, 2},
                    Row{176400, 1}, Row{192000, 1}}) {
        TruePeakLimiter limiter;
        ASSERT_TRUE(limiter.Configure(2, row.rate, -1.0));
        EXPECT_EQ(limiter.OversamplingFactor(), row.factor) << row.rate;
        const double ms = 1000.0 * limiter.Latency() / row.rate;
        EXPECT_GT(ms, 1.4) << row.rate;
        EXPECT_LT(ms, 8.0) << row.rate;
    }
    TruePeakLimiter limiter;
    EXPECT_FALSE(limiter.Configure(0, 48000, -1.0));
    EXPECT_FALSE(limiter.Configure(9, 48000, -1.0));
    EXPECT_FALSE(limiter.Configure(2, 4000, -1.0));
    ASSERT_TRUE(limiter.Configure(2, 48000, -1.0));
    limiter.SetCeiling(std::nan(""));
    EXPECT_EQ(limiter.ceiling(), TruePeakLimiter::kMinCeilingDb);
    limiter.SetCeiling(3.0);
    EXPECT_EQ(limiter.ceiling(), TruePeakLimiter::kMaxCeilingDb);
}

TEST(TruePeakLimiter, ResetStartsFromSilence) {
    const int rate = 48000;
    const std::vector<int16_t> in = ToInt16(ClippedProgramme(rate, 2, rate / 10));
    TruePeakLimiter limiter;
    ASSERT_TRUE(limiter.Configure(2, rate, -1.0));
    const std::vector<int16_t> first = RunInt16(limiter, in, 2);
    limiter.Reset();
    EXPECT_EQ(RunInt16(limiter, in, 2), first);
    EXPECT_NE(first, in);
}

}  // namespace
}  // namespace tessel::delivery
