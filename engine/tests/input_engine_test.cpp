// The input stages inside the engine: which channel layouts run them, their
// settings from the preset, and their meter bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/engine.h"
#include "engine/tests/input_signals.h"
#include "params/derived.h"

namespace tessel {
namespace {

using testsig::Noise;

constexpr int kBlock = 1024;

// Six entry buffers (L, R, Ls, Rs, C, LFE) of one block.
struct Buffers {
    std::vector<int32_t> ch[kSlotCount];
};

class InputEngine : public ::testing::Test {
protected:
    void SetUp() override {
        engine = CreateEngine(2048);
        ASSERT_TRUE(engine);
        InitEngine(engine.get());
    }
    Preset& P() { return engine->records.preset; }
    // Publishes the edited records and takes them as the next block would.
    void Apply() {
        ApplyPreset(engine.get(), engine->records.preset);
        TakePublishedSettings(engine.get());
    }

    // Runs `blocks` blocks of a test programme (a treble-rich chord with some
    // side, plus noise, at a moving level) with `channels` channels; returns
    // every output sample, entry order, block after block.
    std::vector<int32_t> Run(int channels, int blocks, uint32_t seed = 1, int rate = 44100) {
        Noise noise(seed);
        bool active[kSlotCount];
        ActiveSlotsForChannels(channels, active);
        constexpr int kEntrySlot[kSlotCount] = {kOutL, kOutR, kOutLs, kOutRs, kOutC, kOutLfe};
        std::vector<int32_t> out;
        for (int k = 0; k < blocks; ++k) {
            Buffers b;
            const double level = (k / 20) % 2 == 0 ? 1.0 : 0.05;
            for (int c = 0; c < kSlotCount; ++c) {
                b.ch[c] = testsig::Sine(150.0 * (c + 1), rate, 6000.0 * level, kBlock, k * 0.37);
                const auto treble = testsig::Sine(7000.0 + 900.0 * c, rate, 2000.0 * level, kBlock);
                for (int i = 0; i < kBlock; ++i) {
                    b.ch[c][static_cast<size_t>(i)] +=
                        treble[static_cast<size_t>(i)] + noise.Uniform(200) + 300;
                }
            }
            if (narrowStereo) {
                // R is L with a little side: the enhancer has something to widen.
                for (int i = 0; i < kBlock; ++i) {
                    b.ch[1][static_cast<size_t>(i)] =
                        b.ch[0][static_cast<size_t>(i)] + noise.Uniform(100);
                }
            }
            auto buf = [&](int entry) {
                return active[kEntrySlot[entry]] ? b.ch[entry].data() : nullptr;
            };
            ProcessBlock(engine.get(), buf(0), buf(1), buf(2), buf(3), buf(4), buf(5), channels,
                         rate, kBlock);
            for (int c = 0; c < kSlotCount; ++c) {
                if (active[kEntrySlot[c]]) out.insert(out.end(), b.ch[c].begin(), b.ch[c].end());
            }
        }
        return out;
    }
    dravenaMeterData Meter() {
        dravenaMeterData m;
        GetMeterRecord(engine.get(), &m, 2, 0);
        return m;
    }
    // The same programme through a fresh engine whose preset is changed by edit.
    template <typename Edit>
    std::vector<int32_t> RunWith(int channels, int blocks, Edit edit) {
        SetUp();
        edit(P(), engine->records.global);
        Apply();
        return Run(channels, blocks);
    }
    EnginePtr engine;
    bool narrowStereo = false;
};

TEST_F(InputEngine, ThreeChannelBlocksAreNeverTouchedBySpatialOrHiss) {
    const auto off = RunWith(3, 60, [](Preset& p, GlobalData&) {
        p.spatial_enabled = 0;
        p.hiss_reduction_aggressiveness = 0;
    });
    const auto on = RunWith(3, 60, [](Preset& p, GlobalData&) {
        p.spatial_enabled = 1;
        p.hiss_reduction_aggressiveness = 3;
    });
    EXPECT_EQ(on, off);
    const auto m = Meter();
    EXPECT_EQ(m.spatial_activity, 0);
    EXPECT_EQ(m.hiss_activity, 0);
    EXPECT_EQ(engine->spatial.sideGain, kSpatialUnity);
    EXPECT_EQ(engine->hiss.counter, 0);
}

TEST_F(InputEngine, SpatialRunsOnStereoOnly) {
    struct Case {
        int channels;
        bool runs;
    };
    narrowStereo = true;
    for (const Case& c : {Case{1, false}, Case{2, true}, Case{4, false}, Case{6, false}}) {
        const auto off =
            RunWith(c.channels, 40, [](Preset& p, GlobalData&) { p.spatial_enabled = 0; });
        const auto on =
            RunWith(c.channels, 40, [](Preset& p, GlobalData&) { p.spatial_enabled = 1; });
        EXPECT_EQ(on != off, c.runs) << c.channels;
        EXPECT_EQ(Meter().spatial_activity != 0, c.runs) << c.channels;
    }
}

TEST_F(InputEngine, HissReductionRunsOnMonoAndStereoOnly) {
    struct Case {
        int channels;
        bool runs;
    };
    for (const Case& c :
         {Case{1, true}, Case{2, true}, Case{3, false}, Case{5, false}, Case{6, false}}) {
        const auto off = RunWith(
            c.channels, 40, [](Preset& p, GlobalData&) { p.hiss_reduction_aggressiveness = 0; });
        const auto on = RunWith(
            c.channels, 40, [](Preset& p, GlobalData&) { p.hiss_reduction_aggressiveness = 2; });
        EXPECT_EQ(on != off, c.runs) << c.channels;
        EXPECT_EQ(engine->hiss.counter != 0, c.runs) << c.channels;
        if (!c.runs) {
            EXPECT_EQ(Meter().hiss_activity, 0) << c.channels;
        }
    }
}

TEST_F(InputEngine, HighPassSettingsOneToFifteenRunNeitherFilterNorDcBlocker) {
    // The programme carries a DC offset of 300: the DC blocker (setting 0) and a
    // working high-pass (16) remove it, settings 1 ... 15 leave it.
    auto withHighPass = [&](uint8_t a) {
        return RunWith(2, 30, [a](Preset& p, GlobalData& g) {
            p.highpass_filter_cutoff = a;
            p.spatial_enabled = 0;
            g.skip_multiband = 1;  // the output is the conditioned input section
        });
    };
    const auto one = withHighPass(1);
    for (uint8_t a : {5, 15}) EXPECT_EQ(withHighPass(a), one) << int{a};
    EXPECT_EQ(engine->highPass[kOutL].coefficient, 15);
    EXPECT_EQ(engine->highPass[kOutLfe].coefficient, kLfeHighPassCoefficient);
    EXPECT_NE(withHighPass(0), one);
    EXPECT_NE(withHighPass(16), one);
    EXPECT_EQ(engine->highPass[kOutL].coefficient, 16);
}

TEST_F(InputEngine, LfeRunsItsCascadeWhenTheHighPassIsOn) {
    Run(6, 4);
    EXPECT_EQ(engine->highPass[kOutLfe].stage[0], 0);  // high-pass off: the DC blocker runs
    P().highpass_filter_cutoff = 5;
    Apply();
    Run(6, 4);
    EXPECT_NE(engine->highPass[kOutLfe].stage[0], 0);
    for (int ch = 0; ch < kMainCount; ++ch) EXPECT_EQ(engine->highPass[ch].stage[0], 0) << ch;
}

TEST_F(InputEngine, LowPassIsRedesignedOnlyWhenItsSettingChanges) {
    P().lowpass_filter_cutoff = 50;
    Apply();
    LowPassFilter expected;
    InitLowPass(expected);
    DesignLowPass(expected, LowpassCutoffHz(50), 44100);
    for (const LowPassFilter& f : engine->lowPass) {
        EXPECT_TRUE(std::equal(f.coef, f.coef + kLowPassTaps, expected.coef));
    }
    // A marked coefficient survives a re-application with the same setting...
    engine->lowPass[kOutL].coef[0] = 12345;
    Apply();
    EXPECT_EQ(engine->lowPass[kOutL].coef[0], 12345);
    // ...and going to 100 (off) and back redesigns.
    P().lowpass_filter_cutoff = 100;
    Apply();
    P().lowpass_filter_cutoff = 50;
    Apply();
    EXPECT_EQ(engine->lowPass[kOutL].coef[0], expected.coef[0]);
}

TEST_F(InputEngine, ARateChangeRedesignsTheLowPassForTheNewRate) {
    // The cutoff is kept in Hz across a rate change (the coefficients of the old
    // rate would move it with the rate).
    P().lowpass_filter_cutoff = 60;
    Apply();
    Run(2, 1, 1, 96000);
    LowPassFilter expected;
    InitLowPass(expected);
    DesignLowPass(expected, LowpassCutoffHz(60), 96000);
    EXPECT_TRUE(std::equal(engine->lowPass[kOutR].coef, engine->lowPass[kOutR].coef + kLowPassTaps,
                           expected.coef));
}

TEST_F(InputEngine, LowPassAtOneHundredIsSkipped) {
    const auto skipped = RunWith(2, 20, [](Preset& p, GlobalData& g) {
        p.lowpass_filter_cutoff = 100;
        g.skip_multiband = 1;
    });
    const auto at99 = RunWith(2, 20, [](Preset& p, GlobalData& g) {
        p.lowpass_filter_cutoff = 99;
        g.skip_multiband = 1;
    });
    EXPECT_NE(skipped, at99);  // at 99 the filter runs (and delays by 50 samples)
    for (const LowPassFilter& f : engine->lowPass) EXPECT_EQ(f.coef[50], 32767);
}

TEST_F(InputEngine, SettingsReachTheStages) {
    P().ngthresh3 = -20;
    P().spatial_desired = 80;
    P().spatial_maximum = 60;
    P().spatial_speed = 70;
    P().hiss_reduction_aggressiveness = 3;
    Apply();
    for (int ch = 0; ch < kMainCount; ++ch) {
        for (int b = 0; b < kBandCount; ++b) {
            EXPECT_EQ(engine->gate[ch][b].threshold, GateThreshold(P().*kNgThresh[b])) << ch << b;
        }
    }
    EXPECT_EQ(engine->gate[2][2].threshold, GateThreshold(-20));
    SpatialState expected;
    InitSpatial(expected);
    SetSpatial(expected, 80, 60, 70, 44100);
    EXPECT_EQ(engine->spatial.desired, expected.desired);
    EXPECT_EQ(engine->spatial.maximum, expected.maximum);
    EXPECT_EQ(engine->spatial.speed, expected.speed);
    EXPECT_EQ(engine->hiss.aggressiveness, 3);
}

TEST_F(InputEngine, GateMeterBytesFollowTheEnableAndTheLayout) {
    // Quiet stretches close the gates of the reference thresholds.
    P().bands_enum = 0;  // four bands: band 5 bytes stay 0
    Apply();
    Run(4, 50);  // L, R, Ls, Rs: the centre's bytes stay 0
    auto m = Meter();
    int closed = 0;
    for (int ch = 0; ch < kMainCount; ++ch) {
        for (int b = 0; b < kBandCount; ++b) {
            const uint8_t v = m.gate_gain[ch * kBandCount + b];
            if (ch == kOutC || b == 4) {
                EXPECT_EQ(v, 0) << ch << " " << b;
            }
            EXPECT_LE(v, 121);
            closed += v > 0 ? 1 : 0;
        }
    }
    EXPECT_GT(closed, 0);

    P().ng_enabled_maxch = 0;
    Apply();
    Run(4, 4);
    m = Meter();
    for (uint8_t v : m.gate_gain) EXPECT_EQ(v, 0);
}

TEST_F(InputEngine, GatesAreSkippedWhileDisabled) {
    RunWith(2, 20, [](Preset& p, GlobalData&) { p.ng_enabled_maxch = 0; });
    for (const auto& channel : engine->gate) {
        for (const GateState& g : channel) EXPECT_EQ(g.envelope, 0);
    }
    RunWith(2, 20, [](Preset& p, GlobalData&) { p.ng_enabled_maxch = 6; });
    EXPECT_NE(engine->gate[kOutL][0].envelope, 0);
    EXPECT_NE(engine->gate[kOutR][0].envelope, 0);
    EXPECT_EQ(engine->gate[kOutC][0].envelope, 0);  // inactive in a stereo block
}

}  // namespace
}  // namespace tessel
