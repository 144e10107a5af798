/*
 * Tests the input filters: a high-pass cascade of one-pole sections, and a windowed-sinc low-pass
 * design with its FIR. High-pass tests build a HighPassState with InitHighPass(state, coefficient,
 * order), run RunHighPass or RunHighPassPair in place, and check tone levels against the analytic
 * cascade response, DC removal, the limit on section values and pair-versus-single equality.
 * Low-pass tests call InitLowPass, then DesignLowPass(filter, cutoff in Hz, rate), and compare the
 * coefficients with a libm reference. RunFir is then driven with impulses, noise and sines to
 * check latency, block-split invariance and the exact fixed-point sum. Settings are turned into Hz
 * by LowpassCutoffHz.
 */
#include "engine/input_filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <vector>

#include "engine/tests/input_signals.h"
#include "params/derived.h"

namespace tessel {
namespace {

using testsig::Db;
using testsig::Noise;
using testsig::Sine;
using testsig::ToneAmplitude;

// A fixed seed makes every call with the same arguments return the same block, so inputs can be
// rebuilt for comparisons.
std::vector<int32_t> NoiseBlock(int n, int32_t amplitude, uint32_t seed) {
    Noise noise(seed);
    std::vector<int32_t> x(static_cast<size_t>(n));
    for (int32_t& v : x) v = noise.Uniform(amplitude);
    return x;
}

// ---- High-pass cascade ----

TEST(HighPass, SettingsOneToFifteenLeaveTheAudioUnfiltered) {
    // Loud noise, so any filtering at all would change samples.
    const auto x = NoiseBlock(4096, 30000, 1);
    for (int a = 1; a <= 15; ++a) {
        HighPassState s;
        InitHighPass(s, a, 5);
        std::vector<int32_t> y(x.size());
        RunHighPass(s, x.data(), y.data(), static_cast<int>(x.size()));
        EXPECT_EQ(y, x) << a;
        // The sections stay zero as well, so at these settings the cascade is bypassed rather than
        // run with no effect.
        for (int32_t v : s.stage) EXPECT_EQ(v, 0) << a;
    }
}

TEST(HighPass, RemovesDcAndLowsAndPassesTheRest) {
    struct Case {
        int32_t a;
        double lowHz;     // at least 20 dB down here
        double passHz;    // within 1.5 dB of its treble gain here
        double trebleDb;  // gain at 10 kHz
    };
    // Measured -3 dB points at 44.1 kHz: a = 16 72 Hz, 64 306 Hz, 255 1.6 kHz,
    // 512 (the LFE's) 19 kHz.
    const Case cases[] = {{16, 20.0, 200.0, -0.1},
                          {64, 50.0, 1000.0, -0.3},
                          {255, 200.0, 5000.0, -1.4},
                          {512, 500.0, 10000.0, -3.1}};
    // Each response call builds a fresh state, so no history carries over from one frequency to
    // the next.
    for (const Case& c : cases) {
        auto response = [&](double hz) {
            HighPassState s;
            InitHighPass(s, c.a, 5);
            auto y = Sine(hz, 44100.0, 10000.0, 88200);
            RunHighPass(s, y.data(), y.data(), static_cast<int>(y.size()));
            // The level is read from sample 44100 on, after one second of settling.
            return Db(ToneAmplitude(y, hz, 44100.0, 44100, 88200) / 10000.0);
        };
        EXPECT_NEAR(response(10000.0), c.trebleDb, 0.15) << c.a;
        EXPECT_LT(response(c.lowHz), -20.0) << c.a;
        EXPECT_NEAR(response(c.passHz), c.trebleDb, 1.5) << c.a;

        HighPassState s;
        InitHighPass(s, c.a, 5);
        std::vector<int32_t> dc(44100, 10000);
        // Bound 32 covers the 255 / 8 ≈ 31.9 left by floor rounding.
        RunHighPass(s, dc.data(), dc.data(), static_cast<int>(dc.size()));
        // Floor rounding leaves up to 255 / 8 of a positive DC in the slowest case.
        EXPECT_LE(std::abs(dc.back()), 32) << c.a;
    }
}

TEST(HighPass, EveryOrderFollowsTheCascadeOfOnePoleSections) {
    // Each section passes u minus its one-pole low-pass (coefficient alpha = a /
    // 4096), H(z) = (1 - alpha)(1 - 1/z) / (1 - (1 - alpha)/z); n sections give H^n.
    // Measured tone levels against that response, and DC: passed whole with no
    // section, removed with one or more.
    auto reference = [](int32_t a, int order, double hz) {
        // Example: a = 512 gives alpha 0.125, so each section's pole sits at 0.875.
        const double alpha = a / 4096.0;
        const std::complex<double> zInv = std::polar(1.0, -2.0 * std::numbers::pi * hz / 44100.0);
        // At DC zInv is 1 and the numerator vanishes, so one or more sections remove DC; order 0
        // raises to the power 0 and passes everything at gain 1.
        const std::complex<double> h = (1.0 - alpha) * (1.0 - zInv) / (1.0 - (1.0 - alpha) * zInv);
        return std::pow(std::abs(h), order);
    };
    for (int32_t a : {64, 512}) {
        for (int order = 0; order <= kHighPassMaxOrder; ++order) {
            for (double hz : {60.0, 300.0, 3000.0}) {
                HighPassState s;
                InitHighPass(s, a, order);
                auto y = Sine(hz, 44100.0, 10000.0, 88200);
                RunHighPass(s, y.data(), y.data(), static_cast<int>(y.size()));
                // The 1 % plus 2 counts tolerance absorbs the integer rounding of each section.
                const double expected = 10000.0 * reference(a, order, hz);
                EXPECT_NEAR(ToneAmplitude(y, hz, 44100.0, 44100, 88200), expected,
                            expected * 0.01 + 2.0)
                    << "a " << a << ", order " << order << ", " << hz << " Hz";
            }
            HighPassState s;
            InitHighPass(s, a, order);
            std::vector<int32_t> dc(44100, 10000);
            RunHighPass(s, dc.data(), dc.data(), static_cast<int>(dc.size()));
            if (order == 0) {
                EXPECT_EQ(dc.back(), 10000) << "a " << a;
            } else {
                EXPECT_LE(std::abs(dc.back()), 32) << "a " << a << ", order " << order;
            }
        }
    }
}

TEST(HighPass, SectionValuesAreLimitedAfterEachBlock) {
    HighPassState s;
    InitHighPass(s, 16, 5);
    std::vector<int32_t> x(4096, 2000000);  // 8x = 1.6e7: the first section heads past 2^23
    RunHighPass(s, x.data(), x.data(), 4096);
    // The first section lands exactly on 2^23, so the limit is inclusive at ±8388608.
    EXPECT_EQ(s.stage[0], 8388608);
    for (int32_t v : s.stage) {
        EXPECT_LE(v, 8388608);
        EXPECT_GE(v, -8388608);
    }
}

TEST(HighPass, PairEqualsTwoSingleRuns) {
    struct Case {
        int32_t a, b;
        int32_t orderA, orderB;
    };
    const Case cases[] = {
        {30, 30, 5, 5}, {16, 512, 5, 5}, {255, 5, 5, 5}, {3, 40, 5, 5}, {64, 64, 3, 5}};
    for (const Case& c : cases) {
        HighPassState pa, pb, sa, sb;
        InitHighPass(pa, c.a, c.orderA);
        InitHighPass(pb, c.b, c.orderB);
        // The single-run states are copied after init, so both paths start identical.
        sa = pa;
        sb = pb;
        auto x = NoiseBlock(3000, 30000, 21), y = NoiseBlock(3000, 30000, 22);
        auto sx = x, sy = y;
        // Three blocks of 1000, so the state carried between calls is compared too, not only one
        // block's output.
        for (int i = 0; i < 3000; i += 1000) {
            RunHighPassPair(pa, x.data() + i, pb, y.data() + i, 1000);
            RunHighPass(sa, sx.data() + i, sx.data() + i, 1000);
            RunHighPass(sb, sy.data() + i, sy.data() + i, 1000);
        }
        EXPECT_EQ(x, sx) << c.a << " " << c.b;
        EXPECT_EQ(y, sy) << c.a << " " << c.b;
        for (int k = 0; k < kHighPassMaxOrder; ++k) {
            EXPECT_EQ(pa.stage[k], sa.stage[k]);
            EXPECT_EQ(pb.stage[k], sb.stage[k]);
        }
    }
}

TEST(HighPass, InitLimitsTheOrder) {
    HighPassState s;
    InitHighPass(s, 512, 9);
    // An order above the maximum is clamped to 5, while the coefficient is kept as given.
    EXPECT_EQ(s.order, 5);
    EXPECT_EQ(s.coefficient, 512);
}

// ---- Low-pass design and FIR ----

// The design with libm's sin and cos, straight from the formulas.
std::vector<int32_t> ReferenceDesign(double cutoff, int rate) {
    // m = 50 gives 101 taps with the centre at index 50.
    const int m = 50;
    double h[51] = {};
    double sum = 0.0;
    for (int k = 1; k <= m; ++k) {
        const double w = k * (50.26548245743669 / m) * cutoff / (rate * 0.16666666666666666);
        // Sinc times a cosine window that reaches cos(pi / 2) = 0 at k = m, so the outermost taps
        // round to 0.
        h[k] = (std::sin(w) / w) * std::cos(k * 3.141592653589793 / (2 * m));
        sum += std::fabs(h[k]);
    }
    // The sum is clamped to at least 1, so the scale never exceeds 32767; this is why setting 99
    // gets a centre tap of exactly 32767.
    if (sum < 1.0) sum = 1.0;
    const double scale = 32767.0 / sum;
    std::vector<int32_t> c(101);
    for (int k = 1; k <= m; ++k) {
        // Taps mirror around the centre, and floor(x + 0.5) rounds halves upward.
        c[static_cast<size_t>(m + k)] = c[static_cast<size_t>(m - k)] =
            static_cast<int32_t>(std::floor(scale * h[k] + 0.5));
    }
    // The centre tap is scale times 1, since sinc at 0 is 1.
    c[50] = static_cast<int32_t>(std::floor(scale + 0.5));
    return c;
}

TEST(LowPassDesign, MatchesTheFormulasEvaluatedWithLibm) {
    for (int rate : {22050, 44100, 48000, 96000}) {
        // Settings 0, 7, ..., 98: fifteen designs per rate.
        for (int x = 0; x < 100; x += 7) {
            LowPassFilter f;
            InitLowPass(f);
            DesignLowPass(f, LowpassCutoffHz(static_cast<uint8_t>(x)), rate);
            const std::vector<int32_t> got(f.coef, f.coef + kLowPassTaps);
            EXPECT_EQ(got, ReferenceDesign(LowpassCutoffHz(static_cast<uint8_t>(x)), rate))
                << rate << " " << x;
            EXPECT_EQ(f.gain, kLowPassUnityGain);
        }
    }
}

TEST(LowPassDesign, SettingNinetyNineSitsNear22kHzWithAFullCentreTap) {
    EXPECT_NEAR(LowpassCutoffHz(99), 22050.34, 0.01);  // 1.020353^99 * 3000
    EXPECT_NEAR(LowpassCutoffHz(0), 3000.0, 1e-9);
    LowPassFilter f;
    InitLowPass(f);
    DesignLowPass(f, LowpassCutoffHz(99), 44100);
    // sum |h_k| stays under 1, so the centre tap is 32767.
    EXPECT_EQ(f.coef[50], 32767);
}

TEST(LowPassDesign, NonPositiveRateOrCutoffGivesThePassThrough) {
    for (auto [cutoff, rate] :
         {std::pair{8000.0, 0}, std::pair{0.0, 44100}, std::pair{-5.0, 48000}}) {
        LowPassFilter f;
        InitLowPass(f);
        DesignLowPass(f, cutoff, rate);
        // The pass-through centre tap is 32768, one more than any designed centre tap can be.
        for (int t = 0; t < kLowPassTaps; ++t) EXPECT_EQ(f.coef[t], t == 50 ? 32768 : 0);
    }
}

TEST(LowPassFir, ImpulseResponseIsTheCoefficientSet) {
    LowPassFilter f;
    InitLowPass(f);
    DesignLowPass(f, LowpassCutoffHz(50), 44100);
    std::vector<int32_t> x(300, 0);
    x[0] = 32768;  // (coef * 32768) >> 10 = 32 coef, and (32 coef >> 5) = coef
    RunFir(f, x.data(), x.data(), 300);
    for (int t = 0; t < kLowPassTaps; ++t) EXPECT_EQ(x[static_cast<size_t>(t)], f.coef[t]) << t;
    // After the 101 taps the output returns to zero: the response is finite.
    for (size_t t = kLowPassTaps; t < x.size(); ++t) EXPECT_EQ(x[t], 0) << t;
}

TEST(LowPassFir, InitialFilterIsTheInputDelayedBy50) {
    LowPassFilter f;
    InitLowPass(f);
    // No DesignLowPass call is made, so the freshly initialised filter acts as a pure delay of
    // kLowPassLatency.
    const auto x = NoiseBlock(1000, 32768, 5);
    std::vector<int32_t> y(x.size());
    RunFir(f, x.data(), y.data(), 1000);
    for (size_t i = 0; i < y.size(); ++i) {
        EXPECT_EQ(y[i], i < kLowPassLatency ? 0 : x[i - kLowPassLatency]) << i;
    }
}

TEST(LowPassFir, BlockSplitsGiveTheSameOutput) {
    const auto x = NoiseBlock(5000, 40000, 11);
    auto run = [&](int block) {
        LowPassFilter f;
        InitLowPass(f);
        DesignLowPass(f, LowpassCutoffHz(30), 48000);
        auto y = x;
        for (size_t i = 0; i < y.size(); i += static_cast<size_t>(block)) {
            const int n =
                static_cast<int>(std::min<size_t>(static_cast<size_t>(block), y.size() - i));
            RunFir(f, y.data() + i, y.data() + i, n);
        }
        return y;
    };
    const auto whole = run(5000);
    // The block sizes include 1, 7 and sizes around 256, so any internal chunking must carry its
    // state across calls.
    for (int block : {1, 7, 255, 256, 257, 2048}) EXPECT_EQ(run(block), whole) << block;
}

TEST(LowPassFir, MatchesTheDirectSumForSixteenBitAndLouderInput) {
    // 16-bit programme takes the narrow path, louder pieces the 64-bit one; both
    // must equal the direct formula, also where they alternate.
    LowPassFilter f;
    InitLowPass(f);
    DesignLowPass(f, LowpassCutoffHz(40), 44100);
    Noise noise(17);
    std::vector<int32_t> x(3000);
    for (size_t i = 0; i < x.size(); ++i) {
        // Stretches of 700 samples alternate between 16-bit range and amplitude 90000, which
        // exercises switching between the two paths.
        const int32_t amplitude = (i / 700) % 2 == 0 ? 32767 : 90000;
        x[i] = noise.Uniform(amplitude);
    }
    // The 16-bit extremes on adjacent samples.
    x[10] = -32768;
    x[11] = 32767;
    std::vector<int32_t> y(x.size());
    RunFir(f, x.data(), y.data(), static_cast<int>(x.size()));
    for (size_t i = 0; i < x.size(); ++i) {
        int64_t acc = 0;
        for (int t = 0; t < kLowPassTaps; ++t) {
            const int32_t d = i >= static_cast<size_t>(t) ? x[i - static_cast<size_t>(t)] : 0;
            // Each product is shifted right by 10 and truncated to int32 before being summed; the
            // output must match this order of rounding bit for bit.
            acc += static_cast<int32_t>((static_cast<int64_t>(f.coef[t]) * d) >> 10);
        }
        // The accumulator is cut to int32, shifted by 5, then multiplied by 64 and shifted by 6,
        // exactly as the filter's output is expected to be formed.
        const int32_t expected = static_cast<int32_t>(((static_cast<int32_t>(acc) >> 5) * 64) >> 6);
        ASSERT_EQ(y[i], expected) << i;
    }
}

// Steady-state gain of the low-pass at hz, in dB.
double LowPassResponse(const LowPassFilter& design, double hz, int rate) {
    // The design is copied and its delay line cleared, so each measurement starts from silence and
    // the caller's filter is left untouched.
    LowPassFilter f = design;
    for (int32_t& d : f.line) d = 0;
    auto y = Sine(hz, rate, 10000.0, 16384);
    RunFir(f, y.data(), y.data(), static_cast<int>(y.size()));
    // Skipping the first 1024 samples leaves out the 101-tap start-up.
    return Db(ToneAmplitude(y, hz, rate, 1024, 16384) / 10000.0);
}

TEST(LowPassFir, ResponseAtTheCutoffAndAnOctaveAbove) {
    // The windowed sinc puts its -6 dB point at 0.96 x cutoff; the passband gain is
    // that of the design's normalisation (32767 / sum |h_k| on the centre tap),
    // between 0 and +3.5 dB depending on cutoff and rate.
    struct Case {
        int setting;
        int rate;
        double passMaxDb;   // |gain| at cutoff / 4 at most this
        double atCutoffDb;  // gain at the cutoff at most this
    };
    // passMaxDb follows the design's normalisation, which lifts the passband by up to +3.5 dB
    // depending on cutoff and rate.
    const Case cases[] = {{0, 44100, 2.5, -6.0},   {25, 44100, 2.0, -9.0}, {50, 44100, 1.5, -15.0},
                          {75, 44100, 1.5, -30.0}, {0, 48000, 2.5, -6.0},  {50, 48000, 1.5, -15.0},
                          {99, 96000, 1.5, -20.0}, {0, 96000, 4.0, -3.0}};
    for (const Case& c : cases) {
        LowPassFilter f;
        InitLowPass(f);
        const double fc = LowpassCutoffHz(static_cast<uint8_t>(c.setting));
        DesignLowPass(f, fc, c.rate);
        const double pass = LowPassResponse(f, fc / 4, c.rate);
        const double atCutoff = LowPassResponse(f, fc, c.rate);
        EXPECT_GE(pass, -0.5) << c.setting << " @" << c.rate;
        EXPECT_LE(pass, c.passMaxDb) << c.setting << " @" << c.rate;
        EXPECT_LE(atCutoff, c.atCutoffDb) << c.setting << " @" << c.rate;
        std::printf("low-pass %2d @%5d Hz: cutoff %7.1f Hz, fc/4 %+.2f dB, fc %+.2f dB", c.setting,
                    c.rate, fc, pass, atCutoff);
        // The octave check runs only when 2 fc is below Nyquist; for example setting 0 (3000 Hz)
        // at 44100 is checked at 6 kHz.
        if (2 * fc < c.rate / 2.0) {
            const double octave = LowPassResponse(f, 2 * fc, c.rate);
            EXPECT_LE(octave, -45.0) << c.setting << " @" << c.rate;
            std::printf(", 2fc %+.2f dB", octave);
        }
        std::printf("\n");
    }
}

TEST(LowPassFir, SettingNinetyNineAt44100KeepsTheAudioBand) {
    LowPassFilter f;
    InitLowPass(f);
    DesignLowPass(f, LowpassCutoffHz(99), 44100);
    for (double hz : {100.0, 1000.0, 10000.0, 16000.0, 19000.0}) {
        const double db = LowPassResponse(f, hz, 44100);
        // Expected near +0.35 dB, with ±0.5 dB, from 100 Hz up to 19 kHz, which is the lift that
        // the normalisation gives this design.
        EXPECT_NEAR(db, 0.35, 0.5) << hz;
    }
    std::printf("low-pass 99 @44100 Hz: 20 kHz %+.2f dB, 21 kHz %+.2f dB, 21.5 kHz %+.2f dB\n",
                LowPassResponse(f, 20000.0, 44100), LowPassResponse(f, 21000.0, 44100),
                LowPassResponse(f, 21500.0, 44100));
}

}  // namespace
}  // namespace tessel
