// Sample formats of host and work buffers, and the 25 strided converters between them.
//
// A format is a 32-bit code. Integer formats carry their full scale in the name:
//   0  signed 16-bit                                    full scale 32768
//   1  signed 32-bit holding 16-bit-scaled values       full scale 32768 ("int32",
//      the engine's work format; may exceed the 16-bit range until the output stage)
//   2  signed 32-bit, left-justified                    full scale 2^31
//   3  32-bit float                                     full scale 1.0
//   4  64-bit float                                     full scale 1.0
// Any other code has size 0 and no converter.
//
// Integer-to-float conversions scale by 2^-15 (2^-31 from format 2); float-to-integer
// conversions scale by 32767 (2^31 or 2147483647 into format 2), so a round trip
// through a float format scales by 32767/32768.
//
// Float sources whose scaled value does not fit the destination integer are not left
// to the compiler: without clipping they saturate at the destination type's limits and
// NaN becomes 0; with clipping NaN becomes 0 as well. Integer narrowing without clipping
// wraps (format 1 into 16-bit keeps the low 16 bits, format 1 into 2 multiplies by
// 65536 modulo 2^32).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessel {

enum SampleFormat : int32_t {
    kSampleInt16 = 0,      // signed 16-bit
    kSampleInt32 = 1,      // signed 32-bit at 16-bit scale ("int32")
    kSampleInt32Left = 2,  // signed 32-bit left-justified
    kSampleFloat32 = 3,    // 32-bit float, full scale 1.0
    kSampleFloat64 = 4,    // 64-bit float, full scale 1.0
};

inline constexpr int32_t kSampleFormatCount = 5;

// Bytes per sample of a format code; 0 for an unknown code.
constexpr int32_t SampleFormatSize(int32_t format) {
    switch (format) {
        case kSampleInt16: return 2;
        case kSampleInt32:
        case kSampleInt32Left:
        case kSampleFloat32: return 4;
        case kSampleFloat64: return 8;
        default: return 0;
    }
}

// Wide formats hold more than the 16-bit range at 16-bit scale; a straight copy into a
// format that is not wide clips.
constexpr bool IsWideFormat(int32_t format) {
    return format == kSampleInt32 || format == kSampleFloat32 || format == kSampleFloat64;
}

// Converts count samples from src to dst. Strides are in samples of the respective
// format (1 for a plain buffer, the channel count for an interleaved one). Source and
// destination must not overlap unless they are the same buffer with the same format
// and stride.
using SampleConverter = void (*)(const void* src, std::ptrdiff_t srcStride, void* dst,
                                 std::ptrdiff_t dstStride, int32_t count);

// The converter for a format pair, clipping or not; null if either code is unknown.
SampleConverter GetSampleConverter(int32_t from, int32_t to, bool clip);

// One-shot form of the above; false (and nothing written) for an unknown code.
bool ConvertSamples(int32_t from, const void* src, std::ptrdiff_t srcStride, int32_t to, void* dst,
                    std::ptrdiff_t dstStride, int32_t count, bool clip);

}  // namespace tessel
