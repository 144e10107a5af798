// Look-ahead limiter (against a straightforward stream model), its parameter
// table, the clipper and the LFE delay line.
#include "engine/limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace tessel {
namespace {

// Unity target gain; the tests compare gain, minGain and table values against this and against
// fractions of it.
constexpr int32_t kUnity = kLimiterUnity;

// Returns a heap-held state already run through SetupLimiter with the three parameters and
// threshold t.
std::unique_ptr<LimiterState> MakeLimiter(int p1, int p2, int p3, int32_t t) {
    auto s = std::make_unique<LimiterState>();
    SetupLimiter(*s, p1, p2, p3, t);
    return s;
}

// Runs one block through a buffer with room for the delay.
std::vector<int32_t> RunBlock(LimiterState& s, const std::vector<int32_t>& in, bool final = false) {
    // The buffer has room for kLimiterMaxDelay + 2 samples past the block, filled with -777 beyond
    // the input. After the run it is cut back to the input length, so only the first in.size()
    // samples are compared.
    std::vector<int32_t> buf(in.size() + kLimiterMaxDelay + 2, -777);
    std::copy(in.begin(), in.end(), buf.begin());
    if (final) {
        RunFinalLimiter(s, buf.data(), static_cast<int>(in.size()));
    } else {
        RunLimiter(s, buf.data(), static_cast<int>(in.size()));
    }
    buf.resize(in.size());
    return buf;
}

// Noise with loud bursts, deterministic.
std::vector<int32_t> Programme(int n, uint32_t seed) {
    std::vector<int32_t> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Linear congruential step on the seed; (seed >> 8) supplies the value below, so the
        // sequence depends only on the starting seed.
        seed = seed * 1664525u + 1013904223u;
        // Groups of 900 samples repeat: the middle 300 (e.g. 300–599, 1200–1499) are loud bursts
        // up to ±90000, the rest stay within ±6000.
        const int32_t amplitude = ((i / 300) % 3 == 1) ? 90000 : 6000;
        // The remainder modulo 2a + 1, minus a, lands in [-a, a].
        x[static_cast<size_t>(i)] =
            static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(2 * amplitude + 1)) -
            amplitude;
    }
    return x;
}

// A stream model of the limiter: the audio is one long delayed stream z (D zeros
// followed by the input), each block of c samples is the window z[o, o + c + D)
// processed pair by pair from its start, and its first c samples are the output.
struct ReferenceLimiter {
    int lookAhead, delay, holdLength, smoothShift, releaseShift;
    int64_t threshold;
    bool final;
    std::vector<int64_t> stream;
    size_t offset = 0;
    // smooth tracks g × 1024 and is applied as (smooth >> 16) / 2^11. At 0x8000000 that factor is
    // 2048 / 2048, so smooth and slow start at unity.
    int64_t g = kUnity, minGain = kUnity, hold = 0, smooth = 0x8000000, slow = 0x8000000;

    ReferenceLimiter(int p1, int p2, int p3, int32_t t, bool isFinal)
        : releaseShift(p2), threshold(t), final(isFinal) {
        // Rows give hold length, smoother shift and look-ahead. p1 of 1–3 picks rows 0–2, and any
        // other value picks the last row; p1 = 1 gives hold 11, shift 2, look-ahead 9.
        const int table[4][3] = {{11, 2, 9}, {41, 3, 39}, {81, 4, 79}, {161, 4, 79}};
        const int row = (p1 >= 1 && p1 <= 3) ? p1 - 1 : 3;
        holdLength = table[row][0];
        smoothShift = table[row][1];
        lookAhead = table[row][2];
        // Delay is 10 for p3 = 1, 40 for p3 = 2 and 80 for anything else. The stream is primed
        // with that many zeros, which become the first outputs.
        delay = p3 == 1 ? 10 : (p3 == 2 ? 40 : 80);
        stream.assign(static_cast<size_t>(delay), 0);
    }

    // Entry i is threshold × 32 / i, and entry 0 is defined as zero.
    int64_t TableEntry(int64_t i) const { return i == 0 ? 0 : threshold * 32 / i; }

