/*
 * Tests a table-driven rate converter: the conversion tables, the choice of table for each rate
 * pair, and how Convert behaves. Noise gives repeatable input. Reference recomputes the filter
 * straight from a ConversionSet, without the converter's ring. RunInPieces feeds the same input
 * through Convert in pieces and checks Produced after every call. InitConverter must run before
 * Convert, and ResetConverter puts a converter back to the same zero history that Reference starts
 * from, so one converter can be compared again and again.
 */
#include "engine/rate_converter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

namespace tessel {
namespace {

// Linear congruential generator: the seed advances once per sample and the top 24 bits are kept.
// The values are therefore non-negative and below amplitude, and the same seed always gives the
// same sequence.
std::vector<int32_t> Noise(int n, uint32_t seed, int32_t amplitude) {
    std::vector<int32_t> v(static_cast<size_t>(n));
    for (int32_t& s : v) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<int32_t>(seed >> 8) % amplitude;
    }
    return v;
}

// The definition without the ring: N zeros, then every input; an output each
// time more than N samples lie past the read position.
std::vector<int32_t> Reference(const ConversionSet& set, const std::vector<int32_t>& in) {
    // The history starts with taps zeros. With the 50-tap decimator, ext holds 51 entries after
    // the first input; 51 - 0 > 50, so one output is made from ext[0..49], all zeros.
    std::vector<int64_t> ext(static_cast<size_t>(set.taps), 0);
    std::vector<int32_t> out;
    size_t readPos = 0;
    int phase = 0;
    for (int32_t x : in) {
        ext.push_back(x);
        // A while loop rather than an if, because steps of 0 give several outputs per input. For
        // the interpolator (20 taps, steps {0,0,0,1}), ext reaches 21 entries and phases 0 to 2
        // leave readPos at 0. Phase 3 moves it to 1, and 21 - 1 = 20 is not above 20, so each
        // input gives exactly four outputs.
        while (ext.size() - readPos > static_cast<size_t>(set.taps)) {
            int64_t acc = 0;
            for (int k = 0; k < set.taps; ++k) {
                acc +=
                    set.coefficients[phase * set.taps + k] * ext[readPos + static_cast<size_t>(k)];
            }
            // Q15 rounding: add half of 2^15, then shift right. The identity coefficient 32768
            // gives (32768x + 16384) >> 15 = x exactly.
            out.push_back(static_cast<int32_t>((acc + 16384) >> 15));
            // The step belongs to the phase just used, so readPos advances before phase moves on.
            readPos += set.steps[phase];
            phase = (phase + 1) % set.phases;
        }
    }
    return out;
}

// Runs in pieces of the given sizes (cycled) and collects every output.
std::vector<int32_t> RunInPieces(RateConverter& c, const std::vector<int32_t>& in,
                                 const std::vector<int>& pieces) {
    // Room for up to four outputs per input plus slack; it is cut to the real count at the end.
    std::vector<int32_t> out(in.size() * 4 + 64);
    int32_t* pos = out.data();
    size_t done = 0;
    for (size_t p = 0; done < in.size(); ++p) {
        // Piece sizes repeat through p % size, and the last piece is clipped to the input that
        // remains.
        int n = std::min<int>(pieces[p % pieces.size()], static_cast<int>(in.size() - done));
        int32_t* next = Convert(c, in.data() + done, pos, n, 1);
        // Produced must count only the outputs of the latest call, matching the distance the
        // returned pointer moved.
        EXPECT_EQ(next - pos, Produced(c));
        pos = next;
        done += static_cast<size_t>(n);
    }
    out.resize(static_cast<size_t>(pos - out.data()));
    return out;
}

// One phase with step 4 gives one output per four inputs. A mirror-image coefficient set and a sum
// just above 32768, which is unity in Q15, make a symmetric filter with close to unit gain at DC.
TEST(ConversionTables, DecimatorIsSymmetricAndSumsTo32770) {
    const ConversionSet* s = FindConversionSet(kKeyDecimate4);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->taps, 50);
    ASSERT_EQ(s->phases, 1);
    EXPECT_EQ(s->steps[0], 4u);
    for (int k = 0; k < 50; ++k) EXPECT_EQ(s->coefficients[k], s->coefficients[49 - k]) << k;
    EXPECT_EQ(std::accumulate(s->coefficients, s->coefficients + 50, 0), 32770);
}

