// The window base every window-owning object of the control window starts with: its
// window is of the one shared window class, the object pointer sits in the window's
// user data, and the class procedure hands every message to the object's OnMessage
// (DefWindowProcA when the object has gone).
#pragma once

#include <windows.h>

namespace tessel::ui {

class WindowBase {
public:
    WindowBase() = default;
    virtual ~WindowBase();
    WindowBase(const WindowBase&) = delete;
    WindowBase& operator=(const WindowBase&) = delete;

    HWND hwnd() const { return hwnd_; }
    HINSTANCE instance() const { return instance_; }

    // Creates a window of the shared class bound to this object. With a parent and no
    // style the window is a child (WS_CHILD). Message 2024 is sent right after
    // creation; the window is then shown unless hidden is set. False on failure.
    bool CreateBound(HINSTANCE instance, DWORD exStyle, const char* title, DWORD style, int x,
                     int y, int width, int height, HWND parent, bool hidden = false);
    // Destroys the window if it still exists (the object stays).
    void DestroyBound();

protected:
    // The object's message function. The default passes the message on to
    // DefWindowProcA.
    virtual LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // The window has gone (WM_NCDESTROY); hwnd() is already null.
    virtual void OnWindowGone() {}

private:
    static LRESULT CALLBACK ClassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HINSTANCE instance_ = nullptr;
    HWND hwnd_ = nullptr;
};

// The shared class's name, registered on first use ("LumenoLib_MasterWndClass %x %x");
// it is unregistered when its last window goes.
const char* SharedWindowClassName();
// Windows of the shared class that exist now.
int LiveSharedWindows();

// Standard child controls are created through this one path: child style plus
// WS_VISIBLE, the stock DEFAULT_GUI_FONT unless a font is given.
HWND CreateChildControl(HWND parent, const char* className, const char* text, DWORD style,
                        DWORD exStyle, int x, int y, int width, int height, int id,
                        HFONT font = nullptr);

}  // namespace tessel::ui
