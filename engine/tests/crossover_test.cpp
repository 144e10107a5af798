#include "engine/crossover.h"
#include "engine/fixed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

namespace tessel {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<int32_t> Noise(int n, uint32_t seed, int32_t amplitude) {
    std::vector<int32_t> v(static_cast<size_t>(n));
    for (int32_t& s : v) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<int32_t>(seed >> 8) % amplitude;
    }
    return v;
}

// One slot: a band table over owned buffers and one instance of a design.
struct Slot {
    explicit Slot(int design, int length = 1 << 16) {
        wide.resize(static_cast<size_t>(length));
        for (auto& b : bands) b.assign(static_cast<size_t>(length), 0);
        table.wideband = wide.data();
        for (int k = 0; k < kCrossoverMaxBands; ++k) table.band[k] = bands[k].data();
        ok = CreateCrossover(x, design, &table);
    }
    ~Slot() { DestroyCrossover(x); }
    // Splits input in blocks of the given size; band outputs land at the same
    // positions as their input.
    void Split(const std::vector<int32_t>& in, int block) {
        std::copy(in.begin(), in.end(), wide.begin());
        for (size_t done = 0; done < in.size(); done += static_cast<size_t>(block)) {
            int n = std::min<int>(block, static_cast<int>(in.size() - done));
            table.wideband = wide.data() + done;
            for (int k = 0; k < kCrossoverMaxBands; ++k) table.band[k] = bands[k].data() + done;
            SplitBands(x, n);
        }
        table.wideband = wide.data();
        for (int k = 0; k < kCrossoverMaxBands; ++k) table.band[k] = bands[k].data();
    }
    int32_t Band(int k, int i) const { return bands[k][static_cast<size_t>(i)]; }
    int32_t Sum(int i) const {
        int32_t s = 0;
        for (int k = 0; k < CrossoverBandCount(x.design); ++k) s += Band(k, i);
        return s;
    }

    std::vector<int32_t> wide;
    std::vector<int32_t> bands[kCrossoverMaxBands];
    BandTable table;
    Crossover x;
    bool ok = false;
};

TEST(CrossoverSetup, CoefficientsBySampleRate) {
    struct Case {
        int design;
        int rate;
        CascadeCoefficients expected;
    };
    const Case cases[] = {
        {0, 48000, {4, 29, 182, 0}},  {0, 44100, {4, 32, 196, 0}},  {0, 32000, {4, 32, 196, 0}},
        {1, 48000, {3, 15, 81, 193}}, {1, 44100, {3, 19, 87, 206}}, {1, 96000, {3, 19, 87, 206}},
        {2, 48000, {3, 15, 81, 193}}, {2, 22050, {3, 19, 87, 206}},
    };
    for (const Case& c : cases) {
        CascadeCoefficients k = CrossoverCoefficients(c.design, c.rate);
        EXPECT_EQ(k.low, c.expected.low) << c.design << " " << c.rate;
        EXPECT_EQ(k.mid, c.expected.mid) << c.design << " " << c.rate;
        EXPECT_EQ(k.split1, c.expected.split1) << c.design << " " << c.rate;
        EXPECT_EQ(k.split2, c.expected.split2) << c.design << " " << c.rate;
    }
}

TEST(CrossoverSetup, RateChangeRetunesDesignZeroAndRestartsItsStates) {
    Slot s(0);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.x.cascade[1].a, 32);
    EXPECT_EQ(s.x.cascade[2].a, 196);
    s.Split(Noise(1000, 1, 20000), 1000);
    ASSERT_NE(s.x.cascade[0].stage[2], 0);
    EXPECT_EQ(CrossoverCall(s.x, CrossoverOp::kSetRate, 48000), 0);
    EXPECT_EQ(s.x.cascade[0].a, 4);
    EXPECT_EQ(s.x.cascade[1].a, 29);
    EXPECT_EQ(s.x.cascade[2].a, 182);
    for (const OnePoleCascade& c : s.x.cascade) {
        for (int32_t v : c.stage) EXPECT_EQ(v, 0);
    }
}