    // Interpolates linearly between entries u >> 12 and u >> 12 + 1 with a 12-bit fraction, capped
    // at unity. For threshold 32000 and u = 64000: i = 15, fraction 2560, 68266 + ((64000 − 68266)
    // × 2560 >> 12) = 65599.
    int64_t Gain(int64_t u) const {
        const int64_t i = u >> 12;
        const int64_t g0 = TableEntry(i);
        const int64_t g1 = TableEntry(i + 1);
        return std::min<int64_t>(g0 + (((g1 - g0) * (u & 4095)) >> 12), kUnity);
    }

    std::vector<int32_t> Process(const std::vector<int32_t>& block) {
        for (int32_t v : block) stream.push_back(v);
        const size_t c = block.size();
        // The window holds this block plus delay samples ahead of it, so the detector can see up
        // to delay samples beyond the block's end.
        std::vector<int64_t> w(stream.begin() + static_cast<ptrdiff_t>(offset),
                               stream.begin() + static_cast<ptrdiff_t>(offset + c) + delay);
        w.push_back(0);  // an odd block's last pair may read one past the window
        // The floor keeps the release step g >> (releaseShift − 1) above zero for shifts up to 13;
        // e.g. 4096 >> 8 = 16. It applies only at the start of a block.
        g = std::max<int64_t>(g, 4096);
        // Gain logic runs once per pair of samples, so hold falls by 2 per step and an odd block's
        // last pair takes the padding slot.
        for (size_t i = 0; i < c; i += 2) {
            // Once the hold has run out, g grows by g / 2^(releaseShift − 1) per pair up to unity;
            // with shift 9 that is a factor of 1 + 1/256. Otherwise hold keeps counting down,
            // below zero if nothing triggers.
            if (hold < 1 && g < kUnity) {
                g = std::min<int64_t>(g + (g >> (releaseShift - 1)), kUnity);
            } else {
                hold -= 2;
            }
            // One-pole smoother toward g × 1024. The arithmetic shift floors, so smaller shifts
            // follow faster.
            smooth += (g * 1024 - smooth) >> (smoothShift - 1);
            int64_t applied = smooth;
            // In the final variant, slow follows smooth with a shift of 9 and the lower of the two
            // is applied. After a dip the gain therefore comes back at slow's pace.
            if (final) {
                slow += (smooth - slow) >> 9;
                applied = std::min(smooth, slow);
            }
            w[i] = (w[i] * (applied >> 16)) >> 11;
            w[i + 1] = (w[i + 1] * (applied >> 16)) >> 11;
            // minGain is kept on g's scale: the plain variant records g, and the final variant
            // records the applied value >> 10, since smooth is about g × 1024.
            minGain = std::min(minGain, final ? applied >> 10 : g);
            // The detector reads the pair lookAhead samples ahead and scales it by the current
            // target g (g >> 6 over 2^11). Of the two, the larger scaled magnitude wins, and a tie
            // keeps the first.
            const int64_t x0 = w[i + static_cast<size_t>(lookAhead)];
            const int64_t x1 = w[i + static_cast<size_t>(lookAhead) + 1];
            const int64_t v0 = (x0 * (g >> 6)) >> 11;
            const int64_t v1 = (x1 * (g >> 6)) >> 11;
            const bool second = std::llabs(v1) > std::llabs(v0);
            const int64_t u = second ? x1 : x0;
            const int64_t v = second ? v1 : v0;
            // If the predicted output passes the threshold on either side, g jumps to the table
            // gain for the raw sample's magnitude and the hold restarts.
            if (v > threshold) {
                g = Gain(u);
                hold = holdLength;
            } else if (v < -threshold) {
                g = Gain(-u);
                hold = holdLength;
            }
        }
        // The next window starts where this block's output ended. The stream keeps growing with
        // raw input, so each block is reprocessed from unscaled samples.
        offset += c;
        return std::vector<int32_t>(w.begin(), w.begin() + static_cast<ptrdiff_t>(c));
    }
};

