// A deterministic test programme: a few seconds of stereo (or multichannel)
// music-like material with quiet and loud passages, used by the demo, the
// benchmarks and the tests. Built from integer noise and the deterministic sine,
// so every build synthesizes the same samples.
#pragma once

#include <cstdint>
#include <vector>

namespace tessel {

struct ProgrammeOptions {
    int channels = 2;
    int sampleRate = 44100;
    double seconds = 8.0;
    double gainDb = 0.0;  // overall level offset
};

// Interleaved 16-bit samples, frames * channels.
std::vector<int16_t> SynthesizeProgramme(const ProgrammeOptions& options);

}  // namespace tessel
