#include "engine/hiss.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/tests/input_signals.h"

namespace tessel {
namespace {

using testsig::Noise;

constexpr int kRate = 44100;

TEST(HissTaps, LowPassIsSymmetricAndSumsTo34653DetectorIsAntisymmetric) {
    int sum = 0;
    for (int i = 0; i < kHissLowPassTaps; ++i) {
        sum += kHissLowPass[i];
        EXPECT_EQ(kHissLowPass[i], kHissLowPass[kHissLowPassTaps - 1 - i]) << i;
    }
    EXPECT_EQ(sum, 34653);
    for (int i = 0; i < kHissDetectorTaps; ++i) {
        EXPECT_EQ(kHissDetector[i], -kHissDetector[kHissDetectorTaps - 1 - i]) << i;
    }
}

TEST(Hiss, InitialState) {
    HissState s;
    InitHiss(s);
    EXPECT_EQ(s.dryMix, kHissDryOnly);
    EXPECT_EQ(s.counter, 0);
    EXPECT_EQ(s.flatness, 0);
    EXPECT_EQ(HissMeterCode(s), 0);
}

TEST(Hiss, RightAfterInitialisationTheOutputIsTheInputDelayedByNine) {
    Noise noise(21);
    std::vector<int32_t> l(255), r(255);  // one window
    for (size_t i = 0; i < l.size(); ++i) {
        l[i] = noise.Uniform(32767);
        r[i] = noise.Uniform(32767);
    }
    const auto inL = l, inR = r;
    HissState s;
    InitHiss(s);
    SetHissAggressiveness(s, 1);
    RunHissStereo(s, l.data(), r.data(), 255);
    // The 255th sample closes the first window before it is filtered, so the
    // first 254 outputs are the dry signal.
    for (size_t i = 0; i < 254; ++i) {
        EXPECT_EQ(l[i], i < kHissLatency ? 0 : inL[i - kHissLatency]) << i;
        EXPECT_EQ(r[i], i < kHissLatency ? 0 : inR[i - kHissLatency]) << i;
    }
    EXPECT_NE(s.dryMix, kHissDryOnly);
    EXPECT_EQ(s.peak, 0);
    EXPECT_GT(s.lastPeak, 1000);
}

// Runs a stereo signal of n samples through a hiss reducer with the given
// aggressiveness; returns the left output.
struct HissRun {
    HissState state;
    std::vector<int32_t> in, out;
};

template <typename Gen>
HissRun RunStereo(int aggressiveness, int n, Gen gen) {
    HissRun run;
    InitHiss(run.state);
    SetHissAggressiveness(run.state, aggressiveness);
    run.in.resize(static_cast<size_t>(n));
    std::vector<int32_t> right(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        gen(i, run.in[static_cast<size_t>(i)], right[static_cast<size_t>(i)]);
    run.out = run.in;
    for (int i = 0; i < n; i += 2048) {
        RunHissStereo(run.state, run.out.data() + i, right.data() + i, std::min(2048, n - i));
    }
    return run;
}

double TrebleChangeDb(const HissRun& run, int from, int to) {
    // Compare like with like: the output lags the input by 9 samples.
    std::vector<int32_t> aligned(run.out.begin() + kHissLatency, run.out.end());
    return 10.0 * std::log10(testsig::TrebleEnergy(aligned, from, to) /
                             testsig::TrebleEnergy(run.in, from, to));
}

TEST(Hiss, SteadyHighFrequencyHissDrivesKToZero) {
    // A steady treble signal has equal window peaks: q = 256, flatness 0, k = 0.
    // The start (an average that grows from 0) reads as fluctuation; flatness
    // then falls by 1/1024 of the way per window at level 1 (1/512 at 2, 1/256
    // at 3), so k reaches 0 after about 11 s at level 1.
    for (int aggressiveness : {1, 2, 3}) {
        Noise noise(30);
        auto run = RunStereo(aggressiveness, 20 * kRate, [&](int i, int32_t& l, int32_t& r) {
            const double hiss = std::sin(2.0 * 3.141592653589793 * 15000.0 * i / kRate);
            l = static_cast<int32_t>(std::lround(300.0 * hiss)) + noise.Uniform(3);
            r = l;
        });
        EXPECT_EQ(run.state.dryMix, 0) << aggressiveness;
        EXPECT_EQ(HissMeterCode(run.state), 255) << aggressiveness;
        EXPECT_LT(TrebleChangeDb(run, 19 * kRate, 20 * kRate - 20), -20.0) << aggressiveness;
    }
}

TEST(Hiss, SteadyWhiteNoiseAtMinus40dBFSLosesMostOfItsTreble) {
    // Measured over 25 ... 30 s: k 0 (level 2: k 4) and -34 dB of treble in every
    // mode. The start-up reads as fluctuation, so level 1 (the slowest release)
    // gets there last: at 10 s it still had k about 740 and -8.4 dB.
    struct Case {
        int aggressiveness;
        double maxTrebleDb;
        int32_t maxK;
    };
    for (const Case& c : {Case{1, -25.0, 50}, Case{2, -25.0, 50}, Case{3, -25.0, 50}}) {
        Noise noise(7);
        auto run = RunStereo(c.aggressiveness, 30 * kRate, [&](int, int32_t& l, int32_t& r) {
            l = noise.Gaussian(327.68);
            r = noise.Gaussian(327.68);
        });
        const double treble = TrebleChangeDb(run, 25 * kRate, 30 * kRate - 20);
        EXPECT_LT(treble, c.maxTrebleDb) << c.aggressiveness;
        EXPECT_LE(run.state.dryMix, c.maxK) << c.aggressiveness;
        std::printf("hiss level %d, white noise -40 dBFS: k %d, treble %+.1f dB\n",
                    c.aggressiveness, run.state.dryMix, treble);
    }
}

// Music-like material: plucked notes with harmonics up to 16 kHz, a new note
// every 120 ms with a fast decay, over a quiet hiss floor.
int32_t MusicSample(int i, Noise& noise) {
    static const double kNotes[] = {220.0, 330.0, 262.0, 392.0, 294.0, 440.0, 349.0, 523.0};
    const int period = kRate * 120 / 1000;
    const int note = (i / period) % 8;
    const double t = static_cast<double>(i % period) / kRate;
    const double decay = std::exp(-t * 40.0);
    double v = 0.0;
    for (int h = 1; h <= 30; ++h) {
        const double f = kNotes[note] * h;
        if (f > 16000.0) break;
        v += std::sin(2.0 * 3.141592653589793 * f * t) / h;
    }
    return static_cast<int32_t>(std::lround(8000.0 * decay * v)) + noise.Uniform(30);
}

TEST(Hiss, MusicWithMovingTrebleKeepsIt) {
    for (int aggressiveness : {1, 2, 3}) {
        Noise noise(40);
        auto run = RunStereo(aggressiveness, 10 * kRate, [&](int i, int32_t& l, int32_t& r) {
            l = MusicSample(i, noise);
            r = l;
        });
        const double treble = TrebleChangeDb(run, 5 * kRate, 10 * kRate - 20);
        EXPECT_GT(treble, -1.0) << aggressiveness;
        EXPECT_GT(run.state.dryMix, 3500) << aggressiveness;
        std::printf("hiss level %d, plucked notes: k %d, treble %+.2f dB\n", aggressiveness,
                    run.state.dryMix, treble);
    }
}

TEST(Hiss, StronglyFluctuatingTrebleDrivesKTo4095) {
    // Treble bursts whose level changes by 20 dB and more from window to window:
    // flatness climbs to its limit (16000 or 14000) and k to 4095.
    struct Case {
        int aggressiveness;
        int32_t flatnessLimit;
    };
    for (const Case& c : {Case{1, 16000}, Case{2, 16000}, Case{3, 14000}, Case{200, 16000}}) {
        Noise noise(50);
        int32_t amplitude = 0;
        int32_t quiet = 100;
        auto run = RunStereo(c.aggressiveness, 5 * kRate, [&](int i, int32_t& l, int32_t& r) {
            // Windows close on samples 254, 510, ... (i + 1 = 256 w + 255). Every
            // other window is loud except its last 10 samples, so that the quiet
            // windows' detector history holds no loud samples.
            const int w = (i + 1) / 256;
            const int at = (i + 1) % 256;
            if (at == 0) quiet = 100 + noise.Uniform(50);
            amplitude = (w % 2 == 0 && at < 246) ? 20000 : quiet;
            l = noise.Uniform(amplitude);
            r = noise.Uniform(amplitude);
        });
        EXPECT_LE(run.state.flatness, c.flatnessLimit) << c.aggressiveness;
        EXPECT_GE(run.state.flatness, c.flatnessLimit - 200) << c.aggressiveness;
        EXPECT_EQ(run.state.dryMix, 4095) << c.aggressiveness;
        EXPECT_EQ(HissMeterCode(run.state), 0) << c.aggressiveness;
    }
}

TEST(Hiss, MonoIsAnalysedAsTheCentreOnBothChannels) {
    Noise noise(60);
    std::vector<int32_t> c(30000);
    for (size_t i = 0; i < c.size(); ++i)
        c[i] = MusicSample(static_cast<int>(i), noise) / 2 + noise.Uniform(2000);
    auto l = c, r = c, mono = c;
    HissState a, b;
    InitHiss(a);
    InitHiss(b);
    SetHissAggressiveness(a, 2);
    SetHissAggressiveness(b, 2);
    RunHissStereo(a, l.data(), r.data(), 30000);
    RunHissMono(b, mono.data(), 30000);
    EXPECT_EQ(mono, l);
    EXPECT_EQ(a.dryMix, b.dryMix);
    EXPECT_EQ(a.flatness, b.flatness);
}

TEST(Hiss, BlockSplitsGiveTheSameOutput) {
    Noise noise(70);
    std::vector<int32_t> l(20000), r(20000);
    for (size_t i = 0; i < l.size(); ++i) {
        l[i] = MusicSample(static_cast<int>(i), noise) + noise.Uniform(500);
        r[i] = noise.Uniform(3000);
    }
    auto run = [&](int block) {
        HissState s;
        InitHiss(s);
        SetHissAggressiveness(s, 3);
        auto a = l, b = r;
        for (size_t i = 0; i < a.size(); i += static_cast<size_t>(block)) {
            const int n =
                static_cast<int>(std::min<size_t>(static_cast<size_t>(block), a.size() - i));
            RunHissStereo(s, a.data() + i, b.data() + i, n);
        }
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const auto whole = run(20000);
    for (int block : {1, 254, 255, 256, 2048}) EXPECT_EQ(run(block), whole) << block;
}

TEST(Hiss, MeterCodes) {
    HissState s;
    InitHiss(s);
    struct Case {
        int32_t k;
        uint8_t code;
    };
    for (const Case& c : {Case{4096, 0}, Case{4095, 0}, Case{2048, 51}, Case{1000, 105},
                          Case{100, 255}, Case{0, 255}}) {
        s.dryMix = c.k;
        EXPECT_EQ(HissMeterCode(s), c.code) << c.k;
    }
}

TEST(Hiss, WindowsKeepTheirPlaceWhenTheCounterWraps) {
    HissState s;
    InitHiss(s);
    SetHissAggressiveness(s, 1);
    s.counter = INT32_MAX - 10;  // low byte 0xF5: the window closes 10 samples on
    std::vector<int32_t> x(600);
    for (size_t i = 0; i < x.size(); ++i) x[i] = (i % 2 == 0) ? 5000 : -5000;
    auto y = x;
    RunHissStereo(s, x.data(), y.data(), 10);
    EXPECT_EQ(s.peak, 0);
    EXPECT_GT(s.lastPeak, 1);
    RunHissStereo(s, x.data() + 10, y.data() + 10, 255);  // through the wrap to 0x800000FE
    EXPECT_GT(s.peak, 0);
    RunHissStereo(s, x.data() + 265, y.data() + 265, 1);  // 0x800000FF closes the next window
    EXPECT_EQ(s.peak, 0);
    EXPECT_EQ(s.counter, static_cast<int32_t>(0x800000FFu));
}

}  // namespace
}  // namespace tessel