// Holds one parameter set, the threshold, the variant, and a list of block lengths used in
// rotation.
struct ModelCase {
    const char* name;
    int p1, p2, p3;
    int32_t threshold;
    bool final;
    std::vector<int> blocks;  // block lengths, repeated
};

class LimiterModel : public ::testing::TestWithParam<ModelCase> {};

// Feeds 12000 samples to the real limiter and the model with the same block splits. After every
// block it checks the output and the gain, hold, smoother and minGain state.
TEST_P(LimiterModel, MatchesStreamModel) {
    const ModelCase& c = GetParam();
    auto s = MakeLimiter(c.p1, c.p2, c.p3, c.threshold);
    ReferenceLimiter ref(c.p1, c.p2, c.p3, c.threshold, c.final);
    const std::vector<int32_t> all = Programme(12000, 99);
    size_t pos = 0;
    size_t k = 0;
    while (pos < all.size()) {
        // Block lengths cycle through the list and the last one is cut to what remains. Lists like
        // {37, 5, 1, 300} exercise odd blocks and single samples.
        const size_t n =
            std::min(static_cast<size_t>(c.blocks[k++ % c.blocks.size()]), all.size() - pos);
        std::vector<int32_t> block(all.begin() + static_cast<ptrdiff_t>(pos),
                                   all.begin() + static_cast<ptrdiff_t>(pos + n));
        const std::vector<int32_t> want = ref.Process(block);
        const std::vector<int32_t> got = RunBlock(*s, block, c.final);
        ASSERT_EQ(got, want) << "block at " << pos;
        ASSERT_EQ(s->gain, ref.g);
        ASSERT_EQ(s->hold, ref.hold);
        ASSERT_EQ(s->smoothGain, ref.smooth);
        ASSERT_EQ(s->minGain, ref.minGain);
        pos += n;
    }
    // The ±90000 bursts are far above every threshold here, so a minGain under 0.7 of unity shows
    // the comparison covered real limiting.
    EXPECT_LT(ref.minGain, kUnity * 7 / 10);  // the bursts did trigger it
}

// The lambda turns each case's name field into the test name suffix.
INSTANTIATE_TEST_SUITE_P(
    Settings, LimiterModel,
    ::testing::Values(ModelCase{"final", 1, 9, 1, 32000, true, {2048}},
                      ModelCase{"finalOddBlocks", 1, 9, 1, 32000, true, {37, 5, 1, 300}},
                      ModelCase{"finalSmooth", 4, 11, 4, 32000, true, {512, 77}},
                      ModelCase{"band1", 4, 11, 4, 28000, false, {2048}},
                      ModelCase{"band1ShortBlocks", 4, 11, 4, 28000, false, {3, 79, 80, 81}},
                      ModelCase{"band4", 3, 9, 4, 56000, false, {255, 1024}},
                      ModelCase{"band5", 1, 9, 4, 24000, false, {333}},
                      ModelCase{"p2Delay40", 2, 10, 2, 30000, false, {101, 64}}),
    [](const ::testing::TestParamInfo<ModelCase>& i) { return std::string(i.param.name); });

// Covers delays for p3 = 1, 2 and 4; 4 falls to the 80-sample default.
TEST(Limiter, SilenceAfterSetupDelaysByD) {
    for (int p3 : {1, 2, 4}) {
        auto s = MakeLimiter(1, 9, p3, 32000);
        const int d = LimiterDelay(*s);
        EXPECT_EQ(d, p3 == 1 ? 10 : (p3 == 2 ? 40 : 80));

        std::vector<int32_t> silence(256, 0);
        EXPECT_EQ(RunBlock(*s, silence), silence);
        EXPECT_EQ(s->gain, kUnity);

        // Material under the threshold comes out D samples later, unchanged.
        std::vector<int32_t> in(1000);
        // A ramp from −14000 to 14800 (i % 97 at most 96) stays below the 32000 threshold at unity
        // gain, so the detector never triggers.
        for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int32_t>(i % 97) * 300 - 14000;
        std::vector<int32_t> out;
        // Eight blocks of 125 samples check that the delay carries across block boundaries.
        for (size_t pos = 0; pos < in.size(); pos += 125) {
            std::vector<int32_t> block(in.begin() + static_cast<ptrdiff_t>(pos),
                                       in.begin() + static_cast<ptrdiff_t>(pos + 125));
            std::vector<int32_t> o = RunBlock(*s, block);
            out.insert(out.end(), o.begin(), o.end());
        }
        // The first d outputs are the zeros held in the delay since setup.
        for (int i = 0; i < d; ++i) ASSERT_EQ(out[static_cast<size_t>(i)], 0);
        for (size_t i = static_cast<size_t>(d); i < out.size(); ++i) {
            ASSERT_EQ(out[i], in[i - static_cast<size_t>(d)]) << "p3 " << p3 << " sample " << i;
        }
        EXPECT_EQ(s->gain, kUnity);
        EXPECT_EQ(s->minGain, kUnity);
    }
}