TEST(CrossoverSetup, OperationsReportBandCountsAndReferenceLevels) {
    const int32_t levels[3][5] = {{3000, 5000, 6000, 2000, 0},
                                  {3000, 5000, 6000, 4000, 2000},
                                  {7000, 3500, 2000, 2000, 2000}};
    for (int d = 0; d < kCrossoverDesigns; ++d) {
        Slot s(d, 16);
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(CrossoverCall(s.x, CrossoverOp::kBandCount, 0), d == 0 ? 4 : 5);
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(CrossoverCall(s.x, CrossoverOp::kReferenceLevel, k), levels[d][k]);
        }
    }
}

TEST(CrossoverSetup, BandsEnumOutsideTheThreeDesignsSelectsTheReference) {
    EXPECT_EQ(CrossoverDesignFor(0), 0);
    EXPECT_EQ(CrossoverDesignFor(1), 1);
    EXPECT_EQ(CrossoverDesignFor(2), 2);
    EXPECT_EQ(CrossoverDesignFor(3), 1);
    EXPECT_EQ(CrossoverDesignFor(255), 1);  // -1 as a signed byte
    EXPECT_EQ(CrossoverDesignFor(128), 1);
}

// DC through design 0 with unity drives: band 1 settles to -x/4 and the others
// to 0. A truncating one-pole step ((d * a) >> 8) stops moving upward once the
// gap d is below 256 / a, and moves on by at least one unit downward. So the
// low cascade reaches negative DC exactly (band 1 = -x/4 exactly) but may rest
// up to 63 units per stage (a = 4) short of positive DC (band 1 within 6 of
// -x/4). The mid cascade sees a transient that decays to 0 and may rest up to
// 7 units per stage (a = 32) short of it, so bands 2 to 4 settle to 0 within
// 6 units either way.
TEST(CascadeCrossover, DcSettlesToMinusAQuarterInBandOne) {
    struct Case {
        int32_t x;
        int32_t tolerance;
    };
    const Case cases[] = {{-1000, 0}, {-4000, 0}, {-32768, 0}, {-1002, 0},
                          {1000, 6},  {4000, 6},  {32767, 6},  {0, 0}};
    for (const Case& c : cases) {
        Slot s(0, 40000);
        ASSERT_TRUE(s.ok);
        s.Split(std::vector<int32_t>(40000, c.x), 4000);
        const int last = 39999;
        const int32_t quarter = static_cast<int32_t>(std::floor(-c.x / 4.0));
        EXPECT_NEAR(s.Band(0, last), quarter, c.tolerance) << c.x;
        for (int k = 1; k < 4; ++k) EXPECT_NEAR(s.Band(k, last), 0, 6) << c.x;
        EXPECT_NEAR(s.Band(1, last) + s.Band(2, last) + s.Band(3, last), 0, c.tolerance + 1) << c.x;
        EXPECT_EQ(s.Band(0, last), s.Band(0, last - 1000)) << "settled, x " << c.x;
    }
}

// The cascade designs are complementary: x = (l >> 3) + m + rest, and the
// second split divides rest exactly. With unity drives each band is a quarter
// of its part and band 1 is inverted, so -b1 + b2 + ... is x / 4 up to one
// unit of truncation per band.
TEST(CascadeCrossover, BandsAddBackToAQuarterOfTheInput) {
    for (int design : {0, 1}) {
        Slot s(design, 20000);
        ASSERT_TRUE(s.ok);
        std::vector<int32_t> in = Noise(20000, 11, 60000);
        s.Split(in, 2048);
        for (int i = 0; i < 20000; ++i) {
            int32_t sum = -s.Band(0, i);
            for (int k = 1; k < CrossoverBandCount(design); ++k) sum += s.Band(k, i);
            ASSERT_NEAR(sum, in[static_cast<size_t>(i)] / 4.0, 5)
                << "design " << design << " at " << i;
        }
    }
}

