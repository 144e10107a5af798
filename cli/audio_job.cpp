#include "cli/audio_job.h"

#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <numeric>
#include <set>
#include <system_error>
#include <thread>

#include "cli/plot.h"
#include "engine/engine.h"
#include "engine/programme/programme.h"
#include "params/core_types.h"
#include "persistence/ini.h"
#include "platform/files.h"
#include "plugin/controller.h"

namespace tessel {
namespace {

namespace fs = std::filesystem;

constexpr int kHostBlockFrames = 576;  // what the player hands the plug-in per call
// Frames read, processed and written at a time: whole host blocks, about 0.1 s
// at 44.1 kHz (also the spacing of the plot's points).
constexpr int kChunkFrames = 8 * kHostBlockFrames;

// Meter codes of the gain reductions: the input AGC's byte is 140 log10 of the
// gain below its maximum, the final limiter's 830 log10 of its gain below unity.
constexpr double kAgcCodePerDb = 140.0 / 20.0;
constexpr double kLimiterCodePerDb = 830.0 / 20.0;

// Where the audio comes from: a file reader or samples in memory.
class Source {
public:
    virtual ~Source() = default;
    virtual int channels() const = 0;
    virtual int sampleRate() const = 0;
    virtual int64_t frames() const = 0;  // -1 when unknown
    // Up to count frames; 0 at the end, -1 on a read error.
    virtual int64_t Read(int16_t* out, int64_t count) = 0;
};

class FileSource final : public Source {
public:
    explicit FileSource(AudioReader& reader) : reader_(reader) {}
    int channels() const override { return reader_.channels(); }
    int sampleRate() const override { return reader_.sampleRate(); }
    int64_t frames() const override { return reader_.frames(); }
    int64_t Read(int16_t* out, int64_t count) override { return reader_.Read(out, count); }

private:
    AudioReader& reader_;
};

class MemorySource final : public Source {
public:
    MemorySource(const std::vector<int16_t>& samples, int channels, int rate)
        : samples_(samples), channels_(channels), rate_(rate) {}
    int channels() const override { return channels_; }
    int sampleRate() const override { return rate_; }
    int64_t frames() const override { return static_cast<int64_t>(samples_.size()) / channels_; }
    int64_t Read(int16_t* out, int64_t count) override {
        const int64_t n = std::min(count, frames() - done_);
        std::copy_n(samples_.data() + done_ * channels_, n * channels_, out);
        done_ += n;
        return n;
    }

private:
    const std::vector<int16_t>& samples_;
    int channels_;
    int rate_;
    int64_t done_ = 0;
};

// The processing controller, fed with 16-bit host blocks the way the player feeds
// the plug-in: the same controller, the same block size, so the output is the
// plug-in's bit for bit.
class Processor {
public:
    bool Open(const JobOptions& options, std::string& error) {
        // A settings path typed by the user means the current directory (the
        // controller would put a bare name beside the executable, as the plug-in
        // does with its own name).
        const std::string settings = options.settingsPath.empty()
                                         ? std::string()
                                         : platform::AbsolutePath(options.settingsPath);
        // A settings or preset path that names a device, a folder or a file far
        // larger than a settings file is refused before a byte is read from it.
        if (const std::string problem = settings.empty() ? "" : IniFileProblem(settings, true);
            !problem.empty()) {
            error = "cannot read the settings file " + options.settingsPath + ": " + problem;
            return false;
        }
        if (controller_.Open("Tessel 5.1", settings.c_str(), nullptr, 0) != 1) {
            error = "out of memory creating the engine";
            return false;
        }
        if (!options.presetPath.empty()) {
            // A file that exists as given is taken as given; a bare name is looked up
            // in the preset directory.
            const std::string path = platform::FileExists(options.presetPath)
                                         ? platform::AbsolutePath(options.presetPath)
                                         : options.presetPath;
            if (const std::string problem =
                    IniFileProblem(controller_.presetStore().ResolveFile(path), false);
                !problem.empty()) {
                error = "cannot read the preset file " + options.presetPath + ": " + problem;
                return false;
            }
            if (controller_.LoadPresetFile(path.c_str()) != 1) {
                error = options.presetPath + ": no " + CoreTypeName(kDravenaCoreType) +
                        "_preset section found";
                return false;
            }
        }
        if (options.bypass) controller_.SetBypass(1);
        lastSequence_ = controller_.engine()->sequence;
        return true;
    }

