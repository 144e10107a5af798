// Parsing an INI text of N keys in one section, and of N sections of ten keys:
// the time per key must stay flat as N grows (the fitted complexity is O(N)).
#include <benchmark/benchmark.h>

#include <string>

#include "persistence/ini.h"

namespace {

using namespace tessel;

std::string Keys(int64_t n) {
    std::string text = "[Dravena_preset]\n";
    for (int64_t i = 0; i < n; ++i)
        text += "key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    return text;
}

std::string Sections(int64_t n) {
    std::string text;
    for (int64_t s = 0; s < n; ++s) {
        text += "[section" + std::to_string(s) + "]\n";
        for (int k = 0; k < 10; ++k) text += "key" + std::to_string(k) + "=1\n";
    }
    return text;
}

void ParseKeys(benchmark::State& state) {
    const std::string text = Keys(state.range(0));
    for (auto _ : state) {
        IniDocument doc("bench", "unused.ini");
        doc.Parse(text);
        benchmark::DoNotOptimize(doc.Sections().size());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(ParseKeys)
    ->RangeMultiplier(5)
    ->Range(1600, 200000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void ParseSections(benchmark::State& state) {
    const std::string text = Sections(state.range(0));
    for (auto _ : state) {
        IniDocument doc("bench", "unused.ini");
        doc.Parse(text);
        benchmark::DoNotOptimize(doc.Sections().size());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(ParseSections)
    ->RangeMultiplier(5)
    ->Range(160, 20000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

BENCHMARK_MAIN();
