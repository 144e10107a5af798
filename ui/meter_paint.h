// Painting a meter bar into a plain 32-bit pixel buffer (0x00RRGGBB, rows top-down).
//
// The bar is drawn from its two values by a pure function: black background, a sunken
// frame, and the coloured area lit row by row (or column by column) with a gradient
// and a scan-line look. The Win32 bar paints into the shared bitmap with it and copies
// the returned rectangle to its window; tests read the buffer directly.
#pragma once

#include <cstdint>

namespace tessel::ui {

using Pixel = uint32_t;  // 0x00RRGGBB

constexpr Pixel Rgb(int r, int g, int b) {
    return (static_cast<Pixel>(r) << 16) | (static_cast<Pixel>(g) << 8) | static_cast<Pixel>(b);
}
inline constexpr Pixel kAmber = Rgb(255, 200, 0);
inline constexpr Pixel kMeterRed = Rgb(255, 0, 0);

// Colour x factor per channel, truncated (the dark shade of a bar colour is x 0.8).
Pixel ScaleColour(Pixel colour, double factor);
inline Pixel DarkShade(Pixel colour) {
    return ScaleColour(colour, 0.8);
}

// Edge bits: the frame on that side is left out of the copy to the window, so that
// neighbouring bars that overlap show one frame.
enum BarEdge : unsigned {
    kHideLeft = 1,
    kHideRight = 2,
    kHideTop = 4,
    kHideBottom = 8,
};

struct BarStyle {
    int width = 14;  // window size
    int height = 80;
    unsigned hiddenEdges = 0;
    bool reverse = false;     // fills from the top (gain reduction) or from the right
    bool horizontal = false;  // fills along x
    bool split = false;       // two halves filling towards each other
    Pixel primary = kAmber;
    Pixel primaryDark = DarkShade(kAmber);
    Pixel secondary = kMeterRed;
    Pixel secondaryDark = DarkShade(kMeterRed);
    bool hasSecondary = false;
    int min = 0;
    int max = 250;
    int insetX = 4;
    int insetY = 4;
};

// The four colours of a sunken frame (the system's 3-D colours on Windows).
struct FrameColours {
    Pixel shadow = Rgb(160, 160, 160);      // outer top/left
    Pixel highlight = Rgb(255, 255, 255);   // outer bottom/right
    Pixel darkShadow = Rgb(105, 105, 105);  // inner top/left
    Pixel light = Rgb(227, 227, 227);       // inner bottom/right
};

struct PixelBuffer {
    Pixel* pixels = nullptr;
    int width = 0;   // pixels per row that may be written
    int height = 0;  // rows
    int stride = 0;  // pixels from one row to the next
};

// The part of the painted rectangle that goes to the window: from (srcX, srcY) in the
// buffer, the window's size.
struct BarCopy {
    int srcX = 0;
    int srcY = 0;
    int width = 0;
    int height = 0;
};

// The size of the rectangle a bar paints: its window grown by the hidden frames
// (2 pixels for a hidden left, top or bottom edge, 3 for a hidden right edge).
void PaintedSize(const BarStyle& style, int* width, int* height);

// The coloured area within the painted rectangle (left, top inclusive; right, bottom
// exclusive).
struct AreaRect {
    int left, top, right, bottom;
};
AreaRect ColouredArea(const BarStyle& style);

// Paints the bar for primary value v and secondary value s (ignored without a
// secondary field) at the buffer's top left, clipped to the buffer. Allocates nothing.
BarCopy PaintBar(const BarStyle& style, int v, int s, const FrameColours& frame,
                 const PixelBuffer& out);

}  // namespace tessel::ui
