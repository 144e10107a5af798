#include "cli/audio_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>

#include "platform/files.h"
#include "plugin/host/wav_file.h"

namespace tessel {
namespace {

namespace fs = std::filesystem;

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// ---- Temporary files the signal handler removes ----
//
// A fixed table, so that the handler touches nothing but atomics, the paths and
// unlink. A path is registered before its file is created and released after the
// file has been renamed or removed.
constexpr int kTempSlots = 256;  // at least the most jobs at once
constexpr size_t kTempPathMax = 4096;
enum SlotState : int { kFree = 0, kFilling = 1, kLive = 2 };
struct TempSlot {
    std::atomic<int> state{kFree};
    char path[kTempPathMax] = {};
};
// Zero-initialized at load time (no start-up code touches its pages).
constinit TempSlot g_temps[kTempSlots];
static_assert(std::atomic<int>::is_always_lock_free);

int RegisterTemp(const std::string& path) {
    if (path.size() >= kTempPathMax) return -1;
    for (int i = 0; i < kTempSlots; ++i) {
        int expected = kFree;
        if (g_temps[i].state.compare_exchange_strong(expected, kFilling)) {
            std::memcpy(g_temps[i].path, path.c_str(), path.size() + 1);
            g_temps[i].state.store(kLive);
            return i;
        }
    }
    return -1;
}

void ReleaseTemp(int slot) {
    if (slot >= 0) g_temps[slot].state.store(kFree);
}

extern "C" void RemoveTempsAndDie(int sig) {
    for (TempSlot& slot : g_temps) {
        if (slot.state.load() == kLive) unlink(slot.path);
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

std::atomic<unsigned> g_tempCounter{0};

// Temporary outputs are named ".NAME.tessel51-PID-N.part" beside the output, NAME
// cut so that the whole name stays within the 255 bytes a file name may have.
constexpr const char* kTempTag = ".tessel51-";
constexpr const char* kTempSuffix = ".part";
constexpr size_t kNameMax = 255;

std::string TempName(const std::string& base, unsigned counter) {
    const std::string tail =
        kTempTag + std::to_string(getpid()) + "-" + std::to_string(counter) + kTempSuffix;
    const size_t room = kNameMax - 1 - tail.size();
    std::string head = base.substr(0, std::min(base.size(), room));
    // Cut at a character boundary of UTF-8 text.
    while (head.size() < base.size() && !head.empty() &&
           (static_cast<unsigned char>(base[head.size()]) & 0xC0) == 0x80) {
        head.pop_back();
    }
    return "." + head + tail;
}

// A temporary output counts as left over when its writer (the process its name
// gives) is gone and it has not changed for a minute: a run killed by SIGKILL or
// by a power cut. The quiet minute spares a file another machine is writing into
// a shared folder (its process number means nothing here).
constexpr int kStaleSeconds = 60;

bool IsStaleTemp(const std::string& dir, const std::string& name) {
    const size_t tag = name.rfind(kTempTag);
    if (name.size() < 2 || name[0] != '.' || tag == std::string::npos ||
        name.size() < std::strlen(kTempSuffix) ||
        name.compare(name.size() - std::strlen(kTempSuffix), std::string::npos, kTempSuffix) != 0) {
        return false;
    }
    const char* digits = name.c_str() + tag + std::strlen(kTempTag);
    char* end = nullptr;
    const long pid = std::strtol(digits, &end, 10);
    if (end == digits || *end != '-' || pid <= 0 || pid == getpid()) return false;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) return false;
    struct stat st {};
    const std::string path = dir + "/" + name;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return time(nullptr) - st.st_mtime >= kStaleSeconds;
}

// Removes left-over temporary outputs of this tool in dir, once per folder and run.
void RemoveStaleTemps(const std::string& dir) {
    static std::mutex mutex;
    static std::set<std::string> swept;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!swept.insert(dir).second) return;
    }
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (IsStaleTemp(dir, name)) unlink((dir + "/" + name).c_str());
    }
    closedir(d);
}

std::string SystemError(int code) {
    // The one failure a pipe's reader causes: say it in words.
    if (code == EPIPE) return "the reader of the output went away (the pipe is closed)";
    return std::strerror(code);
}