TEST(Limiter, TableGivesHalfForDoubleThreshold) {
    auto s = MakeLimiter(1, 9, 1, 32000);
    // table[15] = 68266, table[16] = 64000: 68266 + ((-4266 * 2560) >> 12).
    EXPECT_EQ(LimiterTableGain(*s, 64000), 65599);
    // 128000 is four times the threshold, giving a quarter of unity within 8. 1000 would give a
    // table gain far above unity, so the cap applies.
    EXPECT_NEAR(LimiterTableGain(*s, 32000 * 4), kUnity / 4, 8);
    EXPECT_EQ(LimiterTableGain(*s, 1000), kUnity);  // capped at unity
    // Beyond the table's end the last entry is used, never memory past it.
    EXPECT_EQ(LimiterTableGain(*s, 2000000000), LimiterTableGain(*s, 4095 * 4096 - 1));
    EXPECT_GT(LimiterTableGain(*s, 2000000000), 0);
}

TEST(Limiter, GainTableEntries) {
    // Checks thresholds from 1 up to 123457. Each entry is t × 32 / i computed in 64 bits and
    // narrowed, and entry 0 is zero.
    for (int32_t t : {1, 24000, 28000, 32000, 56000, 123457}) {
        auto s = MakeLimiter(4, 10, 4, t);
        EXPECT_EQ(s->gainTable[0], 0);
        for (int i = 1; i < kLimiterTableSize; ++i) {
            ASSERT_EQ(s->gainTable[i], static_cast<int32_t>(static_cast<int64_t>(t) * 32 / i))
                << "T " << t << " entry " << i;
        }
    }
}

TEST(Limiter, ImpulseIsAnticipatedHeldAndReleased) {
    auto s = MakeLimiter(1, 9, 1, 32000);  // A = 9, D = 10, hold 11
    std::vector<int32_t> in(1200, 1000);
    // 64000 is twice the threshold; the expected minGain 65599 is the interpolation traced in
    // TableGivesHalfForDoubleThreshold.
    in[100] = 64000;
    const std::vector<int32_t> out = RunBlock(*s, in);
    // The impulse comes out at 110; the gain has fallen before it arrives.
    EXPECT_EQ(s->minGain, 65599);
    // The detector reads the impulse while processing the pair at 100–101. Pairs from 102 on are
    // already smoothed downward before the impulse is output at 110.
    EXPECT_LT(out[108], 1000);
    EXPECT_LT(out[110], 64000 * 6 / 10);
    // The target is held around the impulse, then the gain comes back.
    const auto lowest = std::min_element(out.begin() + 111, out.end());
    for (auto it = out.begin() + 111; it < lowest; ++it) ASSERT_GE(*it, *(it + 1));
    for (auto it = lowest; it + 1 < out.end(); ++it) ASSERT_LE(*it, *(it + 1));
    // Back at unity target; the smoother stops one step short of it
    // (d - (d >> 1) stays 1), so the applied gain is 2047/2048.
    EXPECT_EQ(s->gain, kUnity);
    EXPECT_EQ(s->smoothGain, kLimiterSmoothUnity - 1);
    // 1000 × ((2^27 − 1) >> 16) >> 11 = 1000 × 2047 / 2048, truncated to 999.
    EXPECT_EQ(out.back(), 999);
    // TakeLimiterMinGain returns the lowest gain seen and resets it to unity, as the next line
    // checks.
    EXPECT_EQ(TakeLimiterMinGain(*s), 65599);
    EXPECT_EQ(s->minGain, kUnity);
}

