#include "ui/meter_paint.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessel::ui {
namespace {

constexpr Pixel kUntouched = 0xFF000000u;  // no painted pixel has a top byte

class MeterPaint : public ::testing::Test {
protected:
    // The shared bitmap of vertical bars: 64 x 256.
    std::vector<Pixel> pixels = std::vector<Pixel>(64 * 256, kUntouched);
    PixelBuffer buffer{pixels.data(), 64, 256, 64};
    FrameColours frame;

    Pixel At(int x, int y) const { return pixels[static_cast<size_t>(y) * 64 + x]; }

    BarCopy Paint(const BarStyle& style, int v, int s = 0) {
        return PaintBar(style, v, s, frame, buffer);
    }

    // Rows of the coloured area that are lit (tested at the area's middle column).
    std::vector<int> LitRows(const BarStyle& style) const {
        const AreaRect a = ColouredArea(style);
        std::vector<int> rows;
        for (int y = a.top; y < a.bottom; ++y)
            if (At((a.left + a.right) / 2, y) != 0) rows.push_back(y);
        return rows;
    }

    static bool IsRed(Pixel p) { return ((p >> 16) & 0xFF) > 0 && ((p >> 8) & 0xFF) == 0; }
};

TEST_F(MeterPaint, MinimumLightsNothingMaximumLightsEverything) {
    for (bool reverse : {false, true}) {
        for (bool split : {false, true}) {
            BarStyle style;
            style.reverse = reverse;
            style.split = split;
            const AreaRect a = ColouredArea(style);
            Paint(style, 0);
            EXPECT_TRUE(LitRows(style).empty()) << reverse << split;
            Paint(style, 250);
            EXPECT_EQ(static_cast<int>(LitRows(style).size()), a.bottom - a.top)
                << reverse << split;
            // Every pixel of the area, not only the middle column.
            for (int y = a.top; y < a.bottom; ++y)
                for (int x = a.left; x < a.right; ++x) ASSERT_NE(At(x, y), 0u) << x << "," << y;
        }
    }
}

TEST_F(MeterPaint, NormalFillsFromTheBottomReverseFromTheTop) {
    BarStyle style;  // 14 x 80: coloured rows 4 .. 75 (72 rows)
    Paint(style, 125);
    std::vector<int> rows = LitRows(style);
    ASSERT_EQ(rows.size(), 36u);
    EXPECT_EQ(rows.front(), 40);
    EXPECT_EQ(rows.back(), 75);
    style.reverse = true;
    Paint(style, 125);
    rows = LitRows(style);
    ASSERT_EQ(rows.size(), 36u);
    EXPECT_EQ(rows.front(), 4);
    EXPECT_EQ(rows.back(), 39);
}

TEST_F(MeterPaint, SecondarySegmentOnlyAboveThePrimary) {
    for (bool reverse : {false, true}) {
        BarStyle style;
        style.reverse = reverse;
        style.hasSecondary = true;
        const AreaRect a = ColouredArea(style);
        const auto redRows = [&] {
            int n = 0;
            for (int y = a.top; y < a.bottom; ++y) n += IsRed(At(a.left, y)) ? 1 : 0;
            return n;
        };
        Paint(style, 150, 100);  // secondary below primary
        EXPECT_EQ(redRows(), 0) << reverse;
        // 0.6 of 72 rows is 43.2: rows 29..71 of the area from the bottom, 0..43 from the top.
        EXPECT_EQ(LitRows(style).size(), reverse ? 44u : 43u) << reverse;
        Paint(style, 100, 150);
        EXPECT_EQ(redRows(), 15) << reverse;  // the rows between 0.4 and 0.6 of the area
        // Without a secondary field the secondary value is ignored.
        style.hasSecondary = false;
        Paint(style, 100, 150);
        EXPECT_EQ(redRows(), 0);
    }
}

TEST_F(MeterPaint, GradientBrightestAtTheTopWithScanLines) {
    BarStyle style;
    Paint(style, 250);
    const AreaRect a = ColouredArea(style);
    EXPECT_EQ(At(a.left, a.top), kAmber);  // row 4, t = 0, even
    // Row 5 (odd), t = 1/72: red 254.29 -> 254, green 199.44 -> 199, then x 0.65.
    EXPECT_EQ(At(a.left, a.top + 1), Rgb(165, 129, 0));
    // Row 74 (even), t = 70/72: red 205.4, green 161.1: near the dark shade.
    EXPECT_EQ(At(a.left, a.bottom - 2), Rgb(205, 161, 0));
}

TEST_F(MeterPaint, SplitHalvesBrightestWhereTheyMeet) {
    BarStyle style;
    style.split = true;
    Paint(style, 250);
    const AreaRect a = ColouredArea(style);
    const int mid = a.top + (a.bottom - a.top) / 2;   // 40
    EXPECT_EQ(At(a.left, mid), kAmber);               // lower half's first row
    EXPECT_EQ(At(a.left, a.top), DarkShade(kAmber));  // upper half starts dark
    // Half full: the outer quarter of each half is lit, the middle is dark.
    Paint(style, 125);
    EXPECT_NE(At(a.left, a.top), 0u);
    EXPECT_NE(At(a.left, a.bottom - 1), 0u);
    EXPECT_EQ(At(a.left, mid), 0u);
    EXPECT_EQ(At(a.left, mid - 1), 0u);
}

TEST_F(MeterPaint, HiddenEdgesLeaveTheFrameOutOfTheCopy) {
    BarStyle style;
    style.hiddenEdges = kHideLeft | kHideRight;
    int w = 0, h = 0;
    PaintedSize(style, &w, &h);
    EXPECT_EQ(w, 19);
    EXPECT_EQ(h, 80);
    const BarCopy copy = Paint(style, 0);
    EXPECT_EQ(copy.srcX, 2);
    EXPECT_EQ(copy.srcY, 0);
    EXPECT_EQ(copy.width, 14);
    EXPECT_EQ(copy.height, 80);
    // The frame columns lie outside the copied columns; inside the copy the side
    // columns are black.
    EXPECT_EQ(At(0, 40), frame.shadow);
    EXPECT_EQ(At(18, 40), frame.highlight);
    EXPECT_EQ(At(copy.srcX, 40), 0u);
    EXPECT_EQ(At(copy.srcX + copy.width - 1, 40), 0u);
    // The top and bottom frames stay.
    EXPECT_EQ(At(copy.srcX + 5, 0), frame.shadow);
    EXPECT_EQ(At(copy.srcX + 5, 79), frame.highlight);

    style.hiddenEdges = kHideTop | kHideBottom;
    PaintedSize(style, &w, &h);
    EXPECT_EQ(h, 84);
    EXPECT_EQ(Paint(style, 0).srcY, 2);
}

TEST_F(MeterPaint, PaintsOnlyItsOwnRectangle) {
    BarStyle style;
    style.width = 20;
    style.height = 170;
    style.hiddenEdges = kHideRight;
    Paint(style, 200, 0);
    int w = 0, h = 0;
    PaintedSize(style, &w, &h);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool inside = x < w && y < h;
            ASSERT_EQ(At(x, y) == kUntouched, !inside) << x << "," << y;
        }
}