bool IsFloatEncoding(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III: return true;
        default: return false;
    }
}

// Bytes per sample of an encoding as a header counts them (at least 1).
uint64_t EncodedSampleBytes(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: return 1;
        case SF_FORMAT_PCM_16: return 2;
        case SF_FORMAT_PCM_24: return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: return 4;
        case SF_FORMAT_DOUBLE: return 8;
        default: return 1;
    }
}

// A stream announcing this much audio or more is taken as one of unknown length
// (2 GB: half of what a RIFF size field holds).
constexpr uint64_t kImplausibleStreamBytes = 0x80000000ull;

int SndfileFormat(OutputFormat format) {
    switch (format) {
        case OutputFormat::kFlac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        case OutputFormat::kAiff: return SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
        case OutputFormat::kOgg: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
        case OutputFormat::kW64: return SF_FORMAT_W64 | SF_FORMAT_PCM_16;
        case OutputFormat::kRf64: return SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
        case OutputFormat::kWav: break;
    }
    return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
}

// Frames to sample bytes, with the samples little-endian as a WAV file holds them.
constexpr size_t kSampleBytes = 2;

}  // namespace

bool ParseOutputFormat(const std::string& name, OutputFormat& format) {
    static constexpr struct {
        const char* name;
        OutputFormat format;
    } kNames[] = {{"wav", OutputFormat::kWav},   {"flac", OutputFormat::kFlac},
                  {"aiff", OutputFormat::kAiff}, {"aif", OutputFormat::kAiff},
                  {"ogg", OutputFormat::kOgg},   {"w64", OutputFormat::kW64},
                  {"rf64", OutputFormat::kRf64}};
    const std::string lower = Lower(name);
    for (const auto& n : kNames) {
        if (lower == n.name) {
            format = n.format;
            return true;
        }
    }
    return false;
}

bool FormatFromExtension(const std::string& path, OutputFormat& format) {
    std::string ext = fs::path(path).extension().string();
    if (ext.size() < 2) return false;
    return ParseOutputFormat(ext.substr(1), format);
}

const char* FormatExtension(OutputFormat format) {
    switch (format) {
        case OutputFormat::kFlac: return ".flac";
        case OutputFormat::kAiff: return ".aiff";
        case OutputFormat::kOgg: return ".ogg";
        case OutputFormat::kW64: return ".w64";
        case OutputFormat::kRf64: return ".rf64";
        case OutputFormat::kWav: break;
    }
    return ".wav";
}

void FloatToInt16(const float* in, int16_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        float v = in[i] * 32768.0f;
        v = std::isnan(v) ? 0.0f : std::clamp(v, -32768.0f, 32767.0f);
        out[i] = static_cast<int16_t>(std::lrint(v));
    }
}

// ---- Reader ----

