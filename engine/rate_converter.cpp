#include "engine/rate_converter.h"

#include <cstring>
#include <iterator>
#include <limits>

namespace tessel {
namespace {

// Decimation by 4 (key 11025): one phase of 50 taps, Q15, symmetric (linear
// phase, group delay 24.5 input samples), sum 32770.
constexpr int32_t kDecimate4[50] = {10,   30,    44,    44,   22,   -28,  -95,  -151,  -154,  -73,
                                    91,   291,   437,   428,  197,  -237, -745, -1114, -1100, -520,
                                    661,  2295,  4064,  5564, 6424, 6424, 5564, 4064,  2295,  661,
                                    -520, -1100, -1114, -745, -237, 197,  428,  437,   291,   91,
                                    -73,  -154,  -151,  -95,  -28,  22,   44,   44,    30,    10};
constexpr uint32_t kDecimate4Steps[1] = {4};

// Interpolation by 4 (key 176400): four phases of 20 taps, Q15, each summing to
// about 32768. Phase 3 is phase 0 reversed and phase 2 is phase 1 reversed, so
// the phases interleave into one symmetric 80-tap prototype. One input in,
// four outputs out: steps 0, 0, 0, 1.
constexpr int32_t kInterpolate4[80] = {
    // phase 0
    -86, 192, -291, 195, 323, -1348, 2644, -3576, 2787, 25825, 9491, -5131, 2413, -577, -364, 583,
    -417, 183, -38, -26,
    // phase 1
    -96, 133, -95, -171, 749, -1485, 1902, -1189, -2247, 22471, 16569, -4890, 1044, 647, -1071, 818,
    -389, 82, 43, -72,
    // phase 2: phase 1 reversed
    -72, 43, 82, -389, 818, -1071, 647, 1044, -4890, 16569, 22471, -2247, -1189, 1902, -1485, 749,
    -171, -95, 133, -96,
    // phase 3: phase 0 reversed
    -26, -38, 183, -417, 583, -364, -577, 2413, -5131, 9491, 25825, 2787, -3576, 2644, -1348, 323,
    195, -291, 192, -86};
constexpr uint32_t kInterpolate4Steps[4] = {0, 0, 0, 1};

// Identity (key 44100): one tap of unity, step 1.
constexpr int32_t kIdentity[1] = {32768};
constexpr uint32_t kIdentitySteps[1] = {1};

// The table of conversion sets by key. Only the three sets above carry
// coefficients; the others are listed with their shape so that a ratio is
// recognised, but nothing in the processor asks for them and no filter has been
// designed for them, so a converter asking for one is refused.
constexpr ConversionSet kSets[] = {
    {7350, 50, 1, nullptr, nullptr},
    {8000, 24, 80, nullptr, nullptr},
    {10129, 50, 147, nullptr, nullptr},
    {kKeyDecimate4, 50, 1, kDecimate4, kDecimate4Steps},
    {14700, 50, 1, nullptr, nullptr},
    {15193, 50, 441, nullptr, nullptr},
    {16000, 50, 160, nullptr, nullptr},
    {18375, 50, 5, nullptr, nullptr},
    {20000, 50, 200, nullptr, nullptr},
    {20258, 50, 147, nullptr, nullptr},
    {22050, 50, 1, nullptr, nullptr},
    {27562, 50, 5, nullptr, nullptr},
    {29400, 50, 2, nullptr, nullptr},
    {30387, 50, 441, nullptr, nullptr},
    {32000, 50, 320, nullptr, nullptr},
    {40000, 50, 400, nullptr, nullptr},
    {40516, 50, 147, nullptr, nullptr},
    {kKeyIdentity, 1, 1, kIdentity, kIdentitySteps},
    {48000, 50, 160, nullptr, nullptr},
    {60775, 50, 441, nullptr, nullptr},
    {64000, 50, 640, nullptr, nullptr},
    {66150, 50, 3, nullptr, nullptr},
    {88200, 50, 2, nullptr, nullptr},
    {96000, 50, 320, nullptr, nullptr},
    {kKeyInterpolate4, 20, 4, kInterpolate4, kInterpolate4Steps},
    {243101, 24, 441, nullptr, nullptr},
};

// The interpolator by 4 at phase 0 with one input to spare: its four phases
// read the same 20 ring samples and the read position moves on by one, so the
// four outputs come from one pass over those samples. Same sums as the
// general loop below, in the same 64-bit arithmetic.
int32_t* InterpolateGroups(RateConverter& c, int32_t* out, int stride) {
    constexpr int kTaps = 20;
    const int32_t* p0 = c.set.coefficients;
    while (c.phase == 0 && c.writePos - c.readPos - kTaps > 0) {
        const int32_t* x = c.ring + c.readPos;
        int64_t acc[4] = {};
        for (int k = 0; k < kTaps; ++k) {
            const int64_t v = x[k];
            acc[0] += p0[k] * v;
            acc[1] += p0[kTaps + k] * v;
            acc[2] += p0[2 * kTaps + k] * v;
            acc[3] += p0[3 * kTaps + k] * v;
        }
        for (int64_t a : acc) {
            *out = static_cast<int32_t>((a + 16384) >> 15);
            out += stride;
        }
        c.produced += 4;
        c.readPos += 1;
    }
    return out;
}

// Writes outputs while the ring holds more than N samples past readPos.
int32_t* Filter(RateConverter& c, int32_t* out, int stride) {
    if (c.set.key == kKeyInterpolate4) out = InterpolateGroups(c, out, stride);
    const int32_t n = c.set.taps;
    int32_t available = c.writePos - c.readPos - n;
    while (available > 0) {
        const int32_t* coef = c.coefficientCursor;
        const int32_t* x = c.ring + c.readPos;
        int64_t acc = 0;
        for (int32_t k = 0; k < n; ++k) acc += static_cast<int64_t>(coef[k]) * x[k];
        *out = static_cast<int32_t>((acc + 16384) >> 15);
        out += stride;
        ++c.produced;
        const auto step = static_cast<int32_t>(*c.stepCursor);
        c.readPos += step;
        available -= step;
        if (++c.phase == c.set.phases) {
            c.phase = 0;
            c.coefficientCursor = c.set.coefficients;
            c.stepCursor = c.set.steps;
        } else {
            c.coefficientCursor += n;
            ++c.stepCursor;
        }
    }
    return out;
}

}  // namespace

int32_t ConversionKey(int32_t outRate, int32_t inRate) {
    if (outRate <= 0 || inRate <= 0) return -1;
    const int64_t key = static_cast<int64_t>(outRate) * (49 * 900) / inRate;
    if (key > std::numeric_limits<int32_t>::max()) return -1;
    return static_cast<int32_t>(key);
}

const ConversionSet* FindConversionSet(int32_t key) {
    for (const ConversionSet& s : kSets) {
        if (s.key == key) return &s;
    }
    return nullptr;
}

int ConversionSetCount() {
    return static_cast<int>(std::size(kSets));
}

const ConversionSet& ConversionSetAt(int index) {
    return kSets[index];
}

ConverterResult InitConverter(RateConverter& c, int32_t outRate, int32_t inRate) {
    c.set = ConversionSet{};
    c.outRate = outRate;
    c.inRate = inRate;
    c.ratio = 0.0;
    ConverterResult result = ConverterResult::kOk;
    const int32_t key = ConversionKey(outRate, inRate);
    const ConversionSet* set = key < 0 ? nullptr : FindConversionSet(key);
    if (key < 0 && (outRate <= 0 || inRate <= 0)) {
        result = ConverterResult::kBadRate;
    } else if (set == nullptr) {
        result = ConverterResult::kNoSet;
    } else if (set->coefficients == nullptr) {
        result = ConverterResult::kSetNotBuilt;
    } else {
        c.set = *set;
        c.ratio = static_cast<double>(inRate) / outRate;
    }
    ResetConverter(c);
    return result;
}

void ResetConverter(RateConverter& c) {
    c.coefficientCursor = c.set.coefficients;
    c.stepCursor = c.set.steps;
    c.phase = 0;
    c.readPos = 0;
    c.writePos = c.set.taps;
    c.produced = 0;
    std::memset(c.ring, 0, sizeof(int32_t) * static_cast<size_t>(c.set.taps));
}

int32_t* Convert(RateConverter& c, const int32_t* input, int32_t* output, int count, int stride) {
    c.produced = 0;
    if (!ConverterReady(c)) return output;
    // The cursors follow from the phase, and the ring indices must describe a
    // live part inside the ring; if a reset from another thread left them
    // torn, start again from a reset instead of reading outside the ring.
    if (c.phase < 0 || c.phase >= c.set.phases || c.readPos < 0 || c.writePos < c.readPos ||
        c.writePos > kConverterRingSize) {
        ResetConverter(c);
    }
    c.coefficientCursor = c.set.coefficients + c.phase * c.set.taps;
    c.stepCursor = c.set.steps + c.phase;
    int remaining = count;
    while (remaining > 0) {
        if (c.writePos + remaining >= kConverterRingSize) {
            const int32_t live = c.writePos - c.readPos;
            std::memmove(c.ring, c.ring + c.readPos, sizeof(int32_t) * static_cast<size_t>(live));
            c.writePos = live;
            c.readPos = 0;
        }
        const int n = remaining < kConverterRingSize - c.writePos ? remaining
                                                                  : kConverterRingSize - c.writePos;
        int32_t* dst = c.ring + c.writePos;
        for (int i = 0; i < n; ++i) {
            dst[i] = *input;
            input += stride;
        }
        c.writePos += n;
        remaining -= n;
        output = Filter(c, output, stride);
    }
    return output;
}

}  // namespace tessel