TEST(CascadeCrossover, DrivesScaleTheirBand) {
    Slot unity(1, 4096);
    Slot driven(1, 4096);
    ASSERT_TRUE(unity.ok && driven.ok);
    for (int k = 0; k < 5; ++k) driven.table.drive[k] = 64;  // four times unity
    std::vector<int32_t> in = Noise(4096, 5, 8000);
    unity.Split(in, 4096);
    driven.Split(in, 4096);
    for (int k = 0; k < 5; ++k) {
        for (int i = 100; i < 4096; i += 97) {
            EXPECT_NEAR(driven.Band(k, i), 4 * unity.Band(k, i), 4) << "band " << k;
        }
    }
}

// Block size must not change anything, and two channels in one loop must give
// what each gives alone.
TEST(AllCrossovers, OutputDoesNotDependOnBlockSizeOrChannelPairing) {
    std::vector<int32_t> in = Noise(9000, 3, 40000);
    for (int design = 0; design < kCrossoverDesigns; ++design) {
        Slot whole(design, 9000);
        ASSERT_TRUE(whole.ok);
        whole.Split(in, 9000);
        for (int block : {1, 3, 64, 511, 513, 2048}) {
            Slot pieces(design, 9000);
            pieces.Split(in, block);
            for (int k = 0; k < CrossoverBandCount(design); ++k) {
                ASSERT_EQ(pieces.bands[k], whole.bands[k]) << design << " block " << block;
            }
        }
        Slot a(design, 9000);
        Slot b(design, 9000);
        Slot c(design, 9000);
        std::vector<int32_t> other = Noise(9000, 4, 30000);
        std::copy(in.begin(), in.end(), a.wide.begin());
        std::copy(other.begin(), other.end(), b.wide.begin());
        std::copy(in.begin(), in.end(), c.wide.begin());
        Crossover* three[3] = {&a.x, &b.x, &c.x};
        SplitBandsMany(three, 3, 9000);
        Slot bAlone(design, 9000);
        bAlone.Split(other, 9000);
        for (int k = 0; k < CrossoverBandCount(design); ++k) {
            EXPECT_EQ(a.bands[k], whole.bands[k]) << design;
            EXPECT_EQ(c.bands[k], whole.bands[k]) << design;
            EXPECT_EQ(b.bands[k], bAlone.bands[k]) << design;
        }
    }
}

// A block where no main channel is active hands over an empty list.
TEST(AllCrossovers, EmptyChannelListIsANoOp) {
    SplitBandsMany(nullptr, 0, 2048);
    Slot s(1, 16);
    ASSERT_TRUE(s.ok);
    Crossover* one[1] = {&s.x};
    SplitBandsMany(one, 1, 0);
    for (const OnePoleCascade& c : s.x.cascade) {
        for (int32_t v : c.stage) EXPECT_EQ(v, 0);
    }
}

TEST(LfePath, InvertsAndLowPassesInEveryDesign) {
    for (int design = 0; design < kCrossoverDesigns; ++design) {
        Slot s(design, 16);
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.x.lfe.a, 9);
        EXPECT_EQ(s.x.lfe.order, 5);
        // Negative DC settles exactly (the steps round away from the state).
        std::vector<int32_t> dc(20000, -1000);
        ProcessLfe(s.x, dc.data(), 20000);
        EXPECT_EQ(dc.back(), 1000) << design;
        // A 40 Hz tone passes inverted, a 10 kHz tone is removed.
        SetCrossoverRate(s.x, 44100);
        std::vector<int32_t> low(8820);
        std::vector<int32_t> high(8820);
        for (size_t i = 0; i < low.size(); ++i) {
            low[i] = static_cast<int32_t>(10000 * std::sin(2 * kPi * 40 * i / 44100.0));
            high[i] = static_cast<int32_t>(10000 * std::sin(2 * kPi * 10000 * i / 44100.0));
        }
        std::vector<int32_t> lowOut = low;
        ProcessLfe(s.x, lowOut.data(), static_cast<int>(lowOut.size()));
        SetCrossoverRate(s.x, 44100);
        std::vector<int32_t> highOut = high;
        ProcessLfe(s.x, highOut.data(), static_cast<int>(highOut.size()));
        double correlation = 0.0;
        int32_t highPeak = 0;
        for (size_t i = 4410; i < low.size(); ++i) {
            correlation += static_cast<double>(low[i]) * lowOut[i];
            highPeak = std::max(highPeak, std::abs(highOut[i]));
        }
        EXPECT_LT(correlation, 0.0) << design;
        EXPECT_LT(highPeak, 10) << design;
    }
}

