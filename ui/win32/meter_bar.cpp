/*
 * Implements two owner-drawn meter controls that repaint from bytes of a bound record. Meter bars
 * share two process-wide DIB sections, one for vertical bars and one for horizontal bars, whose
 * life is governed by the g_users count. A bar paints by running PaintBar into the shared pixels
 * and blitting the rectangle PaintBar reports into its window. RefreshFromField invalidates only
 * when a read value differs from the last painted one. The scale keeps its own compatible bitmap,
 * clears it to the parent's background, draws the marks from ComputeScaleMarks right-aligned, and
 * blits the whole bitmap.
 */
#include "ui/win32/meter_bar.h"

#include <cstdio>

#include "ui/scale.h"
#include "ui/win32/container.h"

namespace tessel::ui {
namespace {

// The two bitmaps every bar draws into: 64 x 256 for vertical bars, 640 x 32 for
// horizontal ones; 32-bit top-down, so a pixel in memory is 0x00RRGGBB.
constexpr int kVerticalWidth = 64;
constexpr int kVerticalHeight = 256;
constexpr int kHorizontalWidth = 640;
constexpr int kHorizontalHeight = 32;

// One shared drawing surface: a memory DC with the DIB section selected into it, the pixel pointer
// CreateDIBSection returned, and the size it was made with. old holds the DC's original bitmap so
// that Release can select it back before deleting.
struct SharedBitmap {
    HDC dc = nullptr;          // owned
    HBITMAP bitmap = nullptr;  // owned, selected into dc
    HGDIOBJ old = nullptr;
    Pixel* bits = nullptr;
    int width = 0;
    int height = 0;
};

SharedResourceCount g_users;
SharedBitmap g_vertical;
SharedBitmap g_horizontal;
// Counts how many times the pair of bitmaps was made; nothing here ever resets it.
int g_creations = 0;

bool Make(SharedBitmap& b, int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // With a negative height, row 0 is the top, so the pixel at x, y sits at bits[y * width + x].
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    b.bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    b.dc = CreateCompatibleDC(nullptr);
    // On failure bits stays null, and that null pointer is what SharedMeterBitmapsExist and Paint
    // test.
    if (b.bitmap == nullptr || b.dc == nullptr || bits == nullptr) return false;
    // The bitmap must be selected into the DC before BitBlt can read it as a source.
    b.old = SelectObject(b.dc, b.bitmap);
    b.bits = static_cast<Pixel*>(bits);
    b.width = width;
    b.height = height;
    return true;
}

void Release(SharedBitmap& b) {
    if (b.dc != nullptr) {
        if (b.old != nullptr) SelectObject(b.dc, b.old);
        DeleteDC(b.dc);
    }
    if (b.bitmap != nullptr) DeleteObject(b.bitmap);
    // Resetting to defaults lets a later AcquireShared make a fresh pair into the same globals.
    b = SharedBitmap{};
}

void AcquireShared() {
    // The bitmaps are made only when g_users.Acquire returns true; otherwise the existing pair is
    // reused.
    if (!g_users.Acquire()) return;
    Make(g_vertical, kVerticalWidth, kVerticalHeight);
    Make(g_horizontal, kHorizontalWidth, kHorizontalHeight);
    ++g_creations;
}

void ReleaseShared() {
    // The pair is freed only when g_users.Release returns true.
    if (!g_users.Release()) return;
    Release(g_vertical);
    Release(g_horizontal);
}

Pixel FromColorRef(COLORREF c) {
    // COLORREF keeps red in its low byte, so the channels are taken apart and rebuilt with Rgb
    // into a Pixel.
    return Rgb(GetRValue(c), GetGValue(c), GetBValue(c));
}

// The frame follows the current system button colours and is read afresh on each paint.
FrameColours SystemFrame() {
    FrameColours f;
    f.shadow = FromColorRef(GetSysColor(COLOR_BTNSHADOW));
    f.highlight = FromColorRef(GetSysColor(COLOR_BTNHIGHLIGHT));
    f.darkShadow = FromColorRef(GetSysColor(COLOR_3DDKSHADOW));
    f.light = FromColorRef(GetSysColor(COLOR_3DLIGHT));
    return f;
}

// Bars of a group overlap their neighbours (14 wide, 8 apart): each later bar lies
// over the one before it, and every bar clips the siblings above it out of its own
// paint, so a bar that repaints alone keeps to its visible part whatever repainted
// before it.
void StackOnTop(HWND window) {
    // HWND_TOP with the no-move, no-size, no-activate and no-redraw flags changes only the Z
    // order, putting each new control above those made before it.
    if (window != nullptr) {
        SetWindowPos(window, HWND_TOP, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW);
    }
}

}  // namespace

bool SharedMeterBitmapsExist() {
    return g_vertical.bits != nullptr && g_horizontal.bits != nullptr;
}

int SharedMeterBitmapCreations() {
    return g_creations;
}

// ---- Meter bar

CMeterBar* CMeterBar::Create(CContainer* parent, const char* caption, int x, int y,
                             const BarStyle& style, const uint8_t* primary,
                             const uint8_t* secondary) {
    auto* bar = parent->Adopt(std::make_unique<CMeterBar>());
    bar->style_ = style;
    // hasSecondary is derived from the pointer, overriding whatever the caller's style held.
    bar->style_.hasSecondary = secondary != nullptr;
    // The bar only reads its bytes; the field reference is the framework's.
    bar->BindField(const_cast<uint8_t*>(primary), FieldType::kUint8);
    bar->secondary_ = FieldRef{const_cast<uint8_t*>(secondary), FieldType::kUint8};
    AcquireShared();
    // The flag is set right after acquiring, so the destructor releases exactly once per acquire
    // even if window creation fails.
    bar->hasSharedBitmaps_ = true;
    // WS_CLIPSIBLINGS keeps a bar from painting over the overlapping siblings stacked above it.
    bar->CreateIn(x, y, style.width, style.height, 0, caption, WS_CLIPSIBLINGS);
    StackOnTop(bar->hwnd());
    return bar;
}

CMeterBar::~CMeterBar() {
    DestroyBound();
    if (hasSharedBitmaps_) ReleaseShared();
}

int CMeterBar::ReadSecondary() const {
    // An unbound secondary reads as 0.
    return secondary_.bound() ? secondary_.Read() : 0;
}

void CMeterBar::RefreshFromField() {
    // Both shown values start at -1, outside any byte value, so the first refresh always
    // invalidates. After that, an unchanged pair skips the repaint and paints_ stays put.
    if (field_.Read() == shownPrimary_ && ReadSecondary() == shownSecondary_) return;
    // FALSE skips erasing the background, since the paint covers the window anyway.
    InvalidateRect(hwnd(), nullptr, FALSE);
}

void CMeterBar::Paint(HDC target) {
    // The shown values are recorded before the bitmap check, so a bar without bitmaps still stops
    // asking for repaints of the same values.
    shownPrimary_ = field_.Read();
    shownSecondary_ = ReadSecondary();
    SharedBitmap& shared = style_.horizontal ? g_horizontal : g_vertical;
    if (shared.bits == nullptr) return;
    GdiFlush();  // GDI must be done with the bitmap before its pixels are written
    // The stride equals the width in pixels because 32-bit rows carry no padding.
    const PixelBuffer buffer{shared.bits, shared.width, shared.height, shared.width};
    const BarCopy copy = PaintBar(style_, shownPrimary_, shownSecondary_, SystemFrame(), buffer);
    // PaintBar reports which rectangle of the shared bitmap it drew and how large it is; only that
    // part is copied, to the window's 0, 0.
    BitBlt(target, 0, 0, copy.width, copy.height, shared.dc, copy.srcX, copy.srcY, SRCCOPY);
    ++paints_;
}

LRESULT CMeterBar::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(hwnd(), &paint);
            Paint(dc);
            EndPaint(hwnd(), &paint);
            return 0;
        }
        case WM_ERASEBKGND: return 1;  // the paint covers the whole window
        case WM_LBUTTONDOWN:
            SetFocus(hwnd());
            // The bar takes focus on every press, and clicks_ uses each press's tick count to
            // decide whether the press completes a double-click.
            if (clicks_.Press(GetTickCount())) Notify(kEventMeterDoubleClick);
            return 0;
        default: break;
    }
    return CControl::OnMessage(message, wParam, lParam);
}

