// Settings reach the audio thread as whole sets: a change takes effect at the
// start of the next block and leaves the blocks before it alone, a burst of
// changes ends in its last set, the meter ring is never read half-written, and
// the audio path goes on while a writer holds the writers' mutex.
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace tessel {
namespace {

constexpr int kBlock = 512;

// Stereo input, different in every block: two tones and a little noise.
void FillStereo(int block, std::vector<int32_t>& l, std::vector<int32_t>& r) {
    uint32_t noise = 12345u + static_cast<uint32_t>(block) * 7919u;
    for (int i = 0; i < kBlock; ++i) {
        const double t = (block * kBlock + i) / 44100.0;
        noise = noise * 1664525u + 1013904223u;
        const int32_t n = static_cast<int32_t>(noise >> 22) - 512;
        l[static_cast<size_t>(i)] = static_cast<int32_t>(9000.0 * std::sin(2073.45 * t)) + n;
        r[static_cast<size_t>(i)] = static_cast<int32_t>(7000.0 * std::sin(3286.1 * t)) - n;
    }
}

// One engine on a stereo stream.
struct Stream {
    EnginePtr engine = CreateEngine(kBlock);
    std::vector<int32_t> l = std::vector<int32_t>(kBlock);
    std::vector<int32_t> r = std::vector<int32_t>(kBlock);

    Stream() { InitEngine(engine.get()); }
    void Run(int block) {
        FillStereo(block, l, r);
        ProcessBlock(engine.get(), l.data(), r.data(), nullptr, nullptr, nullptr, nullptr, 2, 44100,
                     kBlock);
    }
    template <typename Edit>
    void Publish(Edit edit) {
        edit(engine->records.preset, engine->records.global);
        ApplyPreset(engine.get(), engine->records.preset);
    }
};

bool AllZero(const std::vector<int32_t>& x) {
    return std::all_of(x.begin(), x.end(), [](int32_t v) { return v == 0; });
}

TEST(SettingsExchange, AChangeLandsAtTheNextBlockStartAndEarlierBlocksStayAsTheyWere) {
    Stream changed;
    Stream reference;
    constexpr int kChangeAt = 12;
    for (int block = 0; block < 20; ++block) {
        if (block == kChangeAt) {
            // A design change (four bands) and a sample-exact one (R muted).
            changed.Publish([](Preset& p, GlobalData& g) {
                p.bands_enum = 0;
                g.output_mute[kOutR] = 1;
            });
        }
        changed.Run(block);
        reference.Run(block);
        if (block < kChangeAt) {
            ASSERT_EQ(changed.l, reference.l) << block;
            ASSERT_EQ(changed.r, reference.r) << block;
            ASSERT_FALSE(AllZero(changed.r)) << block;
        } else {
            // From the first sample of the block on, never before.
            EXPECT_TRUE(AllZero(changed.r)) << block;
            EXPECT_NE(changed.l, reference.l) << block;
        }
    }
    EXPECT_EQ(
        ReadMeterSlot(changed.engine.get(), GetMeterSequence(changed.engine.get())).band_count, 4);
}

TEST(SettingsExchange, ABurstOfChangesEndsInItsLastSetAlone) {
    // Forty sets published between two blocks, through designs and low-pass
    // settings, ending on the design in use: had any set in between been taken,
    // the crossovers would have restarted and the output would differ from a
    // stream that only ever got the last set.
    Stream burst;
    Stream last;
    for (int block = 0; block < 30; ++block) {
        if (block == 6) {
            for (int k = 0; k < 40; ++k) {
                burst.Publish([k](Preset& p, GlobalData&) {
                    p.bands_enum = static_cast<uint8_t>(k % 3);
                    p.lowpass_filter_cutoff = static_cast<uint8_t>(40 + k);
                    p.output_level = static_cast<int8_t>(k - 20);
                });
            }
            burst.Publish([](Preset& p, GlobalData&) {
                p.bands_enum = 1;
                p.lowpass_filter_cutoff = 100;
                p.output_level = -4;
            });
            last.Publish([](Preset& p, GlobalData&) { p.output_level = -4; });
        }
        burst.Run(block);
        last.Run(block);
        ASSERT_EQ(burst.l, last.l) << block;
        ASSERT_EQ(burst.r, last.r) << block;
    }
}

TEST(SettingsExchange, ChangesFromAnotherThreadLandOnWholeBlocks) {
    // The reference stream never mutes R. A writer thread toggles R's mute as
    // fast as it can while the stream runs: every block of R is then either the
    // reference block or silence, never part of each, and L is untouched.
    constexpr int kBlocks = 300;
    Stream reference;
    std::vector<std::vector<int32_t>> refL, refR;
    for (int block = 0; block < kBlocks; ++block) {
        reference.Run(block);
        refL.push_back(reference.l);
        refR.push_back(reference.r);
    }
    Stream live;
    std::atomic<bool> done{false};
    std::atomic<int> published{0};
    std::thread writer([&] {
        for (int k = 0; !done.load(); ++k) {
            live.Publish([k](Preset&, GlobalData& g) {
                g.output_mute[kOutR] = static_cast<uint8_t>(k % 2);
            });
            published.fetch_add(1);
            std::this_thread::yield();
        }
    });
    int muted = 0;
    int open = 0;
    int seen = 0;
    for (int block = 0; block < kBlocks; ++block) {
        // Keep the writer in the race: at least one new set per block.
        while (published.load() == seen) std::this_thread::yield();
        seen = published.load();
        live.Run(block);
        ASSERT_EQ(live.l, refL[static_cast<size_t>(block)]) << block;
        if (AllZero(live.r)) {
            ++muted;
        } else {
            ASSERT_EQ(live.r, refR[static_cast<size_t>(block)]) << block;
            ++open;
        }
    }
    done.store(true);
    writer.join();
    EXPECT_GT(muted, 0);
    EXPECT_GT(open, 0);
}

TEST(SettingsExchange, MeterRecordsAreNeverReadHalfWritten) {
    // A writer standing in for the audio thread fills eight ring slots with
    // uniform records (every byte the same, a new value each time); readers on
    // two threads must only ever see uniform records.
    EnginePtr engine = CreateEngine(kBlock);
    InitEngine(engine.get());
    constexpr int kWrites = 40000;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    auto reader = [&] {
        while (!done.load()) {
            for (uint32_t slot = 0; slot < 8; ++slot) {
                const dravenaMeterData m = ReadMeterSlot(engine.get(), slot);
                unsigned char bytes[kMeterRecordSize];
                std::memcpy(bytes, &m, sizeof bytes);
                for (unsigned char b : bytes) {
                    if (b != bytes[0]) {
                        torn.fetch_add(1);
                        break;
                    }
                }
                reads.fetch_add(1);
            }
        }
    };
    std::thread r1(reader);
    std::thread r2(reader);
    for (int k = 0; k < kWrites || reads.load() < 1000; ++k) {
        dravenaMeterData m;
        std::memset(&m, k & 0xFF, sizeof m);
        WriteMeterSlot(engine.get(), static_cast<uint32_t>(k % 8), m);
    }
    done.store(true);
    r1.join();
    r2.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST(SettingsExchange, TheAudioPathRunsWhileAWriterHoldsTheWritersMutex) {
    // Were the audio thread to lock anything the writers hold, this would never
    // finish: blocks, a taken set, a rate change and meter reads all run while
    // the writers' mutex is held.
    Stream s;
    s.Publish([](Preset& p, GlobalData&) { p.bands_enum = 2; });
    std::atomic<uint32_t> sequence{0};
    {
        std::lock_guard<std::mutex> held(s.engine->exchange.writerMutex);
        std::thread audio([&] {
            for (int block = 0; block < 4; ++block) s.Run(block);
            SetSampleRate(s.engine.get(), 48000);
            dravenaMeterData m;
            GetMeterRecord(s.engine.get(), &m, kMeterDelayFromGlobal, 0);
            sequence.store(m.sequence);
        });
        audio.join();
    }
    EXPECT_EQ(sequence.load(), 4u);
    EXPECT_EQ(s.engine->crossoverDesign, 2);
}

}  // namespace
}  // namespace tessel
