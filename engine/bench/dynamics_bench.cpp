// Dynamics stage throughput on blocks of 2048 samples of programme material:
// the band limiters of a five-band split, the
// band AGCs, the input AGC and the final limiters. "x realtime" counts seconds
// of 44.1 kHz audio per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/agc.h"
#include "engine/limiter.h"
#include "engine/programme/programme.h"

namespace {

using namespace tessel;

// Times the dynamics stages separately on blocks of kFrames: band limiters over mains times five
// buffers, five band AGCs each over mains channels, and one final limiter per main channel.
// Material supplies a looping int32 copy of a synthesized programme. Fill copies the next slice of
// it into a buffer and advances a shared read position, and SetCounters reports throughput.
constexpr int kFrames = 2048;
constexpr int kBands = 5;

// One mono programme at a hot level, cut into blocks.
std::vector<int32_t> Material() {
    ProgrammeOptions o;
    o.channels = 1;
    o.seconds = 2.0;
    o.gainDb = 6.0;
    const std::vector<int16_t> p = SynthesizeProgramme(o);
    return std::vector<int32_t>(p.begin(), p.end());
}

// Reads wrap modulo the material length. With pos = size - 10, the first 10 samples come from the
// end and the rest from the start. pos then moves on by kFrames, so successive buffers get
// successive slices.
void Fill(const std::vector<int32_t>& material, int64_t& pos, int32_t* out, int32_t scale) {
    for (int i = 0; i < kFrames; ++i) {
        out[i] = material[static_cast<size_t>((pos + i) % static_cast<int64_t>(material.size()))] *
                 scale;
    }
    pos = (pos + kFrames) % static_cast<int64_t>(material.size());
}

void SetCounters(benchmark::State& state) {
    state.counters["x realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kFrames / 44100.0, benchmark::Counter::kIsRate);
}

// The 5 x mains band limiters of a five-band split.
void BM_BandLimiters(benchmark::State& state) {
    const int mains = static_cast<int>(state.range(0));
    const int n = mains * kBands;
    auto limiters = std::make_unique<LimiterState[]>(static_cast<size_t>(n));
    // Only the first kFrames samples of each buffer are refilled per iteration.
    std::vector<std::vector<int32_t>> buffers(static_cast<size_t>(n),
                                              std::vector<int32_t>(kFrames + 100));
    std::vector<LimiterState*> states;
    std::vector<int32_t*> ptrs;
    for (int k = 0; k < n; ++k) {
        // k runs channel by channel, so k % kBands is the band index 0..4. The threshold from the
        // band parameters is replaced by 12000.
        LimiterParams p = BandLimiterParams(5, k % kBands);
        p.threshold = 12000;
        SetupLimiter(limiters[static_cast<size_t>(k)], p);
        states.push_back(&limiters[static_cast<size_t>(k)]);
        ptrs.push_back(buffers[static_cast<size_t>(k)].data());
    }
    const std::vector<int32_t> material = Material();
    int64_t pos = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int k = 0; k < n; ++k) Fill(material, pos, ptrs[static_cast<size_t>(k)], 1);
        state.ResumeTiming();
        RunLimiters(states.data(), ptrs.data(), n, kFrames);
        benchmark::DoNotOptimize(ptrs[0]);
    }
    SetCounters(state);
}
BENCHMARK(BM_BandLimiters)->ArgName("mains")->Arg(2)->Arg(5);

// Five band AGCs (reference settings of band 1) over mains channels each.
void BM_BandAgcs(benchmark::State& state) {
    const int mains = static_cast<int>(state.range(0));
    // Value-initialized, so fields InitAgc leaves alone, such as startup, start at zero and every
    // block runs with the normal coefficients.
    AgcState agc[kBands] = {};
    std::vector<std::vector<int32_t>> buffers(static_cast<size_t>(mains * kBands),
                                              std::vector<int32_t>(kFrames));
    for (AgcState& a : agc) {
        // Range and coefficients are set before InitAgc, which keeps them and starts g at the
        // range.
        a.range = 654000;
        a.attack = 105;
        a.release = 1000;
        InitAgc(a);
        SetProgressive(a, 85);
        // Gives the ratio exponent trunc((1 - 1/3.946) * 4096) = 3057.
        SetRatio(a, 3.946);
        // Set after InitAgc, because it resets the threshold to 32000 and the ceiling to
        // kAgcInitialCeiling.
        a.threshold = 12000;
        a.ceiling = kAgcOpenCeiling;
    }
    const std::vector<int32_t> material = Material();
    int64_t pos = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (auto& b : buffers) Fill(material, pos, b.data(), 1);
        state.ResumeTiming();
        for (int k = 0; k < kBands; ++k) {
            int32_t* list[kAgcMaxChannels];
            for (int c = 0; c < mains; ++c)
                list[c] = buffers[static_cast<size_t>(k * mains + c)].data();
            RunAgc(agc[k], list, list, mains, kFrames);
        }
        benchmark::DoNotOptimize(buffers[0].data());
    }
    SetCounters(state);
}
BENCHMARK(BM_BandAgcs)->ArgName("mains")->Arg(2)->Arg(5);

// The final limiters of the main channels.
void BM_FinalLimiters(benchmark::State& state) {
    const int mains = static_cast<int>(state.range(0));
    auto limiters = std::make_unique<LimiterState[]>(static_cast<size_t>(mains));
    std::vector<std::vector<int32_t>> buffers(static_cast<size_t>(mains),
                                              std::vector<int32_t>(kFrames + 100));
    for (int k = 0; k < mains; ++k)
        SetupLimiter(limiters[static_cast<size_t>(k)], FinalLimiterParams(false));
    const std::vector<int32_t> material = Material();
    int64_t pos = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Scale 2 doubles the material level for the final limiters.
        for (auto& b : buffers) Fill(material, pos, b.data(), 2);
        state.ResumeTiming();
        for (int k = 0; k < mains; ++k) {
            RunFinalLimiter(limiters[static_cast<size_t>(k)],
                            buffers[static_cast<size_t>(k)].data(), kFrames);
        }
        benchmark::DoNotOptimize(buffers[0].data());
    }
    SetCounters(state);
}
BENCHMARK(BM_FinalLimiters)->ArgName("mains")->Arg(2)->Arg(5);

}  // namespace
