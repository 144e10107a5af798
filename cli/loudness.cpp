/*
 * Measures integrated loudness and loudness range of interleaved 16-bit frames, and joins that
 * with a true peak and an optional libebur128 state in LoudnessMeter. Add cuts the input at 100 ms
 * step boundaries, Filter runs the fourth-order K-weighting on two channels per SSE2 register and
 * sums the squares per channel, and EndStep weighs the channels into one step energy kept in a
 * 30-step ring. From that ring EndStep forms 400 ms and 3 s block energies and counts each one
 * above the absolute gate in a 1000-bin histogram. IntegratedLufs and RangeLu apply the relative
 * gates to those histograms only. Open must come first: Add on an unopened GatedLoudness returns
 * at once.
 */
#include "cli/loudness.h"

#include <ebur128.h>
#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace tessel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The histogram: bin i holds energies from boundary i up to boundary i + 1 and
// counts as the energy of its middle.
struct Bins {
    std::array<double, GatedLoudness::kBins> energy{};
    std::array<double, GatedLoudness::kBins + 1> boundary{};
    Bins() {
        for (int i = 0; i < GatedLoudness::kBins; ++i) {
            // Bin i spans -70 + i/10 to -70 + (i+1)/10 LUFS, so its middle is -69.95 + i/10 LUFS;
            // adding 0.691 undoes the offset that EnergyToLufs subtracts. Bin 0 counts as -69.95
            // LUFS.
            energy[static_cast<size_t>(i)] = std::pow(10.0, (i / 10.0 - 69.95 + 0.691) / 10.0);
        }
        for (int i = 0; i <= GatedLoudness::kBins; ++i) {
            // Boundary 0 is the -70 LUFS absolute gate and boundary 1000 is +30 LUFS.
            boundary[static_cast<size_t>(i)] = std::pow(10.0, (i / 10.0 - 70.0 + 0.691) / 10.0);
        }
    }
    // The bin of an energy at or above the absolute gate (boundary 0).
    size_t Of(double e) const {
        // Keeps boundary[lo] <= e; since hi starts at kBins, an energy above +30 LUFS ends in the
        // last bin, 999.
        size_t lo = 0, hi = GatedLoudness::kBins;
        while (hi - lo != 1) {
            const size_t mid = (lo + hi) / 2;
            if (e >= boundary[mid]) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
        return lo;
    }
    // The first bin whose energy is not below a relative gate.
    size_t From(double gate) const {
        if (gate < boundary[0]) return 0;
        size_t i = Of(gate);
        // Bins count as their middle, so a gate above its own bin's middle drops that bin: a gate
        // of -20.02 LUFS lies in bin 499, whose middle is -20.05, so the gate starts at bin 500.
        if (gate > energy[i]) ++i;
        return i;
    }
};

const Bins& TheBins() {
    // Built once, on the first call; Open calls this so that the 2001 pow calls happen before any
    // audio arrives.
    static const Bins bins;
    return bins;
}

double EnergyToLufs(double e) {
    return 10 * (std::log(e) / std::log(10.0)) - 0.691;
}

// Denormal intermediate values are flushed to zero while the filter runs (as
// libebur128 does): they cannot change a loudness figure and are slow.
class FlushDenormals {
public:
    FlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040); }  // FTZ | DAZ
    // Puts back the caller's MXCSR when the scope ends, so the flushing reaches Filter's loops
    // only.
    ~FlushDenormals() { _mm_setcsr(saved_); }
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;

private:
    unsigned saved_;
};

}  // namespace

