/*
 * Builds symbol buttons that show a glyph in a symbol font when that face is installed and draw
 * the symbol themselves otherwise. FontFaceAvailable asks GDI to enumerate the face and stops at
 * the first match. For the owner-drawn case CreateSymbolButton stores a tag combined with the
 * symbol in the button's user data. DrawSymbolButton, which the parent calls for WM_DRAWITEM,
 * recognises that tag, draws the push frame, calls DrawSymbol for the lines and adds the focus
 * rectangle.
 */
#include "ui/win32/symbols.h"

#include <cstring>

namespace tessel::ui {
namespace {

// Any call means the face exists; returning 0 stops the enumeration after the first match.
int CALLBACK FoundFace(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

// The symbol kind stored in an owner-drawn symbol button's user data.
constexpr LONG_PTR kSymbolTag = 0x53594D00;

}  // namespace

bool FontFaceAvailable(const char* face) {
    // A null or empty face counts as missing, which makes the button owner-drawn.
    if (face == nullptr || face[0] == '\0') return false;
    LOGFONTA font{};
    font.lfCharSet = DEFAULT_CHARSET;
    // At most LF_FACESIZE - 1 characters are copied into the zeroed struct, so a longer name is
    // cut short but stays terminated.
    std::strncpy(font.lfFaceName, face, LF_FACESIZE - 1);
    bool found = false;
    HDC dc = GetDC(nullptr);
    EnumFontFamiliesExA(dc, &font, &FoundFace, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, dc);
    return found;
}

HWND CreateSymbolButton(HWND parent, Symbol symbol, const char* glyph, HFONT font, const char* face,
                        DWORD exStyle, int x, int y, int width, int height, int id) {
    // A glyph button needs both a font handle and an installed face; a null font always gives the
    // owner-drawn style.
    const bool withFont = font != nullptr && FontFaceAvailable(face);
    HWND button = CreateWindowExA(
        exStyle, "BUTTON", glyph, WS_CHILD | WS_VISIBLE | (withFont ? BS_PUSHBUTTON : BS_OWNERDRAW),
        x, y, width, height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
        reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(parent, GWLP_HINSTANCE)), nullptr);
    if (button == nullptr) return nullptr;
    if (withFont) {
        SendMessageA(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    } else {
        // Owner-drawn buttons get the tag with the symbol in its low 8 bits; DrawSymbolButton
        // splits them apart again by masking those bits.
        SetWindowLongPtrA(button, GWLP_USERDATA, kSymbolTag | static_cast<LONG_PTR>(symbol));
    }
    return button;
}

bool DrawSymbolButton(const DRAWITEMSTRUCT* item) {
    if (item == nullptr || item->CtlType != ODT_BUTTON) return false;
    const LONG_PTR tag = GetWindowLongPtrA(item->hwndItem, GWLP_USERDATA);
    // Buttons whose user data does not carry the tag return false, so the parent can draw them
    // some other way.
    if ((tag & ~static_cast<LONG_PTR>(0xFF)) != kSymbolTag) return false;
    const auto symbol = static_cast<Symbol>(tag & 0xFF);
    RECT rect = item->rcItem;
    const bool pushed = (item->itemState & ODS_SELECTED) != 0;
    DrawFrameControl(item->hDC, &rect, DFC_BUTTON, DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0));
    // A pushed button shifts its symbol one pixel down and right, like pressed button text.
    if (pushed) OffsetRect(&rect, 1, 1);
    const bool disabled = (item->itemState & ODS_DISABLED) != 0;
    DrawSymbol(item->hDC, rect, symbol, GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
    if ((item->itemState & ODS_FOCUS) != 0) {
        RECT focus = item->rcItem;
        // The focus rectangle sits 3 pixels inside the button's edge.
        InflateRect(&focus, -3, -3);
        DrawFocusRect(item->hDC, &focus);
    }
    return true;
}

void DrawSymbol(HDC dc, const RECT& rect, Symbol symbol, COLORREF colour) {
    const int w = rect.right - rect.left;
    const int h = rect.bottom - rect.top;
    // A 10-pixel margin comes off the smaller side: a 24 x 20 button gives size 10 and r 5;
    // anything under 4 draws nothing.
    const int size = (w < h ? w : h) - 10;
    if (size < 4) return;
    const int cx = rect.left + w / 2;
    const int cy = rect.top + h / 2;
    const int r = size / 2;
    // The refresh arc uses a 1-pixel pen, the cross and windows a 2-pixel pen.
    HPEN pen = CreatePen(PS_SOLID, symbol == Symbol::kRefresh ? 1 : 2, colour);
    HBRUSH brush = CreateSolidBrush(colour);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    // A null brush keeps Arc and Rectangle to outlines; the solid brush is selected only for the
    // arrow head.
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    switch (symbol) {
        case Symbol::kDelete:
            MoveToEx(dc, cx - r, cy - r, nullptr);
            // The +1 is needed because LineTo does not draw its end point.
            LineTo(dc, cx + r + 1, cy + r + 1);
            MoveToEx(dc, cx + r, cy - r, nullptr);
            LineTo(dc, cx - r - 1, cy + r + 1);
            break;
        case Symbol::kRefresh: {
            // A circle open at the top right, drawn counter-clockwise from 60 degrees
            // round to -20 degrees, with an arrow head at its end pointing on.
            const POINT begin{cx + r / 2, cy - (r * 7) / 8};
            const POINT end{cx + (r * 15) / 16, cy + r / 3};
            Arc(dc, cx - r, cy - r, cx + r + 1, cy + r + 1, begin.x, begin.y, end.x, end.y);
            // The head is a triangle whose base lies just above the arc's end and whose tip points
            // up; with r 5, a is 2, the base spans end.x - 3 to end.x + 3 and the tip is 5 pixels
            // up.
            const int a = r / 3 + 1;
            const POINT head[3] = {
                {end.x - a - 1, end.y - 1}, {end.x + a + 1, end.y - 1}, {end.x, end.y - 2 * a - 1}};
            SelectObject(dc, brush);
            Polygon(dc, head, 3);
            break;
        }
        case Symbol::kTearOff: {
            // Two overlapping windows, each with a title bar.
            const int s = (r * 3) / 2;
            const int ox = cx - r;
            const int oy = cy - r;
            // The back window is outlined first and gets a 2-pixel title bar.
            Rectangle(dc, ox + r / 2, oy, ox + r / 2 + s, oy + s);
            RECT back{ox + r / 2, oy, ox + r / 2 + s, oy + 2};
            FillRect(dc, &back, brush);
            RECT front{ox, oy + r / 2, ox + s, oy + r / 2 + s};
            // The front window is filled with the button face so it hides the part of the back
            // window it overlaps, then outlined; with r 5 both squares are 7 pixels.
            FillRect(dc, &front, static_cast<HBRUSH>(GetSysColorBrush(COLOR_BTNFACE)));
            Rectangle(dc, front.left, front.top, front.right, front.bottom);
            RECT bar{front.left, front.top, front.right, front.top + 3};
            FillRect(dc, &bar, brush);
            break;
        }
    }
    // The previous objects are restored before the pen and brush are deleted; the stock null brush
    // is never deleted.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(brush);
    DeleteObject(pen);
}

}  // namespace tessel::ui
