/*
 * Tests a mid/side stage that steers a side gain toward a target mid-to-side proportion, changing
 * left and right in place. The fixture applies reference settings, and Run builds the input,
 * copies it to the output buffers and processes them in blocks of 1024. Tests cover how settings
 * map to fields, the gain in the mono, pure-side and narrow cases, its 64-sample update period,
 * meter codes, block-size independence and level independence. InitSpatial comes before
 * SetSpatial, and RunSpatial keeps state between calls.
 */
#include "engine/spatial.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/tests/input_signals.h"

namespace tessel {
namespace {

using testsig::Noise;

// Reference settings: desired 67, maximum 49, speed 50.
class SpatialFixture : public ::testing::Test {
protected:
    void SetUp() override {
        InitSpatial(s);
        SetSpatial(s, 67, 49, 50, 44100);
    }
    // Runs n samples of l and r built by gen(i, l, r), in blocks of 1024.
    template <typename Gen>
    void Run(int n, Gen gen) {
        inL.assign(static_cast<size_t>(n), 0);
        inR.assign(static_cast<size_t>(n), 0);
        for (int i = 0; i < n; ++i)
            gen(i, inL[static_cast<size_t>(i)], inR[static_cast<size_t>(i)]);
        // Processing runs on copies, so inL and inR stay available for comparison.
        outL = inL;
        outR = inR;
        for (int i = 0; i < n; i += 1024) {
            RunSpatial(s, outL.data() + i, outR.data() + i, std::min(1024, n - i));
        }
    }
    SpatialState s;
    std::vector<int32_t> inL, inR, outL, outR;
};

TEST_F(SpatialFixture, SettingsFollowTheirLaws) {
    EXPECT_EQ(s.desired, 2592);    // 1.01396^67 * 1024
    EXPECT_EQ(s.maximum, 258541);  // 1.01396^49 * 131072, about 2 x unity
    EXPECT_EQ(s.speed, 6);         // 1.037^50
    SetSpatial(s, 0, 0, 50, 48000);
    EXPECT_EQ(s.desired, 1024);
    EXPECT_EQ(s.maximum, kSpatialUnity);
    EXPECT_EQ(s.speed, 5);  // 1.037^50 * 44100 / 48000
    EXPECT_EQ(s.sideGain, kSpatialUnity);
    EXPECT_EQ(s.target, kSpatialUnity);
}

TEST_F(SpatialFixture, MonoOnBothChannelsDrivesTheSideGainToItsMaximumWithoutChangingTheAudio) {
    Noise noise(3);
    Run(5 * 44100, [&](int, int32_t& l, int32_t& r) { l = r = noise.Uniform(20000); });
    // Identical channels have no side to scale, so the output matches bit for bit even while the
    // gain climbs.
    EXPECT_EQ(outL, inL);
    EXPECT_EQ(outR, inR);
    EXPECT_EQ(s.sideEnv, 0);
    EXPECT_EQ(s.sideGain, s.maximum);
    EXPECT_EQ(SpatialMeterCode(s), 124);  // 425 log10(258534 / 2^19) + 255
}

TEST_F(SpatialFixture, PureSideStaysAtUnityAndPassesUnchanged) {
    Noise noise(4);
    Run(44100, [&](int, int32_t& l, int32_t& r) {
        l = noise.Uniform(20000);
        r = -l;
    });
    // With L = -R there is no mid, the gain stays at unity and the meter reads 0.
    EXPECT_EQ(s.sideGain, kSpatialUnity);
    EXPECT_EQ(outL, inL);
    EXPECT_EQ(outR, inR);
    EXPECT_EQ(SpatialMeterCode(s), 0);
}

TEST_F(SpatialFixture, NarrowStereoIsWidenedWithinTheMaximum) {
    // A loud, nearly mono programme: the side is 1/20 of the mid. The target
    // proportion needs far more side, so g rises to the maximum; the side of the
    // output grows by the same factor and the mid is kept.
    Noise noise(5);
    Run(5 * 44100, [&](int, int32_t& l, int32_t& r) {
        const int32_t m = noise.Uniform(15000);
        const int32_t d = noise.Uniform(750);
        l = m + d;
        r = m - d;
    });
    EXPECT_EQ(s.sideGain, s.maximum);
    // Measured over the last second, after the gain has settled.
    const int from = 4 * 44100, to = 5 * 44100;
    double sideIn = 0, sideOut = 0, midIn = 0, midOut = 0;
    for (int i = from; i < to; ++i) {
        const auto k = static_cast<size_t>(i);
        sideIn += double(inL[k] - inR[k]) * (inL[k] - inR[k]);
        sideOut += double(outL[k] - outR[k]) * (outL[k] - outR[k]);
        midIn += double(inL[k] + inR[k]) * (inL[k] + inR[k]);
        midOut += double(outL[k] + outR[k]) * (outL[k] + outR[k]);
    }
    // The sums are powers, so the side ratio is the square of the gain over unity, and the mid
    // must stay unchanged.
    EXPECT_NEAR(sideOut / sideIn, (258534.0 / 131072) * (258534.0 / 131072), 0.05);
    EXPECT_NEAR(midOut / midIn, 1.0, 1e-3);
}

TEST_F(SpatialFixture, TheGainMovesOnlyEvery64SamplesAndTakesEffectFromTheNextSample) {
    Noise noise(6);
    std::vector<int32_t> gains;
    for (int i = 0; i < 64 * 40; ++i) {
        int32_t l = noise.Uniform(10000), r = l;  // drives g upwards
        // One sample per call, so the gain can be recorded after every sample.
        RunSpatial(s, &l, &r, 1);
        gains.push_back(s.sideGain);
    }
    int changes = 0;
    for (size_t i = 1; i < gains.size(); ++i) {
        if (gains[i] != gains[i - 1]) {
            // A change only ever shows at an index that is a multiple of 64.
            EXPECT_EQ(i % 64, 0u) << i;
            ++changes;
        }
    }
    EXPECT_GT(changes, 10);
}

TEST(Spatial, MeterCodes) {
    SpatialState s;
    InitSpatial(s);
    struct Case {
        int32_t g;
        uint8_t code;
    };
    for (const Case& c :
         {Case{131072, 0}, Case{262144, 127}, Case{524288, 255}, Case{1048576, 255}}) {
        s.sideGain = c.g;
        EXPECT_EQ(SpatialMeterCode(s), c.code) << c.g;
    }
}

TEST(Spatial, BlockSplitsGiveTheSameOutput) {
    Noise noise(8);
    std::vector<int32_t> l(20000), r(20000);
    for (size_t i = 0; i < l.size(); ++i) {
        const int32_t m = noise.Uniform(12000);
        const int32_t d = noise.Uniform(3000);
        l[i] = m + d;
        r[i] = m - d;
    }
    auto run = [&](int block) {
        SpatialState s;
        InitSpatial(s);
        SetSpatial(s, 80, 100, 90, 44100);
        auto a = l, b = r;
        for (size_t i = 0; i < a.size(); i += static_cast<size_t>(block)) {
            const int n =
                static_cast<int>(std::min<size_t>(static_cast<size_t>(block), a.size() - i));
            RunSpatial(s, a.data() + i, b.data() + i, n);
        }
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const auto whole = run(20000);
    // Sizes 63, 64 and 65 fall around the 64-sample update period, and 1 and 2048 test the
    // extremes. Every split must match the single-block run exactly.
    for (int block : {1, 63, 64, 65, 2048}) EXPECT_EQ(run(block), whole) << block;
}

TEST(Spatial, TheGainDependsOnTheMidSideProportionNotOnTheLevel) {
    // At full scale (midEnv >> 7) * desired, shifted up by 17, needs more than 32
    // bits. The same programme 12 dB lower must steer the side gain the same way.
    auto run = [](int32_t midAmplitude, int32_t sideAmplitude) {
        SpatialState s;
        InitSpatial(s);
        SetSpatial(s, 100, 255, 100, 44100);
        Noise noise(12);
        std::vector<int32_t> l(44100), r(44100);
        for (size_t i = 0; i < l.size(); ++i) {
            const int32_t m = noise.Uniform(midAmplitude);
            const int32_t d = noise.Uniform(sideAmplitude);
            l[i] = m + d;
            r[i] = m - d;
        }
        RunSpatial(s, l.data(), r.data(), 44100);
        return s.sideGain;
    };
    const int32_t loud = run(32000, 2000);
    const int32_t quiet = run(8000, 500);
    // The quiet run must widen well beyond unity, and the loud run must land within 2% of it.
    EXPECT_GT(quiet, 3 * kSpatialUnity);
    EXPECT_NEAR(loud, quiet, quiet * 0.02);
}

}  // namespace
}  // namespace tessel
