// ProcessBlock throughput. The counter to watch is samples per second (frames
// times channels); real-time factor = samples/s / (rate * channels).
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/engine.h"
#include "engine/programme/programme.h"

namespace {

using namespace tessel;

constexpr int kFrames = 2048;

// Configures a preset variant before the run.
using Configure = void (*)(Preset&, GlobalData&);

void RunProcessBlock(benchmark::State& state, int channels, Configure configure) {
    EnginePtr engine = CreateEngine(kFrames);
    InitEngine(engine.get());
    configure(engine->records.preset, engine->records.global);
    ApplyPreset(engine.get(), engine->records.preset);

    ProgrammeOptions o;
    o.channels = channels;
    o.seconds = 4.0;
    const std::vector<int16_t> programme = SynthesizeProgramme(o);
    const int64_t totalFrames = static_cast<int64_t>(programme.size()) / channels;
    std::vector<int32_t> buffers[6];
    for (auto& b : buffers) b.resize(kFrames);
    int64_t position = 0;

    for (auto _ : state) {
        state.PauseTiming();
        // Next slice of the programme into the per-channel buffers.
        for (int c = 0; c < channels; ++c) {
            for (int i = 0; i < kFrames; ++i) {
                const int64_t f = (position + i) % totalFrames;
                buffers[c][static_cast<size_t>(i)] =
                    programme[static_cast<size_t>(f * channels + c)];
            }
        }
        position = (position + kFrames) % totalFrames;
        state.ResumeTiming();
        // Entry order L, R, Ls, Rs, C, LFE; stereo uses L and R, 5.1 all six.
        int32_t* b[6] = {};
        if (channels == 2) {
            b[0] = buffers[0].data();
            b[1] = buffers[1].data();
        } else {
            for (int c = 0; c < 6; ++c) b[c] = buffers[c].data();
        }
        ProcessBlock(engine.get(), b[0], b[1], b[2], b[3], b[4], b[5], channels, 44100, kFrames);
        benchmark::DoNotOptimize(buffers[0].data());
    }
    state.counters["samples/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kFrames * channels, benchmark::Counter::kIsRate);
    state.counters["x realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kFrames / 44100.0, benchmark::Counter::kIsRate);
}

void Reference(Preset&, GlobalData&) {}

void BM_ProcessBlockStereo(benchmark::State& state) {
    RunProcessBlock(state, 2, Reference);
}
void BM_ProcessBlock51(benchmark::State& state) {
    RunProcessBlock(state, 6, Reference);
}

BENCHMARK(BM_ProcessBlockStereo);
BENCHMARK(BM_ProcessBlock51);

// The reference preset runs the five-band design 1; the other two crossovers.
void FourBands(Preset& p, GlobalData&) {
    p.bands_enum = 0;
}
void LinearPhase(Preset& p, GlobalData&) {
    p.bands_enum = 2;
}
void BM_ProcessBlockStereoFourBands(benchmark::State& state) {
    RunProcessBlock(state, 2, FourBands);
}
void BM_ProcessBlock51FourBands(benchmark::State& state) {
    RunProcessBlock(state, 6, FourBands);
}
void BM_ProcessBlockStereoLinearPhase(benchmark::State& state) {
    RunProcessBlock(state, 2, LinearPhase);
}
void BM_ProcessBlock51LinearPhase(benchmark::State& state) {
    RunProcessBlock(state, 6, LinearPhase);
}
BENCHMARK(BM_ProcessBlockStereoFourBands);
BENCHMARK(BM_ProcessBlock51FourBands);
BENCHMARK(BM_ProcessBlockStereoLinearPhase);
BENCHMARK(BM_ProcessBlock51LinearPhase);

// Every input stage on: low-pass (setting 80, about 15 kHz), high-pass (30), the
// band gates and the spatial enhancer (as in the reference) and hiss reduction
// at level 2 (mono and stereo only, so the 5.1 case runs the other stages).
void AllInputStages(Preset& p, GlobalData&) {
    p.lowpass_filter_cutoff = 80;
    p.highpass_filter_cutoff = 30;
    p.ng_enabled_maxch = 6;
    p.spatial_enabled = 1;
    p.hiss_reduction_aggressiveness = 2;
}
void BM_ProcessBlockStereoAllInputStages(benchmark::State& state) {
    RunProcessBlock(state, 2, AllInputStages);
}
void BM_ProcessBlock51AllInputStages(benchmark::State& state) {
    RunProcessBlock(state, 6, AllInputStages);
}
BENCHMARK(BM_ProcessBlockStereoAllInputStages);
BENCHMARK(BM_ProcessBlock51AllInputStages);

}  // namespace

// Settings changes: the writer's side (records to a published set) and the
// audio thread's side (taking a set at a block start), for an edit that moves
// only scalar settings and for one that also changes every band limiter's
// threshold (its gain tables are built by the writer and copied by the audio
// thread).
void RunSettingsChange(benchmark::State& state, bool audioSide, bool thresholds) {
    EnginePtr engine = CreateEngine(kFrames);
    InitEngine(engine.get());
    int k = 0;
    for (auto _ : state) {
        Preset& p = engine->records.preset;
        if (audioSide) state.PauseTiming();
        p.output_level = static_cast<int8_t>(k % 2 == 0 ? -3 : 0);
        if (thresholds) {
            for (uint8_t Preset::*t : kBandLimThreshold) p.*t = static_cast<uint8_t>(40 + k % 2);
        }
        ApplyPreset(engine.get(), p);
        if (audioSide) {
            state.ResumeTiming();
            benchmark::DoNotOptimize(TakePublishedSettings(engine.get()));
        } else {
            state.PauseTiming();
            TakePublishedSettings(engine.get());
            state.ResumeTiming();
        }
        ++k;
    }
}
void BM_PublishScalarChange(benchmark::State& state) {
    RunSettingsChange(state, false, false);
}
void BM_PublishThresholdChange(benchmark::State& state) {
    RunSettingsChange(state, false, true);
}
void BM_TakeScalarChange(benchmark::State& state) {
    RunSettingsChange(state, true, false);
}
void BM_TakeThresholdChange(benchmark::State& state) {
    RunSettingsChange(state, true, true);
}
BENCHMARK(BM_PublishScalarChange);
BENCHMARK(BM_PublishThresholdChange);
BENCHMARK(BM_TakeScalarChange);
BENCHMARK(BM_TakeThresholdChange);

BENCHMARK_MAIN();
