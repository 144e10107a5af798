// Host blocks of other sample widths than 16 bits.
//
// The player announces the width of every block (bits per sample) beside the frame
// and channel counts, and may hand 8-, 24- or 32-bit PCM as well as 16-bit. The
// controller works on interleaved 16-bit blocks, so a block is
//   - 16-bit: processed in place, as it is;
//   - 24-bit (packed, 3 bytes, little-endian) and 32-bit (left-justified): converted
//     into a 16-bit scratch buffer, processed there and converted back. The engine
//     works at 16-bit resolution, so a sample is taken at its top 16 bits (the block
//     adapter's left-justified conversion: arithmetic shift right) and its result,
//     always inside the 16-bit range, is written back exactly, low bits zero; a
//     sample whose top 16 bits come back unchanged is left as it was, low bits
//     and all, so that bypass is bit-transparent at any width;
//   - 8-bit, or any other width: passed through untouched. The engine's 16-bit
//     result cannot be written back into 8 bits without requantising it.
// Nothing is ever written outside frames × channels samples of the announced width.
//
// The scratch buffer is part of the object, so the audio path allocates nothing; a
// long block is converted and processed in pieces that fit it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tessel {

enum class HostBlockHandling {
    kInPlace,      // 16-bit: processed as it is
    kConverted,    // 24- and 32-bit: through the 16-bit scratch buffer
    kPassThrough,  // any other width: left untouched
};

HostBlockHandling HostBlockHandlingFor(int bitsPerSample);

// Top 16 bits of packed 24-bit and left-justified 32-bit samples, and back.
void Packed24ToInt16(const uint8_t* in, int16_t* out, std::size_t count);
void Int16ToPacked24(const int16_t* in, uint8_t* out, std::size_t count);

class HostBlockConverter {
public:
    // Samples of the scratch buffer: the longest block the engine takes at once
    // (2048 frames) for eight channels.
    static constexpr std::size_t kScratchSamples = 2048 * 8;

    // Runs process(int16_t* samples, int frames) over a host block of frames ×
    // channels interleaved samples of the given width: once on the block itself when
    // it is 16-bit, piece by piece on converted copies when it is 24- or 32-bit.
    // Returns whether process ran; the block is untouched when it did not (another
    // width, no frames or channels, more channels than the scratch holds samples, or
    // a 32-bit block that is not aligned to 4 bytes).
    template <typename Process>
    bool Run(void* samples, int frames, int bitsPerSample, int channels, Process&& process) {
        if (samples == nullptr || frames <= 0 || channels <= 0) return false;
        switch (HostBlockHandlingFor(bitsPerSample)) {
            case HostBlockHandling::kInPlace:
                process(static_cast<int16_t*>(samples), frames);
                return true;
            case HostBlockHandling::kPassThrough: return false;
            case HostBlockHandling::kConverted: break;
        }
        // 32-bit samples are read and written as such: they must be aligned.
        if (reinterpret_cast<std::uintptr_t>(samples) % alignof(int32_t) != 0 &&
            bitsPerSample == 32) {
            return false;
        }
        const std::size_t perFrame = static_cast<std::size_t>(channels);
        const int piece = static_cast<int>(kScratchSamples / perFrame);
        if (piece < 1) return false;
        const std::size_t bytes = static_cast<std::size_t>(bitsPerSample / 8);
        auto* base = static_cast<uint8_t*>(samples);
        for (int done = 0; done < frames; done += piece) {
            const int n = frames - done < piece ? frames - done : piece;
            const std::size_t count = static_cast<std::size_t>(n) * perFrame;
            uint8_t* at = base + static_cast<std::size_t>(done) * perFrame * bytes;
            ToScratch(at, bitsPerSample, count);
            process(scratch_.data(), n);
            FromScratch(at, bitsPerSample, count);
        }
        return true;
    }

private:
    void ToScratch(const uint8_t* in, int bitsPerSample, std::size_t count);
    void FromScratch(uint8_t* out, int bitsPerSample, std::size_t count) const;

    std::array<int16_t, kScratchSamples> scratch_{};
};

}  // namespace tessel
