// The dynamics stages inside the engine: settings from the preset, start-up and
// gate state handed to the AGCs, the final limiters in the output stage and the
// meter bytes they feed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/engine.h"
#include "params/derived.h"

namespace tessel {
namespace {

constexpr int kBlock = 2048;

class Dynamics : public ::testing::Test {
protected:
    void SetUp() override {
        engine = CreateEngine(kBlock);
        ASSERT_TRUE(engine);
        InitEngine(engine.get());
    }
    // Stereo block of n samples of a square wave of the given level (period 64,
    // so that the DC blocker lets it through).
    void RunStereo(int n, int32_t level) {
        l.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) l[static_cast<size_t>(i)] = (i / 32) % 2 == 0 ? level : -level;
        r = l;
        ProcessBlock(engine.get(), l.data(), r.data(), nullptr, nullptr, nullptr, nullptr, 2, 44100,
                     n);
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
    std::vector<int32_t> l, r;
};

TEST_F(Dynamics, LimiterSetupFollowsTheBandCountAndKeepsPresetThresholds) {
    struct Case {
        uint8_t bandsEnum;
        int band3LookAhead;  // band 3 is (1, 9, 4) with four bands, (4, 10, 4) with five
    };
    for (const Case c : {Case{0, 9}, Case{1, 79}, Case{2, 79}, Case{0, 9}}) {
        P().bands_enum = c.bandsEnum;
        Apply();
        const int design = c.bandsEnum;
        for (int ch = 0; ch < kMainCount; ++ch) {
            EXPECT_EQ(LimiterLookAhead(engine->bandLimiter[ch][2]), c.band3LookAhead);
            for (int b = 0; b < kBandCount; ++b) {
                EXPECT_EQ(LimiterDelay(engine->bandLimiter[ch][b]), 80);
                // The set-up's table thresholds are replaced by the preset's.
                EXPECT_EQ(engine->bandLimiter[ch][b].threshold,
                          BandLimiterThreshold(P(), design, b));
            }
        }
        EXPECT_EQ(engine->lfeDelay.length, 80);
        EXPECT_EQ(engine->bandAgc[0].threshold, BandAgcThreshold(P(), design, 0));
    }
}

TEST_F(Dynamics, SmoothReleaseSetsUpTheFinalLimitersAgain) {
    for (int s = 0; s < kSlotCount; ++s) EXPECT_EQ(LimiterDelay(engine->finalLimiter[s]), 10);
    P().lim_smoothrelease = 1;
    Apply();
    for (int s = 0; s < kSlotCount; ++s) EXPECT_EQ(LimiterDelay(engine->finalLimiter[s]), 80);
    P().lim_smoothrelease = 0;
    Apply();
    for (int s = 0; s < kSlotCount; ++s) EXPECT_EQ(LimiterDelay(engine->finalLimiter[s]), 10);
}

TEST_F(Dynamics, PresetChangeKeepsTheAgcGain) {
    RunStereo(kBlock, 12000);
    const int32_t gain = engine->inputAgc.gain;
    P().inagc_range = 10;
    P().mbrange = 3;
    Apply();
    EXPECT_EQ(engine->inputAgc.gain, gain);
    EXPECT_EQ(engine->inputAgc.range, ExpLaw(kStepInRange, 10, 131072.0));
    EXPECT_EQ(engine->inputAgc.ceiling, kAgcOpenCeiling);
}

TEST_F(Dynamics, StartupModeEndsAfter20001Samples) {
    int processed = 0;
    while (processed + 1000 < kStartupSamples) {
        RunStereo(1000, 3000);
        processed += 1000;
        ASSERT_EQ(engine->inputAgc.startup, 1);
        for (const AgcState& agc : engine->bandAgc) ASSERT_EQ(agc.startup, 1);
    }
    RunStereo(1000, 3000);  // reaches 20001: cleared before the AGCs run
    EXPECT_EQ(engine->inputAgc.startup, 0);
    for (const AgcState& agc : engine->bandAgc) EXPECT_EQ(agc.startup, 0);
}

TEST_F(Dynamics, GateStateReachesEveryAgc) {
    RunStereo(512, 0);  // silence: below the freeze level
    EXPECT_EQ(engine->gateState, 2);
    EXPECT_EQ(engine->inputAgc.gateState, 2);
    for (const AgcState& agc : engine->bandAgc) EXPECT_EQ(agc.gateState, 2);
    RunStereo(512, 20000);
    EXPECT_EQ(engine->inputAgc.gateState, engine->gateState);
}

TEST_F(Dynamics, AlternativeRoutingLimitsHostBuffersWithoutWritingPastThem) {
    G().alt_output_routing = 1;
    Apply();
    constexpr int n = 256;
    constexpr int32_t kGuard = 0x5A5A5A5A;
    std::vector<int32_t> host[kSlotCount];
    for (auto& h : host) {
        h.assign(n + 100, kGuard);
        std::fill(h.begin(), h.begin() + n, 0);
        h[0] = 1000;
    }
    ProcessBlock(engine.get(), host[0].data(), host[1].data(), host[2].data(), host[3].data(),
                 host[4].data(), host[5].data(), 6, 44100, n);
    for (int c = 0; c < kSlotCount; ++c) {
        // The final limiter's 10-sample delay, inside the block only.
        EXPECT_EQ(host[c][0], 0) << c;
        EXPECT_EQ(host[c][10], 1000) << c;
        for (int i = n; i < n + 100; ++i) ASSERT_EQ(host[c][static_cast<size_t>(i)], kGuard) << c;
    }
}

TEST_F(Dynamics, FinalLimiterMeterBytesShowTheReductionAndRestart) {
    G().skip_multiband = 1;  // the conditioned signal straight into the output stage
    Apply();
    // A burst far over the final limiter's threshold.
    for (int i = 0; i < 8; ++i) RunStereo(kBlock, 200000);
    dravenaMeterData m = NewestMeter();
    EXPECT_GT(m.final_limiter_gain[kOutL], 0);
    EXPECT_GT(m.final_limiter_gain[kOutR], 0);
    EXPECT_EQ(m.final_limiter_gain[kOutC], 0);  // inactive slot
    EXPECT_EQ(m.final_limiter_gain[kOutLs], 0);
    EXPECT_GT(m.final_limiter_state[kOutL], 0);
    for (int32_t v : l) {
        ASSERT_LE(v, 32767);
        ASSERT_GE(v, -32768);
    }
    // Quiet again: once the gain is back the byte reads 0 after a restart.
    for (int i = 0; i < 20; ++i) RunStereo(kBlock, 0);
    m = NewestMeter();
    EXPECT_EQ(m.final_limiter_gain[kOutL], 0);
}

TEST_F(Dynamics, AgcMeterBytes) {
    RunStereo(kBlock, 1000);
    dravenaMeterData m = NewestMeter();
    EXPECT_EQ(m.inagc_max_gain, AgcMaxGainMeter(engine->inputAgc));
    EXPECT_EQ(m.inagc_gain, AgcGainMeter(engine->inputAgc));
    EXPECT_EQ(m.band1_agc_max_gain, AgcMaxGainMeter(engine->bandAgc[0]));
    P().bands_enum = 0;
    Apply();
    RunStereo(kBlock, 1000);
    m = NewestMeter();
    EXPECT_EQ(m.band_agc_gain[4], 0);  // no band 5 with four bands
    EXPECT_EQ(m.band_reduction[4], 0);
    for (int ch = 0; ch < kMainCount; ++ch) EXPECT_EQ(m.band_limiter_gain[ch * 5 + 4], 0);
}

TEST_F(Dynamics, GainsFromBytesBeyondTheControlsSaturate) {
    // The controls' top: the LFE boosts by the full law (8 x unity, +18 dB), mains stay
    // at unity.
    P().output_level = 6;
    G().outlevel_master = 100;
    for (int o = 0; o < 6; ++o) G().*kOutlevel[o] = 100;
    Apply();
    EXPECT_EQ(engine->outputGain[kOutLfe], 32768);
    EXPECT_EQ(engine->outputGain[kOutL], 4096);
    // Bytes from a file or a peer far past the controls: the LFE gain stops at 64
    // times unity instead of the top of 32 bits; the band mix gains saturate
    // instead of wrapping negative.
    P().output_level = 127;
    P().lim_drive = 255;
    G().outlevel_master = 255;
    for (int o = 0; o < 6; ++o) G().*kOutlevel[o] = 255;
    for (int k = 0; k < 5; ++k) {
        P().*kPresetOutmix[k] = 255;
        G().*kGlobalOutmix[k] = 255;
    }
    Apply();
    EXPECT_EQ(engine->outputGain[kOutLfe], 4096 * 64);
    EXPECT_EQ(engine->outputGain[kOutL], 4096);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(engine->bandMixGain[k], INT32_MAX) << k;
}

}  // namespace
}  // namespace tessel

