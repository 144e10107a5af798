// The control kinds of the framework that host a standard Win32 control: label,
// check button, push button and selector. (Owner-drawn kinds derive from CControl
// directly.) Each has one creation function with its defaults in one place.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ui/win32/control.h"
#include "ui/win32/symbols.h"

namespace tessel::ui {

class CContainer;

// A STATIC (WS_CHILD | SS_NOTIFY plus the alignment given). Clicking takes the focus.
// With WS_EX_ACCEPTFILES a dropped file raises 3334 with its path (at most 260
// characters) as the last argument. A label bound to a text field (FieldType::kText64)
// shows the field whenever it differs from its text.
class CLabel : public CControl {
public:
    static CLabel* Create(CContainer* parent, const char* text, int x, int y, int width, int height,
                          DWORD align = SS_LEFT, DWORD exStyle = 0, HFONT font = nullptr);
    void SetText(const std::string& text);
    std::string text() const;
    HWND staticWindow() const { return static_; }

protected:
    void RefreshFromField() override;
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    HWND static_ = nullptr;
};

// A BUTTON with the style given (BS_AUTOCHECKBOX and friends). Raises 3424 after
// writing its check state into the bound field; follows the field on refresh.
class CCheckButton : public CControl {
public:
    static CCheckButton* Create(CContainer* parent, const char* text, int x, int y, int width,
                                int height, DWORD style, DWORD exStyle = 0, HFONT font = nullptr);
    HWND buttonWindow() const { return button_; }
    bool checked() const;

protected:
    void RefreshFromField() override;
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    HWND button_ = nullptr;
};

// A push BUTTON: 3324 when clicked; with pressReport also 3325 when it becomes
// pressed and 3326 when released (its state polled every 10 ms).
class CPushButton : public CControl {
public:
    static CPushButton* Create(CContainer* parent, const char* text, int x, int y, int width,
                               int height, bool pressReport = false, DWORD exStyle = 0,
                               HFONT font = nullptr);
    // A button that shows a symbol glyph (see symbols.h).
    static CPushButton* CreateSymbol(CContainer* parent, Symbol symbol, const char* glyph,
                                     HFONT font, const char* face, int x, int y, int width,
                                     int height);
    HWND buttonWindow() const { return button_; }

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    HWND button_ = nullptr;
    bool pressReport_ = false;
    bool pressed_ = false;
};

// A COMBOBOX drop-down list (WS_VSCROLL | CBS_DROPDOWNLIST). Picking an item writes
// its index (or its text for FieldType::kText64) and raises 3224. While its list is
// open refreshes are ignored. The mouse wheel of the master window steps it with
// its list open (mouse movement over the list ignored meanwhile); 400 ms after the
// last step the list closes and the choice is committed.
class CSelector : public CControl {
public:
    static CSelector* Create(CContainer* parent, int x, int y, int width, int listHeight,
                             const std::vector<std::string>& items, HFONT font = nullptr);
    void SetItems(const std::vector<std::string>& items);
    void AddItem(const std::string& item);
    int count() const;
    int selection() const;
    std::string ItemText(int index) const;
    // Selects index without notifying.
    void Select(int index);
    // Selects the item with exactly this text; false if there is none.
    bool SelectText(const std::string& text);
    // steps > 0: the previous item; < 0: the next one; never past either end.
    void WheelStep(int steps);
    bool listOpen() const { return listOpen_; }
    HWND comboWindow() const { return combo_; }

protected:
    void RefreshFromField() override;
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    static LRESULT CALLBACK ListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Commit(int index);
    void SubclassList();

    HWND combo_ = nullptr;
    HWND list_ = nullptr;
    WNDPROC listProc_ = nullptr;
    bool listOpen_ = false;
    bool wheelOpen_ = false;
    DWORD lastWheel_ = 0;
};

}  // namespace tessel::ui
