/*
 * Runs the command-line audio jobs: it vets the paths of a run, reads 16-bit interleaved audio
 * from a file reader or from synthesized samples, and feeds it through the plug-in controller in
 * host-sized blocks. While writing, it collects per-channel peaks, loudness, gain-reduction points
 * for a plot, and optionally a limiter or loudness-target delivery stage. ProcessFile,
 * ProcessBatch and RunDemo each check files and choose a format before handing a Source to
 * ProcessStream, which owns the read, process and write loop and fills a JobSummary. ProcessBatch
 * runs that same path on several threads, which take indices from one atomic counter and share a
 * BatchProgress guarded by its mutex. FormatSummary, FormatJson and FormatBatchJson turn finished
 * summaries into text or JSON, and SettingsFileWarnings separately scans a settings file for
 * unknown keys and values that are not whole numbers.
 */
#include "cli/audio_job.h"

#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <numeric>
#include <set>
#include <system_error>
#include <thread>

#include "cli/plot.h"
#include "cli/text.h"
#include "engine/engine.h"
#include "engine/programme/programme.h"
#include "params/core_types.h"
#include "params/fields.h"
#include "params/records.h"
#include "persistence/ini.h"
#include "platform/files.h"
#include "plugin/controller.h"

namespace tessel {
namespace {

namespace fs = std::filesystem;

// The longest path the plug-in's 256-byte records keep.
constexpr size_t kMaxPathChars = kTextSize - 1;

// Processor::Run cuts each chunk into blocks of this size. Because kChunkFrames is a multiple of
// it and ReadFull fills whole chunks until the source ends, only the last block of a stream can be
// shorter.
constexpr int kHostBlockFrames = 576;  // what the player hands the plug-in per call
// Frames read, processed and written at a time: whole host blocks, about 0.1 s
// at 44.1 kHz (also the spacing of the plot's points).
constexpr int kChunkFrames = 8 * kHostBlockFrames;

// Meter codes of the gain reductions: the input AGC's byte is 140 log10 of the
// gain below its maximum, the final limiter's 830 log10 of its gain below unity.
constexpr double kAgcCodePerDb = 140.0 / 20.0;
// Worked example: an AGC byte of 14 gives 14 / 7 = 2.0 dB, and a limiter byte of 83 gives 83 /
// 41.5 = 2.0 dB.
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

// Forwards every call to an AudioReader it borrows, so the reader must outlive the source;
// ProcessFile and ProcessBatch keep both in one scope.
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

// Hands out frames from a borrowed interleaved vector, and done_ counts the frames already read.
// The vector must outlive the source; RunDemo keeps both in one scope.
class MemorySource final : public Source {
public:
    MemorySource(const std::vector<int16_t>& samples, int channels, int rate)
        : samples_(samples), channels_(channels), rate_(rate) {}
    int channels() const override { return channels_; }
    int sampleRate() const override { return rate_; }
    // A trailing partial frame is dropped by the integer division: 7 samples in stereo give 3
    // frames.
    int64_t frames() const override { return static_cast<int64_t>(samples_.size()) / channels_; }
    int64_t Read(int16_t* out, int64_t count) override {
        // At the end n is 0, which tells ReadFull to stop. This source never returns the -1 of a
        // read error.
        const int64_t n = std::min(count, frames() - done_);
        std::copy_n(samples_.data() + done_ * channels_, n * channels_, out);
        done_ += n;
        return n;
    }

private:
    const std::vector<int16_t>& samples_;
    int channels_;
    int rate_;
    // In frames, so the sample offset in Read is done_ times channels_.
    int64_t done_ = 0;
};

// The processing controller, fed with 16-bit host blocks the way the player feeds
// the plug-in: the same controller, the same block size, so the output is the
// plug-in's bit for bit.
class Processor {
public:
    // Resolves and vets the settings path, opens the controller with it, then optionally resolves,
    // vets and loads a preset, applies bypass, and takes the meter sequence as the baseline for
    // TakeReductions. Each failure returns false with a message in error.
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
        // Any result but 1 is reported as out of memory; with no settings path an empty string is
        // passed.
        if (controller_.Open("Tessel 5.1", settings.c_str(), nullptr, 0) != 1) {
            error = "out of memory creating the engine";
            return false;
        }
        if (!options.presetPath.empty()) {
            // A file that exists as given is taken as given; a bare name is looked up
            // in the preset directory, with ".brn" added when it has no extension
            // of its own ("--preset Speech").
            const bool asGiven = platform::FileExists(options.presetPath);
            std::string path =
                asGiven ? platform::AbsolutePath(options.presetPath) : options.presetPath;
            // The name was found neither as given nor in the preset folder. For example, "--preset
            // Speech" is tried as presetDir + "Speech" and then as presetDir + "Speech.brn". A
            // name with a slash, or one already ending in .brn, gets no second try.
            if (!asGiven && !platform::FileExists(controller_.presetDir() + path)) {
                const std::string withExtension = path + ".brn";
                const bool bare = path.find('/') == std::string::npos;
                const bool hasExtension = path.size() >= 4 && path.compare(path.size() - 4, 4, ".brn") == 0;
                if (bare && !hasExtension &&
                    platform::FileExists(controller_.presetDir() + withExtension)) {
                    path = withExtension;
                } else {
                    error = "preset file " + options.presetPath +
                            " not found (looked here and in the preset folder " +
                            controller_.presetDir() + ")";
                    return false;
                }
            }
            // The checks run on the path that the preset store's ResolveFile returns for this
            // name, so a bare name is vetted in the folder it is taken from.
            if (const std::string problem =
                    IniFileProblem(controller_.presetStore().ResolveFile(path), false);
                !problem.empty()) {
                error = "cannot read the preset file " + options.presetPath + ": " + problem;
                return false;
            }
            // Any load result but 1 is reported as a missing preset section.
            if (controller_.LoadPresetFile(path.c_str()) != 1) {
                error = options.presetPath + ": no " + CoreTypeName(kDravenaCoreType) +
                        "_preset section found";
                return false;
            }
        }
        if (options.bypass) controller_.SetBypass(1);
        // Taking the current sequence here keeps the first TakeReductions from counting meter
        // records made while opening or loading the preset.
        lastSequence_ = controller_.engine()->sequence;
        return true;
    }

