// The crossovers inside the engine: design selection and rebuild, band drives
// from the preset, the split and LFE path at step 7.2, the recombination at
// step 7.7 and the band count in the meter record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "params/derived.h"

namespace tessel {
namespace {

constexpr int kBlock = 2048;
constexpr double kPi = 3.14159265358979323846;

class EngineCrossover : public ::testing::Test {
protected:
    void SetUp() override {
        engine = CreateEngine(kBlock);
        ASSERT_TRUE(engine);
        InitEngine(engine.get());
    }
    // Six entry buffers (L, R, Ls, Rs, C, LFE) of tones, or silence.
    void Fill(double lfeHz, double mainHz, int32_t level) {
        for (int c = 0; c < kSlotCount; ++c) {
            buffers[c].resize(kBlock);
            const double f = c == 5 ? lfeHz : mainHz;
            for (int i = 0; i < kBlock; ++i) {
                const double t = static_cast<double>(position + i) / 44100.0;
                buffers[c][static_cast<size_t>(i)] =
                    static_cast<int32_t>(std::lround(level * std::sin(2 * kPi * f * t)));
            }
        }
        position += kBlock;
    }
    void Run(int channels, int rate = 44100) {
        int32_t* b[kSlotCount] = {};
        for (int c = 0; c < kSlotCount; ++c) b[c] = buffers[c].data();
        if (channels == 2) b[2] = b[3] = b[4] = b[5] = nullptr;
        ProcessBlock(engine.get(), b[0], b[1], b[2], b[3], b[4], b[5], channels, rate, kBlock);
    }
    dravenaMeterData NewestMeter() {
        return ReadMeterSlot(engine.get(), GetMeterSequence(engine.get()));
    }
    Preset& P() { return engine->records.preset; }
    GlobalData& G() { return engine->records.global; }
    // Publishes the edited records and takes them as the next block would.
    void Apply() {
        ApplyPreset(engine.get(), P());
        TakePublishedSettings(engine.get());
    }

    EnginePtr engine;
    std::vector<int32_t> buffers[kSlotCount];
    int64_t position = 0;
};

TEST_F(EngineCrossover, BandsEnumSelectsTheDesignAndTheMeteredBandCount) {
    struct Case {
        uint8_t bandsEnum;
        int design;
        uint8_t bands;
    };
    for (const Case c : {Case{0, 0, 4}, Case{1, 1, 5}, Case{2, 2, 5}, Case{7, 1, 5},
                         Case{0xFF, 1, 5}, Case{0, 0, 4}}) {
        P().bands_enum = c.bandsEnum;
        Apply();
        EXPECT_EQ(engine->crossoverDesign, c.design) << int{c.bandsEnum};
        Fill(50, 1000, 3000);
        Run(2);
        EXPECT_EQ(NewestMeter().band_count, c.bands) << int{c.bandsEnum};
    }
}

TEST_F(EngineCrossover, DrivesComeFromThePresetForEverySlot) {
    P().mbagc_b2_drv = 0;
    P().mbagc_b5_drv = 100;
    Apply();
    const int32_t expected[5] = {ExpLaw(kStep25, 37, 16.0), 16, ExpLaw(kStep25, 38, 16.0),
                                 ExpLaw(kStep25, 37, 16.0), 256};
    EXPECT_EQ(expected[0], 44);  // 2^(37/25) * 16 = 44.6
    for (int s = 0; s < kSlotCount; ++s) {
        for (int b = 0; b < 5; ++b) EXPECT_EQ(engine->bandTable[s].drive[b], expected[b]);
    }
}

// A rate change and a design change each rebuild the selected design in all
// six slots: coefficients for the rate, stage values from zero.
TEST_F(EngineCrossover, RateAndDesignChangesRebuildTheSelectedDesign) {
    P().bands_enum = 0;
    Apply();
    Fill(40, 300, 8000);
    Run(6);
    EXPECT_NE(engine->crossover[kOutL][0].cascade[0].stage[2], 0);
    Fill(40, 300, 8000);
    Run(6, 48000);
    for (int s = 0; s < kSlotCount; ++s) {
        EXPECT_EQ(engine->crossover[s][0].sampleRate, 48000);
        EXPECT_EQ(engine->crossover[s][0].cascade[1].a, 29);
        EXPECT_EQ(engine->crossover[s][0].cascade[2].a, 182);
        EXPECT_EQ(engine->crossover[s][1].sampleRate, 44100);  // not selected, not touched
    }
    // One reset, then processing goes on normally: the states move again.
    EXPECT_NE(engine->crossover[kOutL][0].cascade[0].stage[2], 0);

    P().bands_enum = 1;
    Apply();
    for (int s = 0; s < kSlotCount; ++s) {
        const Crossover& x = engine->crossover[s][1];
        EXPECT_EQ(x.sampleRate, 48000);
        EXPECT_EQ(x.cascade[1].a, 15);
        for (const OnePoleCascade& c : x.cascade) {
            for (int32_t v : c.stage) EXPECT_EQ(v, 0);
        }
    }
}

// The wideband signal is replaced by the sum of the bands: with every band
// muted, nothing reaches the main outputs, whatever the design.
TEST_F(EngineCrossover, RecombinationReplacesTheWidebandSignal) {
    for (uint8_t design : {0, 1, 2}) {
        P().bands_enum = design;
        Apply();
        for (uint8_t& m : G().band_mute) m = 1;
        if (design == 0) G().band_mute[4] = 0;  // no band 5 with four bands
        Apply();
        for (int block = 0; block < 3; ++block) {
            Fill(40, 700, 12000);
            Run(2);
        }
        for (int c = 0; c < 2; ++c) {
            for (int32_t v : buffers[c]) ASSERT_EQ(v, 0) << int{design};
        }
        for (uint8_t& m : G().band_mute) m = 0;
        Apply();
        Fill(40, 700, 12000);
        Run(2);
        int32_t peak = 0;
        for (int32_t v : buffers[0]) peak = std::max(peak, std::abs(v));
        EXPECT_GT(peak, 1000) << int{design};
    }
}

// The LFE leaves the LFE path inverted; the later stages only scale it.
TEST_F(EngineCrossover, LfeComesOutInvertedInEveryDesign) {
    for (uint8_t design : {0, 1, 2}) {
        P().bands_enum = design;
        Apply();
        double correlation = 0.0;
        for (int block = 0; block < 6; ++block) {
            Fill(40, 1000, 6000);
            const std::vector<int32_t> in = buffers[5];
            Run(6);
            if (block < 2) continue;
            for (size_t i = 0; i < in.size(); ++i) {
                correlation += static_cast<double>(in[i]) * buffers[5][i];
            }
        }
        EXPECT_LT(correlation, 0.0) << int{design};
    }
}

}  // namespace
}  // namespace tessel