// Four phases of 20 taps each, so a single input yields four outputs. Phase 3 is phase 0 reversed
// and phase 2 is phase 1 reversed. The read position advances only after phase 3.
TEST(ConversionTables, InterpolatorPhasesMirrorAndEachSumsToAboutUnity) {
    const ConversionSet* s = FindConversionSet(kKeyInterpolate4);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->taps, 20);
    ASSERT_EQ(s->phases, 4);
    const uint32_t steps[4] = {0, 0, 0, 1};
    for (int p = 0; p < 4; ++p) EXPECT_EQ(s->steps[p], steps[p]);
    const int32_t* ph = s->coefficients;
    for (int k = 0; k < 20; ++k) {
        EXPECT_EQ(ph[3 * 20 + k], ph[0 * 20 + 19 - k]) << k;
        EXPECT_EQ(ph[2 * 20 + k], ph[1 * 20 + 19 - k]) << k;
    }
    EXPECT_EQ(ph[0], -86);
    EXPECT_EQ(ph[9], 25825);
    EXPECT_EQ(ph[20 + 9], 22471);
    const int sums[4] = {32782, 32753, 32753, 32782};
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(std::accumulate(ph + p * 20, ph + p * 20 + 20, 0), sums[p]) << "phase " << p;
    }
}

TEST(ConversionTables, ListsTwentySixKeysWithTheirShapes) {
    EXPECT_EQ(ConversionSetCount(), 26);
    // FindConversionSet looks sets up by key and gives nullptr for a key that is absent, as 12345
    // shows below.
    const ConversionSet* s = FindConversionSet(243101);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->phases, 441);
    EXPECT_EQ(s->taps, 24);
    const ConversionSet* id = FindConversionSet(kKeyIdentity);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->taps, 1);
    // A single tap of 32768 passes every sample unchanged through the Q15 rounding.
    EXPECT_EQ(id->coefficients[0], 32768);
    EXPECT_EQ(FindConversionSet(12345), nullptr);
}

// One rate pair, with the key ConversionKey must give and the result InitConverter must return.
struct InitCase {
    int32_t outRate;
    int32_t inRate;
    int32_t key;
    ConverterResult result;
};

class InitConverterCases : public ::testing::TestWithParam<InitCase> {};

TEST_P(InitConverterCases, ChoosesTheSetByKeyOrRefuses) {
    const InitCase& tc = GetParam();
    EXPECT_EQ(ConversionKey(tc.outRate, tc.inRate), tc.key);
    auto c = std::make_unique<RateConverter>();
    EXPECT_EQ(InitConverter(*c, tc.outRate, tc.inRate), tc.result);
    // The rates are stored even when the pair is refused.
    EXPECT_EQ(c->outRate, tc.outRate);
    EXPECT_EQ(c->inRate, tc.inRate);
    EXPECT_EQ(ConverterReady(*c), tc.result == ConverterResult::kOk);
    if (tc.result == ConverterResult::kOk) {
        EXPECT_EQ(c->set.key, tc.key);
        EXPECT_DOUBLE_EQ(c->ratio, static_cast<double>(tc.inRate) / tc.outRate);
        // writePos starting at taps matches the taps zeros that Reference puts ahead of the input.
        EXPECT_EQ(c->writePos, c->set.taps);
        return;
    }
    // A refused converter takes its input and writes nothing.
    std::vector<int32_t> in(300, 1000);
    std::vector<int32_t> out(1200, 7);
    // The returned pointer equals out, meaning nothing was written; the buffer is checked
    // untouched below.
    EXPECT_EQ(Convert(*c, in.data(), out.data(), 300, 1), out.data());
    EXPECT_EQ(Produced(*c), 0);
    for (int32_t v : out) ASSERT_EQ(v, 7);
}

// A key of -1 goes with a zero or negative rate, and also with a pair that has no key at all.
// kSetNotBuilt is for keys that ConversionKey yields but that have no usable set.
INSTANTIATE_TEST_SUITE_P(
    Ratios, InitConverterCases,
    ::testing::Values(InitCase{1, 4, 11025, ConverterResult::kOk},
                      InitCase{4, 1, 176400, ConverterResult::kOk},
                      InitCase{48000, 48000, 44100, ConverterResult::kOk},
                      InitCase{2, 1, 88200, ConverterResult::kSetNotBuilt},
                      InitCase{48000, 44100, 48000, ConverterResult::kSetNotBuilt},
                      InitCase{3, 7, 18900, ConverterResult::kNoSet},
                      // 96000 * 44100 does not fit 32 bits; the key is still right.
                      InitCase{96000, 44100, 96000, ConverterResult::kSetNotBuilt},
                      InitCase{2000000, 1, -1, ConverterResult::kNoSet},
                      InitCase{0, 4, -1, ConverterResult::kBadRate},
                      InitCase{1, 0, -1, ConverterResult::kBadRate},
                      InitCase{-1, 4, -1, ConverterResult::kBadRate}));

