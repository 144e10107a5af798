/*
 * Registers one shared window class on first use and binds each window of it to its WindowBase
 * object through GWLP_USERDATA, so that ClassProc can hand messages to that object. A count of
 * live windows of the class is kept: when the last one passes WM_NCDESTROY, the class is
 * unregistered and its icon destroyed, and the next CreateBound registers it again under a fresh
 * name. CreateChildControl makes standard controls with the parent's instance and a font.
 */
#include "ui/win32/window_base.h"

#include <cstdint>
#include <cstdio>

#include "ui/codes.h"

namespace tessel::ui {
namespace {

char g_className[64] = {};
HINSTANCE g_classInstance = nullptr;
// Raised at WM_NCCREATE and lowered at WM_NCDESTROY for every window of the class, including one
// created without an object.
int g_liveWindows = 0;
// The window class's icon resource (none is linked in; the class then has none).
constexpr int kIconResource = 30073;
HICON g_icon = nullptr;

}  // namespace

const char* SharedWindowClassName() {
    return g_className;
}

int LiveSharedWindows() {
    return g_liveWindows;
}

WindowBase::~WindowBase() {
    DestroyBound();
}

void WindowBase::DestroyBound() {
    if (hwnd_ != nullptr && IsWindow(hwnd_)) DestroyWindow(hwnd_);
    hwnd_ = nullptr;
}

LRESULT WindowBase::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hwnd_, message, wParam, lParam);
}

LRESULT CALLBACK WindowBase::ClassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_NCCREATE carries lpCreateParams, so the object is stored here for the messages that
    // follow. A message that comes before it finds empty user data and goes to DefWindowProcA.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        auto* self = static_cast<WindowBase*>(create->lpCreateParams);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        if (self != nullptr) self->hwnd_ = window;
        ++g_liveWindows;
    }
    auto* self = reinterpret_cast<WindowBase*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    // The user data is cleared before DefWindowProcA runs, so a message sent during teardown no
    // longer reaches the object. OnWindowGone runs only if the object is still bound to this
    // window.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        LRESULT result = DefWindowProcA(window, message, wParam, lParam);
        if (self != nullptr && self->hwnd_ == window) {
            self->hwnd_ = nullptr;
            self->OnWindowGone();
        }
        if (--g_liveWindows == 0 && g_className[0] != '\0') {
            UnregisterClassA(g_className, g_classInstance);
            g_className[0] = '\0';
            if (g_icon != nullptr) DestroyIcon(g_icon);
            g_icon = nullptr;
        }
        return result;
    }
    // The object may since be bound to another window; this window's messages then get the default
    // handling.
    if (self == nullptr || self->hwnd_ != window) {
        return DefWindowProcA(window, message, wParam, lParam);
    }
    return self->OnMessage(message, wParam, lParam);
}

bool WindowBase::CreateBound(HINSTANCE instance, DWORD exStyle, const char* title, DWORD style,
                             int x, int y, int width, int height, HWND parent, bool hidden) {
    if (instance == nullptr) instance = GetModuleHandleA(nullptr);
    if (g_className[0] == '\0') {
        // The name carries this array's address and the tick count, both in hex.
        std::snprintf(g_className, sizeof g_className, "LumenoLib_MasterWndClass %x %x",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(g_className)),
                      static_cast<unsigned>(GetTickCount()));
        g_icon = LoadIconA(instance, MAKEINTRESOURCEA(kIconResource));
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = &WindowBase::ClassProc;
        windowClass.hInstance = instance;
        windowClass.hIcon = g_icon;
        windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
        windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
        windowClass.lpszClassName = g_className;
        if (RegisterClassA(&windowClass) == 0) {
            g_className[0] = '\0';
            return false;
        }
        g_classInstance = instance;
    }
    // Taken from the class, so it can differ from the instance passed when the class already
    // existed.
    instance_ = g_classInstance;
    if (style == 0 && parent != nullptr) style = WS_CHILD;
    // WS_VISIBLE is removed so that kMsgCreated is handled before the window is shown.
    HWND window = CreateWindowExA(exStyle, g_className, title != nullptr ? title : "",
                                  style & ~static_cast<DWORD>(WS_VISIBLE), x, y, width, height,
                                  parent, nullptr, instance_, this);
    if (window == nullptr) {
        // With no window of the class alive, it is unregistered so the next call registers it
        // again.
        if (g_liveWindows == 0 && g_className[0] != '\0') {
            UnregisterClassA(g_className, g_classInstance);
            g_className[0] = '\0';
        }
        return false;
    }
    SendMessageA(window, kMsgCreated, 0, 0);
    if (!hidden) ShowWindow(window, SW_SHOW);
    return true;
}

HWND CreateChildControl(HWND parent, const char* className, const char* text, DWORD style,
                        DWORD exStyle, int x, int y, int width, int height, int id, HFONT font) {
    // The id travels as the HMENU argument, and the instance is read from the parent.
    HWND window = CreateWindowExA(
        exStyle, className, text != nullptr ? text : "", WS_CHILD | WS_VISIBLE | style, x, y, width,
        height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
        reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(parent, GWLP_HINSTANCE)), nullptr);
    if (window != nullptr) {
        HFONT use = font != nullptr ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
        // FALSE: the control is not redrawn for the font change.
        SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(use), FALSE);
    }
    return window;
}

}  // namespace tessel::ui
