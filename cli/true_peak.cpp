#include "cli/true_peak.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace tessel {
namespace {

float MaxOf(__m128 v) {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    return std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
}

// Largest magnitude of the sixteen outputs of every phase at in[0] .. in[15]:
// each output is the sum over the phase's taps, in tap order, of sample times
// coefficient. Sixteen outputs per pass in four independent sums, so that the
// additions do not wait on each other.
float GroupPeak(const float* in, const TruePeakMeter::Phase* phases, int count) {
    const __m128 signMask = _mm_set1_ps(-0.0f);
    __m128 group = _mm_setzero_ps();
    for (int f = 0; f < count; ++f) {
        const TruePeakMeter::Phase& p = phases[f];
        __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (int t = 0; t < p.count; ++t) {
            const float* at = in - p.delay[static_cast<size_t>(t)];
            const __m128 k = _mm_set1_ps(p.coeff[static_cast<size_t>(t)]);
            a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(at), k));
            a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(at + 4), k));
            a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(at + 8), k));
            a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(at + 12), k));
        }
        const __m128 m01 = _mm_max_ps(_mm_andnot_ps(signMask, a0), _mm_andnot_ps(signMask, a1));
        const __m128 m23 = _mm_max_ps(_mm_andnot_ps(signMask, a2), _mm_andnot_ps(signMask, a3));
        group = _mm_max_ps(group, _mm_max_ps(m01, m23));
    }
    return MaxOf(group);
}

// The same sums eight outputs per AVX step, chosen at run time where the
// processor has AVX: each output's additions and multiplications are those of
// GroupPeak in the same order (no fused multiply-add), so the result is the same.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx"))) float GroupPeakAvx(const float* in,
                                                  const TruePeakMeter::Phase* phases, int count) {
    const __m256 signMask = _mm256_set1_ps(-0.0f);
    __m256 group = _mm256_setzero_ps();
    for (int f = 0; f < count; ++f) {
        const TruePeakMeter::Phase& p = phases[f];
        __m256 a0 = _mm256_setzero_ps(), a1 = a0;
        for (int t = 0; t < p.count; ++t) {
            const float* at = in - p.delay[static_cast<size_t>(t)];
            const __m256 k = _mm256_set1_ps(p.coeff[static_cast<size_t>(t)]);
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(at), k));
            a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_loadu_ps(at + 8), k));
        }
        group = _mm256_max_ps(
            group, _mm256_max_ps(_mm256_andnot_ps(signMask, a0), _mm256_andnot_ps(signMask, a1)));
    }
    const __m128 half = _mm_max_ps(_mm256_castps256_ps128(group), _mm256_extractf128_ps(group, 1));
    return MaxOf(half);
}

bool HaveAvx() {
    return __builtin_cpu_supports("avx");
}
#else
float GroupPeakAvx(const float* in, const TruePeakMeter::Phase* phases, int count) {
    return GroupPeak(in, phases, count);
}

bool HaveAvx() {
    return false;
}
#endif

}  // namespace

void TruePeakMeter::Open(int channels, int sampleRate) {
    channels_ = channels;
    const delivery::MeterInterpolator interpolator(sampleRate);
    factor_ = interpolator.factor();
    phases_ = interpolator.phases();
    history_ = interpolator.history();
    gain_ = interpolator.gain();
    avx_ = avxAllowed_ && HaveAvx();
    work_.assign(static_cast<size_t>(channels),
                 std::vector<float>(static_cast<size_t>(history_), 0.0f));
    peak_.assign(static_cast<size_t>(channels), 0.0f);
}

