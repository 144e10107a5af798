// LumenoLib: the master object of the control window. It owns the master window,
// the pages, the meter panel, the navigation box and torn-off windows, the fonts
// and brushes, and the state of master_state.h; it receives records from the
// controller (Deliver) and sends requests back through the request callback.
//
// Everything runs on the thread that created it (the player's window thread).
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/master_state.h"
#include "ui/win32/container.h"

namespace tessel::ui {

class CLabel;
class CSelector;
class PresetsPanel;

// The parent argument of Open for a free-standing popup window.
inline const HWND kFreeStandingParent = reinterpret_cast<HWND>(1);
// Style flags of Open: bit 0 forces the raised border on, bit 1 off.
inline constexpr unsigned kStyleBorderOn = 1;
inline constexpr unsigned kStyleBorderOff = 2;

enum FontId : int {
    kFontDefault = 0,    // default face, height 10
    kFontCurrent = 1,    // default face, height 11 (the current-preset label)
    kFontWingdings = 2,  // "Wingdings" height 14
    kFontWebdings = 3,   // "Webdings" height 22
    kFontCount = 4,
};

// Geometry of the master window's client area.
inline constexpr int kPageX = 10;
inline constexpr int kPageY = 114;
inline constexpr int kPageWidth = 400;
inline constexpr int kPageHeight = 200;

class LumenoLib : public CContainer {
public:
    LumenoLib();
    ~LumenoLib() override;

    // Creates the master window (or only moves and resizes it when it exists),
    // starts the timers.
    bool Open(HINSTANCE instance, const char* title, HWND parent, int x, int y, int width,
              int height, unsigned styleFlags);
    // Builds every panel for the core type and shows the window.
    void SetCoreInfo(int coreType, const unsigned char* context);
    // Stops the timers, deletes every container, destroys the window.
    void Close();
    void SetRequestCallback(RequestCallback callback, void* user);
    // A record from the controller (see codes.h); the two further words are ignored.
    void Deliver(int code, const void* data, int size, intptr_t, intptr_t);
    HWND WindowHandle() const { return hwnd(); }

    // For pages and controls.
    MasterState& state() { return state_; }
    HFONT font(FontId id) const { return fonts_[id]; }
    COLORREF pageColour() const { return pageColour_; }
    HBRUSH pageBrush() const { return pageBrush_; }
    COLORREF faceColour() const { return faceColour_; }
    bool border() const { return border_; }

    // Pages.
    const std::vector<std::string>& pageNames() const { return pageNames_; }
    CContainer* currentPage() const { return current_; }
    CContainer* previousPage() const { return previous_; }
    // Shows the page of that name (case-insensitive); false if there is none.
    bool ShowPage(const std::string& name);
    void ShowPreviousPage();
    // Tears the selector's current page off into a floating window at the mouse.
    CContainer* TearOffCurrentPage();
    CSelector* pageSelector() const { return selector_; }
    CLabel* currentLabel() const { return currentLabel_; }
    CContainer* meterPanel() const { return meterPanel_; }
    // Every container: pages, meter panel, navigation box, torn-off windows.
    const std::vector<std::unique_ptr<CContainer>>& containers() const { return containers_; }
    CContainer* FindPage(const std::string& name) const;

    // Current and backup preset display (navigation box label, presets panels).
    void ShowCurrentName(const std::string& name);
    void ShowBackupName(const std::string& name);

    // Refreshes every container's controls (the 40 ms work, also after a preset arrives).
    void RefreshAll();

    void ChildDispatch(CContainer* origin, int event, WindowBase* source, int index, intptr_t a,
                       intptr_t b, intptr_t c, intptr_t d) override;

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void DeleteContainers();
    void BuildNavigationBox();
    void AddContainer(std::unique_ptr<CContainer> container, bool page);
    void OnTimer(UINT_PTR id);
    void OnPanelEvent(CContainer* origin, int event, intptr_t a);
    void FillPresetPanel(PresetsPanel& panel);
    void Paint();

    MasterState state_;
    HFONT fonts_[kFontCount] = {};  // owned
    COLORREF faceColour_ = 0;
    COLORREF pageColour_ = 0;
    HBRUSH pageBrush_ = nullptr;  // owned
    HBRUSH faceBrush_ = nullptr;  // owned
    bool border_ = false;
    bool built_ = false;
    std::vector<std::unique_ptr<CContainer>> containers_;
    std::vector<CContainer*> pages_;
    std::vector<std::string> pageNames_;
    CContainer* current_ = nullptr;
    CContainer* previous_ = nullptr;
    CContainer* meterPanel_ = nullptr;
    CSelector* selector_ = nullptr;
    CLabel* currentLabel_ = nullptr;
};

}  // namespace tessel::ui