TEST_F(MeterPaint, ClipsToASmallBuffer) {
    std::vector<Pixel> small(10 * 10 + 5, kUntouched);
    PixelBuffer out{small.data(), 10, 10, 10};
    BarStyle style;  // 14 x 80, larger than the buffer
    PaintBar(style, 250, 0, frame, out);
    for (size_t i = 100; i < small.size(); ++i) EXPECT_EQ(small[i], kUntouched);
}

TEST_F(MeterPaint, HorizontalFillsAlongX) {
    std::vector<Pixel> wide(640 * 32, kUntouched);
    PixelBuffer out{wide.data(), 640, 32, 640};
    BarStyle style;
    style.horizontal = true;
    style.width = 390;
    style.height = 20;
    const AreaRect a = ColouredArea(style);  // columns 4 .. 385 (382)
    const auto litColumns = [&] {
        std::vector<int> cols;
        for (int x = a.left; x < a.right; ++x)
            if (wide[static_cast<size_t>(a.top) * 640 + x] != 0) cols.push_back(x);
        return cols;
    };
    PaintBar(style, 0, 0, frame, out);
    EXPECT_TRUE(litColumns().empty());
    PaintBar(style, 250, 0, frame, out);
    EXPECT_EQ(static_cast<int>(litColumns().size()), a.right - a.left);
    PaintBar(style, 125, 0, frame, out);
    std::vector<int> cols = litColumns();
    ASSERT_EQ(cols.size(), 191u);
    EXPECT_EQ(cols.front(), a.left);
    style.reverse = true;
    PaintBar(style, 125, 0, frame, out);
    cols = litColumns();
    ASSERT_EQ(cols.size(), 191u);
    EXPECT_EQ(cols.back(), a.right - 1);
}

TEST(MeterColours, DarkShadeIsEightTenths) {
    EXPECT_EQ(DarkShade(kAmber), Rgb(204, 160, 0));
    EXPECT_EQ(DarkShade(kMeterRed), Rgb(204, 0, 0));
}

}  // namespace
}  // namespace tessel::ui
