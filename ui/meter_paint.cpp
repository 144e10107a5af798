#include "ui/meter_paint.h"

namespace tessel::ui {
namespace {

// Odd rows are darkened to this fraction of their colour (the scan-line look).
constexpr double kScanLineFactor = 0.65;

int Channel(Pixel colour, int shift) {
    return static_cast<int>((colour >> shift) & 0xFF);
}

// colour x (1 - t) + dark x t per channel, truncated.
Pixel Blend(Pixel colour, Pixel dark, double t) {
    const auto mix = [&](int shift) {
        const double v = Channel(colour, shift) * (1.0 - t) + Channel(dark, shift) * t;
        return static_cast<int>(v);
    };
    return Rgb(mix(16), mix(8), mix(0));
}

double Fraction(int value, int min, int max) {
    if (max == min) return value >= max ? 1.0 : 0.0;
    const double f = (static_cast<double>(value) - min) / (static_cast<double>(max) - min);
    return f < 0.0 ? 0.0 : f > 1.0 ? 1.0 : f;
}

// The colour of position t (0 at the start of the run, below 1 at its end) of a run
// that fills from its end (fromStart false) or from its start (true); 0 is black.
// A run filling from its end is lit where t >= 1 - f, so that the full value lights
// every row and the empty value none.
Pixel RunColour(double t, bool fromStart, double fPrimary, double fSecondary, bool secondary,
                Pixel c1, Pixel d1, Pixel c2, Pixel d2) {
    const auto lit = [&](double f) { return fromStart ? t < f : t >= 1.0 - f; };
    if (lit(fPrimary)) return Blend(c1, d1, t);
    if (secondary && lit(fSecondary)) return Blend(c2, d2, t);
    return 0;
}

void Put(const PixelBuffer& out, int x, int y, Pixel p) {
    if (x < 0 || y < 0 || x >= out.width || y >= out.height) return;
    out.pixels[static_cast<long>(y) * out.stride + x] = p;
}

void FillRow(const PixelBuffer& out, int y, int x0, int x1, Pixel p) {
    if (y < 0 || y >= out.height) return;
    if (x0 < 0) x0 = 0;
    if (x1 > out.width) x1 = out.width;
    Pixel* row = out.pixels + static_cast<long>(y) * out.stride;
    for (int x = x0; x < x1; ++x) row[x] = p;
}

// A sunken frame two pixels wide around (0,0)-(w,h).
void SunkenFrame(const PixelBuffer& out, int w, int h, const FrameColours& frame) {
    for (int ring = 0; ring < 2; ++ring) {
        const Pixel topLeft = ring == 0 ? frame.shadow : frame.darkShadow;
        const Pixel bottomRight = ring == 0 ? frame.highlight : frame.light;
        const int x0 = ring, y0 = ring, x1 = w - 1 - ring, y1 = h - 1 - ring;
        if (x1 < x0 || y1 < y0) return;
        FillRow(out, y1, x0, x1 + 1, bottomRight);
        for (int y = y0; y <= y1; ++y) Put(out, x1, y, bottomRight);
        FillRow(out, y0, x0, x1, topLeft);
        for (int y = y0; y < y1; ++y) Put(out, x0, y, topLeft);
    }
}

}  // namespace

Pixel ScaleColour(Pixel colour, double factor) {
    const auto scale = [&](int shift) { return static_cast<int>(Channel(colour, shift) * factor); };
    return Rgb(scale(16), scale(8), scale(0));
}

void PaintedSize(const BarStyle& style, int* width, int* height) {
    *width = style.width + ((style.hiddenEdges & kHideLeft) ? 2 : 0) +
             ((style.hiddenEdges & kHideRight) ? 3 : 0);
    *height = style.height + ((style.hiddenEdges & kHideTop) ? 2 : 0) +
              ((style.hiddenEdges & kHideBottom) ? 2 : 0);
}

AreaRect ColouredArea(const BarStyle& style) {
    int w = 0, h = 0;
    PaintedSize(style, &w, &h);
    return {style.insetX, style.insetY, w - style.insetX, h - style.insetY};
}

BarCopy PaintBar(const BarStyle& style, int v, int s, const FrameColours& frame,
                 const PixelBuffer& out) {
    int w = 0, h = 0;
    PaintedSize(style, &w, &h);
    for (int y = 0; y < h; ++y) FillRow(out, y, 0, w, 0);
    SunkenFrame(out, w, h, frame);

    const AreaRect area = ColouredArea(style);
    const double fV = Fraction(v, style.min, style.max);
    const double fS = Fraction(s, style.min, style.max);
    const bool secondary = style.hasSecondary && !style.horizontal;
    const auto scan = [](int y, Pixel p) { return (y & 1) ? ScaleColour(p, kScanLineFactor) : p; };

    if (style.horizontal) {
        const int n = area.right - area.left;
        for (int y = area.top; y < area.bottom && n > 0; ++y) {
            if (y < 0 || y >= out.height) continue;
            for (int x = area.left; x < area.right; ++x) {
                const double t = static_cast<double>(x - area.left) / n;
                const Pixel p = RunColour(t, !style.reverse, fV, 0.0, false, style.primary,
                                          style.primaryDark, 0, 0);
                Put(out, x, y, scan(y, p));
            }
        }
    } else if (style.split) {
        // Upper half fills from the top down, lower half from the bottom up; the upper
        // half's gradient runs from the dark shade, so both are brightest in the middle.
        const int mid = area.top + (area.bottom - area.top) / 2;
        for (int y = area.top; y < area.bottom; ++y) {
            const bool upper = y < mid;
            const int start = upper ? area.top : mid;
            const int n = upper ? mid - area.top : area.bottom - mid;
            if (n <= 0) continue;
            const double t = static_cast<double>(y - start) / n;
            const Pixel p =
                upper ? RunColour(t, true, fV, fS, secondary, style.primaryDark, style.primary,
                                  style.secondaryDark, style.secondary)
                      : RunColour(t, false, fV, fS, secondary, style.primary, style.primaryDark,
                                  style.secondary, style.secondaryDark);
            FillRow(out, y, area.left, area.right, scan(y, p));
        }
    } else {
        const int n = area.bottom - area.top;
        for (int y = area.top; y < area.bottom && n > 0; ++y) {
            const double t = static_cast<double>(y - area.top) / n;
            const Pixel p = RunColour(t, style.reverse, fV, fS, secondary, style.primary,
                                      style.primaryDark, style.secondary, style.secondaryDark);
            FillRow(out, y, area.left, area.right, scan(y, p));
        }
    }

    BarCopy copy;
    copy.srcX = (style.hiddenEdges & kHideLeft) ? 2 : 0;
    copy.srcY = (style.hiddenEdges & kHideTop) ? 2 : 0;
    copy.width = style.width;
    copy.height = style.height;
    return copy;
}

}  // namespace tessel::ui
