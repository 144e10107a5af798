/*
 * Tests the sample-format conversion routines: the size and wideness table, converter lookup,
 * every source/destination pair against a brute-force reference, named edge cases, a round trip
 * and a zero count. Samples holds one typed buffer per format and moves values in and out as
 * doubles. Reference computes the expected value of one sample from the same inputs. EdgeValues
 * supplies the inputs for each source format. The matrix test compares the routines and Reference
 * sample by sample, with sentinels between and after the written samples.
 */
#include "plugin/sample_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tessel {
namespace {

// Inputs for edge cases: NaN, infinity and the int32 limits, as doubles.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kInt32Min = -2147483648.0;
constexpr double kInt32Max = 2147483647.0;

// Every sample of every format is exactly representable as a double, so the tests carry
// samples as doubles and write/read them through typed buffers of each format.
struct Samples {
    // Only the vector of the chosen format is filled; the accessors find it as the first non-empty
    // one, so a Samples of length zero falls through to f64.
    std::vector<int16_t> i16;
    std::vector<int32_t> i32;
    std::vector<float> f32;
    std::vector<double> f64;

    Samples(int32_t format, std::size_t n, double fill) {
        switch (format) {
            case kSampleInt16: i16.assign(n, static_cast<int16_t>(fill)); break;
            case kSampleInt32:
            // Both 32-bit integer layouts are stored in int32_t; they differ only in how the
            // routines scale them.
            case kSampleInt32Left: i32.assign(n, static_cast<int32_t>(fill)); break;
            case kSampleFloat32: f32.assign(n, static_cast<float>(fill)); break;
            default: f64.assign(n, fill); break;
        }
    }
    void* data() {
        if (!i16.empty()) return i16.data();
        if (!i32.empty()) return i32.data();
        if (!f32.empty()) return f32.data();
        return f64.data();
    }
    void Set(std::size_t i, double v) {
        if (!i16.empty())
            i16[i] = static_cast<int16_t>(v);
        else if (!i32.empty())
            i32[i] = static_cast<int32_t>(v);
        else if (!f32.empty())
            f32[i] = static_cast<float>(v);
        else
            f64[i] = v;
    }
    double Get(std::size_t i) const {
        if (!i16.empty()) return i16[i];
        if (!i32.empty()) return i32[i];
        if (!f32.empty()) return f32[i];
        return f64[i];
    }
};

// NaN matches only NaN; for float destinations the sign must match too, so -0.0 and 0.0 count as
// different samples.
bool SameSample(double a, double b, bool isFloat) {
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b);
    }
    return a == b && (!isFloat || std::signbit(a) == std::signbit(b));
}

// Division that rounds down rather than toward zero: for -65537, the remainder is first brought
// into 0..65535 (65535), giving (-65537 - 65535) / 65536 = -2.
int64_t FloorDiv65536(int64_t v) {
    const int64_t rem = ((v % 65536) + 65536) % 65536;
    return (v - rem) / 65536;
}

// The low `bits` bits read as two's complement: 40000 in 16 bits is 40000 - 65536 = -25536.
int64_t WrapSigned(int64_t v, int bits) {
    const int64_t mod = int64_t{1} << bits;
    int64_t r = ((v % mod) + mod) % mod;
    return r >= mod / 2 ? r - mod : r;
}

