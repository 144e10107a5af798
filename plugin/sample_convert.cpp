#include "plugin/sample_convert.h"

#include <array>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace tessel {
namespace {

template <int32_t Format>
struct SampleStorage;
template <>
struct SampleStorage<kSampleInt16> {
    using Type = int16_t;
};
template <>
struct SampleStorage<kSampleInt32> {
    using Type = int32_t;
};
template <>
struct SampleStorage<kSampleInt32Left> {
    using Type = int32_t;
};
template <>
struct SampleStorage<kSampleFloat32> {
    using Type = float;
};
template <>
struct SampleStorage<kSampleFloat64> {
    using Type = double;
};

template <int32_t Format>
using Sample = typename SampleStorage<Format>::Type;

template <int32_t Format>
constexpr bool kIsFloat = std::is_floating_point_v<Sample<Format>>;

constexpr int32_t kInt16Min = std::numeric_limits<int16_t>::min();
constexpr int32_t kInt16Max = std::numeric_limits<int16_t>::max();
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();

// 16-bit scale to left-justified: value × 65536, modulo 2^32 for values outside the
// 16-bit range (done on the unsigned image, so no signed overflow).
constexpr int32_t ShiftUp16(int32_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v) << 16);
}

constexpr int32_t Clamp16(int32_t v) {
    return v < kInt16Min ? kInt16Min : (v > kInt16Max ? kInt16Max : v);
}

// Truncation toward zero of a scaled float into integer type I, saturating at I's
// limits; NaN gives 0. Used where no clipping was asked for and the product may lie
// outside the destination's range.
template <typename I, typename F>
I SaturatingTrunc(F p) {
    constexpr double lo = static_cast<double>(std::numeric_limits<I>::min()) - 1.0;
    constexpr double hi = static_cast<double>(std::numeric_limits<I>::max()) + 1.0;
    if (p > lo && p < hi) {
        return static_cast<I>(p);
    }
    if (p >= hi) {
        return std::numeric_limits<I>::max();
    }
    if (p <= lo) {
        return std::numeric_limits<I>::min();
    }
    return 0;  // NaN
}

// Round to nearest, ties to even, of a float product with |p| < 2^31 (or NaN, which
// gives 0). The fraction p - trunc(p) is exact in float, so the decision is exact;
// this is what nearbyint does under the default rounding mode, without depending on
// the C library's rounding mode or implementation.
int32_t RoundHalfEven(float p) {
    if (!(p == p)) {
        return 0;
    }
    int32_t i = static_cast<int32_t>(p);
    const float frac = p - static_cast<float>(i);
    if (frac > 0.5f || (frac == 0.5f && (i & 1) != 0)) {
        ++i;
    } else if (frac < -0.5f || (frac == -0.5f && (i & 1) != 0)) {
        --i;
    }
    return i;
}

template <typename F>
constexpr F ClampUnit(F v) {
    return v < F(-1) ? F(-1) : (v > F(1) ? F(1) : v);
}

// Float (full scale 1.0) into 16-bit scale, formats 0 and 1. With clipping: below -1.0
// gives -32768, from 1.0 up 32767, otherwise value × 32767 rounded (float source: the
// product rounded to float, then to nearest even integer) or truncated (double source).
template <typename I, bool Clip, typename F>
I FloatTo16Scale(F v) {
    if constexpr (Clip) {
        if (v < F(-1)) {
            return static_cast<I>(kInt16Min);
        }
        if (v >= F(1)) {
            return static_cast<I>(kInt16Max);
        }
        const F p = v * F(32767);
        if constexpr (std::is_same_v<F, float>) {
            return static_cast<I>(RoundHalfEven(p));
        } else {
            return SaturatingTrunc<I>(p);  // in range here; NaN gives 0
        }
    } else {
        return SaturatingTrunc<I>(v * F(32767));
    }
}

// Float into left-justified 32-bit. A float source is scaled by 2^31 (rounded when
// clipping), a double source by 2147483647 (truncated).
template <bool Clip, typename F>
int32_t FloatToLeft(F v) {
    constexpr F scale = std::is_same_v<F, float> ? F(2147483648.0) : F(2147483647.0);
    if constexpr (Clip) {
        if (v < F(-1)) {
            return kInt32Min;
        }
        if (v >= F(1)) {
            return kInt32Max;
        }
        if constexpr (std::is_same_v<F, float>) {
            return RoundHalfEven(v * scale);
        } else {
            return SaturatingTrunc<int32_t>(v * scale);
        }
    } else {
        return SaturatingTrunc<int32_t>(v * scale);
    }
}