namespace tessel {
namespace {

// Stereo noise, quiet then loud, through the whole engine with the input AGC
// attack at the given setting; the mean square of the output over the loud part
// after its first half second (the loudness the attack settles to).
double LoudPartPower(int attack, int rate, double quietSeconds, double loudSeconds) {
    EnginePtr engine = CreateEngine(576);
    InitEngine(engine.get());
    engine->records.preset.inagc_atk = static_cast<uint8_t>(attack);
    ApplyPreset(engine.get(), engine->records.preset);
    const int quiet = static_cast<int>(quietSeconds * rate);
    const int total = quiet + static_cast<int>(loudSeconds * rate);
    const int settle = quiet + rate / 2;
    uint32_t seed = 99;
    std::vector<int32_t> l(576), r(576);
    double sum = 0.0;
    int64_t counted = 0;
    for (int at = 0; at < total; at += 576) {
        const int n = std::min(576, total - at);
        for (int i = 0; i < n; ++i) {
            const int32_t level = at + i < quiet ? 1036 : 16422;  // -30 dB, -6 dBFS
            for (int32_t* x : {&l[static_cast<size_t>(i)], &r[static_cast<size_t>(i)]}) {
                seed = seed * 1664525u + 1013904223u;
                *x = static_cast<int32_t>((static_cast<int64_t>(seed >> 16) - 32768) * level /
                                          32768);
            }
        }
        ProcessBlock(engine.get(), l.data(), r.data(), nullptr, nullptr, nullptr, nullptr, 2, rate,
                     n);
        for (int i = 0; i < n; ++i) {
            if (at + i < settle) continue;
            sum += static_cast<double>(l[static_cast<size_t>(i)]) * l[static_cast<size_t>(i)];
            ++counted;
        }
    }
    return counted > 0 ? sum / static_cast<double>(counted) : 0.0;
}

// A faster attack never makes the output louder: at 44.1 kHz (127 and more
// used to make the attack raise the gain, 8 dB louder than 126) and inside the
// start-up period at 22.05 kHz, where the coefficients are ten times larger
// (from about 90 the product passed 2^31, from 146 the gain crossed zero).
// Neighbouring settings may differ by a hair either way after the limiters,
// so each may be at most 0.25 dB louder than the one before.
TEST(DynamicsWideProducts, FasterAttackIsNeverLouder) {
    struct Case {
        int rate;
        double quiet;
        double loud;
        std::vector<int> attacks;
    };
    const Case cases[] = {{44100, 1.0, 2.0, {120, 126, 127, 150}},
                          {22050, 0.0, 0.85, {80, 89, 91, 146, 150}}};
    for (const Case& c : cases) {
        double previous = -1.0;
        for (const int attack : c.attacks) {
            const double power = LoudPartPower(attack, c.rate, c.quiet, c.loud);
            EXPECT_GT(power, 0.0);
            if (previous >= 0.0) {
                EXPECT_LE(power, previous * 1.06)
                    << "attack " << attack << " at " << c.rate << " Hz";
            }
            previous = power;
        }
    }
}

// The LFE output level, the master level and the output trim at the tops of
// their controls boost a full-scale LFE about sixteenfold: the output clips at
// full scale and never jumps across it (the product of gain and sample used to
// wrap, which gave full-scale clicks).
TEST(DynamicsWideProducts, LfeAtTheTopOfItsLevelClipsWithoutJumps) {
    EnginePtr engine = CreateEngine(576);
    InitEngine(engine.get());
    engine->records.global.outlevel_sw = 100;
    engine->records.global.outlevel_master = 100;
    engine->records.preset.output_level = 6;
    ApplyPreset(engine.get(), engine->records.preset);
    std::vector<std::vector<int32_t>> ch(6, std::vector<int32_t>(576, 0));
    int jumps = 0;
    int clipped = 0;
    int32_t last = 0;
    const double pi = 3.14159265358979323846;
    for (int at = 0; at < 2 * 44100; at += 576) {
        for (auto& c : ch) std::fill(c.begin(), c.end(), 0);
        for (int i = 0; i < 576; ++i) {
            ch[5][static_cast<size_t>(i)] =
                static_cast<int32_t>(32767.0 * std::sin(2.0 * pi * 30.0 * (at + i) / 44100.0));
        }
        ProcessBlock(engine.get(), ch[0].data(), ch[1].data(), ch[2].data(), ch[3].data(),
                     ch[4].data(), ch[5].data(), 6, 44100, 576);
        for (const int32_t y : ch[5]) {
            if (std::abs(y - last) > 20000) ++jumps;
            if (y == 32767 || y == -32768) ++clipped;
            last = y;
        }
    }
    EXPECT_EQ(jumps, 0);
    EXPECT_GT(clipped, 0);
}

}  // namespace
}  // namespace tessel
