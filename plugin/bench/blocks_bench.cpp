// Speed of the sample converters and of the block adapter's interleaved path.
// Counter "samples/s": samples converted (or host samples passed through the adapter,
// all channels counted) per second.
#include "plugin/block_adapter.h"
#include "plugin/sample_convert.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessel {
namespace {

constexpr int32_t kFrames = 2048;

// Converts one 2048-sample block between two formats. Arguments: from, to, clip,
// source stride (2 reads the left channel of a stereo buffer, as the adapter does).
void BM_Convert(benchmark::State& state) {
    const auto from = static_cast<int32_t>(state.range(0));
    const auto to = static_cast<int32_t>(state.range(1));
    const bool clip = state.range(2) != 0;
    const auto stride = static_cast<std::ptrdiff_t>(state.range(3));
    // Raw storage of eight bytes per sample fits every format; the source is filled with
    // a ramp inside full scale so the float formats see ordinary values.
    const auto samples = static_cast<std::size_t>(kFrames * stride);
    std::vector<std::byte> src(samples * sizeof(double));
    std::vector<std::byte> dst(kFrames * sizeof(double));
    std::vector<double> ramp(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        ramp[i] = (static_cast<double>(i % 200) - 100.0) / 128.0;
    }
    ConvertSamples(kSampleFloat64, ramp.data(), 1, from, src.data(), 1,
                   static_cast<int32_t>(samples), true);
    const SampleConverter convert = GetSampleConverter(from, to, clip);
    for (auto _ : state) {
        convert(src.data(), stride, dst.data(), 1, kFrames);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.counters["samples/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
}

void ConvertArgs(benchmark::internal::Benchmark* b) {
    for (int64_t from = 0; from < kSampleFormatCount; ++from) {
        for (int64_t to = 0; to < kSampleFormatCount; ++to) {
            b->Args({from, to, 0, 1});
            b->Args({from, to, 1, 1});
        }
    }
    // The adapter's own pair: 16-bit stereo into the work format and back.
    b->Args({kSampleInt16, kSampleInt32, 0, 2});
    b->ArgNames({"from", "to", "clip", "stride"});
}
BENCHMARK(BM_Convert)->Apply(ConvertArgs);

class NullProcessor : public AudioProcessor {
public:
    void Process(void* const* workBuffers, int32_t, int32_t*, int32_t, int32_t*) override {
        benchmark::DoNotOptimize(workBuffers[0]);
    }
    void AfterProcess(BlockAdapter&, void* const*, int32_t, int32_t*, int32_t, int32_t*) override {}
};

// One 2048-frame 16-bit host block through the plug-in's adapter configuration (converts
// in, calls the processor, converts back). Argument: channel count.
void BM_ProcessInterleaved(benchmark::State& state) {
    const auto channels = static_cast<int32_t>(state.range(0));
    NullProcessor processor;
    BlockAdapter adapter;
    if (!adapter.Configure({kBlockConfigVersion, 80, 2048, 100, 6, 0}, &processor)) {
        state.SkipWithError("work buffers not allocated");
        return;
    }
    std::vector<int16_t> host(static_cast<std::size_t>(kFrames) * channels);
    for (std::size_t i = 0; i < host.size(); ++i) {
        host[i] = static_cast<int16_t>(static_cast<int64_t>(i * 37 % 65536) - 32768);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            adapter.ProcessInterleaved(host.data(), channels, kSampleInt16, kFrames, 44100));
        benchmark::ClobberMemory();
    }
    state.counters["samples/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kFrames * channels, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProcessInterleaved)->Arg(2)->Arg(6)->ArgName("channels");

}  // namespace
}  // namespace tessel

BENCHMARK_MAIN();
