// Symbol glyph buttons (delete, refresh, tear-off). They show their glyph in the
// named symbol font ("Webdings", "Wingdings 3") where the system has it; where it
// does not (Wine has neither) the button is owner-drawn and the symbol is drawn with
// lines of the same meaning.
#pragma once

#include <windows.h>

namespace tessel::ui {

enum class Symbol : int {
    kDelete = 1,   // Webdings "r": a cross
    kRefresh = 2,  // Webdings "q", Wingdings 3 "Q": a circular arrow
    kTearOff = 3,  // Webdings "2": two overlapping windows
};

// True if a font of that face is installed.
bool FontFaceAvailable(const char* face);

// A BUTTON child showing a symbol: with the glyph in font when font's face exists
// (font may be null: drawn), else owner-drawn. The parent must pass WM_DRAWITEM to
// DrawSymbolButton.
HWND CreateSymbolButton(HWND parent, Symbol symbol, const char* glyph, HFONT font, const char* face,
                        DWORD exStyle, int x, int y, int width, int height, int id);
// Draws an owner-drawn symbol button; false if the item is not one.
bool DrawSymbolButton(const DRAWITEMSTRUCT* item);
// The symbol's lines into rect (tests and the owner-drawn buttons).
void DrawSymbol(HDC dc, const RECT& rect, Symbol symbol, COLORREF colour);

}  // namespace tessel::ui