// ---- Moving scale

CMeterScale* CMeterScale::Create(CContainer* parent, const char* caption, int x, int y, int width,
                                 int height, const uint8_t* byte, int kind, double zoom,
                                 double offset, HFONT font) {
    auto* scale = parent->Adopt(std::make_unique<CMeterScale>());
    scale->BindField(const_cast<uint8_t*>(byte), FieldType::kUint8);
    scale->kind_ = kind;
    scale->zoom_ = EffectiveZoom(zoom);
    scale->offset_ = offset;
    scale->font_ = font;
    scale->width_ = width;
    scale->height_ = height;
    // Both the DC and the bitmap are made compatible with the screen DC, which is released at once
    // because only its format is needed.
    HDC screen = GetDC(nullptr);
    scale->memoryDc_ = CreateCompatibleDC(screen);
    scale->bitmap_ = CreateCompatibleBitmap(screen, width, height);
    ReleaseDC(nullptr, screen);
    // If either creation failed, oldBitmap_ stays null and Paint draws nothing, while the
    // destructor still frees whichever handle was made.
    if (scale->memoryDc_ != nullptr && scale->bitmap_ != nullptr) {
        scale->oldBitmap_ = SelectObject(scale->memoryDc_, scale->bitmap_);
    }
    scale->CreateIn(x, y, width, height, 0, caption, WS_CLIPSIBLINGS);
    StackOnTop(scale->hwnd());
    return scale;
}

