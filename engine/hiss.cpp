#include "engine/hiss.h"

#include <algorithm>
#include <cstring>

#include "engine/fixed.h"
#include "engine/meter_code.h"
#include "engine/min_max.h"
#include "params/detmath.h"

namespace tessel {

void InitHiss(HissState& s) {
    s.peak = 0;
    s.counter = 0;
    s.lastPeak = 0;
    s.average = 0;
    s.flatness = 0;
    s.dryMix = kHissDryOnly;
    s.aggressiveness = 0;
    for (int32_t& v : s.detector) v = 0;
    for (auto& channel : s.history) {
        for (int32_t& v : channel) v = 0;
    }
}

void SetHissAggressiveness(HissState& s, int aggressiveness) {
    s.aggressiveness = aggressiveness;
}

namespace {

struct Smoothing {
    int up;
    int down;
    int32_t limit;
};

Smoothing SmoothingFor(int aggressiveness) {
    switch (aggressiveness) {
        case 2: return {7, 9, 16000};
        case 3: return {8, 8, 14000};
        default: return {8, 10, 16000};
    }
}

// Samples processed per pass; blocks of any length go through in pieces.
constexpr int kPiece = 256;
constexpr int kDetPast = kHissDetectorTaps - 1;
constexpr int kLpPast = kHissLowPassTaps - 1;

// The largest |sample| for which a tap sum stays inside 32 bits, rounding
// constant included: the detector's taps add up to 67164 in magnitude, the
// low-pass's to 49185. Louder pieces are summed in 64 bits.
constexpr int32_t kDetectorSafe = (INT32_MAX - 4096) / 67164;
constexpr int32_t kLowPassSafe = (INT32_MAX - 16384) / 49185;

int32_t MaxAbs(const int32_t* x, int n) {
    const auto [lo, hi] = MinMax(x, n);
    return lo < -INT32_MAX ? INT32_MAX : std::max(-lo, hi);
}

// out[j] = (sum_t taps[t] * line[j + t] + round) >> shift for a whole piece,
// line oldest first (N - 1 + kPiece samples) and taps ordered to match. The
// narrow form (32-bit sums) requires every sample of line within its safe
// range; the fixed trip counts let the compiler vectorise it. Inlined, so that
// it is built for each target of its callers.
template <int N>
[[gnu::always_inline]] inline void TapSums(const int32_t (&taps)[N], const int32_t* line,
                                           int32_t round, int shift, bool narrow, int32_t* out) {
    if (narrow) {
        int32_t acc[kPiece];
        for (int j = 0; j < kPiece; ++j) acc[j] = round;
        for (int t = 0; t < N; ++t) {
            const int32_t c = taps[t];
            for (int j = 0; j < kPiece; ++j) acc[j] += c * line[j + t];
        }
        for (int j = 0; j < kPiece; ++j) out[j] = acc[j] >> shift;
    } else {
        for (int j = 0; j < kPiece; ++j) {
            int64_t acc = round;
            for (int t = 0; t < N; ++t) acc += static_cast<int64_t>(taps[t]) * line[j + t];
            out[j] = static_cast<int32_t>(acc >> shift);
        }
    }
}

// Detector taps in the order of an oldest-first line.
constexpr auto kDetectorOldestFirst = [] {
    struct Taps {
        int32_t v[kHissDetectorTaps];
    } t{};
    for (int i = 0; i < kHissDetectorTaps; ++i) t.v[i] = kHissDetector[kHissDetectorTaps - 1 - i];
    return t;
}();

// Analysis of one piece: the detector on the mono sums in line (kDetPast older
// samples first), the window bookkeeping, and k for every sample.
// Analyse and Filter are integer-exact, so on Linux they are also built for AVX2
// and chosen at load time (wider tap sums), as the low-pass FIR is; not under
// ThreadSanitizer, whose runtime is not up yet when the chooser runs.
#if defined(__linux__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void Analyse(HissState& s, const int32_t* line, int n, int32_t* k) {
    static constexpr const int32_t(&kTaps)[kHissDetectorTaps] = kDetectorOldestFirst.v;
    int32_t h[kPiece];
    TapSums(kTaps, line, 4096, 13, MaxAbs(line, kDetPast + kPiece) <= kDetectorSafe, h);
    const Smoothing sm = SmoothingFor(s.aggressiveness);
    int32_t peak = s.peak;
    uint32_t counter = static_cast<uint32_t>(s.counter);  // wraps through 2^32, a multiple of 256
    for (int j = 0; j < n; ++j) {
        const int32_t v = h[j];
        peak =
            std::max(peak, std::min(v < 0 ? (v == INT32_MIN ? INT32_MAX : -v) : v, INT32_MAX >> 8));
        counter += 1u;
        if ((counter & 255u) > 254u) {
            s.average = Add32(s.average, Sub32(peak << 8, s.average) >> 6);
            const int32_t a = s.average < 256 ? 1 : s.average >> 8;
            peak = std::max(peak, 1);
            // Fluctuation of this window's peak against the average, x256 (>= 256).
            const int64_t q = a < peak ? (static_cast<int64_t>(peak) * 256) / a
                                       : (static_cast<int64_t>(a) * 256) / peak;
            const int64_t measure = (q - 256) << 6;
            const int64_t e = measure - s.flatness;
            const int64_t flatness =
                s.flatness + (measure > s.flatness ? (e >> sm.up) : (e >> sm.down));
            s.flatness = static_cast<int32_t>(std::min<int64_t>(flatness, sm.limit));
            s.dryMix = std::clamp(s.flatness - 2500, 0, 8191) >> 1;
            s.lastPeak = peak;
            peak = 0;
        }
        k[j] = s.dryMix;
    }
    s.peak = peak;
    s.counter = static_cast<int32_t>(counter);
}

// Cross-fade of one channel's piece in line (kLpPast older samples first)
// between its low-pass and its dry signal delayed by kHissLatency samples.
#if defined(__linux__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void Filter(const int32_t* line, int n, const int32_t* k, int32_t* out) {
    int32_t lp[kPiece];
    int32_t y[kPiece];
    const bool narrow = MaxAbs(line, kLpPast + kPiece) <= kLowPassSafe;
    TapSums(kHissLowPass, line, 16384, 15, narrow, lp);
    const int32_t* dry = line + (kLpPast - kHissLatency);
    if (narrow) {
        // |lp| and |dry| stay under 2^17 here, so the Q12 products fit in 32 bits.
        for (int j = 0; j < kPiece; ++j) {
            y[j] = ((lp[j] * (kHissDryOnly - k[j])) >> 12) + ((dry[j] * k[j]) >> 12);
        }
    } else {
        for (int j = 0; j < kPiece; ++j) {
            y[j] = Add32(Mul32(lp[j], kHissDryOnly - k[j]) >> 12, Mul32(dry[j], k[j]) >> 12);
        }
    }
    std::memcpy(out, y, sizeof(int32_t) * static_cast<size_t>(n));
}