template <int32_t From, int32_t To, bool Clip>
Sample<To> ConvertOne(Sample<From> v) {
    using Out = Sample<To>;
    if constexpr (From == kSampleInt16) {
        // 16-bit fits every destination: clipping changes nothing.
        if constexpr (To == kSampleInt16 || To == kSampleInt32) {
            return v;
        } else if constexpr (To == kSampleInt32Left) {
            return ShiftUp16(v);
        } else {
            return static_cast<Out>(v) * Out(0x1p-15);
        }
    } else if constexpr (From == kSampleInt32) {
        if constexpr (kIsFloat<To>) {
            if constexpr (Clip) {
                if (v < -32768) {
                    return Out(-1);
                }
                if (v >= 32768) {
                    return Out(1);
                }
            }
            return static_cast<Out>(v) * Out(0x1p-15);
        } else {
            const int32_t x = Clip ? Clamp16(v) : v;
            if constexpr (To == kSampleInt16) {
                return static_cast<int16_t>(x);  // low 16 bits
            } else if constexpr (To == kSampleInt32) {
                return x;
            } else {
                return ShiftUp16(x);
            }
        }
    } else if constexpr (From == kSampleInt32Left) {
        // Narrowing by an arithmetic shift cannot leave the range: nothing to clip.
        if constexpr (To == kSampleInt16) {
            return static_cast<int16_t>(v >> 16);
        } else if constexpr (To == kSampleInt32) {
            return v >> 16;
        } else if constexpr (To == kSampleInt32Left) {
            return v;
        } else {
            return static_cast<Out>(v) * Out(0x1p-31);
        }
    } else {
        // Float source; arithmetic in the source's own precision.
        if constexpr (kIsFloat<To>) {
            if constexpr (Clip) {
                return static_cast<Out>(ClampUnit(v));
            } else {
                return static_cast<Out>(v);
            }
        } else if constexpr (To == kSampleInt32Left) {
            return FloatToLeft<Clip>(v);
        } else {
            return FloatTo16Scale<Out, Clip>(v);
        }
    }
}

template <int32_t From, int32_t To, bool Clip>
void ConvertStrided(const void* src, std::ptrdiff_t srcStride, void* dst, std::ptrdiff_t dstStride,
                    int32_t count) {
    const auto* in = static_cast<const Sample<From>*>(src);
    auto* out = static_cast<Sample<To>*>(dst);
    for (int32_t i = 0; i < count; ++i) {
        out[i * dstStride] = ConvertOne<From, To, Clip>(in[i * srcStride]);
    }
}

// Row-major [from][to] tables of the 25 routines, one without and one with clipping.
template <bool Clip, std::size_t... Pair>
constexpr std::array<SampleConverter, sizeof...(Pair)> MakeTable(std::index_sequence<Pair...>) {
    return {&ConvertStrided<static_cast<int32_t>(Pair / kSampleFormatCount),
                            static_cast<int32_t>(Pair % kSampleFormatCount), Clip>...};
}

constexpr auto kPairs = std::make_index_sequence<kSampleFormatCount * kSampleFormatCount>{};
constexpr auto kPlainConverters = MakeTable<false>(kPairs);
constexpr auto kClippingConverters = MakeTable<true>(kPairs);

constexpr bool IsKnownFormat(int32_t format) {
    return format >= 0 && format < kSampleFormatCount;
}

}  // namespace

SampleConverter GetSampleConverter(int32_t from, int32_t to, bool clip) {
    if (!IsKnownFormat(from) || !IsKnownFormat(to)) {
        return nullptr;
    }
    const auto index = static_cast<std::size_t>(from * kSampleFormatCount + to);
    return clip ? kClippingConverters[index] : kPlainConverters[index];
}

bool ConvertSamples(int32_t from, const void* src, std::ptrdiff_t srcStride, int32_t to, void* dst,
                    std::ptrdiff_t dstStride, int32_t count, bool clip) {
    const SampleConverter convert = GetSampleConverter(from, to, clip);
    if (convert == nullptr) {
        return false;
    }
    convert(src, srcStride, dst, dstStride, count);
    return true;
}

}  // namespace tessel
