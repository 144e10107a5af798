// A picture of what processing did to a file: input and output short-term
// loudness over time, and the gain reduction of the input AGC and the final
// limiter, as one SVG image.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tessel {

struct PlotPoint {
    double seconds = 0.0;    // end of the stretch the point stands for
    double inputLufs = 0.0;  // short-term loudness; -inf while silent
    double outputLufs = 0.0;
    double agcReductionDb = 0.0;  // largest reduction within the stretch
    double limiterReductionDb = 0.0;
};

// The points of a run of any length in bounded memory: once the list is full,
// neighbouring points are merged in pairs (loudness averaged, reductions by their
// maximum) and later points stand for twice as long.
class PlotSeries {
public:
    static constexpr size_t kMaxPoints = 4096;

    void Add(const PlotPoint& point);
    // The points, the one still being gathered included.
    std::vector<PlotPoint> Points() const;

private:
    std::vector<PlotPoint> points_;
    PlotPoint pending_{};
    size_t pendingCount_ = 0;
    size_t span_ = 1;  // added points per stored point
};

struct PlotLabels {
    std::string title;
    double inputIntegratedLufs = 0.0;  // drawn as dashed lines when finite
    double outputIntegratedLufs = 0.0;
};

std::string RenderPlotSvg(const std::vector<PlotPoint>& points, const PlotLabels& labels);

// Text made safe inside an XML element or attribute (bytes that are not UTF-8
// and control characters replaced).
std::string XmlEscape(const std::string& text);

}  // namespace tessel
