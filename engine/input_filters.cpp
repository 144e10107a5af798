#include "engine/input_filters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/fixed.h"
#include "engine/min_max.h"
#include "params/detmath.h"

namespace tessel {

void InitHighPass(HighPassState& s, int32_t coefficient, int32_t order) {
    s.coefficient = coefficient;
    s.order = std::clamp<int32_t>(order, 0, kHighPassMaxOrder);
    for (int32_t& v : s.stage) v = 0;
}

namespace {

// One section: the low-pass value follows u by a / 4096, the section passes u
// minus it.
inline int32_t HighPassSection(int32_t& stage, int32_t u, int32_t a) {
    stage = Add32(stage, Mul32(Sub32(u, stage), a) >> 12);
    return Sub32(u, stage);
}

// The five-section set-up with the sections in registers, two channels side by
// side (b may be null) so that their dependency chains overlap.
void HighPass5(HighPassState& sa, const int32_t* inA, int32_t* outA, HighPassState* sb,
               const int32_t* inB, int32_t* outB, int count) {
    const int32_t a = sa.coefficient;
    int32_t a0 = sa.stage[0], a1 = sa.stage[1], a2 = sa.stage[2], a3 = sa.stage[3],
            a4 = sa.stage[4];
    if (sb == nullptr) {
        for (int i = 0; i < count; ++i) {
            int32_t u = Mul32(inA[i], 8);
            u = HighPassSection(a0, u, a);
            u = HighPassSection(a1, u, a);
            u = HighPassSection(a2, u, a);
            u = HighPassSection(a3, u, a);
            u = HighPassSection(a4, u, a);
            outA[i] = u >> 3;
        }
    } else {
        const int32_t b = sb->coefficient;
        int32_t b0 = sb->stage[0], b1 = sb->stage[1], b2 = sb->stage[2], b3 = sb->stage[3],
                b4 = sb->stage[4];
        for (int i = 0; i < count; ++i) {
            int32_t u = Mul32(inA[i], 8);
            int32_t v = Mul32(inB[i], 8);
            u = HighPassSection(a0, u, a);
            v = HighPassSection(b0, v, b);
            u = HighPassSection(a1, u, a);
            v = HighPassSection(b1, v, b);
            u = HighPassSection(a2, u, a);
            v = HighPassSection(b2, v, b);
            u = HighPassSection(a3, u, a);
            v = HighPassSection(b3, v, b);
            u = HighPassSection(a4, u, a);
            v = HighPassSection(b4, v, b);
            outA[i] = u >> 3;
            outB[i] = v >> 3;
        }
        sb->stage[0] = ClampState(b0);
        sb->stage[1] = ClampState(b1);
        sb->stage[2] = ClampState(b2);
        sb->stage[3] = ClampState(b3);
        sb->stage[4] = ClampState(b4);
    }
    sa.stage[0] = ClampState(a0);
    sa.stage[1] = ClampState(a1);
    sa.stage[2] = ClampState(a2);
    sa.stage[3] = ClampState(a3);
    sa.stage[4] = ClampState(a4);
}

bool HighPassActive(const HighPassState& s) {
    return ((s.coefficient >> 4) & 255) != 0;
}

}  // namespace

void RunHighPass(HighPassState& s, const int32_t* in, int32_t* out, int count) {
    if (!HighPassActive(s)) {
        if (in != out) std::memmove(out, in, sizeof(int32_t) * static_cast<size_t>(count));
        return;
    }
    if (s.order == kHighPassMaxOrder) {
        HighPass5(s, in, out, nullptr, nullptr, nullptr, count);
        return;
    }
    const int32_t a = s.coefficient;
    const int order = std::clamp<int32_t>(s.order, 0, kHighPassMaxOrder);
    int32_t st[kHighPassMaxOrder];
    for (int k = 0; k < kHighPassMaxOrder; ++k) st[k] = s.stage[k];
    for (int i = 0; i < count; ++i) {
        int32_t u = Mul32(in[i], 8);
        for (int k = 0; k < order; ++k) u = HighPassSection(st[k], u, a);
        out[i] = u >> 3;
    }
    for (int k = 0; k < kHighPassMaxOrder; ++k) s.stage[k] = ClampState(st[k]);
}

void RunHighPassPair(HighPassState& a, int32_t* x, HighPassState& b, int32_t* y, int count) {
    if (HighPassActive(a) && HighPassActive(b) && a.order == kHighPassMaxOrder &&
        b.order == kHighPassMaxOrder) {
        HighPass5(a, x, x, &b, y, y, count);
        return;
    }
    RunHighPass(a, x, x, count);
    RunHighPass(b, y, y, count);
}

void InitLowPass(LowPassFilter& f) {
    for (int32_t& c : f.coef) c = 0;
    f.coef[kLowPassHalf] = 32768;
    f.gain = kLowPassUnityGain;
    for (int32_t& d : f.line) d = 0;
}

void DesignLowPass(LowPassFilter& f, double cutoffHz, int sampleRate) {
    f.gain = kLowPassUnityGain;
    if (!(cutoffHz > 0.0) || sampleRate <= 0) {
        for (int32_t& c : f.coef) c = 0;
        f.coef[kLowPassHalf] = 32768;
        return;
    }
    constexpr int M = kLowPassHalf;
    double h[M + 1] = {};
    double sum = 0.0;
    for (int k = 1; k <= M; ++k) {
        const double w =
            k * (50.26548245743669 / M) * cutoffHz / (sampleRate * 0.16666666666666666);
        h[k] = (detmath::Sin(w) / w) * detmath::Cos(k * 3.141592653589793 / (2 * M));
        sum += std::fabs(h[k]);
    }
    if (sum < 1.0) sum = 1.0;
    const double scale = 32767.0 / sum;
    for (int k = 1; k <= M; ++k) {
        const int32_t c = detmath::TruncToInt(std::floor(scale * h[k] + 0.5));
        f.coef[M + k] = c;
        f.coef[M - k] = c;
    }
    f.coef[M] = detmath::TruncToInt(std::floor(scale + 0.5));
}

namespace {

// (coef * d) >> 10 formed in 64 bits and kept to 32 bits.
inline int32_t TapProduct(int32_t coef, int32_t d) {
    return static_cast<int32_t>((static_cast<int64_t>(coef) * d) >> 10);
}

}  // namespace

namespace {

bool FitsInt16(const int32_t* x, int n) {
    const auto [lo, hi] = MinMax(x, n);
    return lo >= INT16_MIN && hi <= INT16_MAX;
}

// General path: each product in 64 bits, shifted, kept to 32 bits, summed with
// 32-bit wrap-around.
void FirPiece(const int32_t* rev, const int32_t* line, int32_t* out, int n, int32_t gain) {
    for (int j = 0; j < n; ++j) {
        const int32_t* d = line + j;  // d[kLowPassTaps - 1] is the newest sample
        uint32_t acc = 0;
        for (int t = 0; t < kLowPassTaps; ++t)
            acc += static_cast<uint32_t>(TapProduct(rev[t], d[t]));
        out[j] = Mul32(static_cast<int32_t>(acc) >> 5, gain) >> 6;
    }
}

// The same sums when taps and samples fit in 16 bits: every product then fits
// in 32 bits, so it is exact without widening and the loop vectorises. The sum
// of 101 terms of at most 2^20 cannot wrap.
// On Linux the loop is also built for AVX2 and chosen at load time; the sums are
// exact integers, so both versions give the same bits. Every pass computes a
// whole piece (taps outer, outputs inner: fixed trip counts that vectorise);
// the outputs beyond n are not used. Not under ThreadSanitizer: the load-time
// chooser runs before the sanitizer's runtime is up and crashes the program.
#if defined(__linux__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void FirPiece16(const int16_t* rev, const int16_t* line, int32_t* out, int n, int32_t gain) {
    int32_t acc[kFirChunk] = {};
    for (int t = 0; t < kLowPassTaps; ++t) {
        const int16_t c = rev[t];
        const int16_t* d = line + t;
        for (int j = 0; j < kFirChunk; ++j) acc[j] += (c * d[j]) >> 10;
    }
    for (int j = 0; j < n; ++j) out[j] = Mul32(acc[j] >> 5, gain) >> 6;
}

}  // namespace

