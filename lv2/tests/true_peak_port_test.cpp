// The "True-peak ceiling" port: off by default (the output and the latency are
// what they were without it), and when set, the limiter after the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "delivery/tests/reference_true_peak.h"
#include "delivery/true_peak_limiter.h"
#include "engine/programme/programme.h"
#include "lv2/tests/test_host.h"

namespace tessel::lv2::test {
namespace {

using Planar = std::vector<std::vector<float>>;

// The programme 6 dB hotter than usual, as host floats.
Planar Hot(int channels, double seconds) {
    ProgrammeOptions o;
    o.channels = channels;
    o.seconds = seconds;
    o.gainDb = 6.0;
    const std::vector<int16_t> x = SynthesizeProgramme(o);
    const size_t frames = x.size() / static_cast<size_t>(channels);
    Planar p(static_cast<size_t>(channels), std::vector<float>(frames));
    for (size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            p[static_cast<size_t>(c)][f] = x[f * static_cast<size_t>(channels) + c] / 32768.0f;
        }
    }
    return p;
}

Planar RunPlugin(int variant, const Planar& in, float* ceiling, float& latency) {
    TestInstance t(variant, 48000.0);
    EXPECT_TRUE(t.ok());
    if (ceiling != nullptr) t.ConnectTruePeak(ceiling);
    const Planar out = t.Process(in, 1000);
    latency = t.latency();
    return out;
}

std::vector<double> Interleave(const Planar& p, size_t from) {
    std::vector<double> x;
    for (size_t f = from; f < p[0].size(); ++f) {
        for (const auto& ch : p) x.push_back(ch[f]);
    }
    return x;
}

TEST(Lv2TruePeakPort, OffGivesTheSameAudioAndLatencyAsWithoutThePort) {
    const Planar in = Hot(2, 3.0);
    float unconnectedLatency = 0, offLatency = 0;
    float off = 0.0f;
    const Planar a = RunPlugin(1, in, nullptr, unconnectedLatency);
    const Planar b = RunPlugin(1, in, &off, offLatency);
    EXPECT_EQ(a, b);
    EXPECT_EQ(unconnectedLatency, offLatency);
}

TEST(Lv2TruePeakPort, ACeilingLimitsAfterTheEngineAndAddsItsLatency) {
    for (int variant : {0, 1, 2}) {
        const int channels = kVariants[variant].channels;
        SCOPED_TRACE(channels);
        const Planar in = Hot(channels, 3.0);
        float off = 0.0f, on = -1.0f;
        float offLatency = 0, onLatency = 0;
        const Planar plain = RunPlugin(variant, in, &off, offLatency);
        const Planar limited = RunPlugin(variant, in, &on, onLatency);
        delivery::TruePeakLimiter reference;
        ASSERT_TRUE(reference.Configure(channels, 48000, -1.0));
        EXPECT_EQ(onLatency, offLatency + static_cast<float>(reference.Latency()));
        // The same limiter over the plain output gives the same floats.
        Planar expected = plain;
        std::vector<float*> ptrs;
        for (auto& ch : expected) ptrs.push_back(ch.data());
        reference.Process(ptrs.data(), static_cast<int>(expected[0].size()));
        EXPECT_EQ(limited, expected);
        // The engine's output goes over -1 dBTP; the limited one stays under
        // it (after the settling of the engine's own latency).
        const size_t skip = static_cast<size_t>(onLatency);
        EXPECT_GT(testing::ToDb(testing::ReferenceTruePeak(Interleave(plain, skip), channels, 48000)),
                  -0.5);
        EXPECT_LE(testing::ToDb(testing::ReferenceTruePeak(Interleave(limited, skip), channels, 48000)),
                  -1.0 + 0.05);
    }
}

TEST(Lv2TruePeakPort, CeilingsAreHeldInTheirRange) {
    const Planar in = Hot(1, 2.0);
    float latency = 0;
    float lowest = -3.0f, below = -9.0f, highest = -0.1f, near = -0.01f;
    EXPECT_EQ(RunPlugin(0, in, &below, latency), RunPlugin(0, in, &lowest, latency));
    EXPECT_EQ(RunPlugin(0, in, &near, latency), RunPlugin(0, in, &highest, latency));
}

// Switched off and on again during a run, the limiter starts from silence: what
// it held when it was switched off never comes out later.
TEST(Lv2TruePeakPort, SwitchedOnAgainTheLimiterStartsFromSilence) {
    constexpr int kChannels = 2;
    constexpr size_t kSecond = 48000;
    // A second of hot programme, then two of silence: the ceiling on during the
    // programme, off for the next second, on again for the last one.
    const Planar hot = Hot(kChannels, 1.0);
    Planar segments[3] = {hot, Planar(kChannels, std::vector<float>(kSecond, 0.0f)),
                          Planar(kChannels, std::vector<float>(kSecond, 0.0f))};
    for (auto& ch : segments[0]) ch.resize(kSecond);
    const float ports[3] = {-1.0f, kTruePeakOff, -1.0f};

    TestInstance switched(1, 48000.0);
    TestInstance plain(1, 48000.0);
    ASSERT_TRUE(switched.ok());
    ASSERT_TRUE(plain.ok());
    float port = 0.0f;
    float off = kTruePeakOff;
    switched.ConnectTruePeak(&port);
    plain.ConnectTruePeak(&off);
    for (int s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        port = ports[s];
        const Planar out = switched.Process(segments[s], 1000);
        Planar expected = plain.Process(segments[s], 1000);
        if (ports[s] < kTruePeakOff) {
            // A limiter fresh from silence over the unlimited output.
            delivery::TruePeakLimiter fresh;
            ASSERT_TRUE(fresh.Configure(kChannels, 48000, ports[s]));
            std::vector<float*> ptrs;
            for (auto& ch : expected) ptrs.push_back(ch.data());
            fresh.Process(ptrs.data(), static_cast<int>(kSecond));
        }
        EXPECT_EQ(out, expected);
    }
}

}  // namespace
}  // namespace tessel::lv2::test
