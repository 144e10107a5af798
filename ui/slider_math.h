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

// Creation flags shared by sliders and check buttons of the pages.
enum SliderFlags : unsigned {
    kSliderInverted = 8,      // the value bar fills from the position to the right end
    kFieldSigned8 = 16,       // 8-bit signed field (default: 8-bit unsigned)
    kFieldSigned16 = 32,      // 16-bit signed field
    kFieldUnsigned16 = 64,    // 16-bit unsigned field
    kActionGlobal = 128,      // edits the global data record (action 2; default action 1)
    kActionNone = 256,        // raises no action
    kCheckTextLeft = 1024,    // check button: text left of the box
    kCheckAlignRight = 2048,  // check button: text right-aligned
    kCheckAlignLeft = 512,    // check button: text left-aligned
};

// Field types of the control base (how a bound field is read and written).
enum FieldKind : int {
    kField32 = 0,
    kFieldS16 = 1,
    kFieldS8 = 2,
    kField32B = 3,
    kFieldU16 = 4,
    kFieldU8 = 5,
    kFieldText = 6,
};

// The field type that creation flags select (8-bit unsigned without a type flag).
FieldKind FieldKindFromFlags(unsigned flags);
// The action code that creation flags select: 1 preset edited, 2 global data, 0 none.
int ActionFromFlags(unsigned flags);

// Reads a numeric field widened to 32 bits (sign- or zero-extended by its kind).
int32_t ReadFieldValue(const void* field, FieldKind kind);
// Writes the low-order bits of value that fit the field.
void WriteFieldValue(void* field, FieldKind kind, int32_t value);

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
