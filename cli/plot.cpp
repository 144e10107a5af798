/*
 * Turns a run's per-stretch loudness and gain-reduction figures into one self-contained SVG
 * document. PlotSeries gathers points as they are added, merging neighbours in pairs whenever its
 * list fills, and Points hands them, the unfinished one included, to RenderPlotSvg. That function
 * scales a loudness panel and a gain-reduction panel under one time axis, draws grids and labels,
 * then dashed integrated levels, the four series lines and legends, all appended to one string.
 * Every text passes through XmlEscape.
 */
#include "cli/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/text.h"

namespace tessel {
namespace {

// Averaged only when both are finite; otherwise the larger wins, so -inf silence merged with -20
// gives -20, and two silent points stay -inf.
double MergeLoudness(double a, double b) {
    if (std::isfinite(a) && std::isfinite(b)) return 0.5 * (a + b);
    return std::max(a, b);
}

// The merged point takes the later time, since a point marks the end of its stretch; reductions
// keep the larger, so a short peak survives any number of merges.
PlotPoint Merge(const PlotPoint& a, const PlotPoint& b) {
    PlotPoint m;
    m.seconds = b.seconds;
    m.inputLufs = MergeLoudness(a.inputLufs, b.inputLufs);
    m.outputLufs = MergeLoudness(a.outputLufs, b.outputLufs);
    m.agcReductionDb = std::max(a.agcReductionDb, b.agcReductionDb);
    m.limiterReductionDb = std::max(a.limiterReductionDb, b.limiterReductionDb);
    return m;
}

// Drawing area, in SVG user units.
constexpr double kWidth = 1200;
constexpr double kHeight = 720;
constexpr double kLeft = 80;
// kRight is 1170, so the plot spans 1090 units from kLeft; both panels share these x bounds.
constexpr double kRight = kWidth - 30;
constexpr double kLoudTop = 70;
constexpr double kLoudBottom = 390;
constexpr double kGainTop = 450;
constexpr double kGainBottom = 650;

const char* const kInputColour = "#1f6fb4";
const char* const kOutputColour = "#d2462b";
const char* const kAgcColour = "#2a9d3a";
const char* const kLimiterColour = "#8a4fbf";

// One decimal; axis labels drop the trailing ".0" by cutting the last two characters.
std::string Num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// One unit for the whole axis: seconds, m:ss or h:mm:ss by the run's length.
std::string TimeLabel(double seconds, double duration) {
    const long s = std::lround(seconds);
    char text[32];
    if (duration < 60) {
        std::snprintf(text, sizeof text, "%ld s", s);
    } else if (duration < 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    }
    return text;
}

// A tick step from a 1-2-5 (or minute and hour) ladder giving at most maxTicks.
double TickStep(double span, int maxTicks, bool time) {
    static constexpr double kPlain[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100};
    static constexpr double kTime[] = {1,   2,   5,   10,   15,   30,   60,    120,
                                       300, 600, 900, 1800, 3600, 7200, 10800, 21600};
    const double* ladder = time ? kTime : kPlain;
    const size_t size = time ? std::size(kTime) : std::size(kPlain);
    for (size_t i = 0; i < size; ++i) {
        if (span / ladder[i] <= maxTicks) return ladder[i];
    }
    // Past the ladder, a whole multiple of the last rung: a 300000 s time span with 12 ticks gives
    // 21600 * ceil(1.16) = 43200.
    return ladder[size - 1] * std::ceil(span / (ladder[size - 1] * maxTicks));
}

// One line as a path; stretches without a finite value leave gaps.
std::string Line(const std::vector<PlotPoint>& points, double PlotPoint::*field, double x0,
                 double xScale, double yTop, double yBottom, double vTop, double vBottom,
                 const char* colour, double width) {
    std::string d;
    bool open = false;
    for (const PlotPoint& p : points) {
        const double v = p.*field;
        // A non-finite value closes the current run, so the next finite one starts a new subpath
        // with M and leaves a gap.
        if (!std::isfinite(v)) {
            open = false;
            continue;
        }
        const double clamped = std::clamp(v, std::min(vTop, vBottom), std::max(vTop, vBottom));
        const double x = x0 + p.seconds * xScale;
        const double y = yTop + (clamped - vTop) / (vBottom - vTop) * (yBottom - yTop);
        d += open ? " L" : " M";
        d += Num(x) + " " + Num(y);
        open = true;
    }
    // No finite value at all yields no element rather than an empty path.
    if (d.empty()) return {};
    return "<path d=\"" + d + "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"" +
           Num(width) + "\" stroke-linejoin=\"round\"/>\n";
}

// text is escaped; extra is pasted into the tag as it stands, so callers pass only fixed attribute
// text.
std::string Text(double x, double y, const std::string& text, const char* anchor = "start",
                 const char* extra = "") {
    return "<text x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" text-anchor=\"" + anchor + "\"" +
           extra + ">" + XmlEscape(text) + "</text>\n";
}

}  // namespace

// pending_ gathers span_ added points and is then stored. When the list reaches kMaxPoints, pairs
// merge into half as many and span_ doubles, so stored points keep equal spans: after 4096 single
// points, 2048 remain, each for two, and later points also gather two. On return the list is
// always below kMaxPoints.
void PlotSeries::Add(const PlotPoint& point) {
    pending_ = pendingCount_ == 0 ? point : Merge(pending_, point);
    if (++pendingCount_ < span_) return;
    points_.push_back(pending_);
    pendingCount_ = 0;
    if (points_.size() < kMaxPoints) return;
    for (size_t i = 0; i < kMaxPoints / 2; ++i)
        points_[i] = Merge(points_[2 * i], points_[2 * i + 1]);
    points_.resize(kMaxPoints / 2);
    span_ *= 2;
}

// A copy: the last point may stand for fewer added points than the others, and before the first
// Add the list is empty.
std::vector<PlotPoint> PlotSeries::Points() const {
    std::vector<PlotPoint> all = points_;
    if (pendingCount_ > 0) all.push_back(pending_);
    return all;
}

std::string XmlEscape(const std::string& text) {
    std::string out;
    // Works byte by byte on the text after ValidUtf8; multibyte characters pass through unchanged,
    // since all their bytes are 0x80 or above.
    for (char c : ValidUtf8(text)) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                // Control characters are not allowed in XML text.
                if (static_cast<unsigned char>(c) < 0x20) {
                    // The unsigned cast keeps those bytes, negative as signed char, out of this
                    // branch; tab and newline become '?' as well.
                    out += '?';
                } else {
                    out += c;
                }
        }
    }
    return out;
}