    // The controller works on the buffer in place: ProcessStream writes this same buffer out after
    // the call. A chunk of 4608 frames becomes eight calls of 576, and a 1000-frame tail becomes
    // 576 and then 424.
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
        // The unsigned subtraction keeps the count right when the sequence counter wraps, and the
        // cap keeps the reads below the ring size. Example: last 100 and newest 103 read slots
        // 103, 102 and 101.
        const uint32_t count = std::min<uint32_t>(newest - lastSequence_, kMeterRingSize - 1);
        for (uint32_t i = 0; i < count; ++i) {
            const dravenaMeterData m = ReadMeterSlot(e, newest - i);
            agc = std::max<int>(agc, m.inagc_gain);
            for (uint8_t g : m.final_limiter_gain) limiter = std::max<int>(limiter, g);
        }
        // The baseline moves even when nothing was read, so each plot point covers only the
        // records of its own chunk.
        lastSequence_ = newest;
        agcDb = agc / kAgcCodePerDb;
        limiterDb = limiter / kLimiterCodePerDb;
    }

    // errno is cleared first, so that a failure which sets no errno gives the message without a
    // stale reason from an earlier call.
    bool SaveState(std::string& error) {
        errno = 0;
        if (controller_.SaveState() != 0) {
            const int code = errno;
            error = "cannot write the settings file " + std::string(controller_.settingsPath());
            if (code != 0) error += std::string(": ") + std::strerror(code);
            return false;
        }
        return true;
    }

private:
    // Opened in Open; Run, TakeReductions and SaveState use it afterwards.
    DravenaController controller_;
    // The newest meter sequence already counted by TakeReductions.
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
    // A round holds whole frames and whole vectors. With 6 channels, lcm(6, 8) = 24, so V = 3 and
    // a round is 24 samples, or 4 frames. The lane-to-channel mapping repeats every round, which
    // lets the per-lane extremes be folded into channels at the end.
    constexpr int kRound = 8 * V;
    __m128i hi[V], lo[V];
    // Starting at zero gives a silent channel a peak of 0 and keeps every lo value at or below 0
    // for the negation below.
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
            // The minimum is negated in 32 bits, so -32768 becomes 32768 without the overflow that
            // int16 negation would give.
            int32_t& p = peak[static_cast<size_t>((8 * v + j) % channels)];
            p = std::max({p, static_cast<int32_t>(his[j]), -static_cast<int32_t>(los[j])});
        }
    }
    // i is a multiple of kRound, and so a whole number of frames, which the scalar tail in
    // UpdatePeaks relies on.
    return i;
}

}  // namespace
#endif

// The samples are scanned eight at a time in SSE2 lanes where the channel
// count allows it.
void UpdatePeaks(const int16_t* s, int64_t frames, int channels, std::vector<int32_t>& peak) {
    // Counts samples, not frames. peak must hold one entry per channel; entries only grow, so
    // calls over successive chunks keep a running maximum.
    const int64_t total = frames * channels;
    int64_t i = 0;
#if defined(__SSE2__)
    // Channel counts 1, 2, 4 and 8 give 1; 3, 6, 12 and 24 give 3; 5 and 10 give 5; 7 gives 7. Any
    // other ratio, such as 2 for 16 channels, leaves all the work to the scalar loop below.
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
        // Samples are interleaved frame by frame, so the index modulo the channel count is the
        // channel.
        int32_t& p = peak[static_cast<size_t>(i % channels)];
        const int32_t v = s[i];
        // The absolute value is taken in 32 bits, so the sample -32768 counts as 32768.
        p = std::max(p, v < 0 ? -v : v);
    }
}