CMeterScale::~CMeterScale() {
    DestroyBound();
    if (memoryDc_ != nullptr) {
        if (oldBitmap_ != nullptr) SelectObject(memoryDc_, oldBitmap_);
        DeleteDC(memoryDc_);
    }
    if (bitmap_ != nullptr) DeleteObject(bitmap_);
}

void CMeterScale::RefreshFromField() {
    // Only one value is watched; shown_ starts at -1, so the first refresh always repaints.
    if (field_.Read() != shown_) InvalidateRect(hwnd(), nullptr, FALSE);
}

void CMeterScale::Paint(HDC target) {
    shown_ = field_.Read();
    // oldBitmap_ is non-null only after a successful select, so this one test covers both failed
    // creations.
    if (memoryDc_ == nullptr || oldBitmap_ == nullptr) return;
    RECT all{0, 0, width_, height_};
    // Clearing to the parent's background each time removes the numbers of the previous value. The
    // white stock brush is used when there is no parent.
    FillRect(memoryDc_, &all,
             parent() != nullptr ? parent()->backgroundBrush()
                                 : reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HGDIOBJ oldFont = font_ != nullptr ? SelectObject(memoryDc_, font_) : nullptr;
    SetBkMode(memoryDc_, TRANSPARENT);
    SetTextColor(memoryDc_, GetSysColor(COLOR_BTNTEXT));
    // Right-aligned, baseline-anchored text puts each number's last digit 2 pixels from the right
    // edge, with the mark's y as its baseline.
    SetTextAlign(memoryDc_, TA_RIGHT | TA_BASELINE);
    const ScaleMarks marks = ComputeScaleMarks(kind_, shown_, zoom_, offset_);
    for (int i = 0; i < marks.count; ++i) {
        char text[16];
        // An int needs at most 11 characters plus the terminator, so 16 bytes never truncate.
        const int n = std::snprintf(text, sizeof text, "%i", marks.marks[i].number);
        if (n > 0) TextOutA(memoryDc_, width_ - 2, marks.marks[i].y, text, n);
    }
    // The previous font goes back so that the DC no longer holds font_, which the scale does not
    // own.
    if (oldFont != nullptr) SelectObject(memoryDc_, oldFont);
    BitBlt(target, 0, 0, width_, height_, memoryDc_, 0, 0, SRCCOPY);
}

LRESULT CMeterScale::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(hwnd(), &paint);
            Paint(dc);
            EndPaint(hwnd(), &paint);
            return 0;
        }
        case WM_ERASEBKGND: return 1;
        default: break;
    }
    return CControl::OnMessage(message, wParam, lParam);
}

}  // namespace tessel::ui