// Copies a piece behind the kept history, and afterwards keeps the newest samples.
template <int Past>
void Load(int32_t* line, const int32_t (&kept)[Past], const int32_t* x, int n) {
    std::memcpy(line, kept, sizeof kept);
    std::memcpy(line + Past, x, sizeof(int32_t) * static_cast<size_t>(n));
}
template <int Past>
void Keep(int32_t (&kept)[Past], const int32_t* line, int n) {
    std::memcpy(kept, line + n, sizeof kept);
}

}  // namespace

void RunHissStereo(HissState& s, int32_t* left, int32_t* right, int count) {
    // Whole pieces are computed; the tail of a short last piece holds older
    // samples (or zeros) and its results are not used.
    int32_t mono[kDetPast + kPiece] = {};
    int32_t lineL[kLpPast + kPiece] = {};
    int32_t lineR[kLpPast + kPiece] = {};
    int32_t k[kPiece] = {};
    for (int done = 0; done < count;) {
        const int n = std::min(kPiece, count - done);
        std::memcpy(mono, s.detector, sizeof s.detector);
        for (int j = 0; j < n; ++j)
            mono[kDetPast + j] = Add32(left[done + j], right[done + j]) >> 1;
        Load(lineL, s.history[0], left + done, n);
        Load(lineR, s.history[1], right + done, n);
        Analyse(s, mono, n, k);
        Filter(lineL, n, k, left + done);
        Filter(lineR, n, k, right + done);
        Keep(s.detector, mono, n);
        Keep(s.history[0], lineL, n);
        Keep(s.history[1], lineR, n);
        done += n;
    }
}

void RunHissMono(HissState& s, int32_t* centre, int count) {
    int32_t mono[kDetPast + kPiece] = {};
    int32_t line[kLpPast + kPiece] = {};
    int32_t k[kPiece] = {};
    for (int done = 0; done < count;) {
        const int n = std::min(kPiece, count - done);
        std::memcpy(mono, s.detector, sizeof s.detector);
        for (int j = 0; j < n; ++j)
            mono[kDetPast + j] = Add32(centre[done + j], centre[done + j]) >> 1;
        Load(line, s.history[0], centre + done, n);
        Analyse(s, mono, n, k);
        Filter(line, n, k, centre + done);
        Keep(s.detector, mono, n);
        Keep(s.history[0], line, n);
        done += n;
    }
}

uint8_t HissMeterCode(const HissState& s) {
    const double v = -172.0 * detmath::Log10((s.dryMix + 1) * 0.000244081034903588);
    return MeterCode(v);
}

}  // namespace tessel