namespace {

// Terminal progress bar on standard error, redrawn at most every percent.
class ProgressBar {
public:
    // A disabled bar, or a total of zero or less, draws nothing.
    ProgressBar(int64_t total, bool enabled) : total_(total), enabled_(enabled) {}
    // Erases the bar's line only if something was drawn, so a run that drew nothing leaves the
    // terminal as it was.
    ~ProgressBar() {
        if (enabled_ && drawn_) std::fputs("\r\033[K", stderr);
    }
    void Update(int64_t done) {
        if (!enabled_ || total_ <= 0) return;
        // Example: 1.5 M of 3 M frames gives 50, so 20 of the 40 cells are '#'. The value is
        // capped at 100.
        const int percent = static_cast<int>(std::min<int64_t>(done * 100 / total_, 100));
        // Starting lastPercent_ at -1 makes 0% the first draw; after that there is a redraw only
        // when the whole percent changes.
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
    // The percent last drawn.
    int lastPercent_ = -1;
};

// What a path names, to tell whether two paths are one file: the device and
// inode of an existing file (through links, ./ and hard links alike; "-" is
// standard input or output), else the path made whole.
struct FileIdentity {
    bool exists = false;
    bool device = false;  // a character device (writing /dev/null twice is harmless)
    dev_t dev = 0;
    ino_t ino = 0;
    std::string path;
};

// streamFd is used only when the path is kStdStream. Other paths are looked up by name with stat,
// which follows symbolic links.
FileIdentity Identify(const std::string& path, int streamFd) {
    FileIdentity id;
    struct stat st {};
    const bool found = path == kStdStream ? fstat(streamFd, &st) == 0 : stat(path.c_str(), &st) == 0;
    if (found) {
        id.exists = true;
        id.device = S_ISCHR(st.st_mode);
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        return id;
    }
    std::error_code ec;
    // A path that does not exist yet is compared by its absolute, weakly canonical form after
    // FollowLinks. Errors land in ec and are not reported.
    id.path = fs::weakly_canonical(fs::absolute(platform::FollowLinks(path), ec), ec).string();
    return id;
}

// An existing file never matches a missing one, and a character device never matches anything, so
// the output and the plot may both go to /dev/null.
bool Same(const FileIdentity& a, const FileIdentity& b) {
    if (a.exists != b.exists || a.device || b.device) return false;
    return a.exists ? a.dev == b.dev && a.ino == b.ino : a.path == b.path;
}

// The settings path refused before anything runs: longer than the 255 characters
// the plug-in's records keep (never cut), a folder, not a regular file, missing
// without --save-state (which makes it), unreadable, or in a missing folder.
bool CheckSettingsPath(const JobOptions& options, std::string& error) {
    // With no settings path there is nothing to check.
    if (options.settingsPath.empty()) return true;
    const std::string& path = options.settingsPath;
    const std::string whole = platform::AbsolutePath(path);
    // The length is measured on the absolute path because that is what Processor::Open passes to
    // the controller, so a short relative name can still be too long as a full path.
    if (whole.size() > kMaxPathChars) {
        error = "the settings path is " + std::to_string(whole.size()) +
                " characters long as a full path; at most " + std::to_string(kMaxPathChars) +
                " fit";
        return false;
    }
    struct stat st {};
    // stat follows links, so a link to a regular file passes.
    if (stat(path.c_str(), &st) != 0) {
        const int code = errno;
        // Only a missing file together with --save-state goes on; any other stat error fails with
        // its reason.
        if (code != ENOENT || !options.saveState) {
            error = code == ENOENT
                        ? "settings file " + path + " not found (--save-state makes a new one)"
                        : "cannot read the settings file " + path + ": " + std::strerror(code);
            return false;
        }
        std::error_code ec;
        const fs::path parent = fs::path(whole).parent_path();
        // The folder of a new settings file must already exist; nothing here creates it.
        if (!fs::is_directory(parent, ec)) {
            error = "cannot write the settings file " + path + ": no folder " + parent.string();
            return false;
        }
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "the settings file " + path + " is a folder";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "the settings file " + path + " is not a regular file";
        return false;
    }
    if (access(path.c_str(), R_OK) != 0) {
        error = "cannot read the settings file " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// The files a run reads and writes, checked before anything is read: every file
// written must differ from every file read and from the others (the settings
// file with --save-state is read and written by design), and the input, the
// output, the preset and the plot must be what they can be.
bool CheckFiles(const std::string& input, const std::string& output, const JobOptions& options,
                std::string& error) {
    // A missing input is not refused here; reader.Open reports it later.
    if (!input.empty() && input != kStdStream) {
        struct stat st {};
        if (stat(input.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                error = "cannot read " + input + ": it is a folder, not an audio file";
                return false;
            }
            // Devices are refused as input, although a device is accepted as the output.
            if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
                error = "cannot read " + input + ": it is a device, not an audio file";
                return false;
            }
        }
    }
    if (output != kStdStream) {
        std::error_code ec;
        // A trailing separator marks a folder even when none exists yet.
        if ((!output.empty() && platform::IsPathSeparator(output.back())) ||
            fs::is_directory(output, ec)) {
            error = "the output " + output + " is a folder; give a file name";
            return false;
        }
    }
    // A preset path that does not exist as given is left to Processor::Open, which looks it up in
    // the preset folder.
    if (!options.presetPath.empty() && fs::exists(options.presetPath)) {
        struct stat st {};
        if (stat(options.presetPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            error = "the preset file " + options.presetPath +
                    (S_ISDIR(st.st_mode) ? " is a folder" : " is not a regular file");
            return false;
        }
        if (access(options.presetPath.c_str(), R_OK) != 0) {
            error = "cannot read the preset file " + options.presetPath + ": " +
                    std::strerror(errno);
            return false;
        }
    }
    if (!options.plotPath.empty()) {
        std::error_code ec;
        const fs::path parent = fs::path(platform::AbsolutePath(options.plotPath)).parent_path();
        // The plot must not be a folder and must go into a folder that exists; no folder is
        // created for it.
        if (fs::is_directory(options.plotPath, ec)) {
            error = "cannot write the plot " + options.plotPath + ": it is a folder";
            return false;
        }
        if (!fs::is_directory(parent, ec)) {
            error = "cannot write the plot " + options.plotPath + ": no folder " + parent.string();
            return false;
        }
    }
    // The settings path is checked before identities are compared, so its errors are reported
    // first.
    if (!CheckSettingsPath(options, error)) return false;

    struct Named {
        const char* role;
        std::string path;
        FileIdentity id;
    };
    std::vector<Named> reads;
    std::vector<Named> writes;
    // An empty input, as in the demo, adds no read. So reads[0] is the input exactly when input is
    // non-empty, which the choice of message below depends on.
    if (!input.empty()) reads.push_back({"the input", input, Identify(input, STDIN_FILENO)});
    if (!options.presetPath.empty() && fs::exists(options.presetPath)) {
        reads.push_back({"the preset file", options.presetPath, Identify(options.presetPath, -1)});
    }
    // With --save-state the settings file is listed only as a write, so its being both read and
    // written is not a clash.
    if (!options.settingsPath.empty() && !options.saveState) {
        reads.push_back(
            {"the settings file", options.settingsPath, Identify(options.settingsPath, -1)});
    }
    // The output is the first write, so w == 0 means the output.
    writes.push_back({"the output", output, Identify(output, STDOUT_FILENO)});
    if (!options.plotPath.empty()) {
        writes.push_back({"the plot", options.plotPath, Identify(options.plotPath, -1)});
    }
    if (!options.settingsPath.empty() && options.saveState) {
        writes.push_back(
            {"the settings file", options.settingsPath, Identify(options.settingsPath, -1)});
    }
    // Each write is compared with every read and with each earlier write, and the first match ends
    // the check. Example: a plot path equal to the output fails at w = 1 with "it is also the
    // output".
    for (size_t w = 0; w < writes.size(); ++w) {
        for (const Named& r : reads) {
            if (!Same(writes[w].id, r.id)) continue;
            // The output landing on the input gets its own message; standard input and output of
            // one terminal or pipe can also match here.
            if (w == 0 && &r == &reads[0] && !input.empty()) {
                error = "refusing to overwrite the input file " +
                        (input == kStdStream ? std::string("(standard input)") : input);
            } else {
                error = std::string("refusing to write ") + writes[w].role + " " +
                        writes[w].path + ": it is also " + r.role;
            }
            return false;
        }
        for (size_t o = 0; o < w; ++o) {
            if (Same(writes[w].id, writes[o].id)) {
                error = std::string("refusing to write ") + writes[w].role + " " +
                        writes[w].path + ": it is also " + writes[o].role;
                return false;
            }
        }
    }
    return true;
}

// Fills buf with count frames unless the source ends first (so that every host
// block but the last is whole, whatever the source hands out per read).
int64_t ReadFull(Source& source, int16_t* buf, int64_t count) {
    int64_t got = 0;
    while (got < count) {
        // The offset is in samples: the frames already got times the channel count.
        const int64_t n = source.Read(buf + got * source.channels(), count - got);
        // On a read error the frames already got in this call are dropped.
        if (n < 0) return -1;
        // 0 means the source has ended; the short count returned makes ProcessStream stop after
        // this chunk.
        if (n == 0) break;
        got += n;
    }
    return got;
}

// Returns 0 on success, or 1 with error set. It sizes the summary to the source, opens the
// processor, meters, limiter and writer, and then loops over chunks. Each chunk is read, measured
// as input, processed, optionally limited, then written and measured as output, with a plot point
// and a progress report. After the loop it checks the length, finishes the audio, and only then
// saves state and writes the plot.
int ProcessStream(Source& source, const std::string& output, OutputFormat format,
                  const JobOptions& options, const std::function<void(int64_t)>& progress,
                  JobSummary& summary, std::string& error) {
    const int channels = source.channels();
    const int rate = source.sampleRate();
    summary.channels = channels;
    summary.sampleRate = rate;
    // Sized before any UpdatePeaks, which indexes these vectors by channel.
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
    // A loudness target: the processed audio goes to a temporary file first and
    // a second pass writes the output. A ceiling alone: the limiter runs here.
    const DeliveryOptions& delivery = options.delivery;
    const bool target = delivery.HasTarget();
    const bool limit = delivery.HasCeiling() && !target;
    // A target or a ceiling needs output loudness even when the summary shows none. Then only
    // outMeter is opened, and a rate it refuses fails the run.
    const bool measureOut = loudness || target || limit;
    if (measureOut && !loudness && !outMeter.Open(channels, rate, plot)) {
        error = "cannot measure loudness at " + std::to_string(rate) + " Hz";
        return 1;
    }
    FileLimiter limiter;
    // The ceiling is applied here only without a target; with a target it is left to the delivery
    // pass.
    if (limit && !limiter.Open(channels, rate, delivery.ceilingDbtp, error)) return 1;
    std::vector<int16_t> limited;
    AudioWriter writer;
    if (target) {
        if (!OpenIntermediate(writer, output, channels, rate, error)) return 1;
        // On standard output the target pass cannot go back over its output, so everything is
        // buffered; this is announced only when progress is on.
        summary.delivery.buffered = output == kStdStream;
        if (summary.delivery.buffered && options.progress) {
            std::fputs("tessel51: loudness target on standard output: the processed audio is "
                       "buffered in a temporary file first\n",
                       stderr);
        }
    } else if (!writer.Open(output, format, channels, rate, source.frames(), error)) {
        return 1;
    }
    // Every output sample goes through emit, so the output peaks and loudness measure exactly what
    // is written, after the limiter.
    auto emit = [&](const int16_t* s, int64_t frames) {
        UpdatePeaks(s, frames, channels, summary.outputPeak);
        if (measureOut) outMeter.Add(s, frames);
        return writer.Write(s, frames, error);
    };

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
        // Input peaks and loudness are taken before Run, which replaces the chunk with processed
        // audio.
        UpdatePeaks(buf.data(), n, channels, summary.inputPeak);
        if (loudness) inMeter.Add(buf.data(), n);
        processor.Run(buf.data(), channels, rate, n);
        if (limit) {
            // The limiter's output goes to limited, whose frame count comes from its size rather
            // than from n. It is emptied after each write so frames are not written twice.
            limiter.Process(buf.data(), n, 1.0, limited);
            if (!emit(limited.data(), static_cast<int64_t>(limited.size()) / channels)) return 1;
            limited.clear();
        } else if (!emit(buf.data(), n)) {
            return 1;
        }
        done += n;
        if (plot) {
            PlotPoint p;
            // Each point is stamped with the time at the end of its chunk: at 44.1 kHz the first
            // full chunk of 4608 frames gives 0.104 s.
            p.seconds = static_cast<double>(done) / rate;
            p.inputLufs = inMeter.ShortTerm();
            p.outputLufs = outMeter.ShortTerm();
            processor.TakeReductions(p.agcReductionDb, p.limiterReductionDb);
            series.Add(p);
        }
        if (progress) progress(done);
        // A short chunk means the source has ended, so no further read is made.
        if (n < kChunkFrames) break;
    }
    if (limit) {
        // Writes what the limiter still holds once the input has ended.
        limiter.Flush(limited);
        if (!emit(limited.data(), static_cast<int64_t>(limited.size()) / channels)) return 1;
    }
    summary.frames = done;
    summary.seconds = static_cast<double>(done) / rate;
    // An input that ends before the length it announced is damaged or was cut
    // while being read: its output would be short without a word.
    if (source.frames() >= 0 && done != source.frames()) {
        error = summary.input + " ended after " + std::to_string(done) + " of the " +
                std::to_string(source.frames()) +
                " frames it announced (damaged, or cut while being read); ";
        error += output == kStdStream ? "the audio on standard output is short"
                                      : output + " was not written";
        return 1;
    }
    if (loudness) {
        summary.haveLoudness = true;
        summary.inputLoudness = inMeter.Figures();
        summary.outputLoudness = outMeter.Figures();
    }
    // The audio first: it is what the run is for. The settings file and the
    // plot follow; a failure there says that the audio was written.
    if (target) {
        // The intermediate file is finished, then DeliverToTarget writes the real output from it
        // and is handed the summary's output peaks, loudness and delivery figures.
        if (!writer.Finish(error)) return 1;
        if (DeliverToTarget(writer.temporaryPath(), output, format, channels, rate, delivery,
                            outMeter.Figures(), summary.delivery, summary.outputPeak,
                            summary.outputLoudness, error) != 0) {
            return 1;
        }
        writer.Abort();  // the intermediate file
    } else if (!writer.Commit(error)) {
        return 1;
    }
    if (limit) {
        summary.delivery.active = true;
        summary.delivery.ceilingDbtp = delivery.ceilingDbtp;
        summary.delivery.truePeakDbtp = outMeter.Figures().truePeakDbtp;
        summary.delivery.limitingDb = limiter.TakeMaxReductionDb();
        summary.delivery.heavyLimiting = summary.delivery.limitingDb > kHeavyLimitingDb;
        summary.delivery.latencyFrames = limiter.Latency();
    }
    summary.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Failures after the audio is written are collected rather than returned at once, so the plot
    // is still written when saving the state fails.
    std::vector<std::string> failures;
    std::string stateError;
    if (options.saveState && !processor.SaveState(stateError)) {
        failures.push_back(stateError + " (the settings were not saved)");
    }
    if (plot) {
        PlotLabels labels;
        labels.title = "Tessel 5.1: " + fs::path(summary.input).filename().string();
        labels.inputIntegratedLufs = summary.inputLoudness.integratedLufs;
        labels.outputIntegratedLufs = summary.outputLoudness.integratedLufs;
        // Cleared so that only an errno set by this write is reported.
        errno = 0;
        if (!platform::ReplaceFileContents(options.plotPath,
                                           RenderPlotSvg(series.Points(), labels))) {
            const int code = errno;
            std::string text = "cannot write the plot " + options.plotPath;
            if (code != 0) text += std::string(": ") + std::strerror(code);
            failures.push_back(text);
        }
    }
    if (!failures.empty()) {
        // Example: "out.wav was written; cannot write the plot p.svg: Permission denied".
        error = (output == kStdStream ? std::string("the audio went to standard output")
                                      : output + " was written") +
                "; ";
        for (size_t i = 0; i < failures.size(); ++i) error += (i > 0 ? "; " : "") + failures[i];
        return 1;
    }
    return 0;
}

}  // namespace

// Returns no warnings for a file that cannot be opened. The file is read as INI lines while the
// open section is tracked; only keys in the core's _state section and in its _saved_preset and
// _backup_preset sections are checked. They are checked against field descriptions of a zeroed
// GlobalData and a zeroed Preset.
std::vector<std::string> SettingsFileWarnings(const std::string& path) {
    std::vector<std::string> warnings;
    std::ifstream in(path, std::ios::binary);
    if (!in) return warnings;
    Preset preset{};
    GlobalData global{};
    const std::string core = CoreTypeName(kDravenaCoreType);
    const auto presetGroup =
        DescribeRecord(kDravenaCoreType, kDescribePreset, "preset", &preset, sizeof preset);
    const auto globalGroup =
        DescribeRecord(kDravenaCoreType, kDescribeGlobal, "state", &global, sizeof global);
    const FieldGroup* group = nullptr;  // the section being read, if it holds a record
    // Also strips a trailing '\r', so files with CRLF line ends read the same.
    auto trim = [](std::string_view t) {
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) {
            t.remove_suffix(1);
        }
        return t;
    };
    std::string raw;
    for (int line = 1; std::getline(in, raw); ++line) {
        const std::string_view text = trim(raw);
        // Blank lines and lines starting with ';' are skipped.
        if (text.empty() || text.front() == ';') continue;
        if (text.front() == '[') {
            const size_t end = text.find(']');
            // When the ']' is missing, the rest of the line is taken as the name.
            const std::string_view name = text.substr(1, end == std::string_view::npos ? text.size() - 1 : end - 1);
            // Any other section clears group, so its keys go unchecked until a known section
            // starts.
            group = nullptr;
            if (IniNamesEqual(name, core + "_state")) group = globalGroup.get();
            if (IniNamesEqual(name, core + "_saved_preset") ||
                IniNamesEqual(name, core + "_backup_preset")) {
                group = presetGroup.get();
            }
            continue;
        }
        const size_t eq = text.find('=');
        if (group == nullptr || eq == std::string_view::npos) continue;
        const std::string key(trim(text.substr(0, eq)));
        const std::string_view value = trim(text.substr(eq + 1));
        const FieldNode* node = group->Find(key);
        const std::string where = path + " line " + std::to_string(line) + ": ";
        if (node == nullptr) {
            warnings.push_back(where + "unknown key \"" + key + "\" (ignored)");
            continue;
        }
        // Text fields accept any value.
        if (node->type == FT_TEXT) continue;
        // Accepts an optional sign followed by digits up to the end: "-12" passes, while "12.5",
        // "1e3", "" and "+" give warnings.
        size_t digits = (!value.empty() && (value[0] == '-' || value[0] == '+')) ? 1 : 0;
        const size_t first = digits;
        while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
        if (digits == first || digits != value.size()) {
            // The value is parsed into the scratch record only so that the warning can show what
            // the field would read as.
            FromText(*node, value);
            warnings.push_back(where + key + "=" + std::string(value) +
                               " is not a whole number (read as " + ToText(*node) + ")");
        }
    }
    return warnings;
}

namespace {

// An explicit --format wins. Otherwise the output's extension decides, and an unknown extension or
// standard output gets WAV; standard output then refuses any format but WAV.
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
    // Zero is silence. Example: 16384 gives 20 log10(0.5) = -6.0, and 32768 gives 0.0.
    if (peak <= 0) return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 20.0 * std::log10(peak / 32768.0));
    return text;
}