bool GatedLoudness::Open(int channels, int sampleRate) {
    if (channels < 1 || channels > 64 || sampleRate < 16 || sampleRate > 2822400) return false;
    channels_ = channels;
    // Rounds to the nearest frame: 48000 Hz gives 4800, 11025 Hz gives 1103.
    stepFrames_ = (sampleRate + 5) / 10;

    // K-weighting: a high shelf and a high-pass as one fourth-order section.
    const double rate = sampleRate;
    double f0 = 1681.974450955533;
    const double gain = 3.999843853973347;
    double q = 0.7071752369554196;
    // Each stage is a biquad made by the bilinear transform with the pre-warped k; dividing by a0
    // makes pa[0] 1.
    double k = std::tan(std::numbers::pi * f0 / rate);
    const double vh = std::pow(10.0, gain / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    const double pb[3] = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0,
                          (vh - vb * k / q + k * k) / a0};
    const double pa[3] = {1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    f0 = 38.13547087602444;
    q = 0.5003270373238773;
    k = std::tan(std::numbers::pi * f0 / rate);
    const double rb[3] = {1.0, -2.0, 1.0};
    // The same transform again for the high-pass, with the numerator fixed at 1, -2, 1.
    const double ra[3] = {1.0, 2.0 * (k * k - 1.0) / (1.0 + k / q + k * k),
                          (1.0 - k / q + k * k) / (1.0 + k / q + k * k)};
    // Multiplying the two quadratics convolves their coefficients. a_[0] comes out as 1, which
    // Filter relies on, since it never reads a_[0].
    b_[0] = pb[0] * rb[0];
    b_[1] = pb[0] * rb[1] + pb[1] * rb[0];
    b_[2] = pb[0] * rb[2] + pb[1] * rb[1] + pb[2] * rb[0];
    b_[3] = pb[1] * rb[2] + pb[2] * rb[1];
    b_[4] = pb[2] * rb[2];
    a_[0] = pa[0] * ra[0];
    a_[1] = pa[0] * ra[1] + pa[1] * ra[0];
    a_[2] = pa[0] * ra[2] + pa[1] * ra[1] + pa[2] * ra[0];
    a_[3] = pa[1] * ra[2] + pa[2] * ra[1];
    a_[4] = pa[2] * ra[2];

    // Channel weights: L R Ls Rs for four channels, L R C Ls Rs for five, else
    // L R C (LFE) Ls Rs and nothing beyond; the surrounds weigh 1.41.
    weight_.assign(static_cast<size_t>(channels), 0.0);
    // Six channels give 1, 1, 1, 0, 1.41, 1.41; eight channels also give 0 to channels 6 and 7.
    for (int c = 0; c < channels; ++c) {
        double w = 0.0;
        if (channels == 4) {
            w = c < 2 ? 1.0 : 1.41;
        } else if (channels == 5) {
            w = c < 3 ? 1.0 : 1.41;
        } else {
            w = c < 3 ? 1.0 : (c == 4 || c == 5) ? 1.41 : 0.0;
        }
        weight_[static_cast<size_t>(c)] = w;
    }
    sections_.clear();
    // Pairs the weighted channels in order. Six channels give {0,1}, {2,4} and {5,-1}, so channel
    // 3 is never filtered and its sum stays 0.
    int pending = -1;
    for (int c = 0; c < channels; ++c) {
        if (weight_[static_cast<size_t>(c)] == 0.0) continue;
        if (pending < 0) {
            pending = c;
        } else {
            sections_.push_back({pending, c});
            pending = -1;
        }
    }
    if (pending >= 0) sections_.push_back({pending, -1});
    // Clears every running state, so a second Open starts from silence.
    v_.assign(static_cast<size_t>(channels), {0.0, 0.0, 0.0, 0.0});
    sum_.assign(static_cast<size_t>(channels), 0.0);
    inStep_ = 0;
    steps_ = 0;
    stepEnergy_.fill(0.0);
    blocks_.fill(0);
    shortTerm_.fill(0);
    TheBins();
    return true;
}

void GatedLoudness::Add(const int16_t* samples, int64_t frames) {
    if (channels_ == 0) return;
    while (frames > 0) {
        // Never crosses a step boundary: at 48 kHz with 4000 frames in the step, 1000 new frames
        // are split into 800, then EndStep, then 200.
        const int64_t n = std::min(frames, stepFrames_ - inStep_);
        Filter(samples, n);
        samples += n * channels_;
        frames -= n;
        inStep_ += n;
        if (inStep_ == stepFrames_) EndStep();
    }
}

// The K-weighting filter of two channels per SSE2 step (one lane each), the
// squares summed per channel.
void GatedLoudness::Filter(const int16_t* samples, int64_t frames) {
    if (frames <= 0) return;
    const FlushDenormals flush;
    const auto stride = static_cast<size_t>(channels_);
    // Brings the samples to the range -1 to just below 1.
    const __m128d scale = _mm_set1_pd(1.0 / 32768.0);
    const __m128d a1 = _mm_set1_pd(a_[1]), a2 = _mm_set1_pd(a_[2]);
    const __m128d a3 = _mm_set1_pd(a_[3]), a4 = _mm_set1_pd(a_[4]);
    const __m128d b0 = _mm_set1_pd(b_[0]), b1 = _mm_set1_pd(b_[1]), b2 = _mm_set1_pd(b_[2]);
    const __m128d b3 = _mm_set1_pd(b_[3]), b4 = _mm_set1_pd(b_[4]);
    const __m128d a11a2 = _mm_set1_pd(a_[1] * a_[1] - a_[2]);
    for (const Section& s : sections_) {
        const auto c0 = static_cast<size_t>(s.first);
        // A one-lane section runs the same channel in both lanes; the second lane is thrown away
        // below, because s.second < 0.
        const size_t c1 = s.second >= 0 ? static_cast<size_t>(s.second) : c0;
        std::array<double, 4>& va = v_[c0];
        std::array<double, 4>& vb = v_[c1];
        // _mm_set_pd takes the high lane first, so lane 0 holds c0 and lane 1 holds c1.
        __m128d v1 = _mm_set_pd(vb[0], va[0]), v2 = _mm_set_pd(vb[1], va[1]);
        __m128d v3 = _mm_set_pd(vb[2], va[2]), v4 = _mm_set_pd(vb[3], va[3]);
        // Two sums, even and odd frames, so that the additions overlap.
        __m128d sumEven = _mm_setzero_pd(), sumOdd = _mm_setzero_pd();
        // Each section reads the block from its start again, stepping by the full frame width.
        const int16_t* p = samples;
        auto load = [&] {
            const __m128d x = _mm_mul_pd(_mm_set_pd(p[c1], p[c0]), scale);
            p += stride;
            return x;
        };
        auto output = [&](__m128d w0, __m128d w1, __m128d w2, __m128d w3, __m128d w4) {
            return _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(b0, w0), _mm_mul_pd(b1, w1)),
                                         _mm_add_pd(_mm_mul_pd(b2, w2), _mm_mul_pd(b3, w3))),
                              _mm_mul_pd(b4, w4));
        };
        int64_t i = 0;
        // Two frames per pass: the second frame's state is formed from the one
        // before the first (v1 times a1^2 - a2, the first frame's input terms
        // times -a1), so each pass waits on one product and one sum, not two.
        for (; i + 2 <= frames; i += 2) {
            const __m128d x0 = load();
            const __m128d x1 = load();
            const __m128d r0 = _mm_sub_pd(
                _mm_sub_pd(_mm_sub_pd(x0, _mm_mul_pd(a2, v2)), _mm_mul_pd(a3, v3)),
                _mm_mul_pd(a4, v4));
            const __m128d r1 = _mm_sub_pd(
                _mm_sub_pd(_mm_sub_pd(x1, _mm_mul_pd(a1, r0)), _mm_mul_pd(a3, v2)),
                _mm_mul_pd(a4, v3));
            const __m128d w0 = _mm_sub_pd(r0, _mm_mul_pd(a1, v1));
            // Substituting w0 = r0 - a1*v1 turns this into the direct form x1 - a1*w0 - a2*v1 -
            // a3*v2 - a4*v3.
            const __m128d w1 = _mm_add_pd(r1, _mm_mul_pd(a11a2, v1));
            const __m128d y0 = output(w0, v1, v2, v3, v4);
            const __m128d y1 = output(w1, w0, v1, v2, v3);
            sumEven = _mm_add_pd(sumEven, _mm_mul_pd(y0, y0));
            sumOdd = _mm_add_pd(sumOdd, _mm_mul_pd(y1, y1));
            // Shifts the state by two frames: the new v1 is w1, the new v2 is w0, and the old v1
            // and v2 move down.
            v4 = v2;
            v3 = v1;
            v2 = w0;
            v1 = w1;
        }
        // An odd frame count leaves one frame, which takes a plain single step.
        if (i < frames) {
            const __m128d x = load();
            const __m128d w0 = _mm_sub_pd(
                _mm_sub_pd(_mm_sub_pd(_mm_sub_pd(x, _mm_mul_pd(a2, v2)), _mm_mul_pd(a3, v3)),
                           _mm_mul_pd(a4, v4)),
                _mm_mul_pd(a1, v1));
            const __m128d y = output(w0, v1, v2, v3, v4);
            sumEven = _mm_add_pd(sumEven, _mm_mul_pd(y, y));
            v4 = v3;
            v3 = v2;
            v2 = v1;
            v1 = w0;
        }
        // Each store interleaves the lanes, so the even indices belong to c0 and the odd ones to
        // c1.
        alignas(16) double lanes[2][4];
        _mm_store_pd(lanes[0], v1);
        _mm_store_pd(lanes[0] + 2, v2);
        _mm_store_pd(lanes[1], v3);
        _mm_store_pd(lanes[1] + 2, v4);
        alignas(16) double sums[2];
        _mm_store_pd(sums, _mm_add_pd(sumEven, sumOdd));
        va = {lanes[0][0], lanes[0][2], lanes[1][0], lanes[1][2]};
        sum_[c0] += sums[0];
        if (s.second >= 0) {
            vb = {lanes[0][1], lanes[0][3], lanes[1][1], lanes[1][3]};
            sum_[c1] += sums[1];
        }
    }
}