namespace {

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Le64(const uint8_t* p) {
    return static_cast<uint64_t>(Le32(p)) | static_cast<uint64_t>(Le32(p + 4)) << 32;
}
uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// The sample frames a file's header announces, for the containers that say so
// (WAV, W64, AIFF, AU with uncompressed or A-law/mu-law data); -1 when the header
// announces none ("unknown" sizes of a stream, compressed data, other formats).
// libsndfile shortens the length to what a cut file holds, so the header is read
// here to tell a cut file from a whole one.
int64_t AnnouncedFrames(const std::string& path, int format, int channels) {
    constexpr size_t kHeaderBytes = 64 * 1024;  // every chunk that comes before the audio
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st {};
    std::vector<uint8_t> h(kHeaderBytes);
    ssize_t got = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) got = pread(fd, h.data(), h.size(), 0);
    close(fd);
    if (got < 12) return -1;
    const size_t size = static_cast<size_t>(got);
    const int type = format & SF_FORMAT_TYPEMASK;
    if (type == SF_FORMAT_WAV && std::memcmp(h.data(), "RIFF", 4) == 0) {
        uint32_t blockAlign = 0;
        bool linear = false;
        for (size_t at = 12; at + 8 <= size;) {
            const uint32_t length = Le32(&h[at + 4]);
            if (std::memcmp(&h[at], "fmt ", 4) == 0 && at + 8 + 16 <= size) {
                const uint16_t tag = Le16(&h[at + 8]);
                linear = tag == 1 || tag == 3 || tag == 6 || tag == 7 || tag == 0xFFFE;
                blockAlign = Le16(&h[at + 8 + 12]);
            } else if (std::memcmp(&h[at], "data", 4) == 0) {
                if (!linear || blockAlign == 0 || length == 0 || length == 0xFFFFFFFFu) return -1;
                return length / blockAlign;
            }
            at += 8 + static_cast<size_t>(length) + (length & 1);
        }
    } else if (type == SF_FORMAT_W64 && std::memcmp(h.data(), "riff", 4) == 0 && size >= 40) {
        uint32_t blockAlign = 0;
        bool linear = false;
        for (size_t at = 40; at + 24 <= size;) {
            const uint64_t length = Le64(&h[at + 16]);  // with the 24-byte chunk header
            if (length < 24) return -1;
            if (std::memcmp(&h[at], "fmt ", 4) == 0 && at + 24 + 16 <= size) {
                const uint16_t tag = Le16(&h[at + 24]);
                linear = tag == 1 || tag == 3 || tag == 6 || tag == 7 || tag == 0xFFFE;
                blockAlign = Le16(&h[at + 24 + 12]);
            } else if (std::memcmp(&h[at], "data", 4) == 0) {
                if (!linear || blockAlign == 0) return -1;
                return static_cast<int64_t>((length - 24) / blockAlign);
            }
            if (length > kHeaderBytes) break;
            at += static_cast<size_t>((length + 7) & ~uint64_t{7});
        }
    } else if (type == SF_FORMAT_AIFF && std::memcmp(h.data(), "FORM", 4) == 0) {
        for (size_t at = 12; at + 8 <= size;) {
            const uint32_t length = Be32(&h[at + 4]);
            if (std::memcmp(&h[at], "COMM", 4) == 0 && at + 8 + 6 <= size) {
                return Be32(&h[at + 8 + 2]);
            }
            at += 8 + static_cast<size_t>(length) + (length & 1);
        }
    } else if (type == SF_FORMAT_AU && std::memcmp(h.data(), ".snd", 4) == 0 && size >= 24) {
        const uint32_t bytes = Be32(&h[8]);
        int sampleBytes = 0;
        switch (Be32(&h[12])) {
            case 1: case 2: case 27: sampleBytes = 1; break;  // mu-law, 8-bit, A-law
            case 3: sampleBytes = 2; break;
            case 4: sampleBytes = 3; break;
            case 5: case 6: sampleBytes = 4; break;
            case 7: sampleBytes = 8; break;
            default: return -1;
        }
        if (bytes == 0xFFFFFFFFu || channels <= 0) return -1;
        return bytes / (static_cast<uint32_t>(sampleBytes) * static_cast<uint32_t>(channels));
    }
    return -1;
}

}  // namespace

AudioReader::~AudioReader() {
    if (file_ != nullptr) sf_close(file_);
}