TEST(LfePath, StageValuesAreClampedAfterEachBlock) {
    Slot s(1, 16);
    ASSERT_TRUE(s.ok);
    std::vector<int32_t> loud(30000, 4000000);  // 8x is far beyond 2^23
    ProcessLfe(s.x, loud.data(), 30000);
    for (int32_t v : s.x.lfe.stage) EXPECT_EQ(v, 8388608);
    std::vector<int32_t> neg(30000, -4000000);
    ProcessLfe(s.x, neg.data(), 30000);
    for (int32_t v : s.x.lfe.stage) EXPECT_EQ(v, -8388608);
}

TEST(LinearPhaseFilters, KeepTheirFixedTapsAndSums) {
    struct Case {
        int length;
        int32_t centre;
        int32_t first[6];
        int32_t sum;
        int32_t sumTolerance;
    };
    const Case cases[5] = {
        {51, 2474, {-6, -8, -11, -17, -25, -35}, 32768, 1},
        {51, 4627, {6, 7, 8, 11, 18, 29}, 0, 1},
        {51, 9578, {-1, 1, 5, 9, 6, -4}, 0, 1},
        {51, 4179, {0, -1, -3, -7, -11, -18}, 0, 1},
        {25, 24464, {-7, -16, -38, -56, 5, 245}, 0, 1},
    };
    for (int k = 0; k < 5; ++k) {
        const Case& c = cases[k];
        FirTable f = LinearPhaseFir(k);
        ASSERT_EQ(f.length, c.length) << k;
        EXPECT_EQ(f.taps[(c.length - 1) / 2], c.centre) << k;
        for (int i = 0; i < 6; ++i) EXPECT_EQ(f.taps[i], c.first[i]) << k << " tap " << i;
        for (int i = 0; i < c.length; ++i) {
            EXPECT_EQ(f.taps[i], f.taps[c.length - 1 - i]) << k << " tap " << i;
            EXPECT_GE(f.taps[i], -32768);
            EXPECT_LE(f.taps[i], 32767);
        }
        EXPECT_NEAR(std::accumulate(f.taps, f.taps + c.length, 0), c.sum, c.sumTolerance) << k;
    }
}

// An impulse of 2^17 with unity drives gives each full-rate band its own taps
// (2^17 * 16 >> 21 = 1), so the delays read off directly.
TEST(LinearPhaseCrossover, DelaysBandsFourAndFiveBy144And157) {
    Slot s(2, 1024);
    ASSERT_TRUE(s.ok);
    std::vector<int32_t> impulse(1024, 0);
    impulse[0] = 1 << 17;
    s.Split(impulse, 1024);
    const FirTable fir4 = LinearPhaseFir(3);
    const FirTable fir5 = LinearPhaseFir(4);
    for (int n = 0; n < 1024; ++n) {
        const int t4 = n - kBand4Delay;
        const int t5 = n - kBand5Delay;
        EXPECT_EQ(s.Band(3, n), t4 >= 0 && t4 < fir4.length ? fir4.taps[t4] : 0) << n;
        EXPECT_EQ(s.Band(4, n), t5 >= 0 && t5 < fir5.length ? fir5.taps[t5] : 0) << n;
    }
    EXPECT_EQ(s.Band(3, kLinearPhaseLatency), fir4.taps[25]);
    EXPECT_EQ(s.Band(4, kLinearPhaseLatency), fir5.taps[12]);
}