// A 100 ms step is complete: from the fourth on it ends a 400 ms block, and
// from the thirtieth on every tenth ends a 3 s block (libebur128's timing;
// steps before the start count as silence).
void GatedLoudness::EndStep() {
    // Channels of weight 0 have a sum of 0 and add nothing; each sum is cleared for the next step.
    double e = 0.0;
    for (size_t c = 0; c < sum_.size(); ++c) {
        e += sum_[c] * weight_[c];
        sum_[c] = 0.0;
    }
    inStep_ = 0;
    // Step energies go into the ring by steps_ % 30, so the last 30 steps are always at hand.
    stepEnergy_[static_cast<size_t>(steps_ % 30)] = e;
    ++steps_;
    const Bins& bins = TheBins();
    auto last = [&](int n) {
        double total = 0.0;
        for (int k = 1; k <= n; ++k) {
            total += stepEnergy_[static_cast<size_t>((steps_ - k) % 30)];
        }
        // Turns the sum into a mean square per frame: at 48 kHz, last(4) divides by 19200.
        return total / static_cast<double>(n * stepFrames_);
    };
    if (steps_ >= 4) {
        const double block = last(4);
        // Blocks below -70 LUFS are never counted, which keeps the precondition of Of.
        if (block >= bins.boundary[0]) ++blocks_[bins.Of(block)];
    }
    if (steps_ >= 30 && steps_ % 10 == 0) {
        const double block = last(30);
        if (block >= bins.boundary[0]) ++shortTerm_[bins.Of(block)];
    }
}

