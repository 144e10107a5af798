#include "ui/slider_math.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tessel::ui {

FieldKind FieldKindFromFlags(unsigned flags) {
    if (flags & kFieldSigned8) return kFieldS8;
    if (flags & kFieldSigned16) return kFieldS16;
    if (flags & kFieldUnsigned16) return kFieldU16;
    return kFieldU8;
}

int ActionFromFlags(unsigned flags) {
    if (flags & kActionNone) return 0;
    if (flags & kActionGlobal) return 2;
    return 1;
}

int32_t ReadFieldValue(const void* field, FieldKind kind) {
    if (field == nullptr) return 0;
    switch (kind) {
        case kFieldS8: {
            int8_t v;
            std::memcpy(&v, field, 1);
            return v;
        }
        case kFieldU8: {
            uint8_t v;
            std::memcpy(&v, field, 1);
            return v;
        }
        case kFieldS16: {
            int16_t v;
            std::memcpy(&v, field, 2);
            return v;
        }
        case kFieldU16: {
            uint16_t v;
            std::memcpy(&v, field, 2);
            return v;
        }
        case kField32:
        case kField32B: {
            int32_t v;
            std::memcpy(&v, field, 4);
            return v;
        }
        case kFieldText: return 0;
    }
    return 0;
}

void WriteFieldValue(void* field, FieldKind kind, int32_t value) {
    if (field == nullptr) return;
    const auto bits = static_cast<uint32_t>(value);
    switch (kind) {
        case kFieldS8:
        case kFieldU8: {
            const auto v = static_cast<uint8_t>(bits);
            std::memcpy(field, &v, 1);
            break;
        }
        case kFieldS16:
        case kFieldU16: {
            const auto v = static_cast<uint16_t>(bits);
            std::memcpy(field, &v, 2);
            break;
        }
        case kField32:
        case kField32B: std::memcpy(field, &bits, 4); break;
        case kFieldText: break;
    }
}

int SliderValue(int p, int min, int max) {
    if (p < kSliderPositionMin) p = kSliderPositionMin;
    if (p > kSliderPositionMax) p = kSliderPositionMax;
    const double fraction = static_cast<double>(p - kSliderPositionMin) / kSliderPositionSpan;
    const double value = min + fraction * (static_cast<double>(max) - min);
    return static_cast<int>(std::round(value));
}

int SliderPositionFor(int v, int min, int max) {
    if (max == min) return kSliderPositionMin;
    const double fraction = (static_cast<double>(v) - min) / (static_cast<double>(max) - min);
    if (fraction <= 0.0) return kSliderPositionMin;
    if (fraction >= 1.0) return kSliderPositionMax;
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
    const long long offset =
        static_cast<long long>(p - kSliderPositionMin) * inner / kSliderPositionSpan;
    return 2 + static_cast<int>(offset);
}

}  // namespace tessel::ui