std::string Figure(double v) {
    // NaN is not below zero, so it prints as "inf".
    if (!std::isfinite(v)) return v < 0 ? "-inf" : "inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// Two decimals (three for times).
std::string JsonNumber(double v, bool time = false) {
    // JSON has no infinity, so values that are not finite become null.
    if (!std::isfinite(v)) return "null";
    char text[40];
    if (time) {
        std::snprintf(text, sizeof text, "%.3f", v);
    } else {
        std::snprintf(text, sizeof text, "%.2f", v);
    }
    return text;
}

// Names that are not UTF-8 show U+FFFD where a byte is not (JSON is UTF-8).
std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : ValidUtf8(s)) {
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
        // Same conversion as Dbfs but with two decimals, and a silent channel gives null.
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
    // The summary is reset first so that a reused one carries nothing over from an earlier run.
    summary = JobSummary{};
    summary.input = input;
    summary.output = output;
    if (!CheckFiles(input, output, options, error)) return 1;
    OutputFormat format;
    if (!ChooseFormat(output, options, format, error)) return 1;
    AudioReader reader;
    if (!reader.Open(input, error)) return 1;
    FileSource source(reader);
    // The bar shows only on a terminal, and only for an input of known length over 30 seconds: at
    // 48 kHz, more than 1,440,000 frames.
    const bool showProgress = options.progress && isatty(STDERR_FILENO) && reader.frames() > 0 &&
                              reader.frames() > 30LL * reader.sampleRate();
    ProgressBar bar(reader.frames(), showProgress);
    return ProcessStream(
        source, output, format, options, [&](int64_t done) { bar.Update(done); }, summary, error);
}

