// The block adapter: cuts a host buffer (any length, interleaved or one buffer per
// channel, any of the five sample formats) into sub-blocks of nearly equal length,
// converts each into per-channel work buffers, hands them to an audio processor and
// converts the result back into the host's buffer.
//
// Work buffers are allocated once by Configure; the process calls allocate nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "plugin/sample_convert.h"

namespace tessel {

// Block configuration record as filled by the controller: six little-endian 32-bit
// integers.
struct BlockConfig {
    int32_t version;       // kBlockConfigVersion
    int32_t minBlock;      // only compared with maxBlock: equal means fixed-length blocks
    int32_t maxBlock;      // largest sub-block in frames
    int32_t headroom;      // extra frames allocated in each work buffer
    int32_t bufferCount;   // work buffers (channels) to allocate
    int32_t clipOnOutput;  // 1: clip when converting back into the host format
};
static_assert(sizeof(BlockConfig) == 24);
static_assert(offsetof(BlockConfig, version) == 0);
static_assert(offsetof(BlockConfig, minBlock) == 4);
static_assert(offsetof(BlockConfig, maxBlock) == 8);
static_assert(offsetof(BlockConfig, headroom) == 12);
static_assert(offsetof(BlockConfig, bufferCount) == 16);
static_assert(offsetof(BlockConfig, clipOnOutput) == 20);

inline constexpr int32_t kBlockConfigVersion = 1;
inline constexpr int32_t kMaxWorkBuffers = 32;
// The engine works on 32-bit integers at 16-bit scale.
inline constexpr int32_t kWorkFormat = kSampleInt32;

class BlockAdapter;

// The callee of the adapter. Both operations work in place on the first *channelCount
// work buffers (each holding length samples of the adapter's work format); either may
// lower *channelCount to write back fewer channels or set *skipWriteBack to 1 to leave
// the host's buffer as it was.
class AudioProcessor {
public:
    virtual ~AudioProcessor() = default;

    virtual void Process(void* const* workBuffers, int32_t length, int32_t* channelCount,
                         int32_t sampleRate, int32_t* skipWriteBack) = 0;
    // Called right after Process with the same arguments.
    virtual void AfterProcess(BlockAdapter& adapter, void* const* workBuffers, int32_t length,
                              int32_t* channelCount, int32_t sampleRate,
                              int32_t* skipWriteBack) = 0;
};

// Splits total frames into count sub-blocks of step = total / count frames each,
// sub-block i covering frames trunc(i × step) up to trunc((i + 1) × step).
struct BlockSplitter {
    double step = 0.0;   // exact sub-block length, total / count
    int32_t start = 0;   // first frame of the current sub-block
    int32_t length = 0;  // frames in the current sub-block
    int32_t count = 0;   // number of sub-blocks
    int32_t index = 0;   // next sub-block number
    int32_t valid = 0;   // 0 if the split is not possible

    // Plans the split and rewinds to the first sub-block. minBlock == maxBlock asks for
    // fixed-length blocks, which is valid only if total divides evenly. A negative total
    // or a maxBlock below 1 is never valid. Returns valid.
    bool Begin(int32_t total, int32_t minBlock, int32_t maxBlock);
    // Sets start and length to the next sub-block; false once all have been given.
    bool Next();
    // Frames in the longest sub-block of the current plan.
    int32_t LongestBlock() const;

private:
    int32_t total_ = 0;
};

class BlockAdapter {
public:
    BlockAdapter() = default;
    ~BlockAdapter() = default;
    BlockAdapter(const BlockAdapter&) = delete;
    BlockAdapter& operator=(const BlockAdapter&) = delete;

    // Frees the work buffers, takes the five values after the version and the processor
    // (not owned), and allocates min(bufferCount, 32) work buffers of
    // (maxBlock + headroom) samples of the work format. If an allocation fails (or the
    // size is negative or too large) no buffer is kept and every process call does
    // nothing and returns 0 until a later Configure succeeds; the result is then false.
    bool Configure(const BlockConfig& config, AudioProcessor* processor);

    // In place on one interleaved buffer. Returns 1 if at least one sub-block ran.
    int32_t ProcessInterleaved(void* buffer, int32_t channelCount, int32_t format, int32_t frames,
                               int32_t sampleRate);
    // One buffer per channel on each side. Returns the number of sub-blocks run.
    int32_t ProcessSeparate(const void* const* inBuffers, void* const* outBuffers,
                            int32_t channelCount, int32_t inFormat, int32_t outFormat,
                            int32_t frames, int32_t sampleRate);
    // One buffer per channel, in place. Returns the number of sub-blocks run.
    int32_t ProcessSeparateInPlace(void* const* buffers, int32_t channelCount, int32_t format,
                                   int32_t frames, int32_t sampleRate);

    const BlockSplitter& splitter() const { return splitter_; }
    int32_t workFormat() const { return workFormat_; }
    int32_t minBlock() const { return minBlock_; }
    int32_t maxBlock() const { return maxBlock_; }
    int32_t headroom() const { return headroom_; }
    int32_t bufferCount() const { return bufferCount_; }
    int32_t clipOnOutput() const { return clipOnOutput_; }
    AudioProcessor* processor() const { return processor_; }
    // Sub-blocks run by the last process call; 0 when nothing was processed.
    int32_t lastBlockCount() const { return lastBlockCount_; }
    // Work buffers actually allocated: min(bufferCount, 32), or 0 after a failure.
    int32_t allocatedBuffers() const { return allocated_; }
    void* workBuffer(int32_t ch) const {
        return ch >= 0 && ch < kMaxWorkBuffers ? workBuffers_[static_cast<std::size_t>(ch)]
                                               : nullptr;
    }

private:
    template <typename Load, typename Store, typename Bypass>
    int32_t Run(int32_t channelCount, int32_t frames, int32_t sampleRate, Load load, Store store,
                Bypass bypass);
    void FreeBuffers();

    BlockSplitter splitter_;
    int32_t workFormat_ = 0;
    int32_t minBlock_ = 0;
    int32_t maxBlock_ = 0;
    int32_t headroom_ = 0;
    int32_t bufferCount_ = 0;
    int32_t clipOnOutput_ = 0;
    AudioProcessor* processor_ = nullptr;
    int32_t lastBlockCount_ = 0;
    std::array<void*, kMaxWorkBuffers> workBuffers_{};  // views of owned_, passed to the processor
    std::array<std::unique_ptr<std::byte[]>, kMaxWorkBuffers> owned_{};
    int32_t allocated_ = 0;
    int64_t capacity_ = 0;  // frames per work buffer, maxBlock + headroom
    bool ready_ = false;    // Configure succeeded
};

}  // namespace tessel
