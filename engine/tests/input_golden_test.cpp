// Golden checksums of the input stages. The native and the 32-bit Windows builds
// run the same cases and must both match, which makes their audio bit-identical.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <tuple>
#include <vector>

#include "engine/gate.h"
#include "engine/hiss.h"
#include "engine/input_filters.h"
#include "engine/spatial.h"
#include "engine/tests/input_signals.h"
#include "params/derived.h"

namespace tessel {
namespace {

using testsig::Hash;
using testsig::Noise;

// Stereo test programme: a noisy chord with a moving level and some side.
void Programme(std::vector<int32_t>& l, std::vector<int32_t>& r, int n, uint32_t seed) {
    Noise noise(seed);
    l.resize(static_cast<size_t>(n));
    r.resize(static_cast<size_t>(n));
    const auto a = testsig::Sine(110.0, 44100.0, 9000.0, n);
    const auto b = testsig::Sine(1375.0, 44100.0, 4000.0, n);
    const auto c = testsig::Sine(9100.0, 44100.0, 1500.0, n);
    for (int i = 0; i < n; ++i) {
        const auto k = static_cast<size_t>(i);
        const double level = (i / 11025) % 3 == 2 ? 0.02 : 1.0;
        const int32_t m = static_cast<int32_t>((a[k] + b[k] + c[k]) * level) + noise.Uniform(400);
        const int32_t d = static_cast<int32_t>(b[k] * level * 0.2) + noise.Uniform(300);
        l[k] = m + d;
        r[k] = m - d;
    }
}

void ExpectHash(uint64_t got, uint64_t expected, const char* what) {
    EXPECT_EQ(got, expected) << what;
    if (got != expected) std::printf("%s: 0x%016" PRIx64 "\n", what, got);
}

TEST(InputGolden, LowPassDesignsForEverySettingAndCommonRates) {
    uint64_t h = 1469598103934665603ull;
    for (int rate : {8000, 22050, 32000, 44100, 48000, 88200, 96000}) {
        for (int x = 0; x < 100; ++x) {
            LowPassFilter f;
            InitLowPass(f);
            DesignLowPass(f, LowpassCutoffHz(static_cast<uint8_t>(x)), rate);
            h = Hash(std::vector<int32_t>(f.coef, f.coef + kLowPassTaps), h);
        }
    }
    ExpectHash(h, 0x51ec28958873331cull, "low-pass designs");
}

TEST(InputGolden, StageOutputs) {
    // Three seconds of stereo at 44100 Hz, so n = 132300 and every stage sees several cycles of
    // the loud and quiet quarter-second segments.
    constexpr int n = 3 * 44100;
    std::vector<int32_t> l, r;
    Programme(l, r, n, 2024);

    {  // Gates at three thresholds, three AGC scales.
        uint64_t h = 1469598103934665603ull;
        for (int x : {-60, -40, 0}) {
            for (int32_t scale : {65536, 131072, 400000}) {
                GateState g;
                InitGate(g);
                SetGateThreshold(g, x);
                // Each case filters a fresh copy of the left channel, so the cases never feed into
                // one another; only their hashes are chained.
                auto y = l;
                // Processing runs in 2048-sample blocks to carry state across calls: 132300 = 64 ×
                // 2048 + 1228, so the last call gets 1228 samples. The golden values hold for this
                // exact split.
                for (int i = 0; i < n; i += 2048)
                    RunGate(g, y.data() + i, scale, std::min(2048, n - i));
                h = Hash(y, h);
            }
        }
        // Nine gate runs (three thresholds × three scales) are folded into one chained hash, in
        // loop order.
        ExpectHash(h, 0xd202505239f67c52ull, "gates");
    }
    {  // High-pass cascades.
        uint64_t h = 1469598103934665603ull;
        for (int a : {16, 100, 255, 512}) {
            HighPassState s;
            InitHighPass(s, a, 5);
            auto y = l;
            for (int i = 0; i < n; i += 2048)
                RunHighPass(s, y.data() + i, y.data() + i, std::min(2048, n - i));
            h = Hash(y, h);
        }
        ExpectHash(h, 0x53d11d89337e19b0ull, "high-pass");
    }
    {  // Low-pass filters.
        uint64_t h = 1469598103934665603ull;
        for (int x : {0, 50, 99}) {
            LowPassFilter f;
            InitLowPass(f);
            DesignLowPass(f, LowpassCutoffHz(static_cast<uint8_t>(x)), 44100);
            auto y = l;
            for (int i = 0; i < n; i += 2048)
                RunFir(f, y.data() + i, y.data() + i, std::min(2048, n - i));
            h = Hash(y, h);
        }
        ExpectHash(h, 0x48aa531c8acc4b61ull, "low-pass");
    }
    {  // Spatial enhancer at the reference settings and at wide ones.
        uint64_t h = 1469598103934665603ull;
        // Each tuple is (desired, maximum, speed) for SetSpatial at 44100 Hz.
        for (auto [desired, maximum, speed] : {std::tuple{67, 49, 50}, std::tuple{100, 100, 100}}) {
            SpatialState s;
            InitSpatial(s);
            SetSpatial(s, desired, maximum, speed, 44100);
            auto a = l, b = r;
            for (int i = 0; i < n; i += 2048)
                RunSpatial(s, a.data() + i, b.data() + i, std::min(2048, n - i));
            // Left is hashed before right, and each case chains onto the previous one, so swapping
            // channels or cases changes the value.
            h = Hash(b, Hash(a, h));
        }
        ExpectHash(h, 0x01d633c476363340ull, "spatial");
    }
    {  // Hiss reducer, stereo at each level and mono.
        uint64_t h = 1469598103934665603ull;
        for (int level : {1, 2, 3}) {
            HissState s;
            InitHiss(s);
            SetHissAggressiveness(s, level);
            auto a = l, b = r;
            for (int i = 0; i < n; i += 2048)
                RunHissStereo(s, a.data() + i, b.data() + i, std::min(2048, n - i));
            h = Hash(b, Hash(a, h));
        }
        // The mono run uses its own freshly initialised state at aggressiveness 2. It is hashed
        // into the same chain after the three stereo cases.
        HissState s;
        InitHiss(s);
        SetHissAggressiveness(s, 2);
        auto c = l;
        for (int i = 0; i < n; i += 2048) RunHissMono(s, c.data() + i, std::min(2048, n - i));
        h = Hash(c, h);
        ExpectHash(h, 0x125a9d7f52787de6ull, "hiss");
    }
}

}  // namespace
}  // namespace tessel