    void Run(int16_t* samples, int channels, int rate, int64_t frames) {
        for (int64_t done = 0; done < frames; done += kHostBlockFrames) {
            const int n = static_cast<int>(std::min<int64_t>(kHostBlockFrames, frames - done));
            controller_.ProcessHostBlock(samples + done * channels, nullptr, nullptr, nullptr, n,
                                         channels, rate);
        }
    }

    // The largest gain reductions (dB) of the input AGC and the final limiters in
    // the meter records made since the last call.
    void TakeReductions(double& agcDb, double& limiterDb) {
        const Engine* e = controller_.engine();
        int agc = 0;
        int limiter = 0;
        const uint32_t newest = GetMeterSequence(e);
        const uint32_t count = std::min<uint32_t>(newest - lastSequence_, kMeterRingSize - 1);
        for (uint32_t i = 0; i < count; ++i) {
            const dravenaMeterData m = ReadMeterSlot(e, newest - i);
            agc = std::max<int>(agc, m.inagc_gain);
            for (uint8_t g : m.final_limiter_gain) limiter = std::max<int>(limiter, g);
        }
        lastSequence_ = newest;
        agcDb = agc / kAgcCodePerDb;
        limiterDb = limiter / kLimiterCodePerDb;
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
    uint32_t lastSequence_ = 0;
};

}  // namespace

#if defined(__SSE2__)
namespace {

// The SSE2 scan of UpdatePeaks for rounds of V vectors (lcm(channels, 8) = 8 V
// samples): lane j of vector v always holds channel (8 v + j) % channels.
// Returns the samples done (whole rounds).
template <int V>
int64_t ScanPeaks(const int16_t* s, int64_t total, int channels, std::vector<int32_t>& peak) {
    constexpr int kRound = 8 * V;
    __m128i hi[V], lo[V];
    for (int v = 0; v < V; ++v) hi[v] = lo[v] = _mm_setzero_si128();
    int64_t i = 0;
    for (; i + kRound <= total; i += kRound) {
        for (int v = 0; v < V; ++v) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8 * v));
            hi[v] = _mm_max_epi16(hi[v], x);
            lo[v] = _mm_min_epi16(lo[v], x);
        }
    }
    for (int v = 0; v < V; ++v) {
        alignas(16) int16_t his[8], los[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(his), hi[v]);
        _mm_store_si128(reinterpret_cast<__m128i*>(los), lo[v]);
        for (int j = 0; j < 8; ++j) {
            int32_t& p = peak[static_cast<size_t>((8 * v + j) % channels)];
            p = std::max({p, static_cast<int32_t>(his[j]), -static_cast<int32_t>(los[j])});
        }
    }
    return i;
}

}  // namespace
#endif

// The samples are scanned eight at a time in SSE2 lanes where the channel
// count allows it.
void UpdatePeaks(const int16_t* s, int64_t frames, int channels, std::vector<int32_t>& peak) {
    const int64_t total = frames * channels;
    int64_t i = 0;
#if defined(__SSE2__)
    switch (std::lcm(channels, 8) / 8) {
        case 1: i = ScanPeaks<1>(s, total, channels, peak); break;
        case 3: i = ScanPeaks<3>(s, total, channels, peak); break;
        case 5: i = ScanPeaks<5>(s, total, channels, peak); break;
        case 7: i = ScanPeaks<7>(s, total, channels, peak); break;
        default: break;
    }
#endif
    // The rest (i is a whole number of frames).
    for (; i < total; ++i) {
        int32_t& p = peak[static_cast<size_t>(i % channels)];
        const int32_t v = s[i];
        p = std::max(p, v < 0 ? -v : v);
    }
}

