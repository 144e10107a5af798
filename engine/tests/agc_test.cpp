// AGC: release rise, gate states, attack, start values, ratio form, detector
// weights, start-up mode, the release table and the meter codes.
#include "engine/agc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "params/derived.h"

namespace tessel {
namespace {

constexpr int32_t kUnity = kAgcUnity;

AgcState MakeAgc(int32_t range, int32_t attack, int32_t release) {
    AgcState s{};
    s.range = range;
    s.attack = attack;
    s.release = release;
    InitAgc(s);
    SetRatio(s, -1.0);
    s.ceiling = kAgcOpenCeiling;
    return s;
}

// Runs one mono block where the same buffer is measured and controlled.
void RunMono(AgcState& s, std::vector<int32_t>& x) {
    int32_t* apply[1] = {x.data()};
    const int32_t* detect[1] = {x.data()};
    RunAgc(s, apply, detect, 1, static_cast<int>(x.size()));
}

void RunSilence(AgcState& s, int samples, int block = 512) {
    std::vector<int32_t> x;
    while (samples > 0) {
        int n = std::min(samples, block);
        x.assign(static_cast<size_t>(n), 0);
        RunMono(s, x);
        samples -= n;
    }
}

// Deterministic noise, about +-amplitude.
std::vector<int32_t> Noise(int n, int32_t amplitude, uint32_t seed) {
    std::vector<int32_t> x(static_cast<size_t>(n));
    for (auto& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(2 * amplitude + 1)) -
            amplitude;
    }
    return x;
}

TEST(AgcRelease, SilenceRisesInStepsToTheRangeAndStays) {
    // Release 494 lies in 64..512: one step every 65 samples.
    AgcState s = MakeAgc(4 * kUnity, 22, 494);
    s.gain = kUnity;

    // The first step, from unity with progressiveness 50 (table[4] = 17934):
    // t = (17934 * 494) >> 14 = 540, step = ((540 >> 2) * 131072) >> 18 = 67.
    std::vector<int32_t> one(1, 0);
    RunMono(s, one);
    EXPECT_EQ(s.gain, kUnity + 67);
    EXPECT_EQ(s.lastStep, 540);

    // Further steps come only every P + 1 = 65 samples.
    int changes = 0;
    int32_t previous = s.gain;
    for (int i = 1; i < 1 + 3 * 65; ++i) {
        RunMono(s, one);
        if (s.gain != previous) {
            ++changes;
            EXPECT_EQ(i % 65, 0) << "step at sample " << i;
        }
        previous = s.gain;
    }
    EXPECT_EQ(changes, 3);

    previous = s.gain;
    for (int block = 0; block < 400; ++block) {
        RunSilence(s, 512);
        ASSERT_GE(s.gain, previous);
        ASSERT_LE(s.gain, 4 * kUnity);
        previous = s.gain;
    }
    EXPECT_EQ(s.gain, 4 * kUnity);
    EXPECT_EQ(s.appliedGain, s.maxAppliedGain);
}

TEST(AgcRelease, RangeAboveLimitIsCapped) {
    AgcState s = MakeAgc(ExpLaw(kStepInRange, 100, 131072.0), 22, 494);
    ASSERT_GT(s.range, kAgcRangeLimit);
    s.gain = kUnity;
    s.startup = 1;
    RunSilence(s, 44100 * 20);
    EXPECT_EQ(s.gain, kAgcRangeLimit);
    EXPECT_EQ(s.maxAppliedGain, kAgcRangeLimit);
}

TEST(AgcRelease, CeilingStopsTheRise) {
    AgcState s = MakeAgc(4 * kUnity, 22, 494);
    s.gain = kUnity;
    s.ceiling = 2 * kUnity;
    RunSilence(s, 44100 * 5);
    EXPECT_GE(s.gain, 2 * kUnity);
    EXPECT_LT(s.gain, 2 * kUnity + 1000);  // at most one step past it
}

TEST(AgcGate, FreezeCreepsByOneEvery1025Samples) {
    AgcState s = MakeAgc(2 * kUnity, 22, 494);
    s.gain = kUnity;
    s.gateState = 2;
    RunSilence(s, 1025 * 10, 1000);
    EXPECT_EQ(s.gain, kUnity + 10);
}

TEST(AgcGate, StartupIgnoresTheGateState) {
    AgcState frozen = MakeAgc(2 * kUnity, 22, 494);
    frozen.gain = kUnity;
    frozen.gateState = 2;
    frozen.startup = 1;
    AgcState open = frozen;
    open.gateState = 0;
    RunSilence(frozen, 5000);
    RunSilence(open, 5000);
    EXPECT_EQ(frozen.gain, open.gain);
    EXPECT_GT(frozen.gain, kUnity + 1000);
}

TEST(AgcGate, GatingDividesTheReleaseByThree) {
    // Gate state 1 with release 3R releases exactly like gate state 0 with R.
    for (int32_t release : {10, 100, 494, 2000}) {
        AgcState gated = MakeAgc(4 * kUnity, 50, 3 * release);
        gated.gain = kUnity / 2;
        gated.threshold = 4000;
        gated.gateState = 1;
        AgcState plain = MakeAgc(4 * kUnity, 50, release);
        plain.gain = kUnity / 2;
        plain.threshold = 4000;
        std::vector<int32_t> a = Noise(20000, 6000, 7);
        std::vector<int32_t> b = a;
        RunMono(gated, a);
        RunMono(plain, b);
        EXPECT_EQ(gated.gain, plain.gain) << "release " << release;
        EXPECT_EQ(a, b);
    }
}

TEST(AgcStartup, CoefficientsAreTenTimesLarger) {
    AgcState start = MakeAgc(4 * kUnity, 30, 200);
    start.startup = 1;
    start.threshold = 3000;
    AgcState scaled = MakeAgc(4 * kUnity, 300, 2000);
    scaled.threshold = 3000;
    for (int block = 0; block < 20; ++block) {
        std::vector<int32_t> a = Noise(1000, block % 2 == 0 ? 30000 : 500, 11u + block);
        std::vector<int32_t> b = a;
        RunMono(start, a);
        RunMono(scaled, b);
        ASSERT_EQ(a, b) << "block " << block;
    }
    EXPECT_EQ(start.gain, scaled.gain);
}

struct AttackCase {
    int32_t attack;
};
class AgcAttack : public ::testing::TestWithParam<AttackCase> {};

TEST_P(AgcAttack, FullScaleFallsEverySampleUntilUnderThreshold) {
    const int32_t attack = GetParam().attack;
    AgcState s = MakeAgc(2 * kUnity, attack, 494);
    s.ceiling = 0;  // no release: only the attack moves the gain
    s.threshold = 32000;
    std::vector<int32_t> x(1);
    int32_t g = s.gain;
    for (int i = 0; i < 200000; ++i) {
        x[0] = 32767;
        RunMono(s, x);
        const bool wasOver = ((32767 * (g >> 10)) >> 7) > 32000;
        if (wasOver) {
            ASSERT_LE(s.gain, g - 1) << "sample " << i;
            ASSERT_EQ(s.gain, g - 1 - (((g >> 6) * attack) >> 14));
        } else {
            ASSERT_EQ(s.gain, g);
        }
        g = s.gain;
    }
    // It settles where 32767 * (g >> 10) >> 7 no longer exceeds 32000; the
    // smallest attack stops on the first gain that gets there.
    EXPECT_LE(g >> 10, 125);
    EXPECT_GT(g >> 10, 115);
    if (attack == 0) {
        EXPECT_EQ(g, 125 * 1024 + 1023);
    }
}

INSTANTIATE_TEST_SUITE_P(Attacks, AgcAttack,
                         ::testing::Values(AttackCase{0}, AttackCase{22}, AttackCase{1866},
                                           AttackCase{18660}));

TEST(AgcStart, StoredGainZeroStartsFromRangeAndSmallGainsFrom2048) {
    struct Case {
        int32_t stored;
        int32_t range;
        int32_t expected;
    };
    const Case cases[] = {
        {0, 3 * kUnity, 3 * kUnity}, {0, 0x1000000, kAgcRangeLimit}, {100, 3 * kUnity, 2048},
        {2047, 3 * kUnity, 2048},    {5000, 3 * kUnity, 5000},
    };
    for (const Case& c : cases) {
        AgcState s = MakeAgc(c.range, 22, 494);
        s.gain = c.stored;
        std::vector<int32_t> none;
        RunMono(s, none);
        EXPECT_EQ(s.gain, c.expected) << "stored " << c.stored;
    }
}

TEST(AgcRatio, SetRatio) {
    AgcState s = MakeAgc(kUnity, 0, 0);
    SetRatio(s, -1.0);
    EXPECT_EQ(s.ratioExponent, 4096);
    SetRatio(s, 1.0);
    EXPECT_EQ(s.ratioExponent, 0);
    SetRatio(s, 2.0);
    EXPECT_EQ(s.ratioExponent, 2048);
    SetRatio(s, 4.0);
    EXPECT_EQ(s.ratioExponent, 3072);
    SetRatio(s, RatioFactor(100));
    EXPECT_EQ(s.ratioExponent, 4096);
    SetRatio(s, RatioFactor(99));
    EXPECT_EQ(s.ratioExponent, 4011);  // 1.04^99 = 48.7
    EXPECT_LT(s.ratioExponent, 4096);
}

TEST(AgcRatio, PiecewiseFormFollowsThePower) {
    // Exact at powers of two, within the form's 6 % elsewhere from -12 dB up
    // (below 32768 the table's entry 0 is a single coarse segment).
    EXPECT_EQ(AgcRatioGain(4 * kUnity, 2048), 2 * kUnity);
    EXPECT_EQ(AgcRatioGain(kUnity / 4, 2048), kUnity / 2);
    EXPECT_EQ(AgcRatioGain(kUnity, 1234), kUnity);
    for (int32_t k : {0, 1024, 2048, 3058, 4096}) {
        for (int32_t g = 32768; g <= kAgcRangeLimit; g += g / 7 + 1) {
            const int32_t got = AgcRatioGain(g, k);
            const double want = kUnity * std::pow(static_cast<double>(g) / kUnity, k / 4096.0);
            ASSERT_NEAR(got / want, 1.0, 0.065) << "g " << g << " K " << k;
            if (k == 0) {
                ASSERT_EQ(got, kUnity);
            }
            if (k == 4096) {
                // Infinite ratio: g itself, cut to the form's 12 mantissa bits.
                ASSERT_LE(got, g);
                ASSERT_LT(g - got, 1024);
                ASSERT_EQ(got >> 10, g >> 10);
            }
        }
    }
}

TEST(AgcRatio, AppliedGainAndFullBelowUnity) {
    struct Case {
        int32_t gain;
        double ratio;
        int32_t fullBelowUnity;
        int32_t expectedG;
        int32_t expectedSample;  // for an input of 1000
    };
    const Case cases[] = {
        {4 * kUnity, 2.0, 1, 2 * kUnity, 2000},  // +12 dB correction applied as +6 dB
        {4 * kUnity, -1.0, 1, 4 * kUnity, 4000}, {4 * kUnity, 1.0, 1, kUnity, 1000},
        {kUnity / 4, 2.0, 1, kUnity / 4, 250},  // below unity: no ratio
        {kUnity / 4, 2.0, 0, kUnity / 2, 500},   {kUnity / 4, 1.0, 0, kUnity, 1000},
    };
    for (const Case& c : cases) {
        AgcState s = MakeAgc(4 * kUnity, 0, 494);
        SetRatio(s, c.ratio);
        s.fullBelowUnity = c.fullBelowUnity;
        s.gain = c.gain;
        s.ceiling = 0;
        s.threshold = 1 << 30;
        std::vector<int32_t> x(4, 1000);
        RunMono(s, x);
        EXPECT_EQ(s.appliedGain, c.expectedG) << c.gain << " ratio " << c.ratio;
        EXPECT_EQ(x[3], c.expectedSample);
        EXPECT_EQ(s.inverseGain, static_cast<int32_t>(131072.0 * 131072.0 / c.expectedG));
    }
}

TEST(AgcRatio, MaxAppliedGainFollowsTheRatio) {
    AgcState s = MakeAgc(4 * kUnity, 0, 494);
    SetRatio(s, 2.0);
    RunSilence(s, 10);
    EXPECT_EQ(s.maxAppliedGain, 2 * kUnity);
    SetRatio(s, -1.0);
    RunSilence(s, 10);
    EXPECT_EQ(s.maxAppliedGain, 4 * kUnity);
}

TEST(AgcDetector, CentreMustBe6dBHotterInThreeChannels) {
    // Lowest constant level that triggers the attack, left only vs centre only.
    auto lowestTrigger = [](int channel) {
        for (int32_t level = 900; level < 3000; ++level) {
            AgcState s = MakeAgc(kUnity, 100, 494);
            s.detectorShift[2] = 1;  // L, R, C
            s.threshold = 1000;
            s.ceiling = 0;
            std::vector<int32_t> buf[3] = {{0}, {0}, {0}};
            buf[channel][0] = level;
            int32_t* apply[3] = {buf[0].data(), buf[1].data(), buf[2].data()};
            const int32_t* detect[3] = {buf[0].data(), buf[1].data(), buf[2].data()};
            RunAgc(s, apply, detect, 3, 1);
            if (s.gain < kUnity) return level;
        }
        return 0;
    };
    const int32_t left = lowestTrigger(0);
    const int32_t centre = lowestTrigger(2);
    EXPECT_EQ(left, 1001);
    EXPECT_EQ(centre, 2002);
}

TEST(AgcDetector, SeparateListsMeasureOneAndControlTheOther) {
    AgcState s = MakeAgc(2 * kUnity, 1000, 494);
    s.gain = 2 * kUnity;
    s.threshold = 20000;
    s.ceiling = 0;
    std::vector<int32_t> quiet(64, 100);
    std::vector<int32_t> loud(64, 30000);
    const std::vector<int32_t> quietBefore = quiet;
    int32_t* apply[1] = {loud.data()};
    const int32_t* detect[1] = {quiet.data()};
    RunAgc(s, apply, detect, 1, 64);
    EXPECT_EQ(s.gain, 2 * kUnity);  // the quiet detector never triggers
    EXPECT_EQ(quiet, quietBefore);
    for (int32_t v : loud) ASSERT_EQ(v, 60000);

    // Measured on the loud signal, the same gain falls.
    int32_t* apply2[1] = {quiet.data()};
    const int32_t* detect2[1] = {loud.data()};
    RunAgc(s, apply2, detect2, 1, 64);
    EXPECT_LT(s.gain, 2 * kUnity);
}

TEST(AgcDetector, LfeShiftTakesItOutOfTheDecision) {
    AgcState s = MakeAgc(kUnity, 1000, 494);
    s.threshold = 1000;
    s.ceiling = 0;
    s.detectorShift[1] = 15;
    std::vector<int32_t> main(16, 0);
    std::vector<int32_t> lfe(16, 1 << 20);
    int32_t* apply[2] = {main.data(), lfe.data()};
    const int32_t* detect[2] = {main.data(), lfe.data()};
    RunAgc(s, apply, detect, 2, 16);
    EXPECT_EQ(s.gain, kUnity);
}

// Long blocks (where runs of samples without an event are taken four at a time)
// against one-sample blocks (every sample on its own), over channel counts with
// and without their own loop, dense and sparse attacks, every release period
// band, gate states, start-up, a detector shift, separate measured and
// controlled lists, and a ratio.
TEST(AgcBlocks, LongBlocksMatchOneSampleBlocks) {
    struct Case {
        int channels;
        int32_t amplitude;  // loudest passages; pauses are 1/30 of it
        int32_t release;
        int32_t gateState;
        int32_t startup;
        bool separateLists;
        bool ratio;
        int quietStart = 0;  // quiet samples first: g stays at its range through release steps
    };
    const Case cases[] = {
        {2, 30000, 494, 0, 0, false, false},  {2, 200000, 9000, 0, 0, false, true},
        {1, 60000, 20, 1, 0, false, false},   {3, 40000, 3000, 0, 0, true, false},
        {5, 50000, 700, 2, 0, false, true},   {6, 90000, 1500, 0, 1, false, false},
        {4, 1 << 22, 494, 0, 0, true, true},  {12, 25000, 100, 0, 0, false, false},
        {2, 30000, 494, 0, 0, false, false, 2500}, {3, 40000, 9000, 1, 0, true, false, 1900},
    };
    for (const Case& c : cases) {
        const int total = 5000;
        const auto n = static_cast<size_t>(c.channels);
        std::vector<std::vector<int32_t>> detectBuf(n), applyBuf(n);
        for (size_t k = 0; k < n; ++k) {
            detectBuf[k] = Noise(total, c.amplitude, 11 + static_cast<uint32_t>(k));
            for (int i = 0; i < total; ++i) {
                if ((i / 600) % 2 == 1 || i < c.quietStart) {
                    detectBuf[k][static_cast<size_t>(i)] /= 30;
                }
            }
            applyBuf[k] = c.separateLists ? Noise(total, 20000, 99 + static_cast<uint32_t>(k))
                                          : detectBuf[k];
        }
        auto run = [&](int block, AgcState& s) {
            std::vector<std::vector<int32_t>> d = detectBuf, a = applyBuf;
            for (int i = 0; i < total; i += block) {
                const int m = std::min(block, total - i);
                std::vector<int32_t*> apply(n);
                std::vector<const int32_t*> detect(n);
                for (size_t k = 0; k < n; ++k) {
                    apply[k] = (c.separateLists ? a[k] : d[k]).data() + i;
                    detect[k] = d[k].data() + i;
                }
                RunAgc(s, apply.data(), detect.data(), c.channels, m);
            }
            return c.separateLists ? a : d;
        };
        auto make = [&] {
            AgcState s = MakeAgc(3 * kUnity, 200, c.release);
            s.threshold = 12000;
            s.gateState = c.gateState;
            s.startup = c.startup;
            if (c.channels > 2) s.detectorShift[2] = 1;
            if (c.ratio) SetRatio(s, 2.5);
            return s;
        };
        AgcState one = make(), whole = make(), odd = make();
        const auto reference = run(1, one);
        const std::string what = std::to_string(c.channels) + " channels, release " +
                                 std::to_string(c.release);
        EXPECT_EQ(run(512, whole), reference) << what;
        EXPECT_EQ(run(77, odd), reference) << what;
        for (const AgcState* s : {&whole, &odd}) {
            EXPECT_EQ(s->gain, one.gain) << what;
            EXPECT_EQ(s->countdown, one.countdown) << what;
            EXPECT_EQ(s->appliedGain, one.appliedGain) << what;
            EXPECT_EQ(s->lastStep, one.lastStep) << what;
        }
        // The gain did move: attacks in the loud passages.
        EXPECT_LT(one.gain, 3 * kUnity) << what;
    }
}

TEST(AgcProgressive, ClampedTableAndNoRebuildForTheSameValue) {
    AgcState s = MakeAgc(kUnity, 0, 0);
    EXPECT_EQ(s.releaseTable[0], 20359);  // built for 50 by InitAgc
    SetProgressive(s, 0);
    EXPECT_EQ(s.releaseTable[0], 12679);
    const int32_t atZero = s.releaseTable[63];
    SetProgressive(s, -5);
    EXPECT_EQ(s.releaseTable[63], atZero);
    SetProgressive(s, 100);
    EXPECT_EQ(s.releaseTable[0], 1966085000);
    SetProgressive(s, 120);
    EXPECT_EQ(s.progressiveKey, 1);
    EXPECT_EQ(s.releaseTable[0], 1966085000);

    s.releaseTable[5] = 7;
    SetProgressive(s, 100);
    EXPECT_EQ(s.releaseTable[5], 7);  // same value: table kept
    SetProgressive(s, 99);
    EXPECT_NE(s.releaseTable[5], 7);
    for (int i = 1; i < kAgcReleaseTableSize; ++i)
        ASSERT_LT(s.releaseTable[i], s.releaseTable[i - 1]);
}

TEST(AgcProgressive, HigherValuesReleaseFasterAtLowGain) {
    AgcState slow = MakeAgc(4 * kUnity, 0, 494);
    SetProgressive(slow, 0);
    slow.gain = kUnity / 2;
    AgcState fast = slow;
    SetProgressive(fast, 90);
    RunSilence(slow, 20000);
    RunSilence(fast, 20000);
    EXPECT_GT(fast.gain, slow.gain);
}

TEST(AgcInit, InitKeepsSettingsAndResetsTheRest) {
    AgcState s{};
    s.range = 3 * kUnity;
    s.threshold = 5;
    s.detectorShift[4] = 1;
    s.fullBelowUnity = 0;
    InitAgc(s);
    EXPECT_EQ(s.gain, 3 * kUnity);
    EXPECT_EQ(s.ceiling, kAgcInitialCeiling);
    EXPECT_EQ(s.inverseGain, 0x20000);
    EXPECT_EQ(s.threshold, 32000);
    EXPECT_EQ(s.detectorShift[4], 0);
    EXPECT_EQ(s.fullBelowUnity, 1);
    EXPECT_EQ(s.progressiveKey, 2560 * 50 + 1);
}

TEST(AgcInit, Log2FloorTable) {
    EXPECT_EQ(kLog2Floor[0], -4);
    EXPECT_EQ(kLog2Floor[1], -3);
    EXPECT_EQ(kLog2Floor[4], -1);
    EXPECT_EQ(kLog2Floor[7], -1);
    EXPECT_EQ(kLog2Floor[8], 0);
    EXPECT_EQ(kLog2Floor[255], 4);
}

TEST(AgcMeter, Codes) {
    AgcState s = MakeAgc(kAgcRangeLimit, 0, 0);
    s.maxAppliedGain = kAgcRangeLimit;
    EXPECT_EQ(AgcMaxGainMeter(s), 63);  // -1 - trunc(32 log2(1/4 - tiny)) = 63
    s.maxAppliedGain = kUnity;
    EXPECT_EQ(AgcMaxGainMeter(s), 254);  // 2^-8: the literal gives -255.99999, truncated
    s.maxAppliedGain = 0;
    EXPECT_EQ(AgcMaxGainMeter(s), 255);

    s.maxAppliedGain = 10 * kUnity;
    s.appliedGain = 10 * kUnity;
    EXPECT_EQ(AgcGainMeter(s), 0);
    s.appliedGain = kUnity;
    EXPECT_EQ(AgcGainMeter(s), 140);
    s.appliedGain = 0;
    EXPECT_EQ(AgcGainMeter(s), 255);
    s.appliedGain = 20 * kUnity;  // above its maximum: clamped at 0
    EXPECT_EQ(AgcGainMeter(s), 0);
}

}  // namespace
}  // namespace tessel