std::string BatchOutputPath(const std::string& input, const std::string& dir,
                            const JobOptions& options) {
    // Example: with dir "out", "a/song.flac" gives "out/song.flac" if its extension is a known
    // format and "out/song.wav" otherwise; an explicit --format supplies its own extension
    // instead.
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
    // One percent slot per file, each starting at -1 (waiting).
    BatchProgress(size_t files, bool enabled) : percent_(files, -1), enabled_(enabled) {}
    ~BatchProgress() {
        if (enabled_ && drawn_) std::fputs("\r\033[K", stderr);
    }

    // Called from worker threads, so the shared state is touched only under the mutex.
    void Update(size_t index, int percent, const std::string& name) {
        if (!enabled_) return;
        std::lock_guard<std::mutex> lock(mutex_);
        // An unchanged percent causes no redraw.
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
        // -2 marks the file as done, so Redraw leaves it out of the status line.
        percent_[index] = -2;
        ++finished_;
        if (enabled_) {
            // Example line: "[3/10] a.wav -> out/a.wav".
            std::fprintf(stderr, "\r\033[K[%zu/%zu] %s\n", finished_, percent_.size(),
                         line.c_str());
            Redraw();
        } else if (failed) {
            std::fprintf(stderr, "tessel51: %s\n", line.c_str());
        }
        std::fflush(stderr);
    }

private:
    // Runs with the mutex already held by its callers. Only files with a reported percent of 0 or
    // more appear.
    void Redraw() {
        std::string status;
        for (size_t i = 0; i < percent_.size(); ++i) {
            if (percent_[i] < 0) continue;
            if (!status.empty()) status += "  ";
            status += names_[i] + " " + std::to_string(percent_[i]) + "%";
        }
        // The status is cut to 200 bytes so it stays a single short line.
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

// Returns the count of failed files; each summary holds either its error or its figures. Clashes
// are decided before any work starts, so the outcome does not depend on thread timing.
int ProcessBatch(const std::vector<std::string>& inputs, const std::string& dir,
                 const JobOptions& options, int jobs, std::vector<JobSummary>& summaries) {
    summaries.assign(inputs.size(), JobSummary{});
    // Two inputs of the same name would write one output: the later ones fail.
    // An output that is one of the inputs (its own or another's) is refused.
    std::set<std::string> outputs;
    std::set<std::string> inputPaths;
    std::error_code ec;
    // Inputs that cannot be made canonical still go in as whatever path results, with ec ignored.
    for (const std::string& in : inputs) inputPaths.insert(fs::weakly_canonical(in, ec).string());
    std::vector<std::string> clash(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string out = BatchOutputPath(inputs[i], dir, options);
        const std::string key = fs::weakly_canonical(out, ec).string();
        summaries[i].input = inputs[i];
        summaries[i].output = out;
        // Example: "a/x.wav" and "b/x.wav" into "out": the second gets "another input already
        // writes out/x.wav".
        if (inputPaths.count(key) != 0) {
            clash[i] = "refusing to overwrite the input file " + out;
        } else if (!outputs.insert(key).second) {
            clash[i] = "another input already writes " + out;
        }
    }
    // The output folder is made, with its parents, as mkdir -p would.
    std::error_code made;
    // Creation errors go to made; success is judged by checking the folder again.
    if (!fs::is_directory(dir, ec)) fs::create_directories(dir, made);
    if (!fs::is_directory(dir, ec)) {
        const std::string reason = made ? ": " + made.message() : std::string();
        for (JobSummary& s : summaries) s.error = "cannot make the output folder " + dir + reason;
        for (const JobSummary& s : summaries)
            std::fprintf(stderr, "tessel51: %s: %s\n", s.input.c_str(), s.error.c_str());
        // Without the folder every input counts as failed.
        return static_cast<int>(inputs.size());
    }

    BatchProgress display(inputs.size(), options.progress && isatty(STDERR_FILENO));
    // Workers claim indices with fetch_add, so each file goes to exactly one thread and each
    // summary slot is written by that thread alone.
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
                // The per-file bar and the buffered-output notice are turned off; the shared
                // display reports instead.
                fileOptions.progress = false;
                OutputFormat format;
                // CheckFiles runs again for each file with its own output path.
                if (CheckFiles(inputs[i], s.output, fileOptions, error) &&
                    ChooseFormat(s.output, fileOptions, format, error)) {
                    AudioReader reader;
                    if (reader.Open(inputs[i], error)) {
                        FileSource source(reader);
                        const int64_t total = reader.frames();
                        rc = ProcessStream(
                            source, s.output, format, fileOptions,
                            [&](int64_t done) {
                                // Files of unknown length show no percent.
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
    // Example: jobs 8 with 3 inputs gives 3 threads, and jobs 0 gives 1. The calling thread is one
    // of them, so only threads - 1 are started.
    const int threads =
        std::clamp<int>(jobs, 1, static_cast<int>(std::max<size_t>(inputs.size(), 1)));
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool) t.join();
    return failed.load();
}

// Synthesizes the demo programme in memory, checks only the output, chooses a format and runs
// ProcessStream with no progress.
int RunDemo(const std::string& output, const JobOptions& options, JobSummary& summary,
            std::string& error) {
    summary = JobSummary{};
    summary.input = "demo programme";
    summary.output = output;
    ProgrammeOptions programme;
    const std::vector<int16_t> samples = SynthesizeProgramme(programme);
    MemorySource source(samples, programme.channels, programme.sampleRate);
    // The empty input adds no read to the clash check.
    if (!CheckFiles(std::string(), output, options, error)) return 1;
    OutputFormat format;
    if (!ChooseFormat(output, options, format, error)) return 1;
    return ProcessStream(source, output, format, options, nullptr, summary, error);
}

std::string FormatSummary(const JobSummary& s) {
    std::string text;
    char line[200];
    // Speed ratio: 60 s processed in 0.5 s shows 120x, and a wall time of zero shows 0x.
    std::snprintf(line, sizeof line,
                  "%d channel(s), %d Hz, %.2f s processed in %.3f s (%.0fx real time)\n",
                  s.channels, s.sampleRate, s.seconds, s.wallSeconds,
                  s.wallSeconds > 0 ? s.seconds / s.wallSeconds : 0.0);
    text += line;
    // One line per channel, read from the peak vectors that ProcessStream sized to the channel
    // count.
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
    return text + FormatDeliverySummary(s.delivery);
}

std::string FormatJson(const JobSummary& s) {
    std::string out =
        "{\"input\": " + JsonString(s.input) + ", \"output\": " + JsonString(s.output);
    // A failed job gives only its input, output and error.
    if (!s.error.empty()) return out + ", \"error\": " + JsonString(s.error) + "}";
    out += ", \"channels\": " + std::to_string(s.channels) +
           ", \"sample_rate\": " + std::to_string(s.sampleRate) +
           ", \"frames\": " + std::to_string(s.frames) +
           ", \"seconds\": " + JsonNumber(s.seconds, true) +
           ", \"processing_seconds\": " + JsonNumber(s.wallSeconds, true) +
           ", \"in\": " + JsonSide(s.inputPeak, s.inputLoudness, s.haveLoudness) +
           ", \"out\": " + JsonSide(s.outputPeak, s.outputLoudness, s.haveLoudness);
    if (s.delivery.active) out += ", " + DeliveryJson(s.delivery);
    out += "}";
    return out;
}

std::string FormatBatchJson(const std::vector<JobSummary>& summaries) {
    std::string out = "{\"files\": [";
    int failed = 0;
    for (size_t i = 0; i < summaries.size(); ++i) {
        if (i > 0) out += ", ";
        out += FormatJson(summaries[i]);
        // A summary counts as failed when its error text is not empty.
        if (!summaries[i].error.empty()) ++failed;
    }
    return out + "], \"failed\": " + std::to_string(failed) + "}";
}

}  // namespace tessel