TEST(RateConverter, DecimatorGives512For2048AndInterpolatorGives2048For512) {
    auto dec = std::make_unique<RateConverter>();
    auto interp = std::make_unique<RateConverter>();
    ASSERT_EQ(InitConverter(*dec, 1, 4), ConverterResult::kOk);
    ASSERT_EQ(InitConverter(*interp, 4, 1), ConverterResult::kOk);
    std::vector<int32_t> in = Noise(2048, 1, 20000);
    std::vector<int32_t> low(600);
    std::vector<int32_t> back(2100);
    // 2048 inputs at step 4 give 512 outputs; 512 inputs at four per input give back 2048.
    EXPECT_EQ(Convert(*dec, in.data(), low.data(), 2048, 1) - low.data(), 512);
    EXPECT_EQ(Produced(*dec), 512);
    EXPECT_EQ(Convert(*interp, low.data(), back.data(), 512, 1) - back.data(), 2048);
    EXPECT_EQ(Produced(*interp), 2048);
}

TEST(RateConverter, FirstDecimatorOutputComesAfterOneInputAndIsMadeOfZeros) {
    auto dec = std::make_unique<RateConverter>();
    ASSERT_EQ(InitConverter(*dec, 1, 4), ConverterResult::kOk);
    int32_t out[4] = {5, 5, 5, 5};
    const int32_t x = 30000;
    // The first call already returns one output, and it is 0, as traced in Reference.
    EXPECT_EQ(Convert(*dec, &x, out, 1, 1), out + 1);
    EXPECT_EQ(out[0], 0);
    for (int i = 0; i < 3; ++i) {
        Convert(*dec, &x, out + 1, 1, 1);
        EXPECT_EQ(Produced(*dec), 0);
    }
    // The fifth input is the fourth since the first output, so step 4 produces the next one here.
    Convert(*dec, &x, out + 1, 1, 1);
    EXPECT_EQ(Produced(*dec), 1);
}

TEST(RateConverter, CountZeroWritesNothing) {
    auto c = std::make_unique<RateConverter>();
    ASSERT_EQ(InitConverter(*c, 4, 1), ConverterResult::kOk);
    int32_t in = 1000;
    int32_t out[4] = {};
    Convert(*c, &in, out, 1, 1);
    EXPECT_EQ(Produced(*c), 4);
    // A count of 0 returns out itself and resets Produced to 0.
    EXPECT_EQ(Convert(*c, &in, out, 0, 1), out);
    EXPECT_EQ(Produced(*c), 0);
}

// Outputs match the definition whatever the pieces the input arrives in,
// across many wraps of the 1024-sample ring.
TEST(RateConverter, MatchesTheDefinitionForAnyPieceSizes) {
    // The piece sets are the whole input at once, single samples, uneven mixed sizes, and 1023
    // then 1, which lands piece edges at shifting offsets in the ring.
    const std::vector<std::vector<int>> pieceSets = {{5000}, {1}, {3, 1000, 7}, {1023, 1}, {511}};
    const int32_t keys[][2] = {{1, 4}, {4, 1}, {1, 1}};
    // Samples up to 2^22 times Q15 coefficients need more than 32 bits, which is why Reference
    // accumulates in int64.
    std::vector<int32_t> in = Noise(5000, 7, 1 << 22);
    for (const auto& rates : keys) {
        auto c = std::make_unique<RateConverter>();
        ASSERT_EQ(InitConverter(*c, rates[0], rates[1]), ConverterResult::kOk);
        const std::vector<int32_t> expected = Reference(c->set, in);
        for (const auto& pieces : pieceSets) {
            // Each piece set starts from reset so that its first output lines up with Reference.
            ResetConverter(*c);
            EXPECT_EQ(RunInPieces(*c, in, pieces), expected)
                << "key " << c->set.key << ", first piece " << pieces[0];
        }
    }
}

