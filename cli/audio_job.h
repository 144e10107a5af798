// The native tool's jobs: process audio files (one, a batch, or a stream), or the
// demo on built-in audio.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/audio_io.h"
#include "cli/deliver.h"
#include "cli/loudness.h"

namespace tessel {

struct JobOptions {
    bool bypass = false;
    // A progress display on standard error (only where it is a terminal).
    bool progress = false;
    // Settings file: state and both presets loaded as the plug-in loads them at
    // start; written back after processing only with saveState. A relative path
    // is taken from the current directory.
    std::string settingsPath;
    bool saveState = false;
    // Preset file loaded over the state, as a dropped preset file is loaded.
    std::string presetPath;
    // Output format; without one, the output's extension decides (WAV otherwise).
    bool haveFormat = false;
    OutputFormat format = OutputFormat::kWav;
    // Measure the loudness of input and output.
    bool loudness = true;
    // Draw loudness and gain reduction into this SVG file.
    std::string plotPath;
    // True-peak ceiling and loudness target (none by default).
    DeliveryOptions delivery;
};

// What a job reports.
struct JobSummary {
    std::string input;
    std::string output;
    int channels = 0;
    int sampleRate = 0;
    int64_t frames = 0;
    double seconds = 0.0;            // audio duration
    double wallSeconds = 0.0;        // processing time
    std::vector<int32_t> inputPeak;  // per channel, 16-bit steps
    std::vector<int32_t> outputPeak;
    bool haveLoudness = false;
    LoudnessFigures inputLoudness;
    LoudnessFigures outputLoudness;
    DeliveryReport delivery;  // active only with delivery options
    std::string error;  // set when the job failed
};

// Reads input (any format libsndfile reads, 1 to 6 channels; "-" for standard
// input) in chunks, processes it and writes 16-bit audio to output ("-" for WAV
// on standard output). A file output appears only once written whole. Returns 0
// on success; otherwise fills error.
int ProcessFile(const std::string& input, const std::string& output, const JobOptions& options,
                JobSummary& summary, std::string& error);

// The output name of an input in a batch: its name in dir, with the extension
// of the chosen format, else its own extension when that names a format we
// write, else ".wav".
std::string BatchOutputPath(const std::string& input, const std::string& dir,
                            const JobOptions& options);

// Processes every input into dir with up to jobs files at a time, one controller
// per file. A failed file does not stop the others. Returns the number of files
// that failed; summaries come in the order of inputs.
int ProcessBatch(const std::vector<std::string>& inputs, const std::string& dir,
                 const JobOptions& options, int jobs, std::vector<JobSummary>& summaries);

// Synthesizes the demo programme, processes it and writes it to output.
int RunDemo(const std::string& output, const JobOptions& options, JobSummary& summary,
            std::string& error);

// Raises peak[c] to the largest magnitude of channel c in frames of interleaved
// samples (peak holds one entry per channel).
void UpdatePeaks(const int16_t* s, int64_t frames, int channels, std::vector<int32_t>& peak);

// Lines of a settings file that the reader takes without a word: a key that
// names no field of its section ("unknown key") and a number that is not a whole
// number (read as what its leading digits give, 0 without any), one message per
// line with the file's name and the line number.
std::vector<std::string> SettingsFileWarnings(const std::string& path);

std::string FormatSummary(const JobSummary& summary);
// The summary as one JSON object.
std::string FormatJson(const JobSummary& summary);
// A batch as one JSON object: {"files": [...], "failed": N}.
std::string FormatBatchJson(const std::vector<JobSummary>& summaries);

}  // namespace tessel