// Every band leaves with the same latency: an impulse comes back as one peak,
// 169 samples later, at a quarter of its height, whatever its position
// against the decimation phase, and every band's energy is centred there.
TEST(LinearPhaseCrossover, BandsAreAlignedAndSumToADelayedImpulse) {
    for (int offset = 0; offset < 4; ++offset) {
        Slot s(2, 2048);
        ASSERT_TRUE(s.ok);
        std::vector<int32_t> impulse(2048, 0);
        impulse[static_cast<size_t>(offset)] = 32000;
        s.Split(impulse, 2048);
        int peak = 0;
        for (int n = 0; n < 2048; ++n) {
            if (std::abs(s.Sum(n)) > std::abs(s.Sum(peak))) peak = n;
        }
        EXPECT_EQ(peak, offset + kLinearPhaseLatency);
        EXPECT_NEAR(s.Sum(peak), 8000, 300) << offset;
        // Each band's energy is centred on the same sample.
        for (int k = 0; k < 5; ++k) {
            double energy = 0.0;
            double moment = 0.0;
            for (int n = 0; n < 2048; ++n) {
                const double e = static_cast<double>(s.Band(k, n)) * s.Band(k, n);
                energy += e;
                moment += e * n;
            }
            ASSERT_GT(energy, 0.0);
            EXPECT_NEAR(moment / energy, offset + kLinearPhaseLatency, 1.0) << "band " << k;
        }
    }
}

// A carry out of range (a rebuild racing the audio thread) is brought back
// into range instead of steering the copies.
TEST(LinearPhaseCrossover, OutOfRangeCarryIsKeptInRange) {
    for (int torn : {-5, 4, 1000}) {
        Slot s(2, 3000);
        ASSERT_TRUE(s.ok);
        s.Split(Noise(1000, 2, 20000), 1000);
        s.x.linear->pendingCount = torn;
        s.Split(Noise(3000, 3, 20000), 700);
        EXPECT_GE(s.x.linear->pendingCount, 0) << torn;
        EXPECT_LE(s.x.linear->pendingCount, 3) << torn;
    }
}

// The summed response of the five bands, measured with sines: the amplitude
// of the sum at the input's frequency against a quarter of the input.
TEST(LinearPhaseCrossover, SummedResponseOfTheFiveBandsIsFlat) {
    const double freqs[] = {30,   60,   100,  200,   300,   416,   600,   800,   1000,
                            1195, 1500, 2000, 2500,  2806,  3200,  3800,  4500,  5000,
                            5588, 6500, 8000, 10000, 12000, 14000, 16000, 18000, 19500};
    const int n = 32768;
    const int skip = 4096;
    for (double f : freqs) {
        Slot s(2, n);
        ASSERT_TRUE(s.ok);
        std::vector<int32_t> in(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            in[static_cast<size_t>(i)] =
                static_cast<int32_t>(std::lround(16000 * std::sin(2 * kPi * f * i / 44100.0)));
        }
        s.Split(in, 2048);
        double c = 0.0;
        double q = 0.0;
        for (int i = skip; i < n; ++i) {
            const double w = 2 * kPi * f * (i - kLinearPhaseLatency) / 44100.0;
            c += s.Sum(i) * std::cos(w);
            q += s.Sum(i) * std::sin(w);
        }
        const double amplitude = 2.0 * std::hypot(c, q) / (n - skip);
        const double db = 20.0 * std::log10(amplitude / 4000.0);
        EXPECT_NEAR(db, 0.0, 0.25) << f << " Hz";
        // Linear phase: the sum is in phase with the input 169 samples back.
        EXPECT_GT(q, 0.0) << f << " Hz";
    }
}

TEST(Recombination, WeightsEachBandWithItsMixingGain) {
    const int n = 300;
    std::vector<int32_t> bands[5];
    for (int k = 0; k < 5; ++k) bands[k] = Noise(n, static_cast<uint32_t>(k + 20), 200000);
    const int32_t* ptr[5] = {bands[0].data(), bands[1].data(), bands[2].data(), bands[3].data(),
                             bands[4].data()};
    const int32_t gains[5] = {2452, 4096, 17, 8191, 100000};
    for (int count : {4, 5}) {
        std::vector<int32_t> out(static_cast<size_t>(n));
        RecombineBands(out.data(), ptr, gains, count, n);
        for (int i = 0; i < n; ++i) {
            int64_t expected = 0;
            for (int k = 0; k < count; ++k) {
                expected +=
                    (static_cast<int64_t>(bands[k][static_cast<size_t>(i)]) * (gains[k] >> 4)) >>
                    8;  // floor, as the arithmetic shift
            }
            ASSERT_EQ(out[static_cast<size_t>(i)], expected) << count << " bands at " << i;
        }
    }
    // Unity gain (4096) gives the plain sum.
    const int32_t unity[5] = {4096, 4096, 4096, 4096, 4096};
    const int32_t b[5] = {-7, 300, 12, -1, 5};
    const int32_t* one[5] = {&b[0], &b[1], &b[2], &b[3], &b[4]};
    int32_t out = 0;
    RecombineBands(&out, one, unity, 5, 1);
    EXPECT_EQ(out, 309);
}

