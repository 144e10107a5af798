#include "plugin/host_block.h"

#include "plugin/sample_convert.h"

namespace tessel {

HostBlockHandling HostBlockHandlingFor(int bitsPerSample) {
    switch (bitsPerSample) {
        case 16: return HostBlockHandling::kInPlace;
        case 24:
        case 32: return HostBlockHandling::kConverted;
        default: return HostBlockHandling::kPassThrough;
    }
}

void Packed24ToInt16(const uint8_t* in, int16_t* out, std::size_t count) {
    // Bytes 1 and 2 of a little-endian 24-bit sample are its top 16 bits: the
    // sample shifted right by 8, arithmetically.
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t* s = in + 3 * i;
        out[i] = static_cast<int16_t>(static_cast<uint16_t>(s[1] | (s[2] << 8)));
    }
}

void Int16ToPacked24(const int16_t* in, uint8_t* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto v = static_cast<uint16_t>(in[i]);
        uint8_t* d = out + 3 * i;
        d[0] = 0;
        d[1] = static_cast<uint8_t>(v & 0xFF);
        d[2] = static_cast<uint8_t>(v >> 8);
    }
}

void HostBlockConverter::ToScratch(const uint8_t* in, int bitsPerSample, std::size_t count) {
    if (bitsPerSample == 24) {
        Packed24ToInt16(in, scratch_.data(), count);
    } else {
        ConvertSamples(kSampleInt32Left, in, 1, kSampleInt16, scratch_.data(), 1,
                       static_cast<int32_t>(count), false);
    }
}

void HostBlockConverter::FromScratch(uint8_t* out, int bitsPerSample, std::size_t count) const {
    // A sample whose top 16 bits came back unchanged keeps its low bits, so that a
    // block the engine leaves alone (bypass) comes back bit for bit.
    const std::size_t width = static_cast<std::size_t>(bitsPerSample / 8);
    for (std::size_t i = 0; i < count; ++i) {
        uint8_t* d = out + width * i;
        const auto v = static_cast<uint16_t>(scratch_[i]);
        const auto top = static_cast<uint16_t>(d[width - 2] | (d[width - 1] << 8));
        if (v == top) continue;
        for (std::size_t low = 0; low + 2 < width; ++low) d[low] = 0;
        d[width - 2] = static_cast<uint8_t>(v & 0xFF);
        d[width - 1] = static_cast<uint8_t>(v >> 8);
    }
}

}  // namespace tessel