bool AudioReader::Open(const std::string& path, std::string& error) {
    const bool stream = path == kStdStream;
    file_ = stream ? sf_open_fd(STDIN_FILENO, SFM_READ, &info_, SF_FALSE)
                   : sf_open(path.c_str(), SFM_READ, &info_);
    const std::string name = stream ? std::string("standard input") : path;
    // libsndfile reads some formats only where it can seek back: from a pipe FLAC
    // loses sync, RF64 comes out shifted and CAF empty. Standard input redirected
    // from a file seeks and takes them all.
    struct stat st {};
    const bool pipe = stream && (fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode));
    const std::string pipeHint =
        "; from a pipe only WAV, W64, AIFF, AU and Ogg can be read: give FLAC, RF64 and "
        "CAF files by name, or redirect standard input from the file (< FILE)";
    if (file_ == nullptr) {
        error = "cannot read " + name + ": " + sf_strerror(nullptr) + (pipe ? pipeHint : "");
        // Compressed formats libsndfile does not read (M4A, AAC, WMA, ...) come
        // through ffmpeg.
        if (sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT) {
            error += " (for a format this tool does not read, such as M4A or AAC, decode it "
                     "with ffmpeg, package ffmpeg: ffmpeg -loglevel error -i " +
                     (stream ? std::string("FILE") : path) + " -f wav - | tessel51 process - OUTPUT)";
        }
        return false;
    }
    const int type = info_.format & SF_FORMAT_TYPEMASK;
    if (pipe && (type == SF_FORMAT_FLAC || type == SF_FORMAT_RF64 || type == SF_FORMAT_CAF)) {
        error = "cannot read " + name + pipeHint;
        return false;
    }
    if (info_.channels < 1 || info_.channels > 6) {
        error =
            name + ": " + std::to_string(info_.channels) + " channels; the processor takes 1 to 6";
        return false;
    }
    if (info_.samplerate <= 0) {
        error = name + ": no usable sample rate";
        return false;
    }
    frames_ = info_.frames >= 0 && info_.frames < SF_COUNT_MAX ? info_.frames : -1;
    if (stream && frames_ >= 0) {
        // Writers into a pipe cannot know the length: they announce none, or the
        // largest one a header holds (ffmpeg writes 0xFFFFFFFF). Take a stream's
        // length only when it is plausible.
        const uint64_t bytes = static_cast<uint64_t>(frames_) *
                               static_cast<uint64_t>(info_.channels) *
                               EncodedSampleBytes(info_.format);
        if (frames_ == 0 || bytes >= kImplausibleStreamBytes) frames_ = -1;
    }
    if (!stream && frames_ >= 0) {
        // A cut file: the header announces more than the file holds.
        const int64_t announced = AnnouncedFrames(path, info_.format, info_.channels);
        if (announced > frames_) frames_ = announced;
    }
    floatData_ = IsFloatEncoding(info_.format);
    return true;
}

int64_t AudioReader::Read(int16_t* out, int64_t count) {
    if (!floatData_) {
        const sf_count_t got = sf_readf_short(file_, out, count);
        if (got == 0 && sf_error(file_) != SF_ERR_NO_ERROR) return -1;
        return got;
    }
    const size_t samples = static_cast<size_t>(count) * static_cast<size_t>(info_.channels);
    if (floats_.size() < samples) floats_.resize(samples);
    const sf_count_t got = sf_readf_float(file_, floats_.data(), count);
    if (got == 0 && sf_error(file_) != SF_ERR_NO_ERROR) return -1;
    FloatToInt16(floats_.data(), out,
                 static_cast<size_t>(got) * static_cast<size_t>(info_.channels));
    return got;
}

// ---- Writer ----

AudioWriter::~AudioWriter() {
    Abort();
}

bool AudioWriter::Open(const std::string& path, OutputFormat format, int channels, int rate,
                       int64_t expectedFrames, std::string& error) {
    path_ = path;
    channels_ = channels;
    rate_ = rate;
    toStdout_ = path == kStdStream;
    const bool wav = format == OutputFormat::kWav;
    const uint64_t frameBytes = static_cast<uint64_t>(channels) * kSampleBytes;
    if (wav && path != kStdStream && expectedFrames > 0 &&
        static_cast<uint64_t>(expectedFrames) * frameBytes > kMaxWavDataBytes) {
        error = "cannot write " + path +
                ": the audio is too long for a WAV file (4 GB); "
                "write .w64, .rf64 or .flac instead";
        return false;
    }
    if (toStdout_) {
        if (!wav) {
            error = "standard output carries WAV only";
            return false;
        }
        fd_ = STDOUT_FILENO;
    } else {
        // A link is written through to the file it names; a device or a pipe is
        // written directly (nothing to replace, no name to give a temporary file).
        // stat follows every link the system knows, also /dev/stdout's, whose
        // target ("pipe:[...]") is no path.
        struct stat st {};
        const bool exists = stat(path.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode)) {
            error = "cannot write " + path + ": it is a folder";
            return false;
        }
        if (exists && !S_ISREG(st.st_mode)) {
            direct_ = true;
            fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0) {
                error = "cannot write " + path + ": " + SystemError(errno);
                return false;
            }
        } else if (!OpenTemporary(platform::FollowLinks(path), exists ? &st : nullptr, error)) {
            return false;
        }
    }
    return StartContents(format, expectedFrames, error);
}