// Brute-force reference of one conversion, straight from the conversion tables, with
// this implementation's choices for the cases the tables leave open: a float product
// outside the destination type saturates and NaN gives 0 when converting to integers.
double Reference(int32_t from, int32_t to, bool clip, double x) {
    const bool toFloat = to == kSampleFloat32 || to == kSampleFloat64;
    if (from <= kSampleInt32Left) {
        // Integer inputs are exact in a double, so the cast loses nothing.
        auto v = static_cast<int64_t>(x);
        // Clipping applies only to the kSampleInt32 source and limits it to the 16-bit range:
        // toward floats, values outside -32768..32767 saturate to ±1.0; toward integers, 40000
        // becomes 32767.
        if (from == kSampleInt32 && clip) {
            if (toFloat) {
                if (v < -32768) return -1.0;
                if (v >= 32768) return 1.0;
            } else {
                v = std::clamp<int64_t>(v, -32768, 32767);
            }
        }
        const bool left = from == kSampleInt32Left;
        switch (to) {
            case kSampleInt16:
                // A left-justified source keeps its high half by rounding down; a plain source
                // keeps its low 16 bits.
                return static_cast<double>(left ? FloorDiv65536(v) : WrapSigned(v, 16));
            case kSampleInt32: return static_cast<double>(left ? FloorDiv65536(v) : v);
            // Into left-justified, the value moves up 16 bits and wraps to 32 bits: 32767 gives
            // 2147418112.
            case kSampleInt32Left: return static_cast<double>(left ? v : WrapSigned(v * 65536, 32));
            case kSampleFloat32:
                // Scaling divides by 2^31 for left-justified and 32768 otherwise, so -32768 gives
                // exactly -1.0; the float destination rounds the quotient.
                return static_cast<float>(static_cast<double>(v) / (left ? 2147483648.0 : 32768.0));
            default: return static_cast<double>(v) / (left ? 2147483648.0 : 32768.0);
        }
    }
    if (toFloat) {
        // NaN passes through even when clipped; a float32 destination also rounds the value to
        // float.
        const double y = clip && !std::isnan(x) ? std::clamp(x, -1.0, 1.0) : x;
        return to == kSampleFloat32 ? static_cast<double>(static_cast<float>(y)) : y;
    }
    if (std::isnan(x)) {
        return 0.0;
    }
    const bool intoLeft = to == kSampleInt32Left;
    double p = 0.0;
    // A float32 source scales in float, by 2^31 for left-justified (2147483647 would round to 2^31
    // in float anyway) and by 32767 otherwise; a double source uses 2147483647.
    if (from == kSampleFloat32) {
        const float pf = static_cast<float>(x) * (intoLeft ? 2147483648.0f : 32767.0f);
        p = pf;
    } else {
        p = x * (intoLeft ? 2147483647.0 : 32767.0);
    }
    // With clipping, only inputs below -1.0 give the minimum, so -1.0 itself scales to -32767;
    // inside the range, float sources round to nearest with ties to even, and double sources
    // truncate (1.9 / 32767 gives 1).
    if (clip) {
        if (x < -1.0) return intoLeft ? kInt32Min : -32768.0;
        if (x >= 1.0) return intoLeft ? kInt32Max : 32767.0;
        return from == kSampleFloat32 ? std::nearbyint(p) : std::trunc(p);
    }
    // Without clipping, the product is truncated and saturated to the destination range; 1e10 into
    // 16 bits gives 32767.
    const double lo = to == kSampleInt16 ? -32768.0 : kInt32Min;
    const double hi = to == kSampleInt16 ? 32767.0 : kInt32Max;
    return std::clamp(std::trunc(p), lo, hi);
}

// A float whose product with 32767 (in float) lies exactly halfway between integers.
float HalfwayAt16Scale(float k) {
    // Starts at (k + 0.5) / 32767 and walks up to 64 float steps, also trying each step's
    // neighbours, until the float product with 32767 lands exactly on k + 0.5; 0 means none was
    // found.
    const float target = k + 0.5f;
    float v = target / 32767.0f;
    for (int i = 0; i < 64; ++i) {
        for (float c : {v, std::nextafter(v, 2.0f), std::nextafter(v, -2.0f)}) {
            if (c * 32767.0f == target) return c;
        }
        v = std::nextafter(v, target > 0 ? 2.0f : -2.0f);
    }
    return 0.0f;
}

