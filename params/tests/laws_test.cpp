// Every derived setting over every byte value, against its law evaluated here
// independently: the decimal literal raised by repeated long double
// multiplication, and, wherever that lands within 1e-9 of an integer, exact
// integer arithmetic on the literal's digits to decide the truncation. The
// anchored values, the only places where a law departs from its literal, are
// listed by name.
#include "params/derived.h"
#include "params/reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tessel {
namespace {

// Unsigned big integer, 32-bit limbs, least significant first.
using Big = std::vector<uint32_t>;

Big FromU64(uint64_t v) {
    Big b;
    while (v != 0) {
        b.push_back(static_cast<uint32_t>(v));
        v >>= 32;
    }
    return b;
}

Big Mul(const Big& a, const Big& b) {
    if (a.empty() || b.empty()) return {};
    Big r(a.size() + b.size(), 0);
    for (size_t i = 0; i < a.size(); ++i) {
        uint64_t carry = 0;
        for (size_t j = 0; j < b.size(); ++j) {
            const uint64_t t = static_cast<uint64_t>(a[i]) * b[j] + r[i + j] + carry;
            r[i + j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        r[i + b.size()] = static_cast<uint32_t>(carry);
    }
    while (!r.empty() && r.back() == 0) r.pop_back();
    return r;
}

int Compare(const Big& a, const Big& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = a.size(); i-- > 0;) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

// v^n, n >= 0, from a table kept per v.
const Big& BigPower(uint64_t v, int n) {
    static std::map<uint64_t, std::vector<Big>> tables;
    std::vector<Big>& t = tables[v];
    if (t.empty()) t.push_back(FromU64(1));
    while (static_cast<int>(t.size()) <= n) t.push_back(Mul(t.back(), FromU64(v)));
    return t[static_cast<size_t>(n)];
}

// A base exactly as the law writes it: the literal parsed as a long double, and
// its digits as num / den.
struct Literal {
    long double value;
    uint64_t num;
    uint64_t den;
};
constexpr Literal k25{1.028113826657L, 1028113826657u, 1000000000000u};
constexpr Literal kTime{1.06437L, 106437u, 100000u};
constexpr Literal kInRange{1.042465761L, 1042465761u, 1000000000u};
constexpr Literal kInThreshold{1.02101213L, 102101213u, 100000000u};
constexpr Literal kBass{1.021011L, 1021011u, 1000000u};
constexpr Literal kLimiter{1.01395947979L, 101395947979u, 100000000000u};
constexpr Literal kDrive{1.01395948L, 101395948u, 100000000u};
constexpr Literal kSpatial{1.01396L, 101396u, 100000u};
constexpr Literal kSpeed{1.037L, 1037u, 1000u};
constexpr Literal kSixth{1.12246204830937L, 112246204830937u, 100000000000000u};
constexpr Literal kGate{1.12246201L, 112246201u, 100000000u};
constexpr Literal kRatio{1.04L, 104u, 100u};
constexpr Literal kLowpass{1.020353L, 1020353u, 1000000u};

// b^n for |n| <= 300 by repeated multiplication or division, tabled per base.
long double LongPower(const Literal& b, int n) {
    constexpr int kReach = 300;
    static std::map<const Literal*, std::vector<long double>> tables;
    std::vector<long double>& t = tables[&b];
    if (t.empty()) {
        t.assign(2 * kReach + 1, 1.0L);
        for (int i = 1; i <= kReach; ++i) {
            t[kReach + i] = t[kReach + i - 1] * b.value;
            t[kReach - i] = t[kReach - i + 1] / b.value;
        }
    }
    return t.at(static_cast<size_t>(n + kReach));
}

struct Power {
    const Literal* base;
    int n;
};

int exactDecisions = 0;  // how often the long double could not decide

// trunc(product of the powers * scaleNum / scaleDen) toward zero, scaleDen > 0.
int64_t Law(std::initializer_list<Power> powers, int64_t scaleNum, int64_t scaleDen) {
    long double v = static_cast<long double>(scaleNum) / static_cast<long double>(scaleDen);
    for (const Power& p : powers) v *= LongPower(*p.base, p.n);
    const long double magnitude = std::fabs(v);
    const long double nearest = std::floor(magnitude + 0.5L);
    const int64_t sign = v < 0 ? -1 : 1;
    // The long double is good to far better than 1e-9 (even at double precision),
    // so beyond that distance its truncation is the exact one.
    if (std::fabs(magnitude - nearest) > 1e-9L * std::fmax(magnitude, 1.0L)) {
        return sign * static_cast<int64_t>(magnitude);
    }
    // Exact: magnitude = N / D with N and D whole; it is m when m * D <= N.
    ++exactDecisions;
    Big n = FromU64(static_cast<uint64_t>(scaleNum < 0 ? -scaleNum : scaleNum));
    Big d = FromU64(static_cast<uint64_t>(scaleDen));
    for (const Power& p : powers) {
        if (p.n >= 0) {
            n = Mul(n, BigPower(p.base->num, p.n));
            d = Mul(d, BigPower(p.base->den, p.n));
        } else {
            n = Mul(n, BigPower(p.base->den, -p.n));
            d = Mul(d, BigPower(p.base->num, -p.n));
        }
    }
    const auto m = static_cast<int64_t>(nearest);
    const bool reached = Compare(Mul(FromU64(static_cast<uint64_t>(m)), d), n) <= 0;
    return sign * (reached ? m : m - 1);
}

int64_t Sat32(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v);
}

// A law over its whole control range, with its anchored exceptions.
struct Anchor {
    int x;
    int64_t value;
};
struct RangeCase {
    std::string name;
    int first;
    int last;
    std::function<int64_t(int)> literalLaw;  // independent evaluation
    std::function<int64_t(int)> derived;     // the code under test
    std::vector<Anchor> anchors;
};

void ExpectLawOverRange(const RangeCase& c) {
    int mismatches = 0;
    for (int x = c.first; x <= c.last; ++x) {
        const int64_t literal = c.literalLaw(x);
        const int64_t got = c.derived(x);
        int64_t expected = literal;
        for (const Anchor& a : c.anchors) {
            if (a.x != x) continue;
            expected = a.value;
            // An anchor is an exception only where the literal misses it.
            EXPECT_NE(literal, a.value) << c.name << " anchor at " << x << " is no exception";
        }
        if (got != expected && ++mismatches <= 5) {
            ADD_FAILURE() << c.name << " x=" << x << ": " << got << ", the law gives " << expected;
        }
    }
    EXPECT_EQ(mismatches, 0) << c.name;
}

Preset Blank() {
    Preset p;
    std::memset(&p, 0, sizeof p);
    return p;
}

// The crossover reference levels Tk per design.
constexpr int32_t kTk[3][5] = {
    {3000, 5000, 6000, 2000, 0}, {3000, 5000, 6000, 4000, 2000}, {7000, 3500, 2000, 2000, 2000}};

TEST(SettingsLaws, SinglePowerLawsOverEveryByteValue) {
    std::vector<RangeCase> cases = {
        {"mbrange (Q17)",
         0,
         255,
         [](int x) {
             return Law({{&k25, x}}, 131072, 1);
         },
         [](int x) { return ExpLaw(kStep25, x, 131072.0); },
         {}},
        {"band drive (Q4)",
         0,
         255,
         [](int x) {
             return Law({{&k25, x}}, 16, 1);
         },
         [](int x) { return ExpLaw(kStep25, x, 16.0); },
         {}},
        {"inagc_range (Q17)",
         0,
         255,
         [](int x) {
             return Sat32(Law({{&kInRange, x}}, 131072, 1));
         },
         [](int x) { return ExpLaw(kStepInRange, x, 131072.0); },
         {}},
        {"inagc_threshold",
         0,
         255,
         [](int x) {
             return Law({{&kInThreshold, x}}, 4000, 1);
         },
         [](int x) { return ExpLaw(kStep3, x, 4000.0); },
         {}},
        {"spatial_desired",
         0,
         255,
         [](int x) {
             return Law({{&kSpatial, x}}, 1024, 1);
         },
         [](int x) { return ExpLaw(kStep50, x, 1024.0); },
         {}},
        {"spatial_maximum",
         0,
         255,
         [](int x) {
             return Law({{&kSpatial, x}}, 131072, 1);
         },
         [](int x) { return ExpLaw(kStep50, x, 131072.0); },
         {}},
        {"ngthresh power",
         -128,
         127,
         [](int x) {
             return Sat32(Law({{&kSixth, x + 90}}, 1, 1));
         },
         [](int x) { return ExpLaw(kStepSixth, x + 90, 1.0); },
         {{0, 32768}}},  // ngthresh 0 gives the gate threshold 32768 * 32 = 2^20
        {"gating and freeze level",
         -128,
         127,
         [](int x) {
             return Sat32(Law({{&kGate, x + 96}}, 1, 2));
         },
         [](int x) { return GateLevel(static_cast<int8_t>(x)); },
         {{0, 32768}}},  // 0 is the 16-bit full scale
        {"output trim M (Q12)",
         -128,
         127,
         [](int x) {
             return std::min<int64_t>(1 - Law({{&kSixth, x + 90}}, -1, 8), INT32_MAX);
         },
         [](int x) {
             Preset p = Blank();
             p.output_level = static_cast<int8_t>(x);
             return OutputTrim(p);
         },
         {{0, 4097}}},  // output_level 0 sits just above unity
    };
    for (int rate : {44100, 48000}) {
        const std::string at = " at " + std::to_string(rate);
        cases.push_back({"AGC attack" + at,
                         0,
                         255,
                         [rate](int x) {
                             return Law({{&kTime, x}}, 6 * 44100, rate);
                         },
                         [rate](int x) { return ExpLaw(kStepTime, x, RateScale(rate) * 6.0); },
                         {}});
        cases.push_back({"AGC release" + at,
                         0,
                         255,
                         [rate](int x) {
                             return Law({{&kTime, x}}, 16 * 44100, rate);
                         },
                         [rate](int x) { return ExpLaw(kStepTime, x, RateScale(rate) * 16.0); },
                         {}});
        cases.push_back(
            {"spatial_speed" + at,
             0,
             255,
             [rate](int x) {
                 return Law({{&kSpeed, x}}, 44100, rate);
             },
             [rate](int x) { return ExpLawLiteral(kBaseSpatialSpeed, x, RateScale(rate)); },
             {}});
    }
    for (int design = 0; design < 3; ++design) {
        for (int band = 0; band < 5; ++band) {
            const int32_t tk = kTk[design][band];
            cases.push_back({"band AGC threshold, design " + std::to_string(design) + " band " +
                                 std::to_string(band + 1),
                             0,
                             255,
                             [tk](int x) {
                                 return Sat32(Law({{&k25, 100 - x}}, tk, 1));
                             },
                             [design, band](int x) {
                                 Preset p = Blank();
                                 p.*kBandAgcThreshold[band] = static_cast<uint8_t>(x);
                                 return BandAgcThreshold(p, design, band);
                             },
                             {}});
        }
    }
    for (const RangeCase& c : cases) ExpectLawOverRange(c);
}

// The limiter and clipper thresholds scale the band AGC threshold (an engine
// integer) by a second law: every pair of the two settings.
TEST(SettingsLaws, LimiterAndClipperThresholdsOverEveryPair) {
    for (int design = 0; design < 3; ++design) {
        for (int x = 0; x < 256; ++x) {
            int64_t agc[5];
            for (int b = 0; b < 5; ++b) agc[b] = Sat32(Law({{&k25, 100 - x}}, kTk[design][b], 1));
            Preset p = Blank();
            for (int b = 0; b < 5; ++b) p.*kBandAgcThreshold[b] = static_cast<uint8_t>(x);
            int mismatches = 0;
            for (int y = 0; y < 256; ++y) {
                for (int b = 0; b < 5; ++b) p.*kBandLimThreshold[b] = static_cast<uint8_t>(y);
                p.mbclip_b1_threshold = static_cast<uint8_t>(y);
                for (int b = 0; b < 5; ++b) {
                    const int64_t law = Sat32(Law({{&kLimiter, 100 - y}}, agc[b], 1));
                    if (BandLimiterThreshold(p, design, b) != law && ++mismatches <= 5) {
                        ADD_FAILURE()
                            << "limiter threshold, design " << design << " band " << b + 1
                            << " x=" << x << " y=" << y << ": "
                            << BandLimiterThreshold(p, design, b) << ", the law gives " << law;
                    }
                }
                const int64_t clip = Sat32(Law({{&kLimiter, 100 - y}}, agc[0], 1));
                if (ClipperThreshold(p, design) != clip && ++mismatches <= 5) {
                    ADD_FAILURE() << "clipper threshold, design " << design << " x=" << x
                                  << " c=" << y << ": " << ClipperThreshold(p, design)
                                  << ", the law gives " << clip;
                }
            }
            ASSERT_EQ(mismatches, 0) << "design " << design << " x=" << x;
        }
    }
}

// Gk = ((trunc(1.028113826657^p * 0.25 * D * 4096) * trunc(1.028113826657^g * 1024))
// >> 12) >> 1 with D = 1.01395948^d * 0.5: the two powers of the first part are
// one product, truncated once.
int64_t MixLaw(int p, int d, int g) {
    const int64_t first = Law({{&k25, p}, {&kDrive, d}}, 4096, 8);
    const int64_t second = Law({{&k25, g}}, 1024, 1);
    return ((first * second) >> 12) >> 1;
}

TEST(SettingsLaws, BandMixGainsOverEveryPresetPairAndGlobalValue) {
    Preset p = Blank();
    GlobalData g;
    std::memset(&g, 0, sizeof g);
    auto check = [&](int pm, int d, int gm) {
        for (int k = 0; k < 5; ++k) {
            p.*kPresetOutmix[k] = static_cast<uint8_t>(pm);
            g.*kGlobalOutmix[k] = static_cast<uint8_t>(gm);
        }
        p.lim_drive = static_cast<uint8_t>(d);
        int32_t gains[5];
        BandMixGains(p, g, gains);
        const int64_t law = Sat32(MixLaw(pm, d, gm));
        for (int k = 0; k < 5; ++k) {
            if (gains[k] != law) {
                ADD_FAILURE() << "p=" << pm << " d=" << d << " g=" << gm << ": " << gains[k]
                              << ", the law gives " << law;
                return false;
            }
        }
        return true;
    };
    for (int pm = 0; pm < 256; ++pm) {
        for (int d = 0; d < 256; ++d) ASSERT_TRUE(check(pm, d, 50));
    }
    for (int gm = 0; gm < 256; ++gm) {
        for (auto [pm, d] : {std::pair{50, 63}, std::pair{1, 48}, std::pair{100, 0}}) {
            ASSERT_TRUE(check(pm, d, gm));
        }
    }
    // Bytes beyond the controls' range: with the global mix at its top the halved gain
    // passes 32 bits from a lim_drive of 181 on and saturates there instead of
    // wrapping negative.
    for (int pm = 0; pm < 256; ++pm) {
        for (int d = 0; d < 256; ++d) ASSERT_TRUE(check(pm, d, 255));
    }
    // Here the gain before halving no longer fits 32 bits (narrowed first, it came out
    // as -1,058,753,484); halved it does.
    EXPECT_EQ(MixLaw(255, 181, 255), 1088730164);
    EXPECT_EQ(Sat32(MixLaw(255, 255, 255)), INT32_MAX);
    // Where 2p + d is a multiple of 50 the exact powers of two would give a whole
    // number; the literal bases lie just above it and keep it.
    EXPECT_EQ(MixLaw(1, 48, 50), 512);
    EXPECT_EQ(MixLaw(50, 0, 50), 1024);
}

TEST(SettingsLaws, BassMixAndOutputGainsOverEveryValue) {
    Preset p = Blank();
    GlobalData g;
    std::memset(&g, 0, sizeof g);
    for (int pb = 0; pb < 256; ++pb) {
        for (int gb : {0, 50, 77, 255}) {
            p.bassenhancement_mixlevel = static_cast<uint8_t>(pb);
            g.bassenhancement_mixlevel = static_cast<uint8_t>(gb);
            const int64_t law = (Law({{&k25, gb}}, 1024, 1) * Law({{&kBass, pb}}, 512, 1)) >> 12;
            ASSERT_EQ(BassMix(p, g), law) << "preset " << pb << ", global " << gb;
        }
    }
    for (int out = 0; out < 256; ++out) {
        for (int master = 0; master < 256; ++master) {
            for (int o = 0; o < 6; ++o) g.*kOutlevel[o] = static_cast<uint8_t>(out);
            g.outlevel_master = static_cast<uint8_t>(master);
            const int64_t m2 = (4097 * Law({{&k25, master}}, 256, 1)) >> 12;
            const int64_t law = (Law({{&k25, out}}, 1024, 1) * m2) >> 12;
            int32_t gains[6];
            OutputGains(p, g, gains);
            for (int o = 0; o < 6; ++o) {
                ASSERT_EQ(gains[o], law) << "level " << out << ", master " << master;
            }
        }
    }
}

// Values that are not truncated here: the ratio factor (the AGC truncates
// (1 - 1 / ratio) * 4096 from it) and the low-pass cutoff in Hz.
TEST(SettingsLaws, RatioFactorsAndLowpassCutoffsOverEveryValue) {
    for (int x = 0; x < 256; ++x) {
        if (x == 100) continue;
        const long double law = LongPower(kRatio, x);
        const double got = RatioFactor(static_cast<uint8_t>(x));
        EXPECT_LE(std::fabs(got - law), law * 2e-16L) << x;
        // The one rounding downstream lands where the exact ratio's does.
        const auto k = static_cast<int64_t>((1.0 - 1.0 / got) * 4096.0);
        EXPECT_EQ(k, static_cast<int64_t>((1.0L - 1.0L / law) * 4096.0L)) << x;
    }
    EXPECT_EQ(RatioFactor(100), -1.0);
    for (int x = 0; x < 256; ++x) {
        const long double law = LongPower(kLowpass, x) * 3000.0L;
        EXPECT_LE(std::fabs(LowpassCutoffHz(static_cast<uint8_t>(x)) - law), law * 2e-16L) << x;
    }
    EXPECT_EQ(LowpassCutoffHz(0), 3000.0);
}

// The values the design states outright and the literal law misses by a hair.
// They are the only exceptions to the literal laws; the stated values that the
// literal meets (unity output levels) are checked beside them.
TEST(SettingsLaws, AnchoredValuesAreTheOnlyExceptions) {
    struct Case {
        const char* what;
        int64_t derived;
        int64_t anchor;
        int64_t literal;
    };
    Preset p = Blank();
    p.output_level = 0;
    const Case cases[] = {
        {"ngthresh 0: threshold 2^20 / 32", ExpLaw(kStepSixth, 90, 1.0), 32768,
         Law({{&kSixth, 90}}, 1, 1)},
        {"gating_threshold / freeze_threshold 0: 32768", GateLevel(0), 32768,
         Law({{&kGate, 96}}, 1, 2)},
        {"output_level 0: M = 4097", OutputTrim(p), 4097, 1 - Law({{&kSixth, 90}}, -1, 8)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.derived, c.anchor) << c.what;
        EXPECT_EQ(c.literal, c.anchor - 1) << c.what;
    }
    // Stated values that hold by the literal law itself.
    EXPECT_EQ(ExpLaw(kStep25, 50, 1024.0), 4096);  // output level 50 is unity
    EXPECT_EQ(ExpLaw(kStep25, 100, 256.0), 4096);  // master 100 is unity
    EXPECT_EQ(Law({{&k25, 50}}, 1024, 1), 4096);
    EXPECT_EQ(Law({{&k25, 100}}, 256, 1), 4096);
    // Next to an anchor the literal law holds: 1.12246204830937^84 and
    // 1.12246201^90 fall just short of 2^14 and 2^15.
    EXPECT_EQ(ExpLaw(kStepSixth, 84, 1.0), 16383);
    EXPECT_EQ(GateLevel(-6), 16383);
    p.output_level = -6;
    EXPECT_EQ(OutputTrim(p), 2048);
}

// The reference settings at 44.1 and 48 kHz, worked out by hand from the laws
// (40-digit arithmetic), including values on which the exact powers of two
// would differ (attack 1864 for 92, the gating level 1023 for -30).
TEST(SettingsLaws, ReferencePresetValues) {
    Preset p;
    LoadReferenceSettings(p);
    GlobalData g;
    LoadGlobalDefaults(g);
    struct PerRate {
        int rate;
        int32_t attack[5], release[5], inputAttack, inputRelease, speed;
    };
    const PerRate rates[] = {
        {44100, {105, 645, 1453, 1453, 1864}, {362, 1260, 1722, 1722, 1722}, 22, 494, 6},
        {48000, {97, 593, 1335, 1335, 1713}, {332, 1158, 1582, 1582, 1582}, 20, 454, 5},
    };
    for (const PerRate& r : rates) {
        const double scale = RateScale(r.rate);
        for (int b = 0; b < 5; ++b) {
            EXPECT_EQ(ExpLaw(kStepTime, p.*kBandAgcAtk[b], scale * 6.0), r.attack[b]) << r.rate;
            EXPECT_EQ(ExpLaw(kStepTime, p.*kBandAgcRel[b], scale * 16.0), r.release[b]) << r.rate;
        }
        EXPECT_EQ(ExpLaw(kStepTime, p.inagc_atk, scale * 6.0), r.inputAttack);
        EXPECT_EQ(ExpLaw(kStepTime, p.inagc_rel, scale * 16.0), r.inputRelease);
        EXPECT_EQ(ExpLawLiteral(kBaseSpatialSpeed, p.spatial_speed, scale), r.speed);
    }
    const int32_t drive[5] = {44, 44, 45, 44, 44};
    const int32_t agc[5] = {12000, 20000, 24000, 16000, 8000};
    const int32_t limiter[5] = {24335, 35801, 50736, 44631, 25634};
    const int32_t ngPower[5] = {322, 322, 101, 101, 31};
    for (int b = 0; b < 5; ++b) {
        EXPECT_EQ(ExpLaw(kStep25, p.*kBandAgcDrv[b], 16.0), drive[b]);
        EXPECT_EQ(BandAgcThreshold(p, 1, b), agc[b]);
        EXPECT_EQ(BandLimiterThreshold(p, 1, b), limiter[b]);
        EXPECT_EQ(ExpLaw(kStepSixth, p.*kNgThresh[b] + 90, 1.0), ngPower[b]);
    }
    EXPECT_EQ(ClipperThreshold(p, 1), 16970);
    EXPECT_EQ(ExpLaw(kStep25, p.mbrange, 131072.0), 654484);
    EXPECT_EQ(ExpLaw(kStepInRange, p.inagc_range, 131072.0), 8388608);
    EXPECT_EQ(ExpLaw(kStep3, p.inagc_threshold, 4000.0), 8111);
    EXPECT_EQ(GateLevel(p.gating_threshold), 1023);
    EXPECT_EQ(GateLevel(p.freeze_threshold), 127);
    EXPECT_EQ(ExpLaw(kStep50, p.spatial_desired, 1024.0), 2592);
    EXPECT_EQ(ExpLaw(kStep50, p.spatial_maximum, 131072.0), 258541);
    int32_t mix[5];
    BandMixGains(p, g, mix);
    for (int32_t m : mix) EXPECT_EQ(m, 2452);  // first part 4904, second 4096
    EXPECT_EQ(BassMix(p, g), 1305);
    int32_t out[6];
    OutputGains(p, g, out);
    for (int32_t o : out) EXPECT_EQ(o, 4097);
}

// The exact fall-back must have been needed (the near-integer values exist) and
// must agree with the long double wherever both can decide.
TEST(SettingsLaws, ExactReferenceDecidesTheNearIntegers) {
    exactDecisions = 0;
    EXPECT_EQ(Law({{&kSixth, 6}}, 1, 1), 1);        // 1.99999999999997
    EXPECT_EQ(Law({{&kSixth, -6}}, 2, 1), 1);       // 1.00000000000003
    EXPECT_EQ(Law({{&kLimiter, 50}}, 3, 1), 5);     // 5.99999999999
    EXPECT_EQ(Law({{&k25, 25}}, 3, 1), 6);          // 6.0000000001
    EXPECT_EQ(Law({{&kSixth, 90}}, -1, 8), -4095);  // -4095.999999999
    EXPECT_EQ(Law({{&k25, 0}}, 7, 1), 7);
    EXPECT_EQ(exactDecisions, 6);
    EXPECT_EQ(Law({{&kTime, 92}}, 6, 1), 1864);  // 1864.93, decided by the long double
    EXPECT_EQ(exactDecisions, 6);
}

}  // namespace
}  // namespace tessel
