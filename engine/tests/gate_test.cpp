#include "engine/gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "engine/min_max.h"
#include "engine/simd_mul.h"
#include "engine/fixed.h"
#include "engine/tests/input_signals.h"

namespace tessel {
namespace {

using testsig::Noise;

constexpr int32_t kUnityScale = 131072;  // the input AGC's inverseGain at unity gain

TEST(GateThreshold, FollowsTheSixthOctaveLawTimes32) {
    // Brute force over the control's range -90 ... 0 and beyond, up to the top
    // limit. The literal 1.12246204830937 lies a hair under 2^(1/6), so whole
    // octaves truncate one step lower, except at 0, which is 2^20 exactly.
    for (int x = -90; x <= 30; ++x) {
        const long double power = std::pow(1.12246204830937L, x + 90);
        const int32_t expected = x == 0 ? 1 << 20 : static_cast<int32_t>(power) * 32;
        EXPECT_EQ(GateThreshold(x), std::max(expected, kGateMinThreshold)) << x;
    }
    EXPECT_EQ(GateThreshold(0), 1 << 20);  // a band level of 8192 at unity AGC gain
    EXPECT_EQ(GateThreshold(-6), 16383 * 32);
    EXPECT_EQ(GateThreshold(-40), 322 * 32);
}

TEST(GateThreshold, SettingsOutsideTheWorkingRangeAreLimited) {
    // Below -90 the law truncates to 0 (a division by zero per block); above 30
    // 2^25 / T quantises to 0 and would silence the band.
    for (int x : {-91, -100, -128}) EXPECT_EQ(GateThreshold(x), kGateMinThreshold) << x;
    for (int x : {31, 65, 66, 127}) EXPECT_EQ(GateThreshold(x), kGateMaxThreshold) << x;
}

TEST(Gate, InitialValues) {
    GateState s;
    InitGate(s);
    EXPECT_EQ(s.threshold, 100000);
    EXPECT_EQ(s.level, 100000);
    EXPECT_EQ(s.riseShift, 5);
    EXPECT_EQ(s.fallShift, 8);
    EXPECT_EQ(s.envelope, 0);
    EXPECT_EQ(s.peak, 0);
    EXPECT_EQ(s.decayShift, 9);
    EXPECT_EQ(s.inverse, 10737);
    EXPECT_EQ(GateMeterCode(s), 0);
}

// A gate at threshold 2^20 (ngthresh 0): the band level 8192 at unity AGC gain.
class GateFixture : public ::testing::Test {
protected:
    void SetUp() override {
        InitGate(gate);
        SetGateThreshold(gate, 0);
    }
    std::vector<int32_t> Run(std::vector<int32_t> x, int32_t scale = kUnityScale, int block = 512) {
        for (size_t i = 0; i < x.size(); i += static_cast<size_t>(block)) {
            const int n =
                static_cast<int>(std::min<size_t>(static_cast<size_t>(block), x.size() - i));
            RunGate(gate, x.data() + i, scale, n);
        }
        return x;
    }
    static std::vector<int32_t> Dc(int32_t v, int n) {
        return std::vector<int32_t>(static_cast<size_t>(n), v);
    }
    GateState gate;
};

TEST_F(GateFixture, BandAboveThresholdPassesBitExact) {
    // The initial level (100000) is below this T, so the gate opens during the
    // first few hundred samples; from then on the band passes untouched.
    const auto x = testsig::Sine(1000.0, 44100.0, 16000.0, 44100);
    const auto y = Run(x);
    EXPECT_LT(std::abs(y[100]), std::abs(x[100]));
    EXPECT_TRUE(std::equal(y.begin() + 2048, y.end(), x.begin() + 2048));
    EXPECT_EQ(gate.level, gate.threshold);
    EXPECT_EQ(GateMeterCode(gate), 0);
}

TEST_F(GateFixture, BandAtExactlyItsThresholdStaysOpen) {
    // |x| * 128 = T exactly. The envelope settles a few units under T and the
    // level follows it, so the gain stays within one Q11 step of unity.
    const auto y = Run(Dc(8192, 5 * 44100));
    EXPECT_GE(y.back(), 8192 * 2047 / 2048);
    EXPECT_GE(gate.level, gate.threshold - 16);
    EXPECT_EQ(GateMeterCode(gate), 0);
    // The same for a sine whose peaks reach the threshold: the gate does not close.
    InitGate(gate);
    SetGateThreshold(gate, 0);
    Run(testsig::Sine(100.0, 44100.0, 8192.0, 5 * 44100));
    EXPECT_GT(gate.level, gate.threshold * 0.95);
    EXPECT_LE(GateMeterCode(gate), 4);
}

TEST_F(GateFixture, BelowThresholdTheGainFollowsTheLevelDownToAQuarter) {
    struct Case {
        int32_t amplitude;  // DC band level; the threshold is 8192
        double gain;        // settled gain
    };
    const Case cases[] = {{6144, 0.75}, {4096, 0.5}, {2048, 0.25}, {512, 0.25}, {1, 0.25}};
    for (const Case& c : cases) {
        SetUp();
        const auto y = Run(Dc(c.amplitude, 20 * 44100));
        const double g = static_cast<double>(gate.level) / gate.threshold;
        EXPECT_NEAR(g, c.gain, 0.01) << c.amplitude;
        EXPECT_GE(gate.level, gate.threshold >> 2) << c.amplitude;
        if (c.amplitude >= 512) {
            EXPECT_NEAR(y.back(), c.amplitude * c.gain, c.amplitude * 0.01 + 1);
        }
    }
}

TEST_F(GateFixture, NeverAttenuatesByMoreThanAQuarter) {
    // Loud, then long silence, then a tiny signal: the gain bottoms out at exactly 1/4.
    Run(Dc(30000, 44100));
    Run(Dc(0, 30 * 44100));
    EXPECT_EQ(gate.level, gate.threshold >> 2);
    const auto y = Run(Dc(100, 4));
    EXPECT_EQ(y[0], 25);
    EXPECT_EQ(GateMeterCode(gate), 120);  // 200 log10(4)
}

TEST_F(GateFixture, SilenceAfterLoudMaterialClosesGradually) {
    Run(Dc(30000, 44100));
    ASSERT_EQ(gate.level, gate.threshold);
    std::vector<int32_t> levels;
    for (int i = 0; i < 200; ++i) {
        Run(Dc(0, 256), kUnityScale, 256);
        levels.push_back(gate.level);
    }
    for (size_t i = 1; i < levels.size(); ++i) EXPECT_LE(levels[i], levels[i - 1]) << i;
    // The peak decays by 1/512 every fourth sample (half in about 1420 samples) and
    // the level follows: after 256 samples the gate is still nearly open, after
    // 51200 it is fully closed.
    EXPECT_GT(levels[0], gate.threshold * 0.95);
    EXPECT_GT(levels[7], gate.threshold * 0.3);  // 2048 samples
    EXPECT_EQ(levels.back(), gate.threshold >> 2);
}

TEST_F(GateFixture, MeasuresTheBandWithoutTheInputAgcGain) {
    // The band sits at 0.9 T as it reaches the gate. An input AGC that boosted
    // the programme by 6 dB reports inverseGain 65536: the gate sees the band
    // as it was before the boost (0.45 T) and closes further. One that cut by 6 dB
    // (262144) reveals a band 6 dB above threshold: the gate stays open.
    struct Case {
        int32_t scale;
        double gainLow, gainHigh;
    };
    const Case cases[] = {
        {kUnityScale, 0.85, 0.92}, {kUnityScale / 2, 0.4, 0.5}, {kUnityScale * 2, 0.999, 1.0}};
    for (const Case& c : cases) {
        SetUp();
        Run(Dc(7373, 20 * 44100), c.scale);
        const double g = static_cast<double>(gate.level) / gate.threshold;
        EXPECT_GE(g, c.gainLow) << c.scale;
        EXPECT_LE(g, c.gainHigh) << c.scale;
    }
}

TEST(GateLowThreshold, ClosedGateOpensAgainAtTheBottomOfTheRange) {
    // ngthresh -90 gives T = 32, so a closed gate sits at level 8, where level >> 5
    // is 0. A programme that starts with digital silence closes it; the gate must
    // still open when the music starts.
    GateState gate;
    InitGate(gate);
    SetGateThreshold(gate, -90);
    std::vector<int32_t> x(4096, 0);
    RunGate(gate, x.data(), kUnityScale, 4096);
    ASSERT_EQ(gate.level, 8);
    auto tone = testsig::Sine(440.0, 44100.0, 1000.0, 4096);
    RunGate(gate, tone.data(), kUnityScale, 4096);
    EXPECT_EQ(gate.level, 32);
    EXPECT_EQ(GateMeterCode(gate), 0);
}

TEST(GateExtremes, OutOfRangeThresholdsNeitherCrashNorSilence) {
    for (int x : {-128, -91, 31, 127}) {
        GateState gate;
        InitGate(gate);
        SetGateThreshold(gate, x);
        auto tone = testsig::Sine(440.0, 44100.0, 20000.0, 44100);
        const auto in = tone;
        RunGate(gate, tone.data(), kUnityScale, static_cast<int>(tone.size()));
        const double ratio = testsig::ToneAmplitude(tone, 440.0, 44100.0, 22050, 44100) /
                             testsig::ToneAmplitude(in, 440.0, 44100.0, 22050, 44100);
        EXPECT_GE(ratio, 0.249) << x;
        EXPECT_LE(ratio, 1.0) << x;
    }
}

TEST(GateBlocks, BlockSizesThatAreMultiplesOfFourGiveTheSameOutput) {
    // The level moves on every fourth sample of a block; splitting a stream into
    // blocks of a multiple of four samples must not change anything.
    Noise noise(99);
    std::vector<int32_t> x(32768);
    for (size_t i = 0; i < x.size(); ++i) {
        const double envelope = (i / 4096) % 2 == 0 ? 12000.0 : 300.0;
        x[i] = static_cast<int32_t>(noise.Uniform(1000) * envelope / 1000.0);
    }
    auto run = [&](int block) {
        GateState gate;
        InitGate(gate);
        SetGateThreshold(gate, -6);
        auto y = x;
        for (size_t i = 0; i < y.size(); i += static_cast<size_t>(block)) {
            const int n =
                static_cast<int>(std::min<size_t>(static_cast<size_t>(block), y.size() - i));
            RunGate(gate, y.data() + i, kUnityScale - 5000, n);
        }
        return y;
    };
    const auto whole = run(32768);
    EXPECT_NE(whole, x);  // the quiet parts were gated
    for (int block : {4, 64, 1000, 2048}) EXPECT_EQ(run(block), whole) << block;
}


// Bands of 2^20 and more take the 64-bit path, whose detector |x| * (scale >> 10)
// saturates at 2^31 - 1. Its reference is the 32-bit path on the band divided
// by 16 under a scale that gives the same detector where nothing saturates, or
// one that also keeps the envelope above T from the first sample where the wide
// detector saturates (the level then opens alike: the peak is held at T). The
// gain sequences are then the same, so the wide output shifted down by 4 is the
// reference output. The square wave has no small samples, so the saturated
// envelope never dips.
TEST(GateWidePath, MatchesTheNarrowPathOnTheBandScaledDown) {
    struct Case {
        const char* what;
        int threshold;                // ngthresh
        int32_t amplitude;            // band of the reference (x16 on the wide path)
        int32_t wideScale, narrowScale;
    };
    const Case cases[] = {
        // 2^22 * 2^12 = 2^34: saturated; the reference sees 2^18 * 2^11 = 2^29.
        {"2^22 under scale 2^22", 30, 1 << 18, 1 << 22, 1 << 21},
        {"largest band, largest scale", 30, (1 << 19) - 1, INT32_MAX, 1 << 21},
        {"largest band, largest scale, T 2^20", 0, (1 << 19) - 1, INT32_MAX, 1 << 21},
        {"2^22 at threshold 2^20", 0, 1 << 18, 1 << 22, 1 << 21},
        // Unsaturated: 2^21 * 8 = 2^24 = T / 2 on both paths.
        {"2^21 at half the threshold", 30, 1 << 17, 8 << 10, 128 << 10},
    };
    for (const Case& c : cases) {
        GateState wide, narrow;
        for (GateState* g : {&wide, &narrow}) {
            InitGate(*g);
            SetGateThreshold(*g, c.threshold);
        }
        std::vector<int32_t> x(8192);
        for (size_t i = 0; i < x.size(); ++i) x[i] = (i / 37) % 2 == 0 ? c.amplitude : -c.amplitude;
        std::vector<int32_t> w(x.size());
        for (size_t i = 0; i < x.size(); ++i) w[i] = x[i] * 16;
        const std::vector<int32_t> input = x;
        for (size_t i = 0; i < x.size(); i += 512) {
            RunGate(wide, w.data() + i, c.wideScale, 512);
            RunGate(narrow, x.data() + i, c.narrowScale, 512);
        }
        for (int32_t& v : w) v >>= 4;
        EXPECT_EQ(w, x) << c.what;
        EXPECT_EQ(wide.level, narrow.level) << c.what;
        EXPECT_EQ(wide.peak, narrow.peak) << c.what;
        if (c.wideScale > (1 << 21)) {
            // Far above the threshold the gate is open; at T = 2^20 its gain is
            // exactly unity and the band passes whole.
            EXPECT_EQ(wide.level, wide.threshold) << c.what;
            if (wide.threshold == 1 << 20) {
                EXPECT_TRUE(std::equal(x.begin() + 4096, x.end(), input.begin() + 4096))
                    << c.what;
            }
        } else {
            EXPECT_NEAR(static_cast<double>(wide.level) / wide.threshold, 0.5, 0.05) << c.what;
        }
    }
}

// Two gates run side by side give, sample for sample and state for state, what
// each gives alone: with both bands on the 32-bit path, with one band too loud
// for it, and with an AGC scale far below unity; blocks of any length.
TEST(GatePair, MatchesEachGateRunAlone) {
    struct Case {
        int32_t amplitudeA, amplitudeB;
        int32_t scale;
        int block;
    };
    const Case cases[] = {
        {20000, 3000, kUnityScale, 512},   {20000, 3000, kUnityScale, 37},
        {900000, 5000, kUnityScale, 256},  {4000, 2000000, kUnityScale, 3},
        {30000, 8000, kUnityScale * 64, 128}, {30000, 8000, -4096, 200},
    };
    for (const Case& c : cases) {
        GateState pairA, pairB, aloneA, aloneB;
        for (GateState* g : {&pairA, &aloneA}) {
            InitGate(*g);
            SetGateThreshold(*g, -6);
        }
        for (GateState* g : {&pairB, &aloneB}) {
            InitGate(*g);
            SetGateThreshold(*g, -30);
            g->riseShift = 4;
        }
        testsig::Noise noise(77);
        const int total = 6000;
        std::vector<int32_t> a(total), b(total);
        for (int i = 0; i < total; ++i) {
            // Bursts and pauses so that the gates close and open again.
            const bool loud = (i / 700) % 2 == 0;
            a[static_cast<size_t>(i)] = noise.Uniform(loud ? c.amplitudeA : c.amplitudeA / 50);
            b[static_cast<size_t>(i)] = noise.Uniform(loud ? c.amplitudeB / 40 : c.amplitudeB);
        }
        const std::vector<int32_t> inputA = a;
        std::vector<int32_t> pa = a, pb = b;
        for (int i = 0; i < total; i += c.block) {
            const int n = std::min(c.block, total - i);
            RunGatePair(pairA, pa.data() + i, pairB, pb.data() + i, c.scale, n);
            RunGate(aloneA, a.data() + i, c.scale, n);
            RunGate(aloneB, b.data() + i, c.scale, n);
        }
        const std::string what = std::to_string(c.amplitudeA) + "/" + std::to_string(c.block);
        EXPECT_EQ(pa, a) << what;
        EXPECT_EQ(pb, b) << what;
        for (auto [p, q] : {std::pair{&pairA, &aloneA}, std::pair{&pairB, &aloneB}}) {
            EXPECT_EQ(p->level, q->level) << what;
            EXPECT_EQ(p->envelope, q->envelope) << what;
            EXPECT_EQ(p->peak, q->peak) << what;
            EXPECT_EQ(p->inverse, q->inverse) << what;
        }
        // The gate did act on the band: the pauses closed it at least part of the way.
        EXPECT_NE(pa, inputA) << what;
    }
}


// Gates run together (eight per AVX2 or four per SSE2 step where they can be,
// then pairs and a single one) against each gate run alone, over counts of bands that leave
// every kind of remainder, blocks that are and are not multiples of four, a
// band too loud for the 32-bit loop and a group whose shifts differ.
TEST(GateGroup, MatchesEachGateRunAlone) {
    struct Case {
        int bands;
        int32_t loudest;  // amplitude of the loudest band
        int32_t scale;
        int block;
        bool mixedShifts;
    };
    const Case cases[] = {
        {10, 40000, kUnityScale, 512, false},  {5, 40000, kUnityScale, 37, false},
        {4, 200000, kUnityScale * 8, 128, false}, {6, 2000000, kUnityScale, 256, false},
        {8, 30000, kUnityScale, 3, false},     {4, 30000, kUnityScale, 100, true},
        {12, 900000, -4096, 64, false},        {1, 30000, kUnityScale, 64, false},
        {8, 3000, 1 << 27, 64, false},  // a scale too large for the 16-bit products
    };
    // Both the eight-lane steps (where the processor has them) and the four-lane
    // ones.
    for (bool wide : {true, false}) {
        for (const Case& c : cases) {
            const auto n = static_cast<size_t>(c.bands);
            std::vector<GateState> together(n), alone(n);
            std::vector<std::vector<int32_t>> x(n), y(n);
            const int total = 20000;
            Noise noise(91);
            for (size_t k = 0; k < n; ++k) {
                for (GateState* g : {&together[k], &alone[k]}) {
                    InitGate(*g);
                    SetGateThreshold(*g, -80 + 8 * static_cast<int>(k));
                    if (c.mixedShifts && k == 2) g->fallShift = 6;
                }
                // Loud passages about 8 times the band level of the threshold (T / 128 at
                // unity scale), from near the bottom of the range up; the first band
                // carries the case's loudest amplitude.
                const int32_t amplitude =
                    k == 0 ? c.loudest
                           : std::max<int32_t>(
                                 GateThreshold(-80 + 8 * static_cast<int>(k)) / 16, 60);
                x[k].resize(static_cast<size_t>(total));
                for (int i = 0; i < total; ++i) {
                    // Bursts and pauses of different lengths per band.
                    const bool loud = (i / (1000 + 150 * static_cast<int>(k))) % 2 == 0;
                    x[k][static_cast<size_t>(i)] = noise.Uniform(loud ? amplitude : amplitude / 60);
                }
                y[k] = x[k];
            }
            const std::vector<std::vector<int32_t>> input = x;
            std::vector<GateState*> states(n);
            std::vector<int32_t*> buffers(n);
            for (int i = 0; i < total; i += c.block) {
                const int m = std::min(c.block, total - i);
                for (size_t k = 0; k < n; ++k) {
                    states[k] = &together[k];
                    buffers[k] = x[k].data() + i;
                    RunGate(alone[k], y[k].data() + i, c.scale, m);
                }
                RunGates(states.data(), buffers.data(), c.bands, c.scale, m, wide);
            }
            const std::string what = std::string(wide ? "wide, " : "SSE2, ") +
                                     std::to_string(c.bands) + " bands, block " +
                                     std::to_string(c.block) + ", loudest " +
                                     std::to_string(c.loudest);
            bool acted = false;
            for (size_t k = 0; k < n; ++k) {
                EXPECT_EQ(x[k], y[k]) << what << ", band " << k;
                EXPECT_EQ(together[k].level, alone[k].level) << what;
                EXPECT_EQ(together[k].envelope, alone[k].envelope) << what;
                EXPECT_EQ(together[k].peak, alone[k].peak) << what;
                EXPECT_EQ(together[k].inverse, alone[k].inverse) << what;
                acted = acted || x[k] != input[k];
            }
            // The pauses closed some gate at least part of the way.
            EXPECT_TRUE(acted) << what;
        }
    }
#if defined(__x86_64__) && defined(__linux__)
    EXPECT_EQ(GatesHaveWideLanes(), static_cast<bool>(__builtin_cpu_supports("avx2")));
#endif
}

#if defined(__SSE2__)
// The four-lane products against Mul32: every sign and magnitude of the sample,
// multipliers across the 16-bit range for MulSmall and any for MulLo.
TEST(LaneProducts, MatchMul32) {
    const int32_t samples[] = {0,       1,         -1,      32767,     -32768,   65535,
                               65536,   -65537,    1 << 20, -(1 << 20), 123456789, INT32_MAX,
                               INT32_MIN, -987654321};
    const int32_t small[] = {0, 1, 2, 128, 2048, 8191, 32767, 32768, 65535};
    const int32_t any[] = {0, -1, 7, 65536, 131072, -131072, 1 << 30, INT32_MIN, 999999937};
    for (size_t i = 0; i + 4 <= std::size(samples); ++i) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
        int32_t out[4];
        for (int32_t m : small) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                             sse2::MulSmall(x, sse2::SmallFactor(m)));
            for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], Mul32(samples[i + k], m)) << m;
        }
        for (int32_t m : any) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                             sse2::MulLo(x, _mm_set1_epi32(m)));
            for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], Mul32(samples[i + k], m)) << m;
        }
    }
}
#endif

