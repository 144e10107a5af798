/*
 * Measures loudness live from interleaved 16-bit frames. SampleRing moves frames from one thread
 * to another: Push only advances written_ and Pop only read_, each publishing with a release store
 * that the other side reads with an acquire load. LiveLoudness feeds each frame both to a loudness
 * meter and to a per-second peak. Each time a whole second of input is complete, it stores one
 * point in a history ring of kHistorySeconds entries, which View() returns oldest first.
 */
#include "cli/live_loudness.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tessel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

double PeakDb(double peak) { return peak > 0.0 ? 20.0 * std::log10(peak) : -kInf; }

}  // namespace

void SampleRing::Open(int channels, int64_t capacityFrames) {
    channels_ = channels;
    capacity_ = capacityFrames;
    samples_.assign(static_cast<size_t>(capacityFrames) * static_cast<size_t>(channels), 0);
    written_.store(0);
    read_.store(0);
    dropped_.store(0);
}

bool SampleRing::Push(const int16_t* samples, int frames) {
    // Pushing no frames succeeds. Pushing into a ring that was never given room fails without
    // counting the frames as dropped.
    if (frames <= 0 || capacity_ == 0) return frames <= 0;
    const uint64_t w = written_.load(std::memory_order_relaxed);
    const uint64_t r = read_.load(std::memory_order_acquire);
    // Free room is capacity minus the frames not yet popped. A chunk that does not fit is dropped
    // whole: with capacity 4800 and 4000 unread, a push of 1024 loses all 1024.
    if (static_cast<uint64_t>(capacity_) - (w - r) < static_cast<uint64_t>(frames)) {
        dropped_.fetch_add(static_cast<uint64_t>(frames), std::memory_order_relaxed);
        return false;
    }
    const auto ch = static_cast<size_t>(channels_);
    const auto at = static_cast<size_t>(w % static_cast<uint64_t>(capacity_));
    // Splits the copy at the end of the buffer: with capacity 4800, at 4700 and 256 frames, 100 go
    // to the end and 156 to the start.
    const size_t first = std::min(static_cast<size_t>(frames), static_cast<size_t>(capacity_) - at);
    std::memcpy(&samples_[at * ch], samples, first * ch * sizeof(int16_t));
    std::memcpy(samples_.data(), samples + first * ch,
                (static_cast<size_t>(frames) - first) * ch * sizeof(int16_t));
    written_.store(w + static_cast<uint64_t>(frames), std::memory_order_release);
    return true;
}

int64_t SampleRing::Pop(int16_t* out, int64_t maxFrames) {
    if (capacity_ == 0 || maxFrames <= 0) return 0;
    const uint64_t r = read_.load(std::memory_order_relaxed);
    const uint64_t w = written_.load(std::memory_order_acquire);
    const auto n = static_cast<size_t>(std::min<uint64_t>(w - r, static_cast<uint64_t>(maxFrames)));
    const auto ch = static_cast<size_t>(channels_);
    const auto at = static_cast<size_t>(r % static_cast<uint64_t>(capacity_));
    const size_t first = std::min(n, static_cast<size_t>(capacity_) - at);
    std::memcpy(out, &samples_[at * ch], first * ch * sizeof(int16_t));
    std::memcpy(out + first * ch, samples_.data(), (n - first) * ch * sizeof(int16_t));
    read_.store(r + n, std::memory_order_release);
    return static_cast<int64_t>(n);
}

bool LiveLoudness::Open(int channels, int sampleRate) {
    channels_ = channels;
    rate_ = sampleRate;
    // Dropped before opening the new one, so a failed Open leaves no meter; Add then ignores input
    // and View reports minus infinity.
    meter_.reset();
    auto meter = std::make_unique<LoudnessMeter>();
    if (!meter->Open(channels, sampleRate, true)) return false;
    meter_ = std::move(meter);
    secondPeak_.Open(channels, sampleRate);
    history_.clear();
    history_.reserve(kHistorySeconds);
    next_ = 0;
    frames_ = 0;
    inSecond_ = 0;
    return true;
}

void LiveLoudness::Reset() {
    if (channels_ > 0) Open(channels_, rate_);
}

void LiveLoudness::Add(const int16_t* samples, int64_t frames) {
    if (!meter_) return;
    while (frames > 0) {
        // Cut at whole seconds, so that each point closes its own second.
        const int64_t n = std::min<int64_t>(frames, rate_ - inSecond_);
        meter_->Add(samples, n);
        secondPeak_.Add(samples, n);
        samples += n * channels_;
        frames -= n;
        frames_ += n;
        inSecond_ += n;
        if (inSecond_ == rate_) {
            // The point holds the short-term loudness at the second's close and that second's peak
            // in dB; a silent second gives minus infinity.
            const LoudnessPoint point{meter_->ShortTerm(), PeakDb(secondPeak_.Peak())};
            if (history_.size() < kHistorySeconds) {
                history_.push_back(point);
            } else {
                history_[next_] = point;
            }
            // Once the ring is full, next_ indexes the oldest point, which the next one
            // overwrites.
            next_ = (next_ + 1) % kHistorySeconds;
            secondPeak_.ClearPeak();
            inSecond_ = 0;
        }
    }
}

LoudnessView LiveLoudness::View() const {
    LoudnessView v;
    v.momentaryLufs = v.shortTermLufs = v.integratedLufs = v.truePeakDbtp = -kInf;
    if (!meter_) return v;
    const LoudnessFigures f = meter_->Figures();
    v.momentaryLufs = meter_->Momentary();
    v.shortTermLufs = meter_->ShortTerm();
    v.integratedLufs = f.integratedLufs;
    v.rangeLu = f.rangeLu;
    v.truePeakDbtp = f.truePeakDbtp;
    v.seconds = static_cast<double>(frames_) / rate_;
    v.history.reserve(history_.size());
    // Before the ring is full the oldest point is the first; after, the next to go.
    const size_t start = history_.size() < kHistorySeconds ? 0 : next_;
    for (size_t i = 0; i < history_.size(); ++i) {
        v.history.push_back(history_[(start + i) % history_.size()]);
    }
    return v;
}

}  // namespace tessel
