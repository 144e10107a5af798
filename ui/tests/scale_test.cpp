#include "ui/scale.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessel::ui {
namespace {

std::vector<std::pair<int, int>> Marks(int kind, int v, double zoom, double offset) {
    const ScaleMarks m = ComputeScaleMarks(kind, v, zoom, offset);
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < m.count; ++i) out.emplace_back(m.marks[i].number, m.marks[i].y);
    return out;
}

using MarkList = std::vector<std::pair<int, int>>;

TEST(Scale, MovingAgcScaleAtItsStartValue) {
    // Kind 4 at 223: top number at (255 - 223) x 0.8359375 - 187 = -160.25, 26.75 apart;
    // numbers above the window are left out, baselines 8 below each position.
    const MarkList expected = {{6, 8},     {0, 35},    {-6, 61},   {-12, 88}, {-18, 115},
                               {-24, 142}, {-30, 168}, {-36, 195}, {-42, 222}};
    EXPECT_EQ(Marks(4, 223, 1.0, 0.0), expected);
    EXPECT_EQ(Marks(5, 223, 1.0, 0.0), expected);
}

TEST(Scale, ZoomZeroDrawsAsZoomOne) {
    for (int kind = 0; kind < kScaleKindCount; ++kind) {
        for (int v : {0, 100, 223, 255}) {
            EXPECT_EQ(Marks(kind, v, 0.0, 0.0), Marks(kind, v, 1.0, 0.0)) << kind << " " << v;
            EXPECT_EQ(Marks(kind, v, 0.0009, 3.0), Marks(kind, v, 1.0, 3.0)) << kind;
        }
    }
    EXPECT_EQ(EffectiveZoom(0.0), 1.0);
    EXPECT_EQ(EffectiveZoom(0.001), 0.001);
}

TEST(Scale, ZoomAndOffsetMoveTheNumbers) {
    // Kind 2 at 100: top number 30 at 1, then every 40 pixels down to -30.
    MarkList m = Marks(2, 100, 1.0, 0.0);
    ASSERT_EQ(m.size(), 11u);
    EXPECT_EQ(m.front(), std::make_pair(30, 9));
    EXPECT_EQ(m.back(), std::make_pair(-30, 409));
    // Zoom 0.5, offset -1: (1 + 1) x 0.5 = 1, spacing 20.
    m = Marks(2, 100, 0.5, -1.0);
    EXPECT_EQ(m[0], std::make_pair(30, 9));
    EXPECT_EQ(m[1], std::make_pair(24, 29));
    // Offset 41: the top number lies at -40, above the window: it is left out.
    m = Marks(2, 100, 1.0, 41.0);
    EXPECT_EQ(m.front(), std::make_pair(24, 8));
}

TEST(Scale, KindsFollowTheirByte) {
    // Kinds 0-3 rise with the byte, 4, 5, 8, 9 fall with it.
    EXPECT_EQ(Marks(0, 150, 1, 0).front(),
              std::make_pair(42, 8 + 14));  // 150 x 1.3334 - 186 = 14.01
    EXPECT_EQ(Marks(3, 150, 1, 0).front(), std::make_pair(24, 8 + 20));  // 1.2 x 150 - 160
    EXPECT_EQ(Marks(8, 41, 1, 0).front(), std::make_pair(42, 8 + 0));  // 214 x 0.53125 - 113 = 0.69
    EXPECT_TRUE(Marks(10, 100, 1, 0).empty());
    EXPECT_TRUE(Marks(-1, 100, 1, 0).empty());
}

TEST(Scale, FixedSets) {
    const int counts[kFixedScaleSetCount] = {11, 7, 13, 9, 5, 5};
    for (int s = 0; s < kFixedScaleSetCount; ++s) EXPECT_EQ(GetFixedScaleSet(s)->count, counts[s]);
    EXPECT_EQ(GetFixedScaleSet(6), nullptr);
    const FixedScaleSet& set1 = *GetFixedScaleSet(1);
    EXPECT_STREQ(set1.labels[0], "36");
    EXPECT_STREQ(set1.labels[6], "0");
    EXPECT_EQ(FixedScaleLabelY(set1, 3, 3), 3 + 80);  // 3 x 26.75 = 80.25, truncated
    const FixedScaleSet& set0 = *GetFixedScaleSet(0);
    EXPECT_STREQ(set0.labels[10], "-60");
    EXPECT_EQ(FixedScaleLabelY(set0, 3, 10), 163);
    EXPECT_STREQ(GetFixedScaleSet(2)->labels[1], ".5");
}

}  // namespace
}  // namespace tessel::ui