double GatedLoudness::IntegratedLufs() const {
    const Bins& bins = TheBins();
    double power = 0.0;
    uint64_t count = 0;
    for (size_t i = 0; i < blocks_.size(); ++i) {
        power += static_cast<double>(blocks_[i]) * bins.energy[i];
        count += blocks_[i];
    }
    if (count == 0) return -kInf;
    // The relative gate lies 10 LU below the mean energy of the counted blocks: a mean of -20 LUFS
    // gives a gate of -30 LUFS.
    const double gate = power / static_cast<double>(count) * std::pow(10.0, -10.0 / 10.0);
    power = 0.0;
    count = 0;
    for (size_t i = bins.From(gate); i < blocks_.size(); ++i) {
        power += static_cast<double>(blocks_[i]) * bins.energy[i];
        count += blocks_[i];
    }
    if (count == 0) return -kInf;
    return EnergyToLufs(power / static_cast<double>(count));
}

// EBU Tech 3342: the 3 s blocks above the absolute gate and 20 LU below their
// mean; the range from their 10th to their 95th percentile.
double GatedLoudness::RangeLu() const {
    const Bins& bins = TheBins();
    double power = 0.0;
    uint64_t count = 0;
    for (size_t i = 0; i < shortTerm_.size(); ++i) {
        power += static_cast<double>(shortTerm_[i]) * bins.energy[i];
        count += shortTerm_[i];
    }
    // No 3 s block above the absolute gate yet, which includes any stream shorter than 3 s.
    if (count == 0) return 0.0;
    const size_t from = bins.From(power / static_cast<double>(count) * std::pow(10.0, -20.0 / 10.0));
    count = 0;
    for (size_t i = from; i < shortTerm_.size(); ++i) count += shortTerm_[i];
    if (count == 0) return 0.0;
    // The ranks of the 10th and 95th percentiles among the gated blocks, rounded: with 11 blocks
    // they are ranks 1 and 10.
    const auto low = static_cast<uint64_t>(static_cast<double>(count - 1) * 0.1 + 0.5);
    const auto high = static_cast<uint64_t>(static_cast<double>(count - 1) * 0.95 + 0.5);
    uint64_t seen = 0;
    size_t j = from;
    while (seen <= low) seen += shortTerm_[j++];
    const double lowEnergy = bins.energy[j - 1];
    while (seen <= high) seen += shortTerm_[j++];
    const double highEnergy = bins.energy[j - 1];
    return EnergyToLufs(highEnergy) - EnergyToLufs(lowEnergy);
}

