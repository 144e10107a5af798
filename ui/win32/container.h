// CContainer: a window that owns controls (the master also owns other containers).
// A page, a meter panel, the navigation box and a torn-off window are containers.
//
// Notifications travel upwards: a control calls its container's CallbackDispatch
// (event, source, index, a, b, c, d); the base version hands it to the parent's
// ChildDispatch with the container itself in front, so the master, which overrides
// ChildDispatch, learns which container the event came from.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/codes.h"
#include "ui/win32/window_base.h"

namespace tessel::ui {

class CControl;

class CContainer : public WindowBase {
public:
    // parent: the container events go to (the master for pages); may be null.
    CContainer(CContainer* parent, const char* name, int kind, COLORREF background);
    ~CContainer() override;

    // A child window of parentWindow at x, y (hidden until shown when hidden is set).
    bool CreateChild(HWND parentWindow, int x, int y, int width, int height, bool hidden);
    // A free-standing tool window owned by owner (a torn-off page): the window is 4
    // pixels wider and 20 taller than the page's client area.
    bool CreateTearOff(HWND owner, int x, int y, int pageWidth, int pageHeight);

    virtual void CallbackDispatch(int event, WindowBase* source, int index, intptr_t a, intptr_t b,
                                  intptr_t c, intptr_t d);
    // An event from a child container; the base version passes it further up.
    virtual void ChildDispatch(CContainer* origin, int event, WindowBase* source, int index,
                               intptr_t a, intptr_t b, intptr_t c, intptr_t d);

    // Takes ownership of a control whose window is not yet made, gives it this
    // container as parent and its index, and returns it.
    template <typename T>
    T* Adopt(std::unique_ptr<T> control) {
        T* raw = control.get();
        AdoptControl(std::unique_ptr<CControl>(std::move(control)));
        return raw;
    }
    const std::vector<std::unique_ptr<CControl>>& controls() const { return controls_; }

    // Enable/show/hide flags, then message 7024 to every control.
    void RefreshControls();
    // Message 7025, then shows or hides the window.
    void SetShown(bool shown);

    const std::string& name() const { return name_; }
    int kind() const { return kind_; }
    bool shown() const { return shown_; }
    bool destroyed() const { return destroyed_; }
    bool tornOff() const { return tornOff_; }
    CContainer* parentContainer() const { return parent_; }
    COLORREF background() const { return background_; }
    HBRUSH backgroundBrush() const { return brush_; }
    // A function the container calls for messages it does not handle itself.
    using MessageHook = LRESULT (*)(CContainer* container, UINT message, WPARAM wParam,
                                    LPARAM lParam, bool* handled);
    void SetMessageHook(MessageHook hook) { hook_ = hook; }

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void AdoptControl(std::unique_ptr<CControl> control);

    CContainer* parent_;
    std::string name_;
    int kind_;
    COLORREF background_;
    HBRUSH brush_ = nullptr;  // owned
    bool shown_ = false;
    bool destroyed_ = false;
    bool tornOff_ = false;
    MessageHook hook_ = nullptr;
    std::vector<std::unique_ptr<CControl>> controls_;
};

}  // namespace tessel::ui
