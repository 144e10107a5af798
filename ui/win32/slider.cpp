/*
 * Implements an owner-drawn slider control that edits one bound numeric field by mouse drags.
 * Create builds an off-screen memory DC, its bitmap and two brushes, binds the field and sets the
 * first position from it, and creates the window last. Draw composes the whole control in the
 * memory DC and copies it out in one BitBlt; both WM_PAINT and Redraw use it. A button press hides
 * the cursor, captures the mouse and records the press point. Each mouse move measures the offset
 * from that point, moves the position, and puts the cursor back. Button release or lost capture
 * ends the drag, and while a drag runs RefreshFromField ignores outside changes to the field.
 */
#include "ui/win32/slider.h"

#include <algorithm>

#include "ui/codes.h"
#include "ui/field.h"
#include "ui/label_kinds.h"
#include "ui/slider_math.h"
#include "ui/win32/container.h"

namespace tessel::ui {
namespace {

constexpr int kCaptionStrip = 14;  // the bottom 14 pixels hold the caption
constexpr int kEdgeWidth = 2;      // the sunken edge drawn over the whole control
// Used only when the spec has no track colour: the button-face colour is darkened to 97% per
// channel for the caption strip.
constexpr double kTrackFactor = 0.97;

// Multiplies each channel and caps it at 255, so factors above 1 saturate instead of wrapping; the
// cast truncates, e.g. 240 * 0.97 = 232.8 gives 232.
COLORREF Scaled(COLORREF c, double factor) {
    const auto channel = [&](int v) { return static_cast<BYTE>(std::min(255.0, v * factor)); };
    return RGB(channel(GetRValue(c)), channel(GetGValue(c)), channel(GetBValue(c)));
}

}  // namespace

// The container adopts the slider before anything else is set, so the returned pointer is the
// container's; callers must not delete it.
CSlider* CSlider::Create(CContainer* parent, const SliderSpec& desc) {
    auto* slider = parent->Adopt(std::make_unique<CSlider>());
    // A null caption becomes empty, so later c_str() calls always have a string to point at.
    slider->caption_ = desc.caption != nullptr ? desc.caption : "";
    slider->flags_ = desc.flags;
    slider->labelKind_ = desc.labelKind;
    slider->min_ = desc.min;
    slider->max_ = desc.max;
    slider->width_ = desc.width;
    slider->height_ = desc.height;
    slider->fill_ = desc.fill;
    // CLR_INVALID is the "no colour given" marker; any other value is used as given.
    slider->track_ =
        desc.track != CLR_INVALID ? desc.track : Scaled(GetSysColor(COLOR_BTNFACE), kTrackFactor);
    slider->fillBrush_ = CreateSolidBrush(slider->fill_);
    slider->trackBrush_ = CreateSolidBrush(slider->track_);
    slider->BindField(desc.field, FieldTypeFromFlags(desc.flags));
    slider->SetAction(ActionFromFlags(desc.flags), 0);
    // The memory DC and bitmap are made compatible with the screen at the control's full size,
    // because Draw renders the entire control into them.
    HDC screen = GetDC(nullptr);
    slider->memoryDc_ = CreateCompatibleDC(screen);
    slider->bitmap_ = CreateCompatibleBitmap(screen, desc.width, desc.height);
    ReleaseDC(nullptr, screen);
    // oldBitmap_ is only set when both objects exist; Draw checks it, so if either creation failed
    // nothing is drawn rather than drawing into a DC without the bitmap.
    if (slider->memoryDc_ != nullptr && slider->bitmap_ != nullptr) {
        slider->oldBitmap_ = SelectObject(slider->memoryDc_, slider->bitmap_);
    }
    // The first position comes from the field as it is now, and this stored field value is what
    // later refreshes compare against.
    slider->shownField_ = slider->field_.Read();
    slider->position_ = SliderPositionFor(slider->shownField_, desc.min, desc.max);
    // The window is created only after every member is set, so messages sent while it is being
    // created see a complete slider.
    slider->CreateIn(desc.x, desc.y, desc.width, desc.height, 0, slider->caption_.c_str());
    return slider;
}

CSlider::~CSlider() {
    // Destroying the slider in the middle of a drag would otherwise leave the cursor hidden, since
    // ShowCursor keeps a display count.
    if (cursorHidden_) ShowCursor(TRUE);
    DestroyBound();
    if (memoryDc_ != nullptr) {
        // The original bitmap is selected back first so that bitmap_ is no longer selected into
        // any DC when it is deleted below.
        if (oldBitmap_ != nullptr) SelectObject(memoryDc_, oldBitmap_);
        DeleteDC(memoryDc_);
    }
    if (bitmap_ != nullptr) DeleteObject(bitmap_);
    if (fillBrush_ != nullptr) DeleteObject(fillBrush_);
    if (trackBrush_ != nullptr) DeleteObject(trackBrush_);
}

// Computed from position_ on every call; the field itself is not read here.
int CSlider::value() const {
    return SliderValue(position_, min_, max_);
}

void CSlider::RefreshFromField() {
    // A slider being dragged ignores outside updates; it writes the field itself.
    if (dragging_ || !field_.bound()) return;
    const int v = field_.Read();
    // An unchanged field returns before Redraw, so such refreshes add nothing to draws().
    if (v == shownField_) return;
    shownField_ = v;
    position_ = SliderPositionFor(v, min_, max_);
    Redraw();
}

// Paints at once through a window DC instead of invalidating; ValidateRect then clears any pending
// update region so WM_PAINT does not draw the same picture again.
void CSlider::Redraw() {
    if (hwnd() == nullptr) return;
    HDC dc = GetDC(hwnd());
    Draw(dc);
    ReleaseDC(hwnd(), dc);
    ValidateRect(hwnd(), nullptr);
}

void CSlider::Draw(HDC target) {
    if (memoryDc_ == nullptr || oldBitmap_ == nullptr) return;
    HDC dc = memoryDc_;
    // The value area is everything above the caption strip: with the default 190 x 28 size it runs
    // from 0 to 14.
    const int valueBottom = height_ - kCaptionStrip;
    RECT valueArea{0, 0, width_, valueBottom};
    FillRect(dc, &valueArea, GetSysColorBrush(enabled() ? COLOR_APPWORKSPACE : COLOR_BTNFACE));
    // The 2-pixel insets keep the bar inside the sunken edge drawn last; with kFlagInverted the
    // bar runs from the end point to the right edge instead of from the left.
    const int end = SliderBarEnd(position_, width_);
    RECT bar = (flags_ & kFlagInverted) ? RECT{end, 2, width_ - 2, valueBottom}
                                        : RECT{2, 2, end, valueBottom};
    // An empty or reversed rectangle, e.g. when the end point sits on the starting edge, is
    // skipped, so neither a fill nor an edge appears.
    if (bar.right > bar.left) {
        FillRect(dc, &bar, fillBrush_);
        // A sunken bar marks a drag in progress; otherwise it looks raised.
        DrawEdge(dc, &bar, dragging_ ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    }
    RECT strip{0, valueBottom, width_, height_};
    FillRect(dc, &strip, trackBrush_);

    char text[256];
    // Label kind 0 shows the slider's whole-number value; other kinds show the field as stored,
    // which can differ when the field lies outside min..max.
    const int shownNumber = labelKind_ == 0 ? value() : field_.Read();
    LabelText(labelKind_, caption_.c_str(), shownNumber, text, sizeof text);
    shownText_ = text;
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextAlign(dc, TA_CENTER | TA_BASELINE);
    const int length = static_cast<int>(shownText_.size());
    // The baseline sits so that the descenders end just above the sunken edge (a
    // fixed 3 pixels would put "g", "p" and "q" under it).
    TEXTMETRICA metrics{};
    // A failed metrics call falls back to a descent of 2; with height 28, edge 2 and descent 3 the
    // baseline is at 23.
    const int descent = GetTextMetricsA(dc, &metrics) ? metrics.tmDescent : 2;
    const int baseline = height_ - kEdgeWidth - descent;
    if (enabled()) {
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        TextOutA(dc, width_ / 2, baseline, text, length);
    } else {
        SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
        TextOutA(dc, width_ / 2 + 1, baseline + 1, text, length);
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
        TextOutA(dc, width_ / 2, baseline, text, length);
    }
    // The stock font is swapped back out because the memory DC lives on for every later draw.
    SelectObject(dc, oldFont);
    RECT all{0, 0, width_, height_};
    // Drawn after the bar, strip and text so the sunken frame overlays all of them.
    DrawEdge(dc, &all, EDGE_SUNKEN, BF_RECT);
    BitBlt(target, 0, 0, width_, height_, dc, 0, 0, SRCCOPY);
    // Counts every finished draw, from WM_PAINT and from Redraw alike.
    ++draws_;
}

void CSlider::BeginDrag() {
    if (!enabled()) return;
    if (!dragging_) {
        // Must run before dragging_ is set, since RefreshFromField returns early during a drag;
        // the drag then starts from the field's current value.
        RefreshFromField();
        SetFocus(hwnd());
        // press_ is in screen coordinates; every move is measured against it and the cursor is put
        // back onto it.
        GetCursorPos(&press_);
        SetCapture(hwnd());
        // The flag keeps the hide from being counted twice when a second button is pressed during
        // a drag.
        if (!cursorHidden_) {
            ShowCursor(FALSE);
            cursorHidden_ = true;
        }
        dragging_ = true;
    }
    // Also runs when already dragging, so a second button press just repaints.
    Redraw();
}

// Because the cursor is put back to press_ after each move, dx and up are the offsets of this one
// move; up is positive when the cursor goes up, since screen y grows downward.
void CSlider::Drag(WPARAM buttons) {
    if (!dragging_) return;
    POINT cursor;
    GetCursorPos(&cursor);
    const int dx = cursor.x - press_.x;
    const int up = press_.y - cursor.y;
    // This also swallows the mouse move caused by SetCursorPos itself, which reads back as the
    // press point.
    if (dx == 0 && up == 0) return;
    const DragButtons held{(buttons & MK_LBUTTON) != 0, (buttons & MK_RBUTTON) != 0};
    // The held buttons go to DragDelta together with both offsets, and MovePosition turns the
    // current position and that delta into the new position.
    const int moved = MovePosition(position_, DragDelta(dx, up, held));
    // The cursor returns even when the position did not change, e.g. at an end of the range, so
    // offsets never build up.
    SetCursorPos(press_.x, press_.y);
    if (moved == position_) return;
    position_ = moved;
    field_.Write(value());
    // What the field holds after the write is taken back, so the next refresh compares against the
    // stored value rather than against value().
    shownField_ = field_.Read();
    Redraw();
    // Listeners hear only of moves that changed the position.
    Notify(kEventSliderChanged);
}

// Safe to call when no drag runs: the cursor is shown only if hidden, capture is released only if
// this window has it, and a redraw happens only if a drag ended.
void CSlider::EndDrag() {
    if (cursorHidden_) {
        ShowCursor(TRUE);
        cursorHidden_ = false;
    }
    const bool was = dragging_;
    dragging_ = false;
    // ReleaseCapture sends WM_CAPTURECHANGED here; dragging_ is already false, so that handler
    // does not call EndDrag again.
    if (GetCapture() == hwnd()) ReleaseCapture();
    if (was) Redraw();
}

LRESULT CSlider::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(hwnd(), &paint);
            Draw(dc);
            EndPaint(hwnd(), &paint);
            return 0;
        }
        // Returning nonzero skips the background erase; Draw covers every pixel, and erasing first
        // would flicker.
        case WM_ERASEBKGND: return 1;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN: BeginDrag(); return 0;
        case WM_MOUSEMOVE: Drag(wParam); return 0;
        case WM_LBUTTONUP:
        case WM_RBUTTONUP: EndDrag(); return 0;
        case WM_CAPTURECHANGED:
            // Capture taken by another window (lParam is the new capture window) ends the drag; a
            // change to this window itself is ignored.
            if (dragging_ && reinterpret_cast<HWND>(lParam) != hwnd()) EndDrag();
            return 0;
        default: break;
    }
    return CControl::OnMessage(message, wParam, lParam);
}

}  // namespace tessel::ui
