// The true-peak meter against libebur128's own (the reference it follows) on
// signals with and without inter-sample overs, at every oversampling factor, and
// fed in blocks of awkward sizes.
#include "cli/true_peak.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "engine/programme/programme.h"

namespace tessel {
namespace {

double Reference(const std::vector<int16_t>& s, int channels, int rate) {
    ebur128_state* st = ebur128_init(static_cast<unsigned>(channels),
                                     static_cast<unsigned long>(rate), EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_short(st, s.data(), s.size() / static_cast<size_t>(channels));
    double peak = 0.0;
    for (int c = 0; c < channels; ++c) {
        double v = 0.0;
        ebur128_true_peak(st, static_cast<unsigned>(c), &v);
        peak = std::max(peak, v);
    }
    ebur128_destroy(&st);
    return peak;
}

double Measured(const std::vector<int16_t>& s, int channels, int rate, size_t block,
                bool skipping = true, bool avx = true) {
    TruePeakMeter meter;
    meter.AllowAvx(avx);
    meter.Open(channels, rate);
    meter.SetSkipping(skipping);
    const size_t frames = s.size() / static_cast<size_t>(channels);
    for (size_t done = 0; done < frames; done += block) {
        const size_t n = std::min(block, frames - done);
        meter.Add(s.data() + done * static_cast<size_t>(channels), static_cast<int64_t>(n));
    }
    return meter.Peak();
}

std::vector<int16_t> Tone(double hz, double amplitude, double phase, int rate, int channels,
                          double seconds) {
    const auto n = static_cast<size_t>(seconds * rate);
    std::vector<int16_t> s(n * static_cast<size_t>(channels));
    for (size_t i = 0; i < n; ++i) {
        for (int c = 0; c < channels; ++c) {
            // Each channel a little quieter, so that the loudest one decides.
            const double a = amplitude * (1.0 - 0.1 * c);
            s[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                static_cast<int16_t>(std::lrint(
                    a * 32767.0 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate + phase)));
        }
    }
    return s;
}

// The AVX steps are taken where the processor has them, and only then.
TEST(TruePeak, AvxWhereAvailable) {
    TruePeakMeter meter;
    meter.Open(2, 44100);
    EXPECT_EQ(meter.UsesAvx(), static_cast<bool>(__builtin_cpu_supports("avx")));
    TruePeakMeter plain;
    plain.AllowAvx(false);
    plain.Open(2, 44100);
    EXPECT_FALSE(plain.UsesAvx());
}

TEST(TruePeak, AgreesWithLibebur128) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> full(-32768, 32767);
    std::vector<int16_t> noise(44100 * 2);
    for (int16_t& v : noise) v = static_cast<int16_t>(full(rng));
    // Full-scale square-ish clipping: the processor's kind of overs.
    ProgrammeOptions o;
    o.seconds = 3.0;
    std::vector<int16_t> clipped = SynthesizeProgramme(o);
    for (int16_t& v : clipped) v = static_cast<int16_t>(std::clamp(v * 8, -32768, 32767));

    // Programme whose level rises in steps, with a quarter-rate burst whose
    // true peak lies 3 dB over its samples near the end: most groups of outputs
    // can be skipped, the ones that raise the peak cannot.
    std::vector<int16_t> rising = SynthesizeProgramme(o);
    for (size_t i = 0; i < rising.size(); ++i) {
        const double step = 0.1 + 0.3 * static_cast<double>(i * 3 / rising.size());
        rising[i] = static_cast<int16_t>(std::lrint(rising[i] * step));
    }
    const std::vector<int16_t> burst = Tone(11025, 0.6, M_PI / 4, 44100, 2, 0.01);
    std::copy(burst.begin(), burst.end(), rising.end() - 3000);

    struct Case {
        const char* name;
        std::vector<int16_t> s;
        int channels;
        int rate;
    } cases[] = {
        {"noise 44.1k", noise, 2, 44100},
        {"clipped programme", clipped, 2, 44100},
        {"fs/4 sine, 45 degrees", Tone(11025, 0.5, M_PI / 4, 44100, 2, 1.0), 2, 44100},
        {"fs/4 sine, 6 channels", Tone(12000, 0.9, M_PI / 4, 48000, 6, 0.5), 6, 48000},
        {"mono 997 Hz", Tone(997, 0.25, 0.3, 44100, 1, 1.0), 1, 44100},
        {"96 kHz, 2x", Tone(23000, 0.7, 1.0, 96000, 2, 0.5), 2, 96000},
        {"192 kHz, none", Tone(1000, 0.7, 1.0, 192000, 2, 0.2), 2, 192000},
        {"programme, rising", rising, 2, 44100},
    };
    for (const Case& c : cases) {
        const double reference = Reference(c.s, c.channels, c.rate);
        for (size_t block : {4608u, 576u, 7u, 1u}) {
            const double measured = Measured(c.s, c.channels, c.rate, block);
            EXPECT_NEAR(20 * std::log10(measured), 20 * std::log10(reference), 0.01)
                << c.name << ", blocks of " << block;
            // Skipping the outputs that cannot raise the peak changes nothing, and
            // the SSE steps give what the AVX steps give (where there are any).
            EXPECT_EQ(measured, Measured(c.s, c.channels, c.rate, block, false))
                << c.name << ", blocks of " << block;
            EXPECT_EQ(measured, Measured(c.s, c.channels, c.rate, block, true, false))
                << c.name << ", blocks of " << block;
        }
    }
    // The hand-worked case: a quarter-rate sine 45 degrees off its crests reads
    // 3 dB above its samples (the interpolator's ripple adds up to 0.1 dB).
    const double quarter = Measured(Tone(11025, 0.5, M_PI / 4, 44100, 2, 1.0), 2, 44100, 4608);
    EXPECT_NEAR(20 * std::log10(quarter), 20 * std::log10(0.5), 0.12);
}

// The true-peak limiter checks the points this meter reads: its one-pass
// evaluation of a sample's points (delivery::MeterInterpolator::PeakBetween),
// run over every sample, gives the meter's reading to the last bit.
TEST(TruePeak, TheLimitersPointsAreTheMetersPoints) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> full(-32768, 32767);
    for (int rate : {44100, 96000, 192000}) {
        SCOPED_TRACE(rate);
        const int frames = rate / 10;
        std::vector<int16_t> s(static_cast<size_t>(frames) * 2);
        for (int16_t& v : s) v = static_cast<int16_t>(full(rng));
        const delivery::MeterInterpolator points(rate);
        float peak = 0.0f;
        for (int c = 0; c < 2; ++c) {
            // Silence before the first sample, as the meter starts.
            std::vector<float> x(static_cast<size_t>(points.history()), 0.0f);
            for (int n = 0; n < frames; ++n) {
                const int16_t v = s[static_cast<size_t>(2 * n + c)];
                x.push_back(static_cast<float>(v) * (1.0f / 32768.0f));
                peak = std::max({peak, std::fabs(x.back()), points.PeakBetween(&x.back())});
                // Phase by phase, the same values.
                float each = 0.0f;
                for (int p = 1; p < points.factor(); ++p) {
                    each = std::max(each, std::fabs(points.Point(&x.back(), p)));
                }
                ASSERT_EQ(each, points.PeakBetween(&x.back())) << n;
            }
        }
        EXPECT_EQ(static_cast<float>(Measured(s, 2, rate, 576)), peak);
    }
}

}  // namespace
}  // namespace tessel