bool AudioWriter::OpenScratch(const std::string& dir, OutputFormat format, int channels, int rate,
                              std::string& error) {
    path_ = "a temporary file in " + dir;
    channels_ = channels;
    rate_ = rate;
    // A name nobody can guess or plant beforehand: mkstemp creates it with O_EXCL
    // (never through a link, a pipe or anything else standing there), mode 0600.
    std::string name = dir + "/tessel51-" + std::to_string(getpid()) + "-XXXXXX";
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
        error = "cannot write " + path_ + ": " + SystemError(errno);
        return false;
    }
    tempPath_ = name;
    slot_ = RegisterTemp(name);  // from here on the signal handler removes it too
    if (slot_ < 0) {
        error = "cannot write " + path_ + ": too many outputs at once or path too long";
        Abort();
        return false;
    }
    return StartContents(format, -1, error);
}

bool AudioWriter::StartContents(OutputFormat format, int64_t expectedFrames, std::string& error) {
    const std::string& path = path_;
    const int channels = channels_;
    const int rate = rate_;
    const bool wav = format == OutputFormat::kWav;
    const uint64_t frameBytes = static_cast<uint64_t>(channels) * kSampleBytes;
    if (wav) {
        std::string header;
        if (expectedFrames >= 0 &&
            static_cast<uint64_t>(expectedFrames) * frameBytes <= kMaxWavDataBytes) {
            headerFrames_ = expectedFrames;
            header = WavHeader(channels, rate, static_cast<uint64_t>(expectedFrames) * frameBytes);
        } else {
            // Length unknown: the sizes of a stream that runs to its end.
            header = WavHeader(channels, rate, 0);
            if (header.size() == 44) {
                std::memset(header.data() + 4, 0xFF, 4);
                std::memset(header.data() + 40, 0xFF, 4);
            }
        }
        if (header.empty() || !WriteBytes(header.data(), header.size())) {
            error = "cannot write " + path + ": " + SystemError(errno);
            Abort();
            return false;
        }
        return true;
    }
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = SndfileFormat(format);
    if (!sf_format_check(&info)) {
        error = "cannot write " + path + ": this format does not take " + std::to_string(channels) +
                " channels at " + std::to_string(rate) + " Hz";
        Abort();
        return false;
    }
    sndfile_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
    if (sndfile_ == nullptr) {
        error = "cannot write " + path + ": " + sf_strerror(nullptr);
        Abort();
        return false;
    }
    return true;
}

bool AudioWriter::OpenTemporary(const std::string& target, const struct stat* old,
                                std::string& error) {
    const fs::path targetPath(target);
    fs::path dir = targetPath.parent_path();
    if (dir.empty()) dir = ".";
    RemoveStaleTemps(dir.string());
    const std::string base = targetPath.filename().string();
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        tempPath_ = (dir / TempName(base, g_tempCounter.fetch_add(1))).string();
        slot_ = RegisterTemp(tempPath_);
        if (slot_ < 0) {
            error = "cannot write " + path_ + ": too many outputs at once or path too long";
            tempPath_.clear();
            return false;
        }
        fd_ = open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            const int code = errno;
            ReleaseTemp(slot_);
            slot_ = -1;
            if (code != EEXIST) {
                error = "cannot write " + path_ + ": " + SystemError(code);
                tempPath_.clear();
                return false;
            }
        }
    }
    if (fd_ < 0) {
        error = "cannot write " + path_ + ": no free temporary name";
        tempPath_.clear();
        return false;
    }
    target_ = target;
    // The output that is replaced keeps its mode and owner.
    if (old != nullptr && !platform::KeepModeAndOwner(fd_, old->st_mode, old->st_uid, old->st_gid)) {
        error = "cannot write " + path_ + ": " + SystemError(errno);
        Abort();
        return false;
    }
    return true;
}

