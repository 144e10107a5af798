#include "ui/label_kinds.h"

#include <gtest/gtest.h>

#include <string>

namespace tessel::ui {
namespace {

std::string Text(int kind, const char* caption, int x) {
    char out[256];
    return LabelText(kind, caption, x, out, sizeof out);
}

struct Case {
    int kind;
    const char* caption;
    int x;
    const char* expected;
};

// Hand-worked texts: captions as the pages use them.
const Case kCases[] = {
    // Ratio (kinds 39, 43, 13): infinite at 100, 1.04^x rounded by its size.
    {39, "Ratio", 100, "Ratio: Inf:1"},
    {39, "Ratio", 0, "Ratio: 1.0:1"},
    {39, "Ratio", 50, "Ratio: 7.0:1"},   // 7.107 to halves
    {39, "Ratio", 20, "Ratio: 2.2:1"},   // 2.191 to tenths
    {39, "Ratio", 32, "Ratio: 3.5:1"},   // 3.508, still tenths
    {39, "Ratio", 33, "Ratio: 3.6:1"},   // 3.648 to fifths
    {39, "Ratio", 49, "Ratio: 6.8:1"},   // 6.833 to fifths
    {39, "Ratio", 60, "Ratio: 10.5:1"},  // 10.52 to halves
    {39, "Ratio", 80, "Ratio: 23.0:1"},  // 23.05 to whole numbers
    {43, "", 100, "Inf:1"},
    {43, "", 40, "4.8:1"},
    // Threshold (kind 14): -18 at 0, 0 at 100, quarters between.
    {14, "Threshold: %.02f dB", 0, "Threshold: -18.00 dB"},
    {14, "Threshold: %.02f dB", 100, "Threshold: 0.00 dB"},
    {14, "Threshold: %.02f dB", 34, "Threshold: -12.00 dB"},  // -11.88 to quarters
    // Drive (kind 1): +0.00 at 50, never "-0.00".
    {1, "B1 agc drive: %+.02f dB", 50, "B1 agc drive: +0.00 dB"},
    {1, "B1 agc drive: %+.02f dB", 0, "B1 agc drive: -12.00 dB"},
    {1, "B1 agc drive: %+.02f dB", 100, "B1 agc drive: +12.00 dB"},
    {1, "B1 agc drive: %+.02f dB", 37, "B1 agc drive: -3.00 dB"},  // -3.12 to quarters
    {2, "B1 agc thresh: %+.02f dB", 50, "B1 agc thresh: +0.00 dB"},
    {2, "B1 agc thresh: %+.02f dB", 0, "B1 agc thresh: +12.00 dB"},
    {7, "B1 lim thresh: %+.02f dB", 49, "B1 lim thresh: +6.00 dB"},              // 6.12 to quarters
    {3, "Final limiter drive: %+.02f dB", 63, "Final limiter drive: +1.50 dB"},  // 1.56
    {6, "Range: %.02f dB", 100, "Range: 36.00 dB"},
    {6, "Range: %.02f dB", 35, "Range: 12.50 dB"},  // 12.6 to halves
    {5, "Range: %.02f dB", 58, "Range: 14.00 dB"},  // 13.92 to quarters
    {27, "Master out level: %+.02f dB", 100, "Master out level: +0.00 dB"},
    {27, "Master out level: %+.02f dB", 0, "Master out level: -24.00 dB"},
    // Kind 0: the value itself, signed fields included.
    {0, "Gating Thresh: %.0f dB", -90, "Gating Thresh: -90 dB"},
    {0, "Output level: %+.0f dB", 6, "Output level: +6 dB"},
    {0, "Meter Delay: %.0f", 3000, "Meter Delay: 3000"},
    // Filters.
    {44, "Highpass", 0, "High pass filter: Off"},
    {44, "Highpass", 16, "High pass filter: 66 hz"},  // (1.0001^16 - 1.0001) x 44200 = 66.35
    {45, "Low-pass", 100, "Low pass filter: Off"},
    {45, "Low-pass", 0, "Low pass filter: 3000 hz"},
    {45, "Low-pass", 99, "Low pass filter: 22050 hz"},
    {52, "", 0, "HPF: Off"},
    {52, "", 16, "HPF: 66 hz"},
    // Other number kinds.
    {15, "%.0f", 50, "15"},
    {16, "%.0f", 5, "-5"},
    {16, "%.0f", 0, "0"},
    {23, "%.0f", 0, "1"},  // 8 - 100 div 14
    {23, "%.0f", 100, "8"},
    {24, "%.0f", 40, "4"},  // 9 - 60 div 12
    {28, "%.0f", 1, "2"},
    {28, "%.0f", 3, "5"},
    {28, "%.0f", 4, "4"},
    {32, "%.0f", 50, "-45"},
    // Texts written by the kind itself.
    {40, "", 0, "Downward Expansion disabled"},
    {40, "", 6, "Downward Expansion enabled up to 5.1 channels"},
    {40, "", 3, "Downward Expansion enabled up to 3.0 channels"},
    {41, "", 6, "Enabled up to 5.1 channels"},
    {42, "", 0, "X-fade: Very Slow"},
    {42, "", 5, "X-fade: Instant"},
    {46, "", 0, "Ext L/R Mix: Off"},
    {46, "", 80, "Ext L/R Mix: -3.0 dB"},      // -3.14 to halves above 50
    {48, "", 50, "Ext Center Mix: -18.0 dB"},  // -18.06 to whole numbers up to 50
    {50, "", 0, "Manual Duck Level: Full"},
    {50, "", 100, "Manual Duck Level: None"},
    {51, "", 3, "Destination Pgm: Three"},
    {51, "", 8, "Destination Pgm: Eight"},
    {51, "", 0, "Destination Pgm: None"},
    {51, "", 9, "Destination Pgm: None"},
    // Captions that are not a single number format are shown as they stand.
    {0, "Highpass", 5, "Highpass"},
    {0, "%s %n", 5, "%s %n"},
    {0, "%.0f %.0f", 5, "%.0f %.0f"},
    {0, "Center Width: %.0f %%", 40, "Center Width: 40 %"},
};

TEST(LabelKinds, TextsOfTheTable) {
    for (const Case& c : kCases)
        EXPECT_EQ(Text(c.kind, c.caption, c.x), c.expected) << "kind " << c.kind << " x " << c.x;
}

TEST(LabelKinds, EveryKindGivesTextForEveryByte) {
    // Only kind 0 shows signed fields; every kind shows any unsigned byte.
    for (int kind = 0; kind < kLabelKindCount; ++kind) {
        for (int x = kind == 0 ? -128 : 0; x <= 255; ++x) {
            const std::string t = Text(kind, "v %.02f", x);
            EXPECT_FALSE(t.empty()) << kind << " " << x;
            EXPECT_EQ(t.find("nan"), std::string::npos) << kind << " " << x;
        }
    }
}

TEST(LabelKinds, RoundsToFractionsHalvesAwayFromZero) {
    EXPECT_EQ(RoundToFraction(0.125, 4), 0.25);
    EXPECT_EQ(RoundToFraction(-0.125, 4), -0.25);
    EXPECT_EQ(RoundToFraction(2.74, 2), 2.5);
    EXPECT_EQ(RoundToFraction(2.75, 2), 3.0);
}

TEST(LabelKinds, TextIsCutToTheBuffer) {
    char out[8];
    LabelText(40, "", 6, out, sizeof out);
    EXPECT_STREQ(out, "Downwar");
    LabelText(14, "Threshold: %.02f dB", 0, out, sizeof out);
    EXPECT_STREQ(out, "Thresho");
}

TEST(LabelKinds, NumberFormatCheck) {
    EXPECT_TRUE(IsNumberFormat("B1 agc drive: %+.02f dB"));
    EXPECT_TRUE(IsNumberFormat("Width: %.0f %%"));
    EXPECT_FALSE(IsNumberFormat("Ratio"));
    EXPECT_FALSE(IsNumberFormat("%d"));
    EXPECT_FALSE(IsNumberFormat("%f %f"));
    EXPECT_FALSE(IsNumberFormat("%"));
    EXPECT_FALSE(IsNumberFormat(nullptr));
}

}  // namespace
}  // namespace tessel::ui
