// The plot's series in bounded memory, and the SVG's text made safe.
#include "cli/plot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessel {
namespace {

TEST(Plot, ALongRunIsMergedIntoBoundedPointsKeepingTheWorstReduction) {
    PlotSeries series;
    // The test adds 100,000 points at 0.1 s steps, covering 10,000 s.
    constexpr int kAdded = 100000;
    for (int i = 1; i <= kAdded; ++i) {
        PlotPoint p;
        p.seconds = i * 0.1;
        p.inputLufs = -30.0;
        // The first ten output readings are -inf, standing for a silent start.
        p.outputLufs = i <= 10 ? -std::numeric_limits<double>::infinity() : -14.0;
        p.agcReductionDb = 3.0;
        // A single 5.5 dB spike has to survive every merge as the maximum.
        p.limiterReductionDb = i == 54321 ? 5.5 : 0.25;  // one spike
        series.Add(p);
    }
    const std::vector<PlotPoint> points = series.Points();
    EXPECT_LE(points.size(), PlotSeries::kMaxPoints);
    // The merged count must stay between a quarter of the cap and the cap itself.
    EXPECT_GE(points.size(), PlotSeries::kMaxPoints / 4);
    double worst = 0.0;
    for (size_t i = 0; i < points.size(); ++i) {
        if (i > 0) {
            EXPECT_GT(points[i].seconds, points[i - 1].seconds);
        }
        EXPECT_DOUBLE_EQ(points[i].inputLufs, -30.0);
        EXPECT_DOUBLE_EQ(points[i].agcReductionDb, 3.0);
        worst = std::max(worst, points[i].limiterReductionDb);
    }
    EXPECT_DOUBLE_EQ(worst, 5.5);
    // The last merged point keeps the time of the last point added.
    EXPECT_DOUBLE_EQ(points.back().seconds, kAdded * 0.1);
    // The silent start merged with sound gives the sound's value, not -inf.
    EXPECT_TRUE(std::isfinite(points.front().outputLufs));
}

TEST(Plot, TheTitleIsEscapedAndEveryCurveIsDrawn) {
    std::vector<PlotPoint> points;
    for (int i = 1; i <= 100; ++i) {
        // The five values fill PlotPoint's fields in declaration order, and each field varies with
        // i so every curve has shape.
        points.push_back({i * 1.0, -20.0 - i * 0.1, -12.0, i * 0.05, 0.5});
    }
    PlotLabels labels;
    labels.title = "Tessel 5.1: a<b&\"c\".wav";
    labels.inputIntegratedLufs = -25.0;
    // An infinite output figure must leave its label out entirely and print no "inf" text
    // anywhere.
    labels.outputIntegratedLufs = -std::numeric_limits<double>::infinity();
    const std::string svg = RenderPlotSvg(points, labels);
    EXPECT_NE(svg.find("a&lt;b&amp;&quot;c&quot;.wav"), std::string::npos);
    EXPECT_EQ(svg.find("a<b"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);
    size_t paths = 0;
    for (size_t at = svg.find("<path"); at != std::string::npos; at = svg.find("<path", at + 1)) {
        ++paths;
    }
    EXPECT_EQ(paths, 4u);  // input, output, AGC, limiter
    EXPECT_NE(svg.find("input integrated -25.0 LUFS"), std::string::npos);
    EXPECT_EQ(svg.find("output integrated"), std::string::npos);
    // The SVG must end with the closing tag followed by exactly one character.
    EXPECT_EQ(svg.rfind("</svg>"), svg.size() - 7);
}

}  // namespace
}  // namespace tessel