namespace {

// Terminal progress bar on standard error, redrawn at most every percent.
class ProgressBar {
public:
    ProgressBar(int64_t total, bool enabled) : total_(total), enabled_(enabled) {}
    ~ProgressBar() {
        if (enabled_ && drawn_) std::fputs("\r\033[K", stderr);
    }
    void Update(int64_t done) {
        if (!enabled_ || total_ <= 0) return;
        const int percent = static_cast<int>(std::min<int64_t>(done * 100 / total_, 100));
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

bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

// Fills buf with count frames unless the source ends first (so that every host
// block but the last is whole, whatever the source hands out per read).
int64_t ReadFull(Source& source, int16_t* buf, int64_t count) {
    int64_t got = 0;
    while (got < count) {
        const int64_t n = source.Read(buf + got * source.channels(), count - got);
        if (n < 0) return -1;
        if (n == 0) break;
        got += n;
    }
    return got;
}

int ProcessStream(Source& source, const std::string& output, OutputFormat format,
                  const JobOptions& options, const std::function<void(int64_t)>& progress,
                  JobSummary& summary, std::string& error) {
    const int channels = source.channels();
    const int rate = source.sampleRate();
    summary.channels = channels;
    summary.sampleRate = rate;
    summary.inputPeak.assign(static_cast<size_t>(channels), 0);
    summary.outputPeak.assign(static_cast<size_t>(channels), 0);

    Processor processor;
    if (!processor.Open(options, error)) return 1;
    LoudnessMeter inMeter;
    LoudnessMeter outMeter;
    const bool plot = !options.plotPath.empty();
    // A rate the loudness meter does not take leaves the summary without
    // loudness; the audio is processed all the same.
    const bool loudness =
        (options.loudness || plot) && inMeter.Open(channels, rate, plot) &&
        outMeter.Open(channels, rate, plot);
    AudioWriter writer;
    if (!writer.Open(output, format, channels, rate, source.frames(), error)) return 1;

    PlotSeries series;
    std::vector<int16_t> buf(static_cast<size_t>(kChunkFrames) * static_cast<size_t>(channels));
    const auto start = std::chrono::steady_clock::now();
    int64_t done = 0;
    for (;;) {
        const int64_t n = ReadFull(source, buf.data(), kChunkFrames);
        if (n < 0) {
            error = "cannot read " + summary.input + ": read error";
            return 1;
        }
        if (n == 0) break;
        UpdatePeaks(buf.data(), n, channels, summary.inputPeak);
        if (loudness) inMeter.Add(buf.data(), n);
        processor.Run(buf.data(), channels, rate, n);
        UpdatePeaks(buf.data(), n, channels, summary.outputPeak);
        if (loudness) outMeter.Add(buf.data(), n);
        if (!writer.Write(buf.data(), n, error)) return 1;
        done += n;
        if (plot) {
            PlotPoint p;
            p.seconds = static_cast<double>(done) / rate;
            p.inputLufs = inMeter.ShortTerm();
            p.outputLufs = outMeter.ShortTerm();
            processor.TakeReductions(p.agcReductionDb, p.limiterReductionDb);
            series.Add(p);
        }
        if (progress) progress(done);
        if (n < kChunkFrames) break;
    }
    summary.frames = done;
    summary.seconds = static_cast<double>(done) / rate;
    if (loudness) {
        summary.haveLoudness = true;
        summary.inputLoudness = inMeter.Figures();
        summary.outputLoudness = outMeter.Figures();
    }
    if (options.saveState && !processor.SaveState(error)) return 1;
    if (!writer.Commit(error)) return 1;
    summary.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (plot) {
        PlotLabels labels;
        labels.title = "Tessel 5.1: " + fs::path(summary.input).filename().string();
        labels.inputIntegratedLufs = summary.inputLoudness.integratedLufs;
        labels.outputIntegratedLufs = summary.outputLoudness.integratedLufs;
        if (!platform::ReplaceFileContents(options.plotPath,
                                           RenderPlotSvg(series.Points(), labels))) {
            error = "cannot write " + options.plotPath;
            return 1;
        }
    }
    return 0;
}

bool ChooseFormat(const std::string& output, const JobOptions& options, OutputFormat& format,
                  std::string& error) {
    format = OutputFormat::kWav;
    if (options.haveFormat) {
        format = options.format;
    } else if (output != kStdStream && !FormatFromExtension(output, format)) {
        format = OutputFormat::kWav;
    }
    if (output == kStdStream && format != OutputFormat::kWav) {
        error = "standard output carries WAV only";
        return false;
    }
    return true;
}

std::string Dbfs(int32_t peak) {
    if (peak <= 0) return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 20.0 * std::log10(peak / 32768.0));
    return text;
}

std::string Figure(double v) {
    if (!std::isfinite(v)) return v < 0 ? "-inf" : "inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// Two decimals (three for times).
std::string JsonNumber(double v, bool time = false) {
    if (!std::isfinite(v)) return "null";
    char text[40];
    if (time) {
        std::snprintf(text, sizeof text, "%.3f", v);
    } else {
        std::snprintf(text, sizeof text, "%.2f", v);
    }
    return text;
}

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string JsonSide(const std::vector<int32_t>& peaks, const LoudnessFigures& f, bool loudness) {
    std::string out = "{\"sample_peak_dbfs\": [";
    for (size_t i = 0; i < peaks.size(); ++i) {
        if (i > 0) out += ", ";
        out += peaks[i] > 0 ? JsonNumber(20.0 * std::log10(peaks[i] / 32768.0)) : "null";
    }
    out += "]";
    if (loudness) {
        out += ", \"integrated_lufs\": " + JsonNumber(f.integratedLufs) +
               ", \"loudness_range_lu\": " + JsonNumber(f.rangeLu) +
               ", \"true_peak_dbtp\": " + JsonNumber(f.truePeakDbtp);
    }
    return out + "}";
}

}  // namespace

int ProcessFile(const std::string& input, const std::string& output, const JobOptions& options,
                JobSummary& summary, std::string& error) {
    summary = JobSummary{};
    summary.input = input;
    summary.output = output;
    if (input != kStdStream && output != kStdStream && SameFile(input, output)) {
        error = "refusing to overwrite the input file " + input;
        return 1;
    }
    OutputFormat format;
    if (!ChooseFormat(output, options, format, error)) return 1;
    AudioReader reader;
    if (!reader.Open(input, error)) return 1;
    FileSource source(reader);
    const bool showProgress = options.progress && isatty(STDERR_FILENO) && reader.frames() > 0 &&
                              reader.frames() > 30LL * reader.sampleRate();
    ProgressBar bar(reader.frames(), showProgress);
    return ProcessStream(
        source, output, format, options, [&](int64_t done) { bar.Update(done); }, summary, error);
}

std::string BatchOutputPath(const std::string& input, const std::string& dir,
                            const JobOptions& options) {
    const fs::path in(input);
    std::string ext;
    OutputFormat format;
    if (options.haveFormat) {
        ext = FormatExtension(options.format);
    } else if (FormatFromExtension(input, format)) {
        ext = in.extension().string();
    } else {
        ext = ".wav";
    }
    return (fs::path(dir) / (in.stem().string() + ext)).string();
}

namespace {

// Progress of a batch on a terminal: one line per finished file, and below them
// one status line with the files in flight.
class BatchProgress {
public:
    BatchProgress(size_t files, bool enabled) : percent_(files, -1), enabled_(enabled) {}
    ~BatchProgress() {
        if (enabled_ && drawn_) std::fputs("\r\033[K", stderr);
    }