namespace tessel {
namespace {

// Products at the top of the controls' ranges that pass 32 bits, each against
// its value worked out in 64 bits.

// A fast attack at a high gain: (g >> 6) * A' passes 2^31. The gain falls by
// the 64-bit product and stops at 1; it never rises and never crosses zero.
TEST(AgcWideProducts, AttackFallsByTheWholeProductAndStopsAtOne) {
    struct Case {
        int32_t gain;
        int32_t attack;
    };
    for (const Case c : {Case{0x7FFFFF, 20000}, Case{0x400000, 300000}, Case{2048, 2000000},
                         Case{0x7FFFFF, 1 << 24}}) {
        AgcState s = MakeAgc(0x7FFFFF, c.attack, 0);
        s.gain = c.gain;
        s.countdown = 1000;                  // no release step in this block
        std::vector<int32_t> x = {1 << 22};  // over the threshold at any of these gains
        RunMono(s, x);
        const int64_t fall = (static_cast<int64_t>(c.gain >> 6) * c.attack) >> 14;
        const int64_t expected = std::max<int64_t>(c.gain - 1 - fall, 1);
        EXPECT_EQ(s.gain, expected) << c.gain << " " << c.attack;
        EXPECT_LT(s.gain, c.gain);
        EXPECT_GE(s.gain, 1);
    }
}

// Progressiveness 100: table[0] = 1966085000 times the release coefficient
// passes 2^31 whenever g < 32768. t saturates: 2^31 - 1 >> 14 = 131071, and
// the step is (32767 * g) >> 18.
TEST(AgcWideProducts, ProgressiveHundredSaturatesTheReleaseProduct) {
    for (const int32_t release : {64, 300, 512}) {
        AgcState s = MakeAgc(0x7FFFFF, 0, release);
        SetProgressive(s, 100);
        ASSERT_EQ(s.releaseTable[0], 1966085000);
        s.gain = 16384;
        std::vector<int32_t> x = {0};
        RunMono(s, x);
        EXPECT_EQ(s.lastStep, 131071) << release;
        EXPECT_EQ(s.gain, 16384 + ((32767 * 16384) >> 18)) << release;
    }
    // The step at a lower gain is never smaller relative to the gain than the
    // step at a higher one: the release recovers faster the deeper it is.
    AgcState low = MakeAgc(0x7FFFFF, 0, 512);
    AgcState high = MakeAgc(0x7FFFFF, 0, 512);
    SetProgressive(low, 100);
    SetProgressive(high, 100);
    low.gain = 30000;
    high.gain = 40000;  // row 1 of the table
    std::vector<int32_t> x = {0};
    RunMono(low, x);
    RunMono(high, x);
    EXPECT_GE(static_cast<int64_t>(low.gain - 30000) * 40000,
              static_cast<int64_t>(high.gain - 40000) * 30000);
}

// A large release coefficient at a high gain: (t >> 2) * g passes 2^32; the
// step is the 64-bit product.
TEST(AgcWideProducts, ReleaseStepIsTheWholeProduct) {
    AgcState s = MakeAgc(0x7FFFFF, 0, 1 << 20);  // R' = 2^20 >> 5 = 32768, P = 2
    s.gain = 0x600000;
    std::vector<int32_t> x = {0};
    RunMono(s, x);
    const int32_t t = (s.releaseTable[63] * 32768) >> 14;
    EXPECT_EQ(s.lastStep, t);
    const int64_t step = (static_cast<int64_t>(t >> 2) * 0x600000) >> 18;
    ASSERT_GE(static_cast<int64_t>(t >> 2) * 0x600000, int64_t{1} << 32);
    EXPECT_EQ(s.gain, 0x600000 + step);
}

// The detector and the applied gain at the top of the range: 8191 * 524352 is
// 2^32 - 64, which as a 32-bit product reads -64: a missed trigger and an
// inverted sample. Saturated, the detector sees the overload and the sample is
// (2^31 - 1) >> 7. Separate lists (the applied sample never triggers) and a
// block long enough for the four-lane path, with the overload in its middle.
TEST(AgcWideProducts, DetectorAndAppliedGainSaturate) {
    constexpr int32_t kLoud = 524352;
    AgcState s = MakeAgc(0x7FFFFF, 0, 0);
    s.gain = 0x7FFFFF;  // g >> 10 = 8191, G = g
    s.countdown = 1000;
    std::vector<int32_t> detectA(40, 0), detectB(40, 0);
    std::vector<int32_t> applyA(40, kLoud), applyB(40, -kLoud);
    detectB[21] = kLoud;
    int32_t* apply[2] = {applyA.data(), applyB.data()};
    const int32_t* detect[2] = {detectA.data(), detectB.data()};
    RunAgc(s, apply, detect, 2, 40);
    // One sample over the threshold: g falls by 1 (attack 0).
    EXPECT_EQ(s.gain, 0x7FFFFF - 1);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(applyA[static_cast<size_t>(i)], INT32_MAX >> 7) << i;
        EXPECT_EQ(applyB[static_cast<size_t>(i)], INT32_MIN >> 7) << i;
    }
}

}  // namespace
}  // namespace tessel
