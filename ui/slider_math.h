// Slider arithmetic: the internal position, the value it stands for, dragging and the
// pixel geometry of the drawn value bar. No window involved; the Win32 slider calls it.
#pragma once

#include <cstdint>

namespace tessel::ui {

// The slider's internal position runs from -65536 to +65536 whatever its range.
inline constexpr int kSliderPositionMin = -65536;
inline constexpr int kSliderPositionMax = 65536;
inline constexpr int kSliderPositionSpan = kSliderPositionMax - kSliderPositionMin;  // 131072

// Position steps per pixel of mouse travel: left button, right button (fine), both (coarse).
inline constexpr int kDragStepLeft = 128;
inline constexpr int kDragStepRight = 16;
inline constexpr int kDragStepBoth = 512;

// The whole-number value of position p for the range min..max (halves away from zero).
int SliderValue(int p, int min, int max);
// The position that shows field value v (clamped to the range); a range of zero
// width gives the lowest position.
int SliderPositionFor(int v, int min, int max);

// Buttons held while dragging.
struct DragButtons {
    bool left = false;
    bool right = false;
};
// How far the position moves for a mouse movement from the press point: dx = cursor x
// - press x, up = press y - cursor y (moving right or up raises the value). The larger
// of the two in magnitude counts (dx when equal). No button held moves nothing.
int DragDelta(int dx, int up, DragButtons buttons);
// p moved by delta, clamped to the position range.
int MovePosition(int p, int delta);

// The x at which the drawn value bar ends for position p in a window `width` wide
// (the bar starts 2 pixels inside the left edge and ends 2 inside the right one at
// the top of the range).
int SliderBarEnd(int p, int width);

}  // namespace tessel::ui