void TruePeakMeter::Add(const int16_t* samples, int64_t frames) {
    if (frames <= 0) return;
    const auto n = static_cast<size_t>(frames);
    const auto h = static_cast<size_t>(history_);
    // Rounded up to whole SSE steps; the padding is zero and read only past the
    // block's end, where it cannot raise a peak (outputs there are discarded).
    const size_t padded = (n + 3) & ~size_t{3};
    const __m128 signMask = _mm_set1_ps(-0.0f);
    // Each channel's samples as floats after its history, and its sample peak.
    for (int c = 0; c < channels_; ++c) {
        std::vector<float>& x = work_[static_cast<size_t>(c)];
        if (x.size() < h + padded) x.resize(h + padded);
        std::fill(x.begin() + static_cast<std::ptrdiff_t>(h + n),
                  x.begin() + static_cast<std::ptrdiff_t>(h + padded), 0.0f);
    }
    size_t converted = 0;
    int samplePeaks[2] = {0, 0};
    if (channels_ == 2) {
        // Stereo: four frames per SSE2 step, left from the low and right from
        // the high half of each 32-bit lane (sign-extended by the shifts).
        float* left = work_[0].data() + h;
        float* right = work_[1].data() + h;
        const __m128 scale = _mm_set1_ps(1.0f / 32768.0f);
        __m128i hi = _mm_setzero_si128(), lo = _mm_setzero_si128();
        for (; converted + 4 <= n; converted += 4) {
            const __m128i v =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 2 * converted));
            hi = _mm_max_epi16(hi, v);
            lo = _mm_min_epi16(lo, v);
            const __m128i l = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
            const __m128i r = _mm_srai_epi32(v, 16);
            _mm_storeu_ps(left + converted, _mm_mul_ps(_mm_cvtepi32_ps(l), scale));
            _mm_storeu_ps(right + converted, _mm_mul_ps(_mm_cvtepi32_ps(r), scale));
        }
        alignas(16) int16_t his[8], los[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(his), hi);
        _mm_store_si128(reinterpret_cast<__m128i*>(los), lo);
        for (int j = 0; j < 8; ++j) {
            int& p = samplePeaks[j % 2];
            p = std::max({p, static_cast<int>(his[j]), -static_cast<int>(los[j])});
        }
    }
    for (int c = 0; c < channels_; ++c) {
        std::vector<float>& x = work_[static_cast<size_t>(c)];
        int samplePeak = c < 2 ? samplePeaks[c] : 0;
        for (size_t i = converted; i < n; ++i) {
            const int s = samples[i * static_cast<size_t>(channels_) + static_cast<size_t>(c)];
            samplePeak = std::max(samplePeak, s < 0 ? -s : s);
            x[h + i] = static_cast<float>(s) * (1.0f / 32768.0f);
        }

        const float* in = x.data() + h;
        const size_t whole = n & ~size_t{3};
        const size_t wide = n & ~size_t{15};
        // An output cannot exceed the largest input magnitude in its reach times
        // the sum of the magnitudes of its phase's coefficients; a group of
        // sixteen outputs whose bound stays under the peak so far (at least the
        // block's own sample peak) cannot raise it and is skipped. The margin
        // covers the rounding of the sums, so the result is the same.
        float floor = std::max(peak_[static_cast<size_t>(c)],
                               static_cast<float>(samplePeak) * (1.0f / 32768.0f));
        const float bound = gain_ * 1.0001f;
        __m128 best = _mm_setzero_ps();
        float peak = peak_[static_cast<size_t>(c)];
        for (size_t i = 0; i < wide; i += 16) {
            if (skipping_) {
                // Largest magnitude of in[i - h] .. in[i + 15].
                __m128 reach = _mm_setzero_ps();
                const float* from = in + i - h;
                const size_t span = h + 16;
                size_t k = 0;
                for (; k + 4 <= span; k += 4) {
                    reach = _mm_max_ps(reach, _mm_andnot_ps(signMask, _mm_loadu_ps(from + k)));
                }
                float m = MaxOf(reach);
                for (; k < span; ++k) m = std::max(m, std::fabs(from[k]));
                if (m * bound <= floor) continue;
            }
            const float group = avx_ ? GroupPeakAvx(in + i, phases_.data(), factor_)
                                     : GroupPeak(in + i, phases_.data(), factor_);
            peak = std::max(peak, group);
            floor = std::max(floor, group);
        }
        for (const Phase& p : phases_) {
            for (size_t i = wide; i < whole; i += 4) {
                __m128 acc = _mm_setzero_ps();
                for (int t = 0; t < p.count; ++t) {
                    const __m128 v = _mm_loadu_ps(in + i - p.delay[static_cast<size_t>(t)]);
                    acc = _mm_add_ps(acc,
                                     _mm_mul_ps(v, _mm_set1_ps(p.coeff[static_cast<size_t>(t)])));
                }
                best = _mm_max_ps(best, _mm_andnot_ps(signMask, acc));
            }
        }
        peak = std::max(peak, MaxOf(best));
        // The last few outputs one at a time; and the samples themselves.
        for (const Phase& p : phases_) {
            for (size_t i = whole; i < n; ++i) {
                float acc = 0.0f;
                for (int t = 0; t < p.count; ++t) {
                    acc += in[i - static_cast<size_t>(p.delay[static_cast<size_t>(t)])] *
                           p.coeff[static_cast<size_t>(t)];
                }
                peak = std::max(peak, std::fabs(acc));
            }
        }
        peak = std::max(peak, static_cast<float>(samplePeak) * (1.0f / 32768.0f));
        peak_[static_cast<size_t>(c)] = peak;
        // Keep the last history_ samples for the next block.
        std::copy(x.begin() + static_cast<std::ptrdiff_t>(n),
                  x.begin() + static_cast<std::ptrdiff_t>(n + h), x.begin());
    }
}

void TruePeakMeter::ClearPeak() { std::fill(peak_.begin(), peak_.end(), 0.0f); }

double TruePeakMeter::Peak() const {
    float peak = 0.0f;
    for (float p : peak_) peak = std::max(peak, p);
    return peak;
}

}  // namespace tessel