    void Update(size_t index, int percent, const std::string& name) {
        if (!enabled_) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (percent_[index] == percent) return;
        percent_[index] = percent;
        names_.resize(percent_.size());
        names_[index] = name;
        Redraw();
    }

    // A finished file's line (shown also without a terminal when it reports an
    // error: errors always reach standard error).
    void Finished(size_t index, const std::string& line, bool failed) {
        std::lock_guard<std::mutex> lock(mutex_);
        percent_[index] = -2;
        ++finished_;
        if (enabled_) {
            std::fprintf(stderr, "\r\033[K[%zu/%zu] %s\n", finished_, percent_.size(),
                         line.c_str());
            Redraw();
        } else if (failed) {
            std::fprintf(stderr, "tessel51: %s\n", line.c_str());
        }
        std::fflush(stderr);
    }

private:
    void Redraw() {
        std::string status;
        for (size_t i = 0; i < percent_.size(); ++i) {
            if (percent_[i] < 0) continue;
            if (!status.empty()) status += "  ";
            status += names_[i] + " " + std::to_string(percent_[i]) + "%";
        }
        std::fprintf(stderr, "\r\033[K%s", status.substr(0, 200).c_str());
        drawn_ = true;
        std::fflush(stderr);
    }

    std::mutex mutex_;
    std::vector<int> percent_;  // -1 waiting, -2 finished
    std::vector<std::string> names_;
    size_t finished_ = 0;
    bool enabled_;
    bool drawn_ = false;
};

}  // namespace

int ProcessBatch(const std::vector<std::string>& inputs, const std::string& dir,
                 const JobOptions& options, int jobs, std::vector<JobSummary>& summaries) {
    summaries.assign(inputs.size(), JobSummary{});
    // Two inputs of the same name would write one output: the later ones fail.
    // An output that is one of the inputs (its own or another's) is refused.
    std::set<std::string> outputs;
    std::set<std::string> inputPaths;
    std::error_code ec;
    for (const std::string& in : inputs) inputPaths.insert(fs::weakly_canonical(in, ec).string());
    std::vector<std::string> clash(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string out = BatchOutputPath(inputs[i], dir, options);
        const std::string key = fs::weakly_canonical(out, ec).string();
        summaries[i].input = inputs[i];
        summaries[i].output = out;
        if (inputPaths.count(key) != 0) {
            clash[i] = "refusing to overwrite the input file " + out;
        } else if (!outputs.insert(key).second) {
            clash[i] = "another input already writes " + out;
        }
    }
    if (!fs::is_directory(dir, ec)) {
        for (JobSummary& s : summaries) s.error = "no output directory " + dir;
        for (const JobSummary& s : summaries)
            std::fprintf(stderr, "tessel51: %s: %s\n", s.input.c_str(), s.error.c_str());
        return static_cast<int>(inputs.size());
    }

    BatchProgress display(inputs.size(), options.progress && isatty(STDERR_FILENO));
    std::atomic<size_t> next{0};
    std::atomic<int> failed{0};
    auto worker = [&] {
        for (size_t i = next.fetch_add(1); i < inputs.size(); i = next.fetch_add(1)) {
            JobSummary& s = summaries[i];
            const std::string name = fs::path(inputs[i]).filename().string();
            std::string error;
            int rc = 1;
            if (!clash[i].empty()) {
                error = clash[i];
            } else {
                JobOptions fileOptions = options;
                fileOptions.progress = false;
                OutputFormat format;
                if (SameFile(inputs[i], s.output)) {
                    error = "refusing to overwrite the input file " + inputs[i];
                } else if (ChooseFormat(s.output, fileOptions, format, error)) {
                    AudioReader reader;
                    if (reader.Open(inputs[i], error)) {
                        FileSource source(reader);
                        const int64_t total = reader.frames();
                        rc = ProcessStream(
                            source, s.output, format, fileOptions,
                            [&](int64_t done) {
                                if (total > 0) {
                                    display.Update(i, static_cast<int>(done * 100 / total), name);
                                }
                            },
                            s, error);
                    }
                }
            }
            if (rc != 0) {
                s.error = error.empty() ? "failed" : error;
                failed.fetch_add(1);
                display.Finished(i, inputs[i] + ": " + s.error, true);
            } else {
                std::string line = inputs[i] + " -> " + s.output;
                if (s.haveLoudness) {
                    line += " (" + Figure(s.inputLoudness.integratedLufs) + " -> " +
                            Figure(s.outputLoudness.integratedLufs) + " LUFS)";
                }
                display.Finished(i, line, false);
            }
        }
    };
    const int threads =
        std::clamp<int>(jobs, 1, static_cast<int>(std::max<size_t>(inputs.size(), 1)));
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool) t.join();
    return failed.load();
}

int RunDemo(const std::string& output, const JobOptions& options, JobSummary& summary,
            std::string& error) {
    summary = JobSummary{};
    summary.input = "demo programme";
    summary.output = output;
    ProgrammeOptions programme;
    const std::vector<int16_t> samples = SynthesizeProgramme(programme);
    MemorySource source(samples, programme.channels, programme.sampleRate);
    OutputFormat format;
    if (!ChooseFormat(output, options, format, error)) return 1;
    return ProcessStream(source, output, format, options, nullptr, summary, error);
}

std::string FormatSummary(const JobSummary& s) {
    std::string text;
    char line[200];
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
    if (s.haveLoudness) {
        for (const auto& [name, f] :
             {std::pair{"in ", &s.inputLoudness}, std::pair{"out", &s.outputLoudness}}) {
            std::snprintf(line, sizeof line,
                          "  loudness %s: %s LUFS integrated, %s LU range, %s dBTP true peak\n",
                          name, Figure(f->integratedLufs).c_str(), Figure(f->rangeLu).c_str(),
                          Figure(f->truePeakDbtp).c_str());
            text += line;
        }
    }
    return text;
}

std::string FormatJson(const JobSummary& s) {
    std::string out =
        "{\"input\": " + JsonString(s.input) + ", \"output\": " + JsonString(s.output);
    if (!s.error.empty()) return out + ", \"error\": " + JsonString(s.error) + "}";
    out += ", \"channels\": " + std::to_string(s.channels) +
           ", \"sample_rate\": " + std::to_string(s.sampleRate) +
           ", \"frames\": " + std::to_string(s.frames) +
           ", \"seconds\": " + JsonNumber(s.seconds, true) +
           ", \"processing_seconds\": " + JsonNumber(s.wallSeconds, true) +
           ", \"in\": " + JsonSide(s.inputPeak, s.inputLoudness, s.haveLoudness) +
           ", \"out\": " + JsonSide(s.outputPeak, s.outputLoudness, s.haveLoudness) + "}";
    return out;
}

std::string FormatBatchJson(const std::vector<JobSummary>& summaries) {
    std::string out = "{\"files\": [";
    int failed = 0;
    for (size_t i = 0; i < summaries.size(); ++i) {
        if (i > 0) out += ", ";
        out += FormatJson(summaries[i]);
        if (!summaries[i].error.empty()) ++failed;
    }
    return out + "], \"failed\": " + std::to_string(failed) + "}";
}

}  // namespace tessel
