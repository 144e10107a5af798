#include "plugin/block_adapter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

namespace tessel {

// ---------------------------------------------------------------------------------------
// BlockSplitter

bool BlockSplitter::Begin(int32_t total, int32_t minBlock, int32_t maxBlock) {
    step = 0.0;
    start = 0;
    length = 0;
    count = 0;
    index = 0;
    valid = 0;
    total_ = total;
    if (total < 0 || maxBlock < 1) {
        return false;
    }
    if (maxBlock == minBlock) {
        // Fixed length: as many whole blocks as fit, and only if they tile the buffer
        // exactly (no count at all for a buffer shorter than one block).
        count = total / maxBlock;
        if (count == 0) {
            return false;
        }
        step = static_cast<double>(total) / count;
        if (static_cast<int64_t>(step) * count != total) {
            count = 0;
            return false;
        }
    } else {
        count = total <= maxBlock ? 1 : total / maxBlock + 1;
        step = static_cast<double>(total) / count;
    }
    valid = 1;
    return true;
}

bool BlockSplitter::Next() {
    if (valid == 0 || index >= count) {
        return false;
    }
    start = static_cast<int32_t>(index * step);
    if (index + 1 == count) {
        // count × step can fall one ulp short of total (1004 frames in blocks of at most
        // 100: 11 × (1004 / 11) = 1003.99...), which would leave the last frame out; the
        // last sub-block always ends at the end of the buffer.
        length = total_ - start;
    } else {
        length = static_cast<int32_t>((index + 1) * step - start);
    }
    ++index;
    return true;
}

int32_t BlockSplitter::LongestBlock() const {
    if (valid == 0) {
        return 0;
    }
    // Lengths differ by at most one frame around step.
    const auto whole = static_cast<int32_t>(step);
    return static_cast<double>(whole) == step ? whole : whole + 1;
}

// ---------------------------------------------------------------------------------------
// BlockAdapter

void BlockAdapter::FreeBuffers() {
    for (std::size_t ch = 0; ch < owned_.size(); ++ch) {
        owned_[ch].reset();
        workBuffers_[ch] = nullptr;
    }
    allocated_ = 0;
    capacity_ = 0;
    ready_ = false;
}

bool BlockAdapter::Configure(const BlockConfig& config, AudioProcessor* processor) {
    FreeBuffers();
    minBlock_ = config.minBlock;
    maxBlock_ = config.maxBlock;
    headroom_ = config.headroom;
    bufferCount_ = config.bufferCount;
    clipOnOutput_ = config.clipOnOutput;
    processor_ = processor;
    workFormat_ = kWorkFormat;
    lastBlockCount_ = 0;

    const int32_t wanted = std::clamp(bufferCount_, 0, kMaxWorkBuffers);
    const int64_t frames = static_cast<int64_t>(maxBlock_) + headroom_;
    const int64_t bytes = frames * SampleFormatSize(workFormat_);
    if (wanted > 0) {
        if (frames < 0 || bytes > std::numeric_limits<std::ptrdiff_t>::max()) {
            return false;
        }
        for (int32_t ch = 0; ch < wanted; ++ch) {
            const auto slot = static_cast<std::size_t>(ch);
            owned_[slot].reset(new (std::nothrow) std::byte[static_cast<std::size_t>(bytes)]());
            if (owned_[slot] == nullptr) {
                FreeBuffers();
                return false;
            }
            workBuffers_[slot] = owned_[slot].get();
        }
    }
    allocated_ = wanted;
    capacity_ = frames;
    ready_ = true;
    return true;
}

// The sub-block loop shared by the three process calls. load(ch, start, length) fills
// work buffer ch from the host, store(ch, start, length) writes it back, and
// bypass(ch, start, length) is called instead of store when the processor asked to skip
// the write-back.
//
// Only as many channels as there are work buffers take part: a host with more channels
// has the rest of its samples left as they are. The processor may lower the channel
// count for the write-back but never raise it.
template <typename Load, typename Store, typename Bypass>
int32_t BlockAdapter::Run(int32_t channelCount, int32_t frames, int32_t sampleRate, Load load,
                          Store store, Bypass bypass) {
    lastBlockCount_ = 0;
    if (!ready_ || processor_ == nullptr) {
        return 0;
    }
    // A split whose sub-blocks would not fit the work buffers (a fixed length that
    // divides into longer blocks than the headroom allows) is refused like an uneven one.
    if (!splitter_.Begin(frames, minBlock_, maxBlock_) || splitter_.LongestBlock() > capacity_) {
        splitter_.valid = 0;
        return 0;
    }
    const int32_t active = std::min(channelCount, allocated_);
    void* const* work = workBuffers_.data();
    while (splitter_.Next()) {
        const int32_t start = splitter_.start;
        const int32_t length = splitter_.length;
        for (int32_t ch = 0; ch < active; ++ch) {
            load(ch, start, length);
        }
        int32_t processed = active;
        int32_t skip = 0;
        processor_->Process(work, length, &processed, sampleRate, &skip);
        processor_->AfterProcess(*this, work, length, &processed, sampleRate, &skip);
        const int32_t back = std::min(processed, active);
        for (int32_t ch = 0; ch < back; ++ch) {
            if (skip == 0) {
                store(ch, start, length);
            } else {
                bypass(ch, start, length);
            }
        }
    }
    lastBlockCount_ = splitter_.count;
    return splitter_.count;
}

int32_t BlockAdapter::ProcessInterleaved(void* buffer, int32_t channelCount, int32_t format,
                                         int32_t frames, int32_t sampleRate) {
    const SampleConverter toWork = GetSampleConverter(format, workFormat_, false);
    const SampleConverter fromWork = GetSampleConverter(workFormat_, format, clipOnOutput_ != 0);
    if (toWork == nullptr || fromWork == nullptr) {
        lastBlockCount_ = 0;
        return 0;
    }
    auto* host = static_cast<std::byte*>(buffer);
    const std::ptrdiff_t size = SampleFormatSize(format);
    const std::ptrdiff_t stride = channelCount;
    auto at = [&](int32_t ch, int32_t start) {
        return host + (static_cast<std::ptrdiff_t>(start) * stride + ch) * size;
    };
    const int32_t blocks = Run(
        channelCount, frames, sampleRate,
        [&](int32_t ch, int32_t start, int32_t length) {
            toWork(at(ch, start), stride, workBuffers_[static_cast<std::size_t>(ch)], 1, length);
        },
        [&](int32_t ch, int32_t start, int32_t length) {
            fromWork(workBuffers_[static_cast<std::size_t>(ch)], 1, at(ch, start), stride, length);
        },
        [](int32_t, int32_t, int32_t) {});
    return blocks > 0 ? 1 : 0;
}

int32_t BlockAdapter::ProcessSeparate(const void* const* inBuffers, void* const* outBuffers,
                                      int32_t channelCount, int32_t inFormat, int32_t outFormat,
                                      int32_t frames, int32_t sampleRate) {
    const SampleConverter toWork = GetSampleConverter(inFormat, workFormat_, false);
    const SampleConverter fromWork = GetSampleConverter(workFormat_, outFormat, clipOnOutput_ != 0);
    // A skipped block is copied straight across, clipping into a narrow format.
    const SampleConverter straight =
        GetSampleConverter(inFormat, outFormat, !IsWideFormat(outFormat));
    if (toWork == nullptr || fromWork == nullptr || straight == nullptr) {
        lastBlockCount_ = 0;
        return 0;
    }
    const std::ptrdiff_t inSize = SampleFormatSize(inFormat);
    const std::ptrdiff_t outSize = SampleFormatSize(outFormat);
    const bool sameBuffers =
        static_cast<const void*>(inBuffers) == static_cast<const void*>(outBuffers);
    auto input = [&](int32_t ch, int32_t start) {
        return static_cast<const std::byte*>(inBuffers[ch]) + start * inSize;
    };
    auto output = [&](int32_t ch, int32_t start) {
        return static_cast<std::byte*>(outBuffers[ch]) + start * outSize;
    };
    return Run(
        channelCount, frames, sampleRate,
        [&](int32_t ch, int32_t start, int32_t length) {
            toWork(input(ch, start), 1, workBuffers_[static_cast<std::size_t>(ch)], 1, length);
        },
        [&](int32_t ch, int32_t start, int32_t length) {
            fromWork(workBuffers_[static_cast<std::size_t>(ch)], 1, output(ch, start), 1, length);
        },
        [&](int32_t ch, int32_t start, int32_t length) {
            if (!sameBuffers) {
                straight(input(ch, start), 1, output(ch, start), 1, length);
            }
        });
}

int32_t BlockAdapter::ProcessSeparateInPlace(void* const* buffers, int32_t channelCount,
                                             int32_t format, int32_t frames, int32_t sampleRate) {
    // Same arrays on both sides: a skipped block is left as it is.
    const void* const* in = buffers;
    return ProcessSeparate(in, buffers, channelCount, format, format, frames, sampleRate);
}

}  // namespace tessel
