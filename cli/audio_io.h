// Audio files for the native tool, streamed in chunks: a reader that gives 16-bit
// frames whatever the file's encoding, and a writer that builds the output in a
// temporary file beside it and gives it its name only when it is complete.
#pragma once

#include <sndfile.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessel {

// "-" as a file name: standard input or standard output.
inline constexpr const char* kStdStream = "-";

// Output formats, all 16-bit (the engine's sample format).
enum class OutputFormat { kWav, kFlac, kAiff, kOgg, kW64, kRf64 };

// The format a name gives ("wav", "flac", "aiff"/"aif", "ogg", "w64", "rf64",
// compared without regard to letter case). False for any other name.
bool ParseOutputFormat(const std::string& name, OutputFormat& format);
// The format an output file's extension asks for; false without a known extension.
bool FormatFromExtension(const std::string& path, OutputFormat& format);
// The usual extension of a format, with the dot.
const char* FormatExtension(OutputFormat format);

class AudioReader {
public:
    AudioReader() = default;
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    // Opens a file, or standard input for "-". False with a reason in error.
    bool Open(const std::string& path, std::string& error);
    int channels() const { return info_.channels; }
    int sampleRate() const { return info_.samplerate; }
    // Frames the file says it holds; -1 when unknown (a stream without a length).
    int64_t frames() const { return frames_; }

    // Reads up to count frames of interleaved 16-bit samples. Integer encodings
    // come as libsndfile converts them to 16 bits; float and double data (and
    // the lossy codecs, which decode to float) is scaled so that 1.0 is full
    // scale, rounded, and clipped to the 16-bit range. Returns the frames read:
    // 0 at the end, -1 on a read error.
    int64_t Read(int16_t* out, int64_t count);

private:
    SNDFILE* file_ = nullptr;
    SF_INFO info_{};
    int64_t frames_ = -1;
    bool floatData_ = false;
    std::vector<float> floats_;
};

// Float samples (1.0 full scale) to 16-bit: rounded to the nearest step, values
// beyond full scale clipped, NaN as silence.
void FloatToInt16(const float* in, int16_t* out, size_t count);

class AudioWriter {
public:
    AudioWriter() = default;
    ~AudioWriter();  // an uncommitted output is removed
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // Starts the output: for "-", WAV on standard output; for a device or a pipe,
    // that file itself; otherwise a temporary file in the output's directory (of
    // the file a link names), which keeps the mode and owner of the output it
    // replaces. Left-over temporary files of runs that were killed are removed from
    // that directory first. expectedFrames (-1 when unknown) sizes the
    // WAV header of a stream and lets a WAV output that cannot hold the audio be
    // refused at once.
    bool Open(const std::string& path, OutputFormat format, int channels, int rate,
              int64_t expectedFrames, std::string& error);
    // Starts a temporary file of a fresh, unguessable name in dir (mode 0600,
    // created exclusively, so nothing planted there is followed or opened), for
    // audio that is read back and then removed (Finish, then Abort; the signal
    // handler removes it as well).
    bool OpenScratch(const std::string& dir, OutputFormat format, int channels, int rate,
                     std::string& error);
    bool Write(const int16_t* samples, int64_t frames, std::string& error);
    // Completes the file (header, flush to disk) and gives it the output's name.
    bool Commit(std::string& error);
    // Removes the temporary file.
    void Abort();
    // Completes the file like Commit but leaves it under its temporary name
    // (still removed by Abort, the destructor and the signal handler), for audio
    // read back before the real output is written. Not for standard output.
    bool Finish(std::string& error);
    const std::string& temporaryPath() const { return tempPath_; }

private:
    bool StartContents(OutputFormat format, int64_t expectedFrames, std::string& error);
    bool CompleteContents(std::string& error);
    bool OpenTemporary(const std::string& target, const struct stat* old, std::string& error);
    bool WriteBytes(const void* data, size_t size);

    std::string path_;
    std::string target_;  // the file the output names (links followed)
    std::string tempPath_;
    int slot_ = -1;  // temporary-file registration for the signal handler
    int fd_ = -1;
    bool toStdout_ = false;
    bool direct_ = false;  // a device or a pipe, written in place
    SNDFILE* sndfile_ = nullptr;  // formats other than WAV
    int channels_ = 0;
    int rate_ = 0;
    int64_t framesWritten_ = 0;
    int64_t headerFrames_ = -1;  // frames the written WAV header claims
};

// SIGINT and SIGTERM remove every temporary output file still being written and
// then end the program as the signal would have.
void InstallCleanupOnSignals();

}  // namespace tessel
