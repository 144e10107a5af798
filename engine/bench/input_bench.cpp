// Input stages one by one, on a stereo 2048-frame block at 44.1 kHz: what each
// costs of the engine's budget. x realtime = stereo seconds processed per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/gate.h"
#include "engine/hiss.h"
#include "engine/input_filters.h"
#include "engine/spatial.h"
#include "engine/tests/input_signals.h"
#include "params/derived.h"

namespace {

using namespace tessel;

constexpr int kFrames = 2048;

// Builds the same input for every benchmark: a fixed noise seed of 5, and a right channel made of
// half the left sample plus new noise, so the two channels are correlated.
struct Stereo {
    std::vector<int32_t> l, r;
    Stereo() : l(kFrames), r(kFrames) {
        testsig::Noise noise(5);
        for (int i = 0; i < kFrames; ++i) {
            l[static_cast<size_t>(i)] = noise.Uniform(16000);
            r[static_cast<size_t>(i)] = l[static_cast<size_t>(i)] / 2 + noise.Uniform(8000);
        }
    }
};

void Report(benchmark::State& state) {
    // With kIsRate the library divides this audio time by the elapsed seconds; e.g. 1000
    // iterations of 2048 frames is about 46.4 s of audio, and in 0.1 s that reads as 464x
    // realtime.
    state.counters["x realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kFrames / 44100.0, benchmark::Counter::kIsRate);
}

// The ten gates of a stereo block with five bands.
void BM_Gates10(benchmark::State& state) {
    Stereo in;
    GateState gates[10];
    for (GateState& g : gates) {
        InitGate(g);
        SetGateThreshold(g, -40);
    }
    std::vector<int32_t> x(kFrames);
    for (auto _ : state) {
        for (int k = 0; k < 10; ++k) {
            // Even gates take the left channel and odd gates the right; the channel is copied
            // before each gate, so the copy's cost is part of the timing.
            x = k % 2 == 0 ? in.l : in.r;
            RunGate(gates[k], x.data(), 131072, kFrames);
        }
        benchmark::DoNotOptimize(x.data());
    }
    Report(state);
}

void BM_HighPassStereo(benchmark::State& state) {
    Stereo in;
    HighPassState a, b;
    InitHighPass(a, 30, 5);
    InitHighPass(b, 30, 5);
    std::vector<int32_t> l(kFrames), r(kFrames);
    for (auto _ : state) {
        // Restores the unfiltered input each iteration, since the pair filter writes into l and r;
        // these copies are timed too.
        l = in.l;
        r = in.r;
        RunHighPassPair(a, l.data(), b, r.data(), kFrames);
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
    }
    Report(state);
}

void BM_LowPassStereo(benchmark::State& state) {
    Stereo in;
    static LowPassFilter a, b;
    InitLowPass(a);
    InitLowPass(b);
    DesignLowPass(a, LowpassCutoffHz(80), 44100);
    DesignLowPass(b, LowpassCutoffHz(80), 44100);
    std::vector<int32_t> l(kFrames), r(kFrames);
    for (auto _ : state) {
        // RunFir reads from the input and writes to separate buffers, so no copy is needed each
        // iteration.
        RunFir(a, in.l.data(), l.data(), kFrames);
        RunFir(b, in.r.data(), r.data(), kFrames);
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
    }
    Report(state);
}

void BM_Spatial(benchmark::State& state) {
    Stereo in;
    SpatialState s;
    InitSpatial(s);
    SetSpatial(s, 67, 49, 50, 44100);
    for (auto _ : state) {
        // The vectors are built inside the loop, so allocation and copying are counted in the
        // measured time.
        std::vector<int32_t> l = in.l, r = in.r;
        RunSpatial(s, l.data(), r.data(), kFrames);
        benchmark::DoNotOptimize(l.data());
    }
    Report(state);
}

void BM_HissStereo(benchmark::State& state) {
    Stereo in;
    HissState s;
    InitHiss(s);
    SetHissAggressiveness(s, 2);
    for (auto _ : state) {
        std::vector<int32_t> l = in.l, r = in.r;
        RunHissStereo(s, l.data(), r.data(), kFrames);
        benchmark::DoNotOptimize(l.data());
    }
    Report(state);
}

BENCHMARK(BM_Gates10);
BENCHMARK(BM_HighPassStereo);
BENCHMARK(BM_LowPassStereo);
BENCHMARK(BM_Spatial);
BENCHMARK(BM_HissStereo);

}  // namespace

// Provides main, which runs every benchmark registered above.
BENCHMARK_MAIN();
