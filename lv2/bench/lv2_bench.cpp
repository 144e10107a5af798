// The cost of the plug-in's run() per host block against the controller's own
// 576-frame block (what the Winamp plug-in and `tessel51 process` pay).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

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

// CPU time of the calling thread: a call's own cost, without the time the thread
// spent descheduled on a busy machine.
double ThreadCpuMicros() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Mean and worst run() over 2 s of programme at 48 kHz, for each plug-in, each
// crossover design (range(1): bands_enum 0 four bands, 1 five bands, 2 linear
// phase) and host blocks of range(2) frames. A real-time host has one period
// (block / 48000 s) for every call, so the worst call is what makes an xrun
// (range(3): 0 the blocks run inside run(), 1 the host offers a worker and names
// its period, so the plug-in's block worker runs them and late_blocks counts the
// ones it did not finish in time):
// reported as worst_us and as worst_pct of the period (thread CPU time; the
// wall-clock worst, which a busy machine inflates, as worst_wall_us).
void BM_PluginRunWorst(benchmark::State& state) {
    const int variant = static_cast<int>(state.range(0));
    const int design = static_cast<int>(state.range(1));
    const int block = static_cast<int>(state.range(2));
    const bool worker = state.range(3) != 0;
    const int channels = kVariants[variant].channels;
    const std::vector<int16_t> source = Programme(channels);
    // With the block worker the calls come once per period, as in a real-time
    // host (the worker needs the time between them): 1 s of audio.
    const size_t frames =
        std::min<size_t>(source.size() / static_cast<size_t>(channels), worker ? 48000 : 96000);
    const auto callEvery = std::chrono::microseconds(block * 1000000 / 48000);
    double worst = 0.0;
    double worstWall = 0.0;
    double lateBlocks = 0.0;
    double total = 0.0;
    int64_t calls = 0;
    for (auto _ : state) {
        test::TestInstance t(variant, 48000.0, test::HostOptions{true, true, worker ? block : 0});
        t.SetControl("bands_enum", static_cast<float>(design));
        t.Run(0);
        t.RunWorker();
        const auto finish = [&] { lateBlocks = t.lateBlocks(); };
        for (size_t at = 0; at + static_cast<size_t>(block) <= frames;
             at += static_cast<size_t>(block)) {
            for (int c = 0; c < channels; ++c) {
                float* in = t.input(c);
                for (int f = 0; f < block; ++f) {
                    in[f] = static_cast<float>(source[(at + static_cast<size_t>(f)) *
                                                          static_cast<size_t>(channels) +
                                                      static_cast<size_t>(c)]) /
                            32768.0f;
                }
            }
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = ThreadCpuMicros();
            t.Run(static_cast<uint32_t>(block));
            const double us = ThreadCpuMicros() - cpuStart;
            const double wall = std::chrono::duration<double, std::micro>(
                                    std::chrono::steady_clock::now() - start)
                                    .count();
            worst = std::max(worst, us);
            worstWall = std::max(worstWall, wall);
            if (worker) std::this_thread::sleep_until(start + callEvery);
            total += us;
            ++calls;
        }
        finish();
    }
    const double period = block * 1e6 / 48000.0;
    state.counters["mean_us"] = calls > 0 ? total / static_cast<double>(calls) : 0.0;
    state.counters["worst_us"] = worst;
    state.counters["worst_pct"] = 100.0 * worst / period;
    state.counters["worst_wall_us"] = worstWall;
    state.counters["late_blocks"] = lateBlocks;
}
BENCHMARK(BM_PluginRunWorst)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}, {32, 64, 128, 256, 1024}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessel::lv2

BENCHMARK_MAIN();