TEST(Limiter, FinalVariantRecoversSlowly) {
    auto plain = MakeLimiter(1, 9, 1, 32000);
    auto final = MakeLimiter(1, 9, 1, 32000);
    std::vector<int32_t> in(3000, 1000);
    in[100] = -64000;
    const std::vector<int32_t> a = RunBlock(*plain, in);
    const std::vector<int32_t> b = RunBlock(*final, in, true);
    // The final variant applies the lower of its smoother and slow follower. It must never come
    // out louder than the plain one at any sample.
    for (size_t i = 0; i < in.size(); ++i) ASSERT_LE(std::abs(b[i]), std::abs(a[i])) << i;
    // At 1500 the plain limiter is back at its steady 999, while the final one is still
    // recovering: below 1000, above 500, and rising by the last sample.
    EXPECT_EQ(a[1500], 999);
    EXPECT_LT(b[1500], 1000);
    EXPECT_GT(b[1500], 500);
    EXPECT_GT(b[2999], b[1500]);
    EXPECT_EQ(plain->gain, final->gain);  // the target gain is the same
}

TEST(Limiter, ThresholdChangeKeepsStateFullSetupResets) {
    auto s = MakeLimiter(4, 11, 4, 28000);
    std::vector<int32_t> in = Programme(1000, 5);
    RunBlock(*s, in);
    // Copies the whole state so that gain, smoother, hold and history can be compared after the
    // threshold change.
    const LimiterState before = *s;
    ASSERT_LT(before.gain, kUnity);

    SetLimiterThreshold(*s, 14000);
    EXPECT_EQ(s->threshold, 14000);
    EXPECT_EQ(s->gain, before.gain);
    EXPECT_EQ(s->smoothGain, before.smoothGain);
    EXPECT_EQ(s->hold, before.hold);
    EXPECT_TRUE(
        std::equal(std::begin(s->history), std::end(s->history), std::begin(before.history)));
    // Only the gain table is rebuilt for the new threshold; entry 100 becomes 14000 × 32 / 100.
    EXPECT_EQ(s->gainTable[100], 14000 * 32 / 100);

    // A full setup resets everything, unlike SetLimiterThreshold: unity gain and smoother, zero
    // hold, a cleared history, and the initialised mark.
    SetupLimiter(*s, 4, 11, 4, 14000);
    EXPECT_EQ(s->gain, kUnity);
    EXPECT_EQ(s->smoothGain, kLimiterSmoothUnity);
    EXPECT_EQ(s->slowGain, kLimiterSmoothUnity);
    EXPECT_EQ(s->hold, 0);
    EXPECT_TRUE(std::all_of(std::begin(s->history), std::end(s->history),
                            [](int32_t v) { return v == 0; }));
    EXPECT_EQ(s->initialised, kLimiterInitialisedMark);
}