bool AudioWriter::WriteBytes(const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool AudioWriter::Write(const int16_t* samples, int64_t frames, std::string& error) {
    if (frames <= 0) return true;
    const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
    if (sndfile_ != nullptr) {
        if (sf_writef_short(sndfile_, samples, frames) != frames) {
            error = "cannot write " + path_ + ": " + sf_strerror(sndfile_);
            return false;
        }
        framesWritten_ += frames;
        return true;
    }
    const uint64_t total = static_cast<uint64_t>(framesWritten_ + frames) *
                           static_cast<uint64_t>(channels_) * kSampleBytes;
    if (total > kMaxWavDataBytes && !toStdout_ && !direct_) {
        error = "cannot write " + path_ +
                ": the audio is too long for a WAV file (4 GB); "
                "write .w64, .rf64 or .flac instead";
        return false;
    }
    bool ok = true;
    if constexpr (std::endian::native == std::endian::little) {
        ok = WriteBytes(samples, count * kSampleBytes);
    } else {
        std::vector<uint8_t> bytes(count * kSampleBytes);
        for (size_t i = 0; i < count; ++i) {
            const auto v = static_cast<uint16_t>(samples[i]);
            bytes[2 * i] = static_cast<uint8_t>(v & 0xFF);
            bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
        ok = WriteBytes(bytes.data(), bytes.size());
    }
    if (!ok) {
        error = "cannot write " + path_ + ": " + SystemError(errno);
        return false;
    }
    framesWritten_ += frames;
    return true;
}

// The file's last bytes: libsndfile's trailer, or for our own WAV writing the
// true sizes when the input held another length than it announced (a pipe or
// the terminal cannot be rewound and keeps the header it has). A failure
// removes the temporary file.
bool AudioWriter::CompleteContents(std::string& error) {
    if (sndfile_ != nullptr) {
        const int rc = sf_close(sndfile_);
        sndfile_ = nullptr;
        if (rc != 0) {
            error = "cannot write " + path_ + ": " + sf_error_number(rc);
            Abort();
            return false;
        }
    } else if (!toStdout_ && !direct_ && framesWritten_ != headerFrames_) {
        const std::string header = WavHeader(channels_, rate_,
                                             static_cast<uint64_t>(framesWritten_) *
                                                 static_cast<uint64_t>(channels_) * kSampleBytes);
        if (header.empty() ||
            pwrite(fd_, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
            error = "cannot write " + path_ + ": " + SystemError(errno);
            Abort();
            return false;
        }
    }
    return true;
}

bool AudioWriter::Commit(std::string& error) {
    if (fd_ < 0) {
        error = "cannot write " + path_;
        return false;
    }
    if (!CompleteContents(error)) return false;
    if (toStdout_) {
        fd_ = -1;
        return true;
    }
    if (direct_) {
        const int rc = close(fd_);
        fd_ = -1;
        if (rc != 0) {
            error = "cannot write " + path_ + ": " + SystemError(errno);
            return false;
        }
        return true;
    }
    if (fsync(fd_) != 0 || close(fd_) != 0) {
        fd_ = -1;
        error = "cannot write " + path_ + ": " + SystemError(errno);
        Abort();
        return false;
    }
    fd_ = -1;
    if (rename(tempPath_.c_str(), target_.c_str()) != 0) {
        error = "cannot write " + path_ + ": " + SystemError(errno);
        Abort();
        return false;
    }
    ReleaseTemp(slot_);
    slot_ = -1;
    tempPath_.clear();
    return true;
}

void AudioWriter::Abort() {
    if (sndfile_ != nullptr) {
        sf_close(sndfile_);
        sndfile_ = nullptr;
    }
    if (fd_ >= 0 && !toStdout_) close(fd_);
    fd_ = -1;
    if (!tempPath_.empty()) {
        unlink(tempPath_.c_str());
        tempPath_.clear();
    }
    ReleaseTemp(slot_);
    slot_ = -1;
}

bool AudioWriter::Finish(std::string& error) {
    if (fd_ < 0 || toStdout_) {
        error = "cannot write " + path_;
        return false;
    }
    if (!CompleteContents(error)) return false;
    if (close(fd_) != 0) {
        fd_ = -1;
        error = "cannot write " + path_ + ": " + SystemError(errno);
        Abort();
        return false;
    }
    fd_ = -1;
    return true;
}

void InstallCleanupOnSignals() {
    // Past a file-size limit a write fails (EFBIG) and the run ends through its
    // error path, which removes the temporary file; the signal would kill it first.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
    // A reader of standard output that goes away (a pipe into head) shows up the
    // same way, as a failed write (EPIPE) that ends the run with one clear line.
    sigaction(SIGPIPE, &ignore, nullptr);
    struct sigaction action {};
    action.sa_handler = RemoveTempsAndDie;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

}  // namespace tessel
