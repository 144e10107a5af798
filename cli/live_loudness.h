// Loudness of serve's output while it plays: the same meters as tessel51
// process (cli/loudness.h, cli/true_peak.h), fed from the audio thread through a
// ring it never waits on.
//
// The audio thread only copies each output block into a SampleRing (no lock, no
// allocation; a block that does not fit is counted and dropped). A measuring
// thread takes the frames out and adds them to a LiveLoudness, which keeps the
// momentary, short-term and integrated loudness, the loudness range, the true
// peak and one point a second (short-term loudness, true peak of that second)
// for the last ten minutes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "cli/loudness.h"
#include "cli/true_peak.h"

namespace tessel {

// One producer (the audio thread), one consumer (the measuring thread). Frames
// are counted from the start in 64-bit counters that only grow, each written by
// one side and read by the other.
class SampleRing {
public:
    // Room for capacityFrames frames; allocates here, never after.
    void Open(int channels, int64_t capacityFrames);
    // Producer: copies the whole block, or nothing when it does not fit (the
    // frames are counted as dropped). Never waits, never allocates.
    bool Push(const int16_t* samples, int frames);
    // Consumer: up to maxFrames frames into out; the number copied.
    int64_t Pop(int16_t* out, int64_t maxFrames);
    uint64_t DroppedFrames() const { return dropped_.load(std::memory_order_relaxed); }
    int channels() const { return channels_; }

private:
    int channels_ = 0;
    int64_t capacity_ = 0;  // frames
    std::vector<int16_t> samples_;
    std::atomic<uint64_t> written_{0};  // frames; producer's
    std::atomic<uint64_t> read_{0};     // frames; consumer's
    std::atomic<uint64_t> dropped_{0};
};

struct LoudnessPoint {
    double shortTermLufs;  // -inf while silent
    double truePeakDbtp;   // of this second; -inf for silence
};

struct LoudnessView {
    double momentaryLufs = 0.0;  // -inf while silent
    double shortTermLufs = 0.0;
    double integratedLufs = 0.0;
    double rangeLu = 0.0;
    double truePeakDbtp = 0.0;   // since the start or the reset
    double seconds = 0.0;        // measured since then
    std::vector<LoudnessPoint> history;  // oldest first, one a second
};

class LiveLoudness {
public:
    static constexpr int kHistorySeconds = 600;

    // False if the stream cannot be measured (as LoudnessMeter::Open).
    bool Open(int channels, int sampleRate);
    void Add(const int16_t* samples, int64_t frames);
    // Starts the measurement afresh (figures and history).
    void Reset();
    LoudnessView View() const;

private:
    int channels_ = 0;
    int rate_ = 0;
    int64_t frames_ = 0;       // since the reset
    int64_t inSecond_ = 0;     // frames of the current second so far
    std::unique_ptr<LoudnessMeter> meter_;
    TruePeakMeter secondPeak_;  // the current second's
    std::vector<LoudnessPoint> history_;  // a ring of kHistorySeconds points
    size_t next_ = 0;                     // where the next point goes
};

}  // namespace tessel