// For groups of 1 to 5 lanes and four 517-sample blocks, RunLimiters over arrays of states and
// buffers must match each limiter run alone.
TEST(Limiter, LockStepGroupMatchesSingleRuns) {
    for (int n = 1; n <= 5; ++n) {
        std::vector<std::unique_ptr<LimiterState>> single, grouped;
        std::vector<std::vector<int32_t>> a, b;
        for (int k = 0; k < n; ++k) {
            const LimiterParams p = BandLimiterParams(5, k);
            single.push_back(MakeLimiter(p.p1, p.p2, p.p3, 20000 + 3000 * k));
            grouped.push_back(MakeLimiter(p.p1, p.p2, p.p3, 20000 + 3000 * k));
        }
        for (int block = 0; block < 4; ++block) {
            std::vector<std::vector<int32_t>> bufs(static_cast<size_t>(n));
            std::vector<LimiterState*> states;
            std::vector<int32_t*> ptrs;
            for (int k = 0; k < n; ++k) {
                std::vector<int32_t> in = Programme(517, static_cast<uint32_t>(block * 10 + k));
                const std::vector<int32_t> want = RunBlock(*single[static_cast<size_t>(k)], in);
                // resize zero-fills, so the grouped buffer gets kLimiterMaxDelay samples of room
                // past the block.
                in.resize(in.size() + kLimiterMaxDelay);
                bufs[static_cast<size_t>(k)] = in;
                states.push_back(grouped[static_cast<size_t>(k)].get());
                ptrs.push_back(bufs[static_cast<size_t>(k)].data());
                a.push_back(want);
            }
            RunLimiters(states.data(), ptrs.data(), n, 517);
            for (int k = 0; k < n; ++k) {
                std::vector<int32_t> got(bufs[static_cast<size_t>(k)].begin(),
                                         bufs[static_cast<size_t>(k)].begin() + 517);
                // a grows by n entries per block, so lane k's expected output for this block sits
                // at a.size() − (n − k).
                ASSERT_EQ(got, a[a.size() - static_cast<size_t>(n - k)])
                    << "n " << n << " lane " << k;
            }
        }
    }
}

TEST(LimiterParamsTable, BandLimitersAllDelayEightySamples) {
    for (int bands : {4, 5}) {
        for (int b = 0; b < bands; ++b) {
            // The (1, 1, 1, 1) setup is only a starting point; SetupLimiter with the parameter
            // struct replaces it.
            auto s = MakeLimiter(1, 1, 1, 1);
            SetupLimiter(*s, BandLimiterParams(bands, b));
            EXPECT_EQ(LimiterDelay(*s), 80) << bands << " bands, band " << b;
            EXPECT_LT(LimiterLookAhead(*s), LimiterDelay(*s));
        }
    }
    EXPECT_EQ(BandLimiterParams(5, 0).threshold, 28000);
    EXPECT_EQ(BandLimiterParams(5, 4).p1, 1);
    EXPECT_EQ(BandLimiterParams(4, 0).p2, 10);
    EXPECT_EQ(BandLimiterParams(4, 2).p1, 1);
    for (bool smooth : {false, true}) {
        auto s = MakeLimiter(1, 1, 1, 1);
        SetupLimiter(*s, FinalLimiterParams(smooth));
        EXPECT_EQ(LimiterDelay(*s), smooth ? 80 : 10);
        EXPECT_LT(LimiterLookAhead(*s), LimiterDelay(*s));
        EXPECT_EQ(s->threshold, 32000);
    }
}

TEST(LimiterMeter, Codes) {
    EXPECT_EQ(LimiterGainMeter(kUnity, 830), 0);
    EXPECT_EQ(LimiterGainMeter(kUnity / 2, 830), 249);  // 830 log10 2 = 249.85
    // 415 × log10 2 = 124.9, truncated. A gain of a thousandth would need about 1245, so it
    // saturates at 255 like zero gain.
    EXPECT_EQ(LimiterGainMeter(kUnity / 2, 415), 124);
    EXPECT_EQ(LimiterGainMeter(0, 415), 255);
    EXPECT_EQ(LimiterGainMeter(kUnity / 1000, 415), 255);
}

class Clipper : public ::testing::TestWithParam<int32_t> {};

