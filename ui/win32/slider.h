// The slider: an owner-drawn control that edits one numeric field by dragging. It
// keeps its own position (-65536 .. 65536) and writes the whole-number value of that
// position into the field; the caption strip shows the field through its label kind.
#pragma once

#include <windows.h>

#include <string>

#include "ui/win32/control.h"

namespace tessel::ui {

class CContainer;

struct SliderSpec {
    const char* caption = "";  // a format for number label kinds, or plain text
    int x = 0, y = 0, width = 190, height = 28;
    unsigned flags = 0;  // kFlag... of ui/field.h: field type, action, inverted fill
    int labelKind = 0;
    int min = 0, max = 100;
    void* field = nullptr;
    COLORREF fill = RGB(200, 200, 200);
    COLORREF track = CLR_INVALID;  // CLR_INVALID: button face x 0.97
};

class CSlider : public CControl {
public:
    static CSlider* Create(CContainer* parent, const SliderSpec& desc);
    ~CSlider() override;

    int position() const { return position_; }
    int value() const;
    bool dragging() const { return dragging_; }
    // The caption strip's text as last drawn.
    const std::string& shownText() const { return shownText_; }
    // Draws made since creation (refreshes of an unchanged field do not draw).
    int draws() const { return draws_; }

protected:
    void RefreshFromField() override;
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Draw(HDC target);
    void Redraw();
    void BeginDrag();
    void Drag(WPARAM buttons);
    void EndDrag();

    std::string caption_;
    unsigned flags_ = 0;
    int labelKind_ = 0;
    int min_ = 0;
    int max_ = 100;
    int width_ = 0;
    int height_ = 0;
    COLORREF fill_ = 0;
    COLORREF track_ = 0;
    int position_ = -65536;
    // The field's value as last taken: a field outside the range keeps a clamped
    // position whose value never equals it, so refreshes compare the field itself.
    int shownField_ = 0;
    int draws_ = 0;
    bool dragging_ = false;
    bool cursorHidden_ = false;
    POINT press_{};
    std::string shownText_;
    HDC memoryDc_ = nullptr;    // owned
    HBITMAP bitmap_ = nullptr;  // owned
    HGDIOBJ oldBitmap_ = nullptr;
    HBRUSH fillBrush_ = nullptr;   // owned
    HBRUSH trackBrush_ = nullptr;  // owned
};

}  // namespace tessel::ui
