// The native tool's jobs: process an audio file, or the demo on built-in audio.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessel {

struct JobOptions {
    bool bypass = false;
    bool quiet = false;
    // Settings file: state and both presets loaded as the plug-in loads them at
    // start; written back after processing only with saveState.
    std::string settingsPath;
    bool saveState = false;
    // Preset file loaded over the state, as a dropped preset file is loaded.
    std::string presetPath;
};

// What a job reports when it succeeds.
struct JobSummary {
    int channels = 0;
    int sampleRate = 0;
    int64_t frames = 0;
    double seconds = 0.0;      // audio duration
    double wallSeconds = 0.0;  // processing time
    std::vector<int32_t> inputPeak;
    std::vector<int32_t> outputPeak;
};

// Reads input (any format libsndfile reads, 1 to 6 channels), processes it and
// writes 16-bit PCM WAV to output. The output file is replaced only once the
// whole new file has been written. Returns 0 on success; otherwise fills error.
int ProcessFile(const std::string& input, const std::string& output, const JobOptions& options,
                JobSummary& summary, std::string& error);

// Synthesizes the demo programme, processes it and writes it to output.
int RunDemo(const std::string& output, const JobOptions& options, JobSummary& summary,
            std::string& error);

std::string FormatSummary(const JobSummary& summary);

}  // namespace tessel