// duration is at least one second, and one second with no points, so xScale is always finite and
// positive.
std::string RenderPlotSvg(const std::vector<PlotPoint>& points, const PlotLabels& labels) {
    const double duration = points.empty() ? 1.0 : std::max(points.back().seconds, 1.0);
    const double xScale = (kRight - kLeft) / duration;

    // Loudness scale: 0 LUFS at the top, at least 40 dB shown, at most 70.
    double lowest = -40.0;
    for (const PlotPoint& p : points) {
        for (double v : {p.inputLufs, p.outputLufs}) {
            if (std::isfinite(v)) lowest = std::min(lowest, v);
        }
    }
    // Rounded down to a whole 10 dB, but never below -70: a lowest value of -43.2 gives -50; -90
    // gives -70, and Line clamps quieter stretches to the bottom edge.
    const double loudBottom = std::max(-70.0, std::floor(lowest / 10.0) * 10.0);
    const double loudTop = 0.0;
    // Gain reduction: 0 at the top, at least 6 dB shown.
    double most = 6.0;
    for (const PlotPoint& p : points)
        most = std::max({most, p.agcReductionDb, p.limiterReductionDb});
    const double gainStep = TickStep(most, 6, false);
    // Rounded up to a whole step: most 7.3 takes step 2 (3.65 ticks), and the bottom becomes 8 dB.
    const double gainBottom = std::ceil(most / gainStep) * gainStep;

    std::string svg;
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(kWidth) + "\" height=\"" +
           Num(kHeight) + "\" viewBox=\"0 0 " + Num(kWidth) + " " + Num(kHeight) +
           "\" font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"13\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += Text(kLeft, 28, labels.title, "start", " font-size=\"17\" font-weight=\"bold\"");

    // Grids and axes of both panels.
    const double timeStep = TickStep(duration, 12, true);
    std::string grid;
    // The small tolerance keeps a tick that lands on duration from being lost to rounding in the
    // repeated sum.
    for (double t = 0; t <= duration + 1e-9; t += timeStep) {
        const double x = kLeft + t * xScale;
        for (auto [top, bottom] :
             {std::pair{kLoudTop, kLoudBottom}, std::pair{kGainTop, kGainBottom}}) {
            grid += "<line x1=\"" + Num(x) + "\" y1=\"" + Num(top) + "\" x2=\"" + Num(x) +
                    "\" y2=\"" + Num(bottom) + "\" stroke=\"#e2e2e2\"/>\n";
        }
        grid += Text(x, kGainBottom + 20, TimeLabel(t, duration), "middle");
    }
    grid += Text((kLeft + kRight) / 2, kGainBottom + 44, "Time", "middle");
    const double loudStep = TickStep(loudTop - loudBottom, 8, false);
    for (double v = loudTop; v >= loudBottom - 1e-9; v -= loudStep) {
        const double y =
            kLoudTop + (v - loudTop) / (loudBottom - loudTop) * (kLoudBottom - kLoudTop);
        grid += "<line x1=\"" + Num(kLeft) + "\" y1=\"" + Num(y) + "\" x2=\"" + Num(kRight) +
                "\" y2=\"" + Num(y) + "\" stroke=\"#e2e2e2\"/>\n";
        // With a span of 40 to 70 dB the step is 5 or 10, so labels are whole numbers and ".0" is
        // cut.
        grid += Text(kLeft - 8, y + 4, Num(v).substr(0, Num(v).size() - 2), "end");
    }
    for (double v = 0; v <= gainBottom + 1e-9; v += gainStep) {
        const double y = kGainTop + v / gainBottom * (kGainBottom - kGainTop);
        grid += "<line x1=\"" + Num(kLeft) + "\" y1=\"" + Num(y) + "\" x2=\"" + Num(kRight) +
                "\" y2=\"" + Num(y) + "\" stroke=\"#e2e2e2\"/>\n";
        grid += Text(kLeft - 8, y + 4, gainStep < 1 ? Num(v) : Num(v).substr(0, Num(v).size() - 2),
                     "end");
    }
    svg += grid;
    for (auto [top, bottom] :
         {std::pair{kLoudTop, kLoudBottom}, std::pair{kGainTop, kGainBottom}}) {
        svg += "<rect x=\"" + Num(kLeft) + "\" y=\"" + Num(top) + "\" width=\"" +
               Num(kRight - kLeft) + "\" height=\"" + Num(bottom - top) +
               "\" fill=\"none\" stroke=\"#555\"/>\n";
    }
    // The rotation centres, 230 and 550, are the midpoints of each panel's top and bottom, so each
    // title turns about its own anchor.
    svg += Text(22, (kLoudTop + kLoudBottom) / 2, "Short-term loudness (LUFS)", "middle",
                " transform=\"rotate(-90 22 230)\"");
    svg += Text(22, (kGainTop + kGainBottom) / 2, "Gain reduction (dB)", "middle",
                " transform=\"rotate(-90 22 550)\"");

    // Integrated loudness as dashed lines.
    auto level = [&](double lufs, const char* colour, const std::string& name) {
        // Nothing is drawn for a silent (-inf) integrated figure or one outside the shown range.
        if (!std::isfinite(lufs) || lufs < loudBottom || lufs > loudTop) return std::string();
        const double y =
            kLoudTop + (lufs - loudTop) / (loudBottom - loudTop) * (kLoudBottom - kLoudTop);
        return "<line x1=\"" + Num(kLeft) + "\" y1=\"" + Num(y) + "\" x2=\"" + Num(kRight) +
               "\" y2=\"" + Num(y) + "\" stroke=\"" + colour +
               "\" stroke-dasharray=\"6 4\" stroke-width=\"1\"/>\n" +
               Text(kRight - 6, y - 5, name + " integrated " + Num(lufs) + " LUFS", "end",
                    (std::string(" fill=\"") + colour +
                     "\" stroke=\"white\" stroke-width=\"4\" paint-order=\"stroke\"")
                        .c_str());
    };
    svg += level(labels.inputIntegratedLufs, kInputColour, "input");
    svg += level(labels.outputIntegratedLufs, kOutputColour, "output");

    // Series go on after the grid and dashed levels so they lie on top; output is drawn after
    // input and over it.
    svg += Line(points, &PlotPoint::inputLufs, kLeft, xScale, kLoudTop, kLoudBottom, loudTop,
                loudBottom, kInputColour, 1.6);
    svg += Line(points, &PlotPoint::outputLufs, kLeft, xScale, kLoudTop, kLoudBottom, loudTop,
                loudBottom, kOutputColour, 1.6);
    // Gain reduction maps 0 dB to the panel top and gainBottom to its bottom.
    svg += Line(points, &PlotPoint::agcReductionDb, kLeft, xScale, kGainTop, kGainBottom, 0.0,
                gainBottom, kAgcColour, 1.4);
    svg += Line(points, &PlotPoint::limiterReductionDb, kLeft, xScale, kGainTop, kGainBottom, 0.0,
                gainBottom, kLimiterColour, 1.4);

    // Legends above each panel.
    auto key = [&](double x, double y, const char* colour, const std::string& name) {
        return "<line x1=\"" + Num(x) + "\" y1=\"" + Num(y - 4) + "\" x2=\"" + Num(x + 24) +
               "\" y2=\"" + Num(y - 4) + "\" stroke=\"" + colour + "\" stroke-width=\"3\"/>\n" +
               Text(x + 30, y, name);
    };
    svg += key(kLeft, kLoudTop - 12, kInputColour, "input");
    svg += key(kLeft + 110, kLoudTop - 12, kOutputColour, "output");
    svg += key(kLeft, kGainTop - 12, kAgcColour, "input AGC");
    svg += key(kLeft + 140, kGainTop - 12, kLimiterColour, "final limiter");
    svg += "</svg>\n";
    return svg;
}

}  // namespace tessel
