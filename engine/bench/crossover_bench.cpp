// Crossover stage throughput per design: the band split of every main channel
// (and the LFE path for 5.1) on blocks of 2048 samples. "x realtime" counts
// seconds of 44.1 kHz audio per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/crossover.h"
#include "engine/programme/programme.h"

namespace {

using namespace tessel;

// Times the crossover split on mains channels fed from one synthesized mono programme, plus the
// LFE path when mains is 5, and the five-band recombination on constant input. Each Channel owns
// its wideband and band buffers and a BandTable pointing into them. The crossover is created
// against that table, and SplitBandsMany then processes every crossover through the xs pointer
// list. Buffer refills stay outside the timed region.
constexpr int kFrames = 2048;

struct Channel {
    std::vector<int32_t> wide = std::vector<int32_t>(kFrames);
    std::vector<int32_t> bands[kCrossoverMaxBands];
    BandTable table;
    Crossover x;
};

// design: 0, 1 or 2; mains: 2 (stereo) or 5 (5.1, plus the LFE path).
void RunSplit(benchmark::State& state, int design, int mains) {
    ProgrammeOptions o;
    o.channels = 1;
    o.seconds = 2.0;
    const std::vector<int16_t> programme = SynthesizeProgramme(o);
    // Sized once and never resized, because the tables point into each Channel's vectors and xs
    // points at each Channel's crossover, so the Channel objects must not move after the loop
    // below.
    std::vector<Channel> ch(static_cast<size_t>(mains));
    // Five entries, so mains may be at most 5.
    Crossover* xs[5];
    for (int c = 0; c < mains; ++c) {
        Channel& k = ch[static_cast<size_t>(c)];
        for (auto& b : k.bands) b.resize(kFrames);
        k.table.wideband = k.wide.data();
        for (int b = 0; b < kCrossoverMaxBands; ++b) k.table.band[b] = k.bands[b].data();
        CreateCrossover(k.x, design, &k.table);
        xs[c] = &k.x;
    }
    BandTable lfeTable;
    Crossover lfe;
    CreateCrossover(lfe, design, &lfeTable);
    std::vector<int32_t> lfeBuffer(kFrames);
    size_t position = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int c = 0; c < mains; ++c) {
            for (int i = 0; i < kFrames; ++i) {
                // Each channel reads the programme 97 samples further on per channel index, so the
                // channels get different content. For example, at position 0 channel 1 starts at
                // sample 97, wrapping modulo the programme size.
                ch[static_cast<size_t>(c)].wide[static_cast<size_t>(i)] =
                    programme[(position + static_cast<size_t>(i + 97 * c)) % programme.size()];
            }
        }
        position = (position + kFrames) % programme.size();
        state.ResumeTiming();
        SplitBandsMany(xs, mains, kFrames);
        if (mains == 5) ProcessLfe(lfe, lfeBuffer.data(), kFrames);
        benchmark::DoNotOptimize(ch[0].bands[0].data());
    }
    // Iterations times 2048 frames over 44100 gives seconds of audio processed, and kIsRate
    // divides that by the elapsed time.
    state.counters["x realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kFrames / 44100.0, benchmark::Counter::kIsRate);
    for (auto& k : ch) DestroyCrossover(k.x);
    DestroyCrossover(lfe);
}

void BM_CrossoverSplit(benchmark::State& state) {
    RunSplit(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}
BENCHMARK(BM_CrossoverSplit)
    ->ArgNames({"design", "mains"})
    ->Args({0, 2})
    ->Args({1, 2})
    ->Args({2, 2})
    ->Args({0, 5})
    ->Args({1, 5})
    ->Args({2, 5});

void BM_RecombineFiveBands(benchmark::State& state) {
    std::vector<int32_t> bands[5];
    for (auto& b : bands) b.assign(kFrames, 1234);
    const int32_t* ptr[5] = {bands[0].data(), bands[1].data(), bands[2].data(), bands[3].data(),
                             bands[4].data()};
    // The inputs are never written, so every iteration recombines the same data.
    const int32_t gains[5] = {2452, 2452, 2452, 2452, 2452};
    std::vector<int32_t> out(kFrames);
    for (auto _ : state) {
        RecombineBands(out.data(), ptr, gains, 5, kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["x realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kFrames / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecombineFiveBands);

}  // namespace
