// The meter bar and the moving dB scale: owner-drawn controls that show bytes of the
// meter record. A bar paints with PaintBar into one of two bitmaps that every bar of
// the process shares and copies its own rectangle to its window; it repaints only
// when one of its two values changed.
#pragma once

#include <windows.h>

#include <cstdint>

#include "ui/meter_paint.h"
#include "ui/meter_shared.h"
#include "ui/win32/control.h"

namespace tessel::ui {

class CContainer;

// Raised by a double-click on a bar, with the bar's action code and parameter.
inline constexpr int kEventMeterDoubleClick = 3364;

class CMeterBar : public CControl {
public:
    // primary: the meter byte the bar shows; secondary: an optional second byte (null
    // for none). The style's window size is the bar's window size.
    static CMeterBar* Create(CContainer* parent, const char* caption, int x, int y,
                             const BarStyle& style, const uint8_t* primary,
                             const uint8_t* secondary);
    ~CMeterBar() override;

    int shownPrimary() const { return shownPrimary_; }
    int shownSecondary() const { return shownSecondary_; }
    // Paints made since creation (repaints skipped for unchanged values do not count).
    int paints() const { return paints_; }

protected:
    void RefreshFromField() override;
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Paint(HDC target);
    int ReadSecondary() const;

    BarStyle style_;
    FieldRef secondary_;
    bool hasSharedBitmaps_ = false;
    int shownPrimary_ = -1;
    int shownSecondary_ = -1;
    int paints_ = 0;
    DoubleClickDetector clicks_;
};

// Whether the shared bitmaps exist now, and how many times they were made.
bool SharedMeterBitmapsExist();
int SharedMeterBitmapCreations();

// The moving scale: dB numbers beside a large bar that follow a byte of the meter
// record (scale kinds 0-9, zoom, offset; see ui/scale.h).
class CMeterScale : public CControl {
public:
    static CMeterScale* Create(CContainer* parent, const char* caption, int x, int y, int width,
                               int height, const uint8_t* byte, int kind, double zoom,
                               double offset, HFONT font);
    ~CMeterScale() override;
    int shownValue() const { return shown_; }

protected:
    void RefreshFromField() override;
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Paint(HDC target);

    int kind_ = 0;
    double zoom_ = 1.0;
    double offset_ = 0.0;
    HFONT font_ = nullptr;      // not owned
    HDC memoryDc_ = nullptr;    // owned
    HBITMAP bitmap_ = nullptr;  // owned
    HGDIOBJ oldBitmap_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int shown_ = -1;
};

}  // namespace tessel::ui