// The range scan that chooses the gate's 32-bit loop, against a plain scan: the
// extremes at every position of buffers of every length up to three groups of eight.
TEST(GateRangeScan, FindsTheExtremesAnywhere) {
    // The scan as chosen, the SSE2 one and (where the processor has it) the AVX2
    // one, over lengths up to three groups of sixteen.
    std::vector<SampleRange (*)(const int32_t*, int)> scans = {MinMax, MinMaxSse2};
#if defined(TESSEL_MIN_MAX_AVX2)
    if (MinMaxHasAvx2()) scans.push_back(MinMaxAvx2);
#endif
    for (int n = 0; n <= 48; ++n) {
        for (int at = 0; at < n; ++at) {
            std::vector<int32_t> x(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) x[static_cast<size_t>(i)] = (i * 37) % 11 - 5;
            x[static_cast<size_t>(at)] = INT32_MIN;
            x[static_cast<size_t>(n - 1 - at)] = 1 << 20;
            const int32_t plainLo = std::min(0, *std::min_element(x.begin(), x.end()));
            const int32_t plainHi = std::max(0, *std::max_element(x.begin(), x.end()));
            for (size_t k = 0; k < scans.size(); ++k) {
                const auto [lo, hi] = scans[k](x.data(), n);
                EXPECT_EQ(lo, plainLo) << n << " " << at << " scan " << k;
                EXPECT_EQ(hi, plainHi) << n << " " << at << " scan " << k;
            }
        }
    }
    const std::vector<int32_t> positive(13, 7), negative(13, -7);
    EXPECT_EQ(MinMax(positive.data(), 13).lo, 0);
    EXPECT_EQ(MinMax(negative.data(), 13).hi, 0);
}


// Meter codes at and around an open gate: 200 log10(T / level), hand-worked.
TEST(GateMeter, ReadsZeroWhenOpenAndTheLawJustBelow) {
    struct Case {
        int32_t threshold, level;
        uint8_t code;
    };
    const Case cases[] = {
        {1 << 20, 1 << 20, 0},          // open
        {1 << 20, (1 << 20) + 5, 0},    // a level a hair above T
        {1 << 20, 1027604, 1},          // T / level = 1.0204: 1.76
        {1 << 20, 1 << 19, 60},         // 200 log10 2 = 60.2
        {100000, 25000, 120},           // 200 log10 4 = 120.4
    };
    for (const Case& c : cases) {
        GateState s;
        InitGate(s);
        s.threshold = c.threshold;
        s.level = c.level;
        EXPECT_EQ(GateMeterCode(s), c.code) << c.threshold << " " << c.level;
    }
}

}  // namespace
}  // namespace tessel
