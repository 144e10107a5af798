#include "engine/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "params/derived.h"

namespace tessel {
namespace {

constexpr int kBlock = 2048;

// Six entry buffers (L, R, Ls, Rs, C, LFE) filled with a test programme.
struct Block {
    std::vector<int32_t> ch[kSlotCount];
    explicit Block(int n = 1024, int32_t amplitude = 8000) {
        for (int c = 0; c < kSlotCount; ++c) {
            ch[c].resize(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                double phase = 2.0 * 3.14159265358979 * (220.0 * (c + 1)) * i / 44100.0;
                ch[c][static_cast<size_t>(i)] = static_cast<int32_t>(amplitude * std::sin(phase));
            }
        }
    }
    int32_t* p(int c) { return ch[c].data(); }
    int size() const { return static_cast<int>(ch[0].size()); }
};

class Frame : public ::testing::Test {
protected:
    void SetUp() override {
        engine = CreateEngine(kBlock);
        ASSERT_TRUE(engine);
        InitEngine(engine.get());
    }
    void Run(Block& b, int channels, int rate = 44100) {
        // Entry order L, R, Ls, Rs, C, LFE; inactive entries null as the controller passes them.
        bool active[kSlotCount];
        ActiveSlotsForChannels(channels, active);
        auto buf = [&](int entry, int slot) { return active[slot] ? b.p(entry) : nullptr; };
        ProcessBlock(engine.get(), buf(0, kOutL), buf(1, kOutR), buf(2, kOutLs), buf(3, kOutRs),
                     buf(4, kOutC), buf(5, kOutLfe), channels, rate, b.size());
    }
    dravenaMeterData Meter(uint32_t delay = 2, int reader = 0) {
        dravenaMeterData m;
        GetMeterRecord(engine.get(), &m, delay, reader);
        return m;
    }
    GlobalData& Global() { return engine->records.global; }
    // Publishes the edited records; the next block takes them.
    void Apply() { ApplyPreset(engine.get(), engine->records.preset); }
    EnginePtr engine;
};

// After a loud programme, ResetHistory leaves nothing of it behind: the next
// blocks come out exactly as from a new engine with the same settings, for each
// crossover design and channel count.
TEST(FrameReset, ResetHistoryRendersWhatANewEngineRenders) {
    for (int bands : {0, 1, 2}) {
        for (int channels : {1, 2, 6}) {
            SCOPED_TRACE("bands " + std::to_string(bands) + " channels " + std::to_string(channels));
            auto make = [&] {
                auto e = CreateEngine(kBlock);
                InitEngine(e.get());
                Preset p = e->records.preset;
                p.bands_enum = static_cast<uint8_t>(bands);
                ApplyPreset(e.get(), p);
                return e;
            };
            auto run = [&](Engine* e, int blocks, int32_t amplitude, int offset) {
                std::vector<int32_t> out;
                for (int k = 0; k < blocks; ++k) {
                    Block b(576, amplitude);
                    for (int c = 0; c < kSlotCount; ++c) {
                        std::rotate(b.ch[c].begin(), b.ch[c].begin() + (offset + 37 * k) % 576, b.ch[c].end());
                    }
                    ProcessBlock(e, b.p(0), b.p(1), b.p(2), b.p(3), b.p(4), b.p(5), channels, 48000, b.size());
                    for (int c = 0; c < kSlotCount; ++c) out.insert(out.end(), b.ch[c].begin(), b.ch[c].end());
                }
                return out;
            };
            EnginePtr used = make();
            EnginePtr fresh = make();
            run(used.get(), 40, 30000, 0);
            ResetHistory(used.get());
            const std::vector<int32_t> after = run(used.get(), 30, 6000, 11);
            EXPECT_EQ(after, run(fresh.get(), 30, 6000, 11));
        }
    }
}

TEST_F(Frame, EnabledBypassReturnsTheBlockUntouchedAndWritesNoMeterRecord) {
    Global().bypass = 1;
    Apply();
    SetBypassEnable(engine.get(), true);
    Block b;
    Block original = b;
    uint32_t before = GetMeterSequence(engine.get());
    Run(b, 6);
    for (int c = 0; c < kSlotCount; ++c) EXPECT_EQ(b.ch[c], original.ch[c]);
    EXPECT_EQ(GetMeterSequence(engine.get()), before);
}

TEST_F(Frame, BypassByteWithoutEnableKeepsInputButStillMeters) {
    Global().bypass = 1;
    Apply();
    Block b;
    Block original = b;
    uint32_t before = GetMeterSequence(engine.get());
    for (int i = 0; i < 3; ++i) {
        b = original;
        Run(b, 6);
        for (int c = 0; c < kSlotCount; ++c) EXPECT_EQ(b.ch[c], original.ch[c]);
    }
    EXPECT_EQ(GetMeterSequence(engine.get()), before + 3);
    EXPECT_EQ(Meter().bypass, 1);
}

TEST_F(Frame, MonoRunsOnTheCentreSlotOnly) {
    Block b;
    Block original = b;
    for (int i = 0; i < 3; ++i) Run(b, 1);
    dravenaMeterData m = Meter();
    EXPECT_EQ(m.channel_mask, 4);
    for (int s = 0; s < kSlotCount; ++s) {
        if (s == kOutC) {
            EXPECT_GT(m.input_peak[s], 0);
            EXPECT_GT(m.output_peak[s], 0);
        } else {
            EXPECT_EQ(m.input_peak[s], 0) << s;
            EXPECT_EQ(m.output_peak[s], 0) << s;
        }
    }
    // Entry buffers other than the centre were never touched.
    for (int c = 0; c < kSlotCount; ++c) {
        if (c != 4) {
            EXPECT_EQ(b.ch[c], original.ch[c]) << c;
        }
    }
}

TEST_F(Frame, ChannelMasksFollowTheHostChannelCount) {
    struct Case {
        int channels;
        uint8_t mask;
    };
    for (Case c : {Case{1, 0x04}, Case{2, 0x0A}, Case{3, 0x0E}, Case{4, 0x1B}, Case{5, 0x1F},
                   Case{6, 0x3F}}) {
        for (int i = 0; i < 3; ++i) {  // the read is at least two blocks behind
            Block b(256);
            Run(b, c.channels);
        }
        EXPECT_EQ(Meter().channel_mask, c.mask) << c.channels;
    }
}

TEST_F(Frame, OutputStaysInSixteenBitRangeForOverdrivenInput) {
    Block b(kBlock, 200000);
    Run(b, 6);
    for (int c = 0; c < kSlotCount; ++c) {
        for (int32_t v : b.ch[c]) {
            ASSERT_GE(v, -32768);
            ASSERT_LE(v, 32767);
        }
    }
}

TEST_F(Frame, MutedOutputsAreSilent) {
    Global().output_mute[kOutR] = 1;
    Global().output_mute[kOutLfe] = 1;
    Apply();
    Block b;
    Run(b, 6);
    for (int32_t v : b.ch[1]) ASSERT_EQ(v, 0);  // R
    for (int32_t v : b.ch[5]) ASSERT_EQ(v, 0);  // LFE
    bool leftSounds = false;
    for (int32_t v : b.ch[0]) leftSounds = leftSounds || v != 0;
    EXPECT_TRUE(leftSounds);
}

// The output gain leaves the audio untouched inside its unity window (4001 ...
// 4149, Q12) and scales it by (gain >> 4) / 256 outside. The main channels'
// gains are limited to 4096, so only the LFE reaches the window's top edge.
// Each case sets every slot's level byte alike; the bytes were found by search
// and the gains are checked first. Expected output: the reference render
// (gains 4096 / 4097, both inside the window), unchanged or scaled by hand.
TEST(FrameOutputGain, UnityWindowEdges) {
    struct Case {
        int8_t outputLevel;
        uint8_t master, level;
        int32_t mainGain, lfeGain;  // what OutputGains must give (mains before the 4096 limit)
        int32_t mainFactor, lfeFactor;  // expected x / 256 factor; 0: unchanged
    };
    const Case cases[] = {
        {-17, 80, 140, 4001, 4001, 0, 0},    // bottom edge: unchanged
        {-17, 85, 135, 4000, 4000, 250, 250},  // just below: 4000 >> 4 = 250
        {-3, 62, 101, 4149, 4149, 0, 0},     // top edge (mains limited to 4096)
        {-9, 68, 120, 4150, 4150, 0, 259},   // just above: LFE 4150 >> 4 = 259
    };
    auto render = [](const Case* c) {
        auto engine = CreateEngine(kBlock);
        InitEngine(engine.get());
        if (c != nullptr) {
            Preset& p = engine->records.preset;
            GlobalData& g = engine->records.global;
            p.output_level = c->outputLevel;
            g.outlevel_master = c->master;
            for (uint8_t* b : {&g.outlevel_ls, &g.outlevel_lf, &g.outlevel_cc, &g.outlevel_rf,
                               &g.outlevel_rs, &g.outlevel_sw}) {
                *b = c->level;
            }
            int32_t gains[6];
            OutputGains(p, g, gains);
            for (int s = 0; s < kSlotCount; ++s) {
                EXPECT_EQ(gains[s], s == kOutLfe ? c->lfeGain : c->mainGain) << s;
            }
            ApplyPreset(engine.get(), p);
        }
        std::vector<std::vector<int32_t>> out(kSlotCount);
        for (int k = 0; k < 6; ++k) {
            Block b(1024, 12000);
            // A low tone on the LFE entry, which keeps mostly lows.
            for (int i = 0; i < b.size(); ++i) {
                b.ch[5][static_cast<size_t>(i)] =
                    static_cast<int32_t>(20000 * std::sin(2.0 * 3.14159265358979 * 50.0 *
                                                          (k * 1024 + i) / 44100.0));
            }
            ProcessBlock(engine.get(), b.p(0), b.p(1), b.p(2), b.p(3), b.p(4), b.p(5), 6, 44100,
                         b.size());
            for (int e = 0; e < kSlotCount; ++e) {
                out[static_cast<size_t>(e)].insert(out[static_cast<size_t>(e)].end(),
                                                   b.ch[e].begin(), b.ch[e].end());
            }
        }
        return out;
    };
    const auto reference = render(nullptr);
    for (int c = 0; c < kSlotCount; ++c) {
        int32_t peak = 0;
        for (int32_t v : reference[static_cast<size_t>(c)]) peak = std::max(peak, std::abs(v));
        ASSERT_GT(peak, 1000) << "entry " << c << " carries too little to show a gain";
    }
    for (const Case& c : cases) {
        const auto y = render(&c);
        for (int e = 0; e < kSlotCount; ++e) {
            const bool lfe = e == 5;  // entry order L, R, Ls, Rs, C, LFE
            const int32_t factor = lfe ? c.lfeFactor : c.mainFactor;
            const std::vector<int32_t>& ref = reference[static_cast<size_t>(e)];
            const std::vector<int32_t>& out = y[static_cast<size_t>(e)];
            const std::string what =
                "gain " + std::to_string(lfe ? c.lfeGain : c.mainGain) + ", entry " +
                std::to_string(e);
            if (factor == 0) {
                EXPECT_EQ(out, ref) << what;
            } else if (!lfe) {
                // The mains are clamped, then scaled.
                std::vector<int32_t> expected = ref;
                for (int32_t& v : expected) v = (v * factor) >> 8;
                EXPECT_EQ(out, expected) << what;
            } else {
                // The LFE is scaled ahead of its final limiter, which takes back part
                // of a change at this level: the level moves the factor's way.
                double cross = 0.0, energy = 0.0;
                for (size_t i = 0; i < ref.size(); ++i) {
                    cross += static_cast<double>(out[i]) * ref[i];
                    energy += static_cast<double>(ref[i]) * ref[i];
                }
                EXPECT_NE(out, ref) << what;
                if (factor < 256) {
                    EXPECT_LT(cross / energy, 0.9995) << what;
                } else {
                    EXPECT_GT(cross / energy, 1.0005) << what;
                }
            }
        }
    }
}

TEST_F(Frame, DelayedReadMergesOnlyWhatTheReaderHasNotSeen) {
    Block quiet(256, 100);
    for (int i = 0; i < 10; ++i) {
        Block b = quiet;
        Run(b, 2);
    }
    // The reader's first read merges the slots it has not seen (the stereo
    // enhancer moves the output peaks from block to block); the next two read
    // the same slot with nothing in between.
    Meter(2, 1);
    dravenaMeterData first = Meter(2, 1);
    dravenaMeterData again = Meter(2, 1);
    EXPECT_EQ(std::memcmp(&first, &again, sizeof first), 0);

    // One loud block 250 blocks back and one 150 blocks back: a read after 500
    // blocks merges at most 200 older slots, so it sees only the nearer one.
    const uint32_t start = GetMeterSequence(engine.get());
    uint8_t loudAt150 = 0;
    for (int i = 0; i < 500; ++i) {
        Block b = (i == 500 - 252 || i == 500 - 152) ? Block(256, 30000) : quiet;
        if (i == 500 - 152) b = Block(256, 12000);
        Run(b, 2);
        if (i == 500 - 152)
            loudAt150 =
                ReadMeterSlot(engine.get(), GetMeterSequence(engine.get())).input_peak[kOutL];
    }
    ASSERT_EQ(GetMeterSequence(engine.get()), start + 500);
    dravenaMeterData merged = Meter(2, 1);
    EXPECT_EQ(merged.input_peak[kOutL], loudAt150);
    EXPECT_EQ(merged.sequence, start + 500);
}

TEST_F(Frame, MeterDelayBelowTwoCountsAsTwo) {
    for (int i = 0; i < 5; ++i) {
        Block b(256, 1000 * (i + 1));
        Run(b, 2);
    }
    dravenaMeterData two = Meter(2, 0);
    for (uint16_t d : {0, 1}) {
        SetMeterDelay(engine.get(), d);
        dravenaMeterData m = Meter(kMeterDelayFromGlobal, 2);
        EXPECT_EQ(m.input_peak[kOutL], two.input_peak[kOutL]) << d;
    }
}

TEST_F(Frame, RateChangeRestartsTheMillisecondCount) {
    for (int i = 0; i < 10; ++i) {
        Block b(441);
        Run(b, 2);
    }
    EXPECT_NEAR(engine->milliseconds, 100.0, 1e-9);
    Block b(480);
    Run(b, 2, 48000);
    EXPECT_EQ(engine->sampleRate, 48000);
    EXPECT_NEAR(engine->milliseconds, 0.0, 1e-9);
    Run(b, 2, 48000);
    EXPECT_NEAR(engine->milliseconds, 10.0, 1e-9);
}

TEST_F(Frame, PeakCodesFollowTheLogLaw) {
    EXPECT_EQ(PeakCode(32767), 249);
    EXPECT_EQ(PeakCode(0), 0);  // far below the scale's floor
    EXPECT_EQ(PeakCode(3276), static_cast<uint8_t>(80.0 * std::log10(3277.0 / 32768.0) + 249.0));
}

TEST_F(Frame, FillMeterRingCopiesOnlyTheLevelBytes) {
    Block b(256);
    Run(b, 2);
    dravenaMeterData pattern;
    std::memset(&pattern, 0x77, sizeof pattern);
    FillMeterRing(engine.get(), pattern);
    const dravenaMeterData slot = ReadMeterSlot(engine.get(), GetMeterSequence(engine.get()));
    EXPECT_EQ(slot.input_peak[0], 0x77);
    EXPECT_EQ(slot.final_limiter_gain[5], 0x77);
    EXPECT_EQ(slot.inagc_gain, 0x77);
    EXPECT_EQ(slot.band_reduction[4], 0x77);
    EXPECT_NE(slot.channel_mask, 0x77);
    EXPECT_NE(slot.inagc_max_gain, 0x77);
}

}  // namespace
}  // namespace tessel