TEST_P(Clipper, PassesBelowKneeNeverExceedsC3) {
    ClipperState c{};
    SetClipper(c, GetParam());
    // knee is half the clamped-at-zero threshold, so −50 and 0 both give a knee of 0.
    EXPECT_EQ(c.knee, std::max(GetParam(), 0) / 2);
    EXPECT_EQ(c.k, static_cast<int64_t>(c.c5) * c.c1);
    std::vector<int32_t> x;
    for (int64_t v = -4000000; v <= 4000000; v += 997) x.push_back(static_cast<int32_t>(v));
    // INT32_MIN + 1 is used instead of INT32_MIN so std::abs on the input stays defined.
    for (int32_t v : {INT32_MAX, INT32_MIN + 1, c.knee, c.knee + 1, -c.knee, -c.knee - 1})
        x.push_back(v);
    // Sorting the inputs lets monotonicity be checked between neighbours of the output.
    std::sort(x.begin(), x.end());
    std::vector<int32_t> y = x;
    RunClipper(c, y.data(), static_cast<int>(y.size()));
    for (size_t i = 0; i < x.size(); ++i) {
        ASSERT_LE(std::abs(y[i]), c.c3) << x[i];
        if (std::abs(x[i]) <= c.knee) {
            ASSERT_EQ(y[i], x[i]);
        }
        if (i > 0) {
            ASSERT_GE(y[i], y[i - 1]) << x[i];  // monotone
        }
    }
    // Odd symmetry and a smooth join at the knee (within 1 % of it).
    std::vector<int32_t> pair = {c.knee + 1, -c.knee - 1, 1000000, -1000000};
    RunClipper(c, pair.data(), 4);
    EXPECT_EQ(pair[0], -pair[1]);
    EXPECT_EQ(pair[2], -pair[3]);
    EXPECT_NEAR(pair[0], c.knee, c.knee / 100 + 2);
}

INSTANTIATE_TEST_SUITE_P(Thresholds, Clipper, ::testing::Values(0, 3, 1000, 24310, 56000, -50));

TEST(Clipper, ApproachesAbout2point95TimesTheKnee) {
    ClipperState c{};
    SetClipper(c, 32768);
    EXPECT_EQ(c.knee, 16384);
    EXPECT_EQ(c.c3, 48280);
    EXPECT_EQ(c.c2, 15000);
    std::vector<int32_t> x = {1 << 30};
    RunClipper(c, x.data(), 1);
    // At 2^30: 48280 − 50000 × 20000 / (2^30 + 15000) = 48280 − 0, since 10^9 / 1073756824
    // truncates to 0. 48280 is about 2.95 × 16384.
    EXPECT_EQ(x[0], 48280 - static_cast<int32_t>(int64_t{50000} * 20000 / ((1 << 30) + 15000)));
    EXPECT_GT(x[0], 48270);
}

TEST(DelayLine, DelaysAndClearsOnlyWhenTheLengthChanges) {
    auto d = std::make_unique<DelayLine>();
    SetDelayLength(*d, 80);
    std::vector<int32_t> x(300);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<int32_t>(i + 1);
    std::vector<int32_t> y = x;
    RunDelayLine(*d, y.data(), 100);
    RunDelayLine(*d, y.data() + 100, 200);
    // Split runs of 100 and 200 must join seamlessly: the first 80 outputs are the cleared line's
    // zeros, then input 1, 2, and so on.
    for (size_t i = 0; i < y.size(); ++i) ASSERT_EQ(y[i], i < 80 ? 0 : x[i - 80]);

    SetDelayLength(*d, 80);  // same length: contents kept
    std::vector<int32_t> z(1, 0);
    RunDelayLine(*d, z.data(), 1);
    // After inputs 1..300 the 80-sample line holds 221..300, so the next output is 221.
    EXPECT_EQ(z[0], 221);
    SetDelayLength(*d, 40);  // new length: cleared
    z[0] = 5;
    RunDelayLine(*d, z.data(), 1);
    EXPECT_EQ(z[0], 0);
    SetDelayLength(*d, 1000);
    // A requested 1000 is clamped to kDelayLineMax.
    EXPECT_EQ(d->length, kDelayLineMax);
}

}  // namespace
}  // namespace tessel

namespace tessel {
namespace {

// A sample of 2^21 at unity gain: x * (g >> 6) = 2^32, which as a 32-bit
// product reads 0 and missed the trigger. Saturated, it triggers, and the gain
// comes from the table at x: 32000 / 2^21 of unity, 2000.
TEST(Limiter, DetectorSaturatesForSamplesFarAboveFullScale) {
    auto s = MakeLimiter(1, 9, 1, 32000);
    std::vector<int32_t> in(200, 0);
    in[100] = 1 << 21;
    RunBlock(*s, in);
    // 2^21 >> 12 = 512 with a zero fraction, so the gain is table entry 512: 32000 × 32 / 512 =
    // 2000.
    EXPECT_EQ(s->minGain, 2000);
}

}  // namespace
}  // namespace tessel