std::vector<double> EdgeValues(int32_t format) {
    switch (format) {
        // Integer sources get their limits and values around the 16-bit range and 65536, where
        // clipping, wrapping and shifting change behaviour.
        case kSampleInt16: return {-32768, -32767, -12345, -1, 0, 1, 255, 12345, 32767};
        case kSampleInt32:
            return {kInt32Min, kInt32Min + 1, -65537, -32769, -32768, -32767, -1,        0,
                    1,         32767,         32768,  40000,  65535,  65536,  305419896, kInt32Max};
        case kSampleInt32Left:
            // 2147418112 is 32767 * 65536; the multiples of 65536 and their neighbours exercise
            // the round-down of the high half.
            return {kInt32Min, -305419896, -65537, -65536, -65535,       -1,
                    0,         1,          65535,  65536,  2147418112.0, kInt32Max};
        default: break;
    }
    std::vector<double> v = {0.0,
                             -0.0,
                             1.0,
                             -1.0,
                             0.5,
                             -0.5,
                             2.0,
                             -2.0,
                             1.0001,
                             -1.0001,
                             1e10,
                             -1e10,
                             kInf,
                             -kInf,
                             kNaN,
                             1.0 / 32768,
                             32767.0 / 32768,
                             0x1p-32,
                             1.5 * 0x1p-31,
                             2.5 * 0x1p-31,
                             -2.5 * 0x1p-31,
                             0.1234567,
                             -0.7654321};
    // The float just below 1.0 and its negative, as doubles.
    v.push_back(std::nextafter(1.0f, 0.0f));
    v.push_back(std::nextafter(-1.0f, 0.0f));
    for (float k : {0.0f, 1.0f, 2.0f, -1.0f, -2.0f, 16383.0f, -16384.0f}) {
        const float h = HalfwayAt16Scale(k);
        // A search that found nothing returns 0, which is already in the list, so it is skipped.
        if (h != 0.0f) v.push_back(h);
    }
    if (format == kSampleFloat32) {
        // Rounds every input to float, so Reference sees exactly what the float buffer holds.
        for (double& x : v) x = static_cast<float>(x);
    } else {
        // Values that only a double source can hold, such as 1e300, and values within a rounding
        // error of 1.0.
        v.insert(v.end(), {1e300, -1e300, 1.5 / 32767, -2.5 / 32767, 1.0 - 1e-12,
                           2147483647.5 / 2147483647.0, std::nextafter(1.0, 0.0)});
    }
    return v;
}