void RunFir(LowPassFilter& f, const int32_t* in, int32_t* out, int count) {
    constexpr int kPast = kLowPassTaps - 1;
    // Taps reversed so that both arrays run oldest to newest in the inner loop.
    int32_t rev[kLowPassTaps];
    for (int t = 0; t < kLowPassTaps; ++t) rev[t] = f.coef[kLowPassTaps - 1 - t];
    const bool taps16 = FitsInt16(rev, kLowPassTaps);
    int16_t rev16[kLowPassTaps];
    for (int t = 0; t < kLowPassTaps; ++t) rev16[t] = static_cast<int16_t>(rev[t]);
    // A short last piece leaves older samples (or zeros) in the tail.
    int16_t line16[kPast + kFirChunk] = {};
    const int32_t gain = f.gain;
    int32_t* line = f.line;
    for (int done = 0; done < count;) {
        const int n = std::min(kFirChunk, count - done);
        std::memcpy(line + kPast, in + done, sizeof(int32_t) * static_cast<size_t>(n));
        if (taps16 && FitsInt16(line, kPast + n)) {
            for (int i = 0; i < kPast + n; ++i) line16[i] = static_cast<int16_t>(line[i]);
            FirPiece16(rev16, line16, out + done, n, gain);
        } else {
            FirPiece(rev, line, out + done, n, gain);
        }
        std::memmove(line, line + n, sizeof(int32_t) * kPast);
        done += n;
    }
}

}  // namespace tessel
