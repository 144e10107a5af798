// The cost of the plug-in's run() per host block against the controller's own
// 576-frame block (what the Winamp plug-in and `tessel51 process` pay).
#include <benchmark/benchmark.h>

#include "engine/programme/programme.h"
#include "lv2/tests/test_host.h"
#include "plugin/controller.h"

namespace tessel::lv2 {
namespace {

constexpr int kSeconds = 4;

std::vector<int16_t> Programme(int channels) {
    ProgrammeOptions o;
    o.channels = channels;
    o.seconds = kSeconds;
    o.sampleRate = 48000;
    return SynthesizeProgramme(o);
}

// The controller on 16-bit interleaved blocks of 576 frames.
void BM_ControllerBlock(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const std::vector<int16_t> source = Programme(channels);
    std::vector<int16_t> buffer = source;
    DravenaController c;
    c.Open("bench", "", nullptr, 0);
    const size_t frames = source.size() / static_cast<size_t>(channels);
    size_t at = 0;
    for (auto _ : state) {
        if (at + kEngineBlockFrames > frames) {
            at = 0;
            buffer = source;
        }
        c.ProcessHostBlock(buffer.data() + at * static_cast<size_t>(channels), nullptr, nullptr,
                           nullptr, kEngineBlockFrames, channels, 48000);
        at += kEngineBlockFrames;
    }
    state.SetItemsProcessed(state.iterations() * kEngineBlockFrames);
}
BENCHMARK(BM_ControllerBlock)->Arg(1)->Arg(2)->Arg(6)->Unit(benchmark::kMicrosecond);

// run() of the plug-in for host blocks of range(1) frames: the mean over many
// blocks (the engine runs in one of every 576 / n of them).
void BM_PluginRun(benchmark::State& state) {
    const int variant = static_cast<int>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    const int channels = kVariants[variant].channels;
    const std::vector<int16_t> source = Programme(channels);
    const size_t frames = source.size() / static_cast<size_t>(channels);
    std::vector<std::vector<float>> planar(static_cast<size_t>(channels),
                                           std::vector<float>(frames));
    for (size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            planar[static_cast<size_t>(c)][f] =
                static_cast<float>(
                    source[f * static_cast<size_t>(channels) + static_cast<size_t>(c)]) /
                32768.0f;
        }
    }
    test::TestInstance t(variant, 48000.0);
    size_t at = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (at + static_cast<size_t>(block) > frames) at = 0;
        for (int c = 0; c < channels; ++c) {
            std::copy_n(planar[static_cast<size_t>(c)].begin() + static_cast<long>(at), block,
                        t.input(c));
        }
        state.ResumeTiming();
        t.Run(static_cast<uint32_t>(block));
        at += static_cast<size_t>(block);
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_PluginRun)
    ->ArgsProduct({{0, 1, 2}, {64, 256, 576, 1024}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessel::lv2

BENCHMARK_MAIN();