TEST(RateConverter, StrideReadsAndWritesEveryOtherSample) {
    auto a = std::make_unique<RateConverter>();
    auto b = std::make_unique<RateConverter>();
    ASSERT_EQ(InitConverter(*a, 4, 1), ConverterResult::kOk);
    ASSERT_EQ(InitConverter(*b, 4, 1), ConverterResult::kOk);
    std::vector<int32_t> mono = Noise(100, 3, 30000);
    std::vector<int32_t> interleaved(200, -1);
    for (size_t i = 0; i < 100; ++i) interleaved[2 * i] = mono[i];
    std::vector<int32_t> plain(400);
    std::vector<int32_t> strided(800, 99);
    Convert(*a, mono.data(), plain.data(), 100, 1);
    // 100 inputs give 400 outputs written at stride 2, so the returned pointer lands 800 slots in.
    // The odd slots must keep 99.
    EXPECT_EQ(Convert(*b, interleaved.data(), strided.data(), 100, 2), strided.data() + 800);
    for (size_t i = 0; i < 400; ++i) {
        ASSERT_EQ(strided[2 * i], plain[i]) << i;
        ASSERT_EQ(strided[2 * i + 1], 99) << i;
    }
}

TEST(RateConverter, DcThroughDecimatorAndInterpolatorSettlesWithinOneUnit) {
    auto dec = std::make_unique<RateConverter>();
    auto interp = std::make_unique<RateConverter>();
    ASSERT_EQ(InitConverter(*dec, 1, 4), ConverterResult::kOk);
    ASSERT_EQ(InitConverter(*interp, 4, 1), ConverterResult::kOk);
    std::vector<int32_t> in(2048, 1000);
    std::vector<int32_t> low(600);
    std::vector<int32_t> out(2100);
    // Three blocks let the startup zeros pass out of both filters; only the last block is checked.
    for (int block = 0; block < 3; ++block) {
        Convert(*dec, in.data(), low.data(), 2048, 1);
        // The interpolator takes exactly as many samples as the decimator just produced.
        Convert(*interp, low.data(), out.data(), Produced(*dec), 1);
    }
    ASSERT_EQ(Produced(*interp), 2048);
    for (int i = 0; i < 2048; ++i) EXPECT_NEAR(out[static_cast<size_t>(i)], 1000, 1) << i;
}

// A reset from another thread can leave the indices torn; Convert starts
// again from a reset rather than read or move outside the ring.
TEST(RateConverter, TornIndicesRestartFromAReset) {
    struct Torn {
        int32_t readPos, writePos, phase;
    };
    // The cases are readPos past writePos, a negative readPos, a writePos beyond the ring, and
    // phase 7 on the one-phase decimator.
    const Torn cases[] = {{900, 60, 0}, {-3, 40, 0}, {0, 5000, 0}, {0, 50, 7}};
    std::vector<int32_t> in = Noise(700, 9, 30000);
    auto fresh = std::make_unique<RateConverter>();
    ASSERT_EQ(InitConverter(*fresh, 1, 4), ConverterResult::kOk);
    std::vector<int32_t> expected(200);
    Convert(*fresh, in.data(), expected.data(), 700, 1);
    for (const Torn& t : cases) {
        auto c = std::make_unique<RateConverter>();
        ASSERT_EQ(InitConverter(*c, 1, 4), ConverterResult::kOk);
        c->readPos = t.readPos;
        c->writePos = t.writePos;
        c->phase = t.phase;
        std::vector<int32_t> out(200);
        Convert(*c, in.data(), out.data(), 700, 1);
        // Matching a fresh converter in both count and samples shows that each torn state
        // restarted as if reset.
        EXPECT_EQ(Produced(*c), Produced(*fresh));
        EXPECT_EQ(out, expected);
    }
}

TEST(RateConverter, ResetClearsHistory) {
    auto c = std::make_unique<RateConverter>();
    ASSERT_EQ(InitConverter(*c, 1, 4), ConverterResult::kOk);
    std::vector<int32_t> loud(400, 30000);
    std::vector<int32_t> out(200);
    Convert(*c, loud.data(), out.data(), 400, 1);
    ResetConverter(*c);
    EXPECT_EQ(c->readPos, 0);
    // 50 is the decimator's tap count, the same zero history as after InitConverter.
    EXPECT_EQ(c->writePos, 50);
    EXPECT_EQ(c->phase, 0);
    EXPECT_EQ(Produced(*c), 0);
    std::vector<int32_t> quiet(400, 0);
    Convert(*c, quiet.data(), out.data(), 400, 1);
    // All-zero output after silent input shows that none of the loud history survived the reset.
    for (int i = 0; i < Produced(*c); ++i) EXPECT_EQ(out[static_cast<size_t>(i)], 0);
}

}  // namespace
}  // namespace tessel