// A fixed programme through every design and the LFE path, hashed. Native and
// Windows builds must agree bit for bit; the value is this arithmetic's.
TEST(AllCrossovers, GoldenOutputHash) {
    std::vector<int32_t> in = Noise(6000, 99, 70000);
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&](int32_t v) {
        hash ^= static_cast<uint32_t>(v);
        hash *= 1099511628211ull;
    };
    for (int design = 0; design < kCrossoverDesigns; ++design) {
        Slot s(design, 6000);
        ASSERT_TRUE(s.ok);
        s.table.drive[0] = 37;
        s.table.drive[4] = 9;
        s.Split(in, 1000);
        for (int k = 0; k < CrossoverBandCount(design); ++k) {
            for (int32_t v : s.bands[k]) mix(v);
        }
        std::vector<int32_t> lfe = in;
        ProcessLfe(s.x, lfe.data(), 6000);
        for (int32_t v : lfe) mix(v);
    }
    EXPECT_EQ(hash, 5817278300069082010u);
}

}  // namespace
}  // namespace tessel

namespace tessel {
namespace {

// Band 1 drive at the top of its control (16 times unity) on a loud band: the
// settled low-pass stage is just under 2^24 for a DC of 2^21, and 256 times it
// passes 2^31. The product saturates, so band 1 stays at its inverted extreme
// instead of wrapping to a small value of the other sign; the channel pair in
// the two-lane path and the single channel agree.
TEST(CascadeCrossover, LoudBandTimesTopDriveSaturates) {
    constexpr int kLength = 4000;
    Slot a(1, kLength), b(1, kLength), c(1, kLength);
    Crossover* three[3] = {&a.x, &b.x, &c.x};
    for (Slot* s : {&a, &b, &c}) {
        ASSERT_TRUE(s->ok);
        std::fill(s->wide.begin(), s->wide.end(), 1 << 21);
        s->table.drive[0] = 256;
    }
    SplitBandsMany(three, 3, kLength);
    for (Slot* s : {&a, &b, &c}) {
        EXPECT_EQ(s->Band(0, kLength - 1), Sub32(0, INT32_MAX) >> 9);
    }
}

}  // namespace
}  // namespace tessel

namespace tessel {
namespace {

// Bands far above full scale times the largest mixing gain the controls give
// (65536, 16 in the product): 2^24 * 4096 passes 2^31 and saturates, in the
// four-lane steps (samples 0 .. 7) and in the sample loop after them (8 .. 10)
// alike: (2^31 - 1) >> 8 per band with the sign of the band.
TEST(Recombination, ProductsSaturateInLanesAndSampleLoopAlike) {
    constexpr int kCount = 11;
    std::vector<int32_t> b1(kCount), b2(kCount);
    for (int i = 0; i < kCount; ++i) {
        b1[static_cast<size_t>(i)] = i % 2 == 0 ? (1 << 24) : -(1 << 24);
        b2[static_cast<size_t>(i)] = 1 << 24;
    }
    const int32_t* bands[2] = {b1.data(), b2.data()};
    const int32_t gains[2] = {65536, 65536};
    std::vector<int32_t> out(kCount);
    RecombineBands(out.data(), bands, gains, 2, kCount);
    for (int i = 0; i < kCount; ++i) {
        const int32_t first = i % 2 == 0 ? (INT32_MAX >> 8) : (INT32_MIN >> 8);
        EXPECT_EQ(out[static_cast<size_t>(i)], first + (INT32_MAX >> 8)) << i;
    }
}

}  // namespace
}  // namespace tessel
