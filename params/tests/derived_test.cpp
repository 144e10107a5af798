#include "params/derived.h"
#include "params/detmath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace tessel {
namespace {

TEST(DetMath, AgreesWithLibmToNearFullPrecision) {
    for (double x = -30.0; x <= 30.0; x += 0.37) {
        EXPECT_NEAR(detmath::Exp(x), std::exp(x), std::exp(x) * 1e-14) << x;
        EXPECT_NEAR(detmath::Sin(x), std::sin(x), 1e-14) << x;
        EXPECT_NEAR(detmath::Cos(x), std::cos(x), 1e-14) << x;
    }
    for (double x : {1e-300, 1e-9, 0.1, 0.5, 0.7071, 1.0, 2.0, 3.14159, 44100.0, 1e300}) {
        EXPECT_NEAR(detmath::Log(x), std::log(x), std::fabs(std::log(x)) * 1e-14 + 1e-15) << x;
    }
    EXPECT_DOUBLE_EQ(detmath::IPow(2.0, 10), 1024.0);
    EXPECT_DOUBLE_EQ(detmath::IPow(2.0, -2), 0.25);
    EXPECT_NEAR(detmath::Pow(7.5, 0.5), std::sqrt(7.5), 1e-14);
}

TEST(DetMath, TruncationSaturatesInsteadOfOverflowing) {
    EXPECT_EQ(detmath::TruncToInt(-2.9), -2);
    EXPECT_EQ(detmath::TruncToInt(1e12), INT32_MAX);
    EXPECT_EQ(detmath::TruncToInt(-1e12), INT32_MIN);
    EXPECT_EQ(detmath::TruncToInt(std::nan("")), 0);
}

class DerivedValues : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&preset, 0, sizeof preset);
        std::memset(&global, 0, sizeof global);
        preset.lim_drive = 63;
        preset.output_level = 0;
        preset.bassenhancement_mixlevel = 45;
        for (int k = 0; k < 5; ++k) {
            preset.*kPresetOutmix[k] = 50;
            global.*kGlobalOutmix[k] = 50;
        }
        for (int o = 0; o < 6; ++o) global.*kOutlevel[o] = 50;
        global.outlevel_master = 100;
        global.bassenhancement_mixlevel = 50;
    }
    Preset preset;
    GlobalData global;
};

TEST_F(DerivedValues, OutputTrimSaturatesAboveTheControlRange) {
    // +6 dB, the top of the control: 1 - trunc(1.12246204830937^96 * -0.125), the
    // power just short of 2^16. 127 drives the power past 32 bits.
    preset.output_level = 6;
    EXPECT_EQ(OutputTrim(preset), 8192);
    preset.output_level = 127;
    EXPECT_EQ(OutputTrim(preset), INT32_MAX);
}

TEST_F(DerivedValues, OutputTrimAtZeroIsJustAboveUnity) {
    EXPECT_EQ(OutputTrim(preset), 4097);
    int32_t gains[6];
    OutputGains(preset, global, gains);
    // 2^(50/25) * 1024 = 4096 and M2 = 4097: every output sits at (almost) unity.
    for (int32_t g : gains) {
        EXPECT_GE(g, 4090);
        EXPECT_LE(g, 4097);
    }
}

// Found by the engine fuzz target: with the master level byte far above its
// control range the products passed 32 bits and wrapped, leaving a negative
// output gain that the engine's cap (at unity for the main channels) let through,
// so the centre channel came out at about 100 times full scale.
TEST_F(DerivedValues, OutputGainsSaturateInsteadOfWrapping) {
    const struct {
        uint8_t outputLevel;
        uint8_t master;
        uint8_t level;
    } cases[] = {{127, 255, 255}, {127, 255, 0}, {127, 100, 50}, {6, 255, 255}, {0, 255, 255},
                 {95, 105, 110}};
    for (const auto& c : cases) {
        preset.output_level = c.outputLevel;
        global.outlevel_master = c.master;
        for (int o = 0; o < 6; ++o) global.*kOutlevel[o] = c.level;
        int32_t gains[6];
        OutputGains(preset, global, gains);
        for (int32_t g : gains) {
            EXPECT_GT(g, 0) << int(c.outputLevel) << " " << int(c.master) << " " << int(c.level);
        }
    }
    // Trim and master both at their saturating extremes: every gain at the top.
    preset.output_level = 127;
    global.outlevel_master = 255;
    for (int o = 0; o < 6; ++o) global.*kOutlevel[o] = 255;
    int32_t gains[6];
    OutputGains(preset, global, gains);
    for (int32_t g : gains) EXPECT_EQ(g, INT32_MAX);
}

TEST_F(DerivedValues, MixGainsFollowTheirTwoParts) {
    int32_t g[5];
    BandMixGains(preset, global, g);
    // 2^2 * 0.25 * (2^(63/50) * 0.5) * 4096, times 4096/4096, halved.
    double expected = 4.0 * 0.25 * (std::pow(2.0, 63.0 / 50.0) * 0.5) * 4096.0 / 2.0;
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(g[k], expected, 3.0);
    global.outmix3 = 25;  // half the second factor
    BandMixGains(preset, global, g);
    EXPECT_NEAR(g[2], expected / 2.0, 3.0);
}

TEST_F(DerivedValues, LevelsAndThresholds) {
    EXPECT_EQ(GateLevel(0), 32768);
    EXPECT_NEAR(GateLevel(-30), 32768.0 / 32.0, 1.0);
    EXPECT_EQ(RatioFactor(100), -1.0);
    EXPECT_NEAR(RatioFactor(99), std::pow(1.04, 99), 1e-9);
    preset.mbagc_b2_threshold = 100;
    EXPECT_EQ(BandAgcThreshold(preset, 1, 1), 5000);
    preset.mblim_b2_threshold = 100;
    EXPECT_EQ(BandLimiterThreshold(preset, 1, 1), 5000);
    EXPECT_EQ(BandReferenceLevel(0, 4), 0);
    EXPECT_EQ(BandReferenceLevel(2, 0), 7000);
    EXPECT_NEAR(BassMix(preset, global), 4096.0 * std::pow(2.0, 0.03 * 45) * 512.0 / 4096.0, 2.0);
}

}  // namespace
}  // namespace tessel