TEST(SampleFormat, SizesAndWideness) {
    struct Case {
        int32_t code;
        int32_t size;
        bool wide;
    };
    // Codes 0 to 4 are known formats; -1, 5 and 1000 have size 0 and are not wide.
    const Case cases[] = {{-1, 0, false}, {0, 2, false}, {1, 4, true},  {2, 4, false},
                          {3, 4, true},   {4, 8, true},  {5, 0, false}, {1000, 0, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(SampleFormatSize(c.code), c.size) << c.code;
        EXPECT_EQ(IsWideFormat(c.code), c.wide) << c.code;
    }
}

TEST(SampleConvert, UnknownFormatsHaveNoConverter) {
    EXPECT_EQ(GetSampleConverter(5, 0, false), nullptr);
    EXPECT_EQ(GetSampleConverter(0, -1, true), nullptr);
    int16_t in = 7;
    int16_t out = 3;
    // An unknown destination makes ConvertSamples fail without writing; 0 to 0 copies the sample.
    EXPECT_FALSE(ConvertSamples(0, &in, 1, 9, &out, 1, 1, false));
    EXPECT_EQ(out, 3);
    EXPECT_TRUE(ConvertSamples(0, &in, 1, 0, &out, 1, 1, false));
    EXPECT_EQ(out, 7);
}

// Every one of the 25 routines, with and without clipping, on the edge values of its
// source format, read with stride 3 and written with stride 2; the samples in between
// must stay as they were.
TEST(SampleConvert, AllPairsMatchReferenceWithStrides) {
    // Marks destination slots that must not be written; source gaps hold -3.
    constexpr double kSentinel = 91.0;
    for (int32_t from = 0; from < kSampleFormatCount; ++from) {
        const std::vector<double> values = EdgeValues(from);
        const std::size_t n = values.size();
        for (int32_t to = 0; to < kSampleFormatCount; ++to) {
            for (bool clip : {false, true}) {
                SCOPED_TRACE("from " + std::to_string(from) + " to " + std::to_string(to) +
                             (clip ? " clipped" : " plain"));
                Samples src(from, 3 * n, -3.0);
                for (std::size_t i = 0; i < n; ++i) src.Set(3 * i, values[i]);
                // 2n + 1 slots: samples land on even indices, and the last slot checks that
                // nothing is written past n samples; with n = 9, writes go to 0..16 and slots 17
                // and 18 stay 91.
                Samples dst(to, 2 * n + 1, kSentinel);
                ASSERT_TRUE(ConvertSamples(from, src.data(), 3, to, dst.data(), 2,
                                           static_cast<int32_t>(n), clip));
                // Codes from kSampleFloat32 up are the float formats, where the sign of zero is
                // checked.
                const bool toFloat = to >= kSampleFloat32;
                for (std::size_t i = 0; i < n; ++i) {
                    const double expected = Reference(from, to, clip, values[i]);
                    EXPECT_TRUE(SameSample(dst.Get(2 * i), expected, toFloat))
                        << "input " << values[i] << " gave " << dst.Get(2 * i) << ", expected "
                        << expected;
                    EXPECT_EQ(dst.Get(2 * i + 1), kSentinel) << "gap after sample " << i;
                }
                EXPECT_EQ(dst.Get(2 * n), kSentinel);
            }
        }
    }
}

TEST(SampleConvert, NamedEdgeCases) {
    struct Case {
        const char* name;
        int32_t from;
        int32_t to;
        bool clip;
        double input;
        double expected;
    };
    const Case cases[] = {
        {"float 1.0 clips to 32767", kSampleFloat32, kSampleInt16, true, 1.0, 32767},
        {"float -1.0 is not below -1.0", kSampleFloat32, kSampleInt16, true, -1.0, -32767},
        {"float -1.0001 clips to -32768", kSampleFloat32, kSampleInt16, true, -1.0001, -32768},
        {"double -1.0001 clips to -32768", kSampleFloat64, kSampleInt16, true, -1.0001, -32768},
        {"16-bit -32768 is float -1.0", kSampleInt16, kSampleFloat32, false, -32768, -1.0},
        {"16-bit -32768 is double -1.0", kSampleInt16, kSampleFloat64, false, -32768, -1.0},
        {"int32 keeps the low 16 bits", kSampleInt32, kSampleInt16, false, 40000, -25536},
        {"int32 clips into 16-bit", kSampleInt32, kSampleInt16, true, 40000, 32767},
        {"float rounds half to even (0.5)", kSampleFloat32, kSampleInt32, true,
         HalfwayAt16Scale(0.0f), 0},
        {"float rounds half to even (1.5)", kSampleFloat32, kSampleInt32, true,
         HalfwayAt16Scale(1.0f), 2},
        {"double truncates", kSampleFloat64, kSampleInt32, true, 1.9 / 32767, 1},
        {"float 1.0 into left-justified saturates", kSampleFloat32, kSampleInt32Left, false, 1.0,
         kInt32Max},
        {"float 1.0 clips into left-justified", kSampleFloat32, kSampleInt32Left, true, 1.0,
         kInt32Max},
        {"float -1.0 into left-justified", kSampleFloat32, kSampleInt32Left, true, -1.0, kInt32Min},
        {"NaN into 16-bit is 0", kSampleFloat64, kSampleInt16, false, kNaN, 0},
        {"float 2.0 clamps to 1.0", kSampleFloat32, kSampleFloat64, true, 2.0, 1.0},
        {"left-justified high half", kSampleInt32Left, kSampleInt16, false, -65537, -2},
    };
    for (const Case& c : cases) {
        // Each case converts a single sample with stride 1.
        Samples src(c.from, 1, c.input);
        Samples dst(c.to, 1, 0.0);
        ASSERT_TRUE(ConvertSamples(c.from, src.data(), 1, c.to, dst.data(), 1, 1, c.clip));
        EXPECT_EQ(dst.Get(0), c.expected) << c.name;
    }
}

TEST(SampleConvert, SixteenBitMinimumThroughFloatAndBackClipsToMinus32767) {
    const int16_t in = -32768;
    float f = 0.0f;
    int16_t back = 0;
    ASSERT_TRUE(ConvertSamples(kSampleInt16, &in, 1, kSampleFloat32, &f, 1, 1, false));
    EXPECT_EQ(f, -1.0f);
    // -1.0 is not below -1.0, so the clipped route scales it by 32767 and the round trip ends at
    // -32767, not -32768.
    ASSERT_TRUE(ConvertSamples(kSampleFloat32, &f, 1, kSampleInt16, &back, 1, 1, true));
    EXPECT_EQ(back, -32767);
}

TEST(SampleConvert, ZeroCountWritesNothing) {
    const int32_t in[1] = {5};
    int16_t out[1] = {9};
    // Calls the routine itself rather than ConvertSamples; a count of 0 leaves the output as it
    // was.
    GetSampleConverter(kSampleInt32, kSampleInt16, true)(in, 1, out, 1, 0);
    EXPECT_EQ(out[0], 9);
}

}  // namespace
}  // namespace tessel
