/*
 * Maps slider positions to values and back, turns mouse travel into position steps, and finds the
 * pixel end of the drawn bar. The functions share only the fixed position range. A position from
 * SliderPositionFor or MovePosition can therefore feed SliderValue and SliderBarEnd directly.
 */
#include "ui/slider_math.h"

#include <cmath>
#include <cstdlib>

namespace tessel::ui {

int SliderValue(int p, int min, int max) {
    if (p < kSliderPositionMin) p = kSliderPositionMin;
    if (p > kSliderPositionMax) p = kSliderPositionMax;
    const double fraction = static_cast<double>(p - kSliderPositionMin) / kSliderPositionSpan;
    const double value = min + fraction * (static_cast<double>(max) - min);
    // Example: p = 0 in 0..101 gives 50.5, which std::round makes 51.
    return static_cast<int>(std::round(value));
}

int SliderPositionFor(int v, int min, int max) {
    if (max == min) return kSliderPositionMin;
    const double fraction = (static_cast<double>(v) - min) / (static_cast<double>(max) - min);
    if (fraction <= 0.0) return kSliderPositionMin;
    if (fraction >= 1.0) return kSliderPositionMax;
    // Truncation favours the lower position. Example: v = 50 in 0..100 gives 65536 steps, so
    // position 0, which SliderValue maps back to 50.
    return kSliderPositionMin + static_cast<int>(fraction * kSliderPositionSpan);
}

int DragDelta(int dx, int up, DragButtons buttons) {
    int step = 0;
    if (buttons.left && buttons.right)
        step = kDragStepBoth;
    else if (buttons.left)
        step = kDragStepLeft;
    else if (buttons.right)
        step = kDragStepRight;
    const int travel = std::abs(dx) >= std::abs(up) ? dx : up;
    // A movement of more than 2^16 pixels cannot happen; clamp anyway so that the
    // product cannot overflow.
    const int bounded = travel > 65536 ? 65536 : travel < -65536 ? -65536 : travel;
    // The product is at most 65536 x 512 = 33554432, well within int.
    return bounded * step;
}

int MovePosition(int p, int delta) {
    const long long moved = static_cast<long long>(p) + delta;
    if (moved < kSliderPositionMin) return kSliderPositionMin;
    if (moved > kSliderPositionMax) return kSliderPositionMax;
    return static_cast<int>(moved);
}

int SliderBarEnd(int p, int width) {
    const int inner = width - 4;
    if (inner <= 0) return 2;
    // This is done in 64 bits because 131072 x inner would overflow int once inner passes 16383.
    // At p = max the end is 2 + inner = width - 2.
    const long long offset =
        static_cast<long long>(p - kSliderPositionMin) * inner / kSliderPositionSpan;
    return 2 + static_cast<int>(offset);
}

}  // namespace tessel::ui