LoudnessMeter::~LoudnessMeter() {
    // Only Open with shortTerm creates a libebur128 state.
    if (state_ != nullptr) ebur128_destroy(&state_);
}

bool LoudnessMeter::Open(int channels, int sampleRate, bool shortTerm) {
    open_ = gated_.Open(channels, sampleRate);
    // A refused stream leaves the true peak meter and the libebur128 state unopened.
    if (!open_) return false;
    truePeak_.Open(channels, sampleRate);
    if (shortTerm) {
        state_ = ebur128_init(static_cast<unsigned>(channels),
                              static_cast<unsigned long>(sampleRate), EBUR128_MODE_S);
        // If libebur128 refuses, open_ is false and Add and Figures then do nothing.
        open_ = state_ != nullptr;
    }
    return open_;
}

void LoudnessMeter::Add(const int16_t* samples, int64_t frames) {
    if (!open_ || frames <= 0) return;
    gated_.Add(samples, frames);
    truePeak_.Add(samples, frames);
    // The same interleaved frames go to all three meters, so they measure the same span.
    if (state_ != nullptr) ebur128_add_frames_short(state_, samples, static_cast<size_t>(frames));
}

double LoudnessMeter::ShortTerm() const {
    double value = -kInf;
    // Without a state, or when libebur128 reports an error, the result is -inf, as the header
    // states.
    if (state_ == nullptr || ebur128_loudness_shortterm(state_, &value) != EBUR128_SUCCESS) {
        value = -kInf;
    }
    return value;
}

double LoudnessMeter::Momentary() const {
    double value = -kInf;
    if (state_ == nullptr || ebur128_loudness_momentary(state_, &value) != EBUR128_SUCCESS) {
        value = -kInf;
    }
    return value;
}

LoudnessFigures LoudnessMeter::Figures() const {
    // An unopened meter reports -inf loudness, a range of 0 and a -inf peak.
    LoudnessFigures f{-kInf, 0.0, -kInf};
    if (!open_) return f;
    f.integratedLufs = gated_.IntegratedLufs();
    const double range = gated_.RangeLu();
    if (std::isfinite(range)) f.rangeLu = range;
    const double peak = truePeak_.Peak();
    // The peak is a linear amplitude: a peak of 0.5 gives about -6.02 dBTP, and a peak of 0 leaves
    // -inf.
    if (peak > 0.0) f.truePeakDbtp = 20.0 * std::log10(peak);
    return f;
}

}  // namespace tessel
