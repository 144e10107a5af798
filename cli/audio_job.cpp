#include "cli/audio_job.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <system_error>

#include "engine/programme/programme.h"
#include "platform/files.h"
#include "plugin/controller.h"
#include "plugin/host/wav_file.h"

namespace tessel {
namespace {

namespace fs = std::filesystem;

constexpr int kHostBlockFrames = 576;  // what the player hands the plug-in per call
constexpr int kMaxChannels = 6;

// The processing controller, fed with 16-bit host blocks the way the player feeds
// the plug-in: the same controller, the same block size, so the output is the
// plug-in's bit for bit.
class Processor {
public:
    bool Open(const JobOptions& options, std::string& error) {
        if (controller_.Open("Tessel 5.1", options.settingsPath.c_str(), nullptr, 0) != 1) {
            error = "out of memory creating the engine";
            return false;
        }
        if (!options.presetPath.empty()) {
            // A file that exists as given is taken as given; a bare name is looked up
            // in the preset directory.
            const std::string path = platform::FileExists(options.presetPath)
                                         ? platform::AbsolutePath(options.presetPath)
                                         : options.presetPath;
            if (controller_.LoadPresetFile(path.c_str()) != 1) {
                error = options.presetPath + ": no " +
                        std::string(controller_.GetPresetSectionName()) + " section found";
                return false;
            }
        }
        if (options.bypass) controller_.SetBypass(1);
        return true;
    }

    void Run(int16_t* samples, int channels, int rate, int64_t frames,
             const std::function<void(int64_t)>& progress) {
        for (int64_t done = 0; done < frames; done += kHostBlockFrames) {
            const int n = static_cast<int>(std::min<int64_t>(kHostBlockFrames, frames - done));
            controller_.ProcessHostBlock(samples + done * channels, nullptr, nullptr, nullptr, n,
                                         channels, rate);
            if (progress) progress(done + n);
        }
    }

    bool SaveState(std::string& error) {
        if (controller_.SaveState() != 0) {
            error = "cannot write the settings file " + std::string(controller_.settingsPath());
            return false;
        }
        return true;
    }

private:
    DravenaController controller_;
};

std::vector<int32_t> Peaks(const std::vector<int16_t>& samples, int channels) {
    std::vector<int32_t> peak(static_cast<size_t>(channels), 0);
    for (size_t i = 0; i < samples.size(); ++i) {
        int32_t v = samples[i];
        auto& p = peak[i % static_cast<size_t>(channels)];
        p = std::max(p, v < 0 ? -v : v);
    }
    return peak;
}

// Terminal progress bar on standard error, redrawn at most every percent.
class ProgressBar {
public:
    ProgressBar(int64_t total, bool enabled) : total_(total), enabled_(enabled) {}
    ~ProgressBar() {
        if (enabled_ && drawn_) std::fputs("\r\033[K", stderr);
    }
    void Update(int64_t done) {
        if (!enabled_ || total_ <= 0) return;
        const int percent = static_cast<int>(done * 100 / total_);
        if (percent == lastPercent_) return;
        lastPercent_ = percent;
        drawn_ = true;
        constexpr int kWidth = 40;
        const int filled = percent * kWidth / 100;
        std::string bar(static_cast<size_t>(filled), '#');
        bar.resize(kWidth, '.');
        std::fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), percent);
        std::fflush(stderr);
    }

private:
    int64_t total_;
    bool enabled_;
    bool drawn_ = false;
    int lastPercent_ = -1;
};

// The plug-in's test host writes the same bytes (plugin/host/wav_file.h); the file
// is replaced in one step.
int WriteWav(const fs::path& output, const std::vector<int16_t>& samples, int channels, int rate,
             std::string& error) {
    WavAudio audio;
    audio.channels = channels;
    audio.sampleRate = rate;
    audio.samples = samples;
    const std::string image = SerializeWav(audio);
    if (image.empty()) {
        error = "cannot write " + output.string() + ": too long for a WAV file";
        return 1;
    }
    if (!platform::ReplaceFileContents(output.string(), image)) {
        error = "cannot write " + output.string();
        return 1;
    }
    return 0;
}

bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

int ProcessSamples(std::vector<int16_t>& samples, int channels, int rate, const JobOptions& options,
                   JobSummary& summary, std::string& error) {
    const int64_t frames = static_cast<int64_t>(samples.size()) / channels;
    summary.channels = channels;
    summary.sampleRate = rate;
    summary.frames = frames;
    summary.seconds = static_cast<double>(frames) / rate;
    summary.inputPeak = Peaks(samples, channels);

    Processor processor;
    if (!processor.Open(options, error)) return 1;
    const bool showProgress = !options.quiet && isatty(STDERR_FILENO) && summary.seconds > 30.0;
    ProgressBar bar(frames, showProgress);
    const auto start = std::chrono::steady_clock::now();
    processor.Run(samples.data(), channels, rate, frames, [&](int64_t done) { bar.Update(done); });
    if (options.saveState && !processor.SaveState(error)) return 1;
    summary.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    summary.outputPeak = Peaks(samples, channels);
    return 0;
}

std::string Dbfs(int32_t peak) {
    if (peak <= 0) return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 20.0 * std::log10(peak / 32768.0));
    return text;
}

}  // namespace

int ProcessFile(const std::string& input, const std::string& output, const JobOptions& options,
                JobSummary& summary, std::string& error) {
    if (SameFile(input, output)) {
        error = "refusing to overwrite the input file " + input;
        return 1;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(input.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        error = "cannot read " + input + ": " + sf_strerror(nullptr);
        return 1;
    }
    if (info.channels < 1 || info.channels > kMaxChannels) {
        sf_close(file);
        error =
            input + ": " + std::to_string(info.channels) + " channels; the processor takes 1 to 6";
        return 1;
    }
    if (info.samplerate <= 0 || info.frames < 0) {
        sf_close(file);
        error = input + ": no usable sample rate or length";
        return 1;
    }
    std::vector<int16_t> samples;
    try {
        samples.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    } catch (const std::bad_alloc&) {
        sf_close(file);
        error = input + ": too long to hold in memory";
        return 1;
    }
    const sf_count_t got = sf_readf_short(file, samples.data(), info.frames);
    sf_close(file);
    if (got < 0) {
        error = "cannot read " + input;
        return 1;
    }
    samples.resize(static_cast<size_t>(got) * static_cast<size_t>(info.channels));
    if (ProcessSamples(samples, info.channels, info.samplerate, options, summary, error) != 0) {
        return 1;
    }
    return WriteWav(output, samples, info.channels, info.samplerate, error);
}

int RunDemo(const std::string& output, const JobOptions& options, JobSummary& summary,
            std::string& error) {
    ProgrammeOptions programme;
    std::vector<int16_t> samples = SynthesizeProgramme(programme);
    if (ProcessSamples(samples, programme.channels, programme.sampleRate, options, summary,
                       error) != 0) {
        return 1;
    }
    return WriteWav(output, samples, programme.channels, programme.sampleRate, error);
}

std::string FormatSummary(const JobSummary& s) {
    std::string text;
    char line[160];
    std::snprintf(line, sizeof line,
                  "%d channel(s), %d Hz, %.2f s processed in %.3f s (%.0fx real time)\n",
                  s.channels, s.sampleRate, s.seconds, s.wallSeconds,
                  s.wallSeconds > 0 ? s.seconds / s.wallSeconds : 0.0);
    text += line;
    for (int c = 0; c < s.channels; ++c) {
        std::snprintf(line, sizeof line, "  channel %d peak: in %s dBFS, out %s dBFS\n", c + 1,
                      Dbfs(s.inputPeak[static_cast<size_t>(c)]).c_str(),
                      Dbfs(s.outputPeak[static_cast<size_t>(c)]).c_str());
        text += line;
    }
    return text;
}

}  // namespace tessel
