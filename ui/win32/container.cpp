/*
 * Implements a window that holds child controls and paints its own background with a solid brush.
 * The brush is created in the constructor and deleted in the destructor. A container opens either
 * as a child of another window or as a torn-off popup. Events from its controls are forwarded up
 * the chain of parent containers through ChildDispatch until a container that overrides it takes
 * them. Messages not answered here go to an optional hook, then to WindowBase.
 */
#include "ui/win32/container.h"

#include "transport/debug.h"
#include "ui/win32/control.h"

namespace tessel::ui {

CContainer::CContainer(CContainer* parent, const char* name, int kind, COLORREF background)
    : parent_(parent),
      name_(name != nullptr ? name : ""),
      kind_(kind),
      background_(background),
      brush_(CreateSolidBrush(background)) {}

// Controls are released first and the brush last, after the window that paints with it is gone.
CContainer::~CContainer() {
    controls_.clear();
    DestroyBound();
    if (brush_ != nullptr) DeleteObject(brush_);
}

bool CContainer::CreateChild(HWND parentWindow, int x, int y, int width, int height, bool hidden) {
    HINSTANCE instance =
        reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(parentWindow, GWLP_HINSTANCE));
    shown_ = !hidden;
    return CreateBound(instance, 0, name_.c_str(), WS_CHILD | WS_CLIPCHILDREN, x, y, width, height,
                       parentWindow, hidden);
}

// The popup adds 4 pixels of width and 20 of height for frame and caption, so a 400x200 page gives
// a 404x220 window.
bool CContainer::CreateTearOff(HWND owner, int x, int y, int pageWidth, int pageHeight) {
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(owner, GWLP_HINSTANCE));
    tornOff_ = true;
    shown_ = true;
    return CreateBound(instance, WS_EX_TOOLWINDOW, name_.c_str(),
                       WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, x, y,
                       pageWidth + 4, pageHeight + 20, owner, false);
}

void CContainer::CallbackDispatch(int event, WindowBase* source, int index, intptr_t a, intptr_t b,
                                  intptr_t c, intptr_t d) {
    // A root container with no parent drops the event and prints a debug message.
    if (parent_ == nullptr) {
        DebugPrint(
            "ERROR! CContainer::CallbackDispatch must be overridden if created indirectly\n");
        return;
    }
    parent_->ChildDispatch(this, event, source, index, a, b, c, d);
}

// origin is passed along unchanged, so the container that finally handles the event learns where
// it started, not just which child forwarded it.
void CContainer::ChildDispatch(CContainer* origin, int event, WindowBase* source, int index,
                               intptr_t a, intptr_t b, intptr_t c, intptr_t d) {
    if (parent_ == nullptr) {
        DebugPrint(
            "ERROR! CContainer::CallbackDispatch must be overridden if created indirectly\n");
        return;
    }
    parent_->ChildDispatch(origin, event, source, index, a, b, c, d);
}

void CContainer::AdoptControl(std::unique_ptr<CControl> control) {
    // Each control's index is its position in controls_ when it is adopted.
    control->AttachTo(this, static_cast<int>(controls_.size()));
    controls_.push_back(std::move(control));
}

void CContainer::RefreshControls() {
    for (auto& control : controls_) control->Refresh();
}

void CContainer::SetShown(bool shown) {
    // Without a window nothing happens, and shown_ keeps its old value.
    if (hwnd() == nullptr) return;
    // The notification goes out when showing, or when hiding a shown container. Hiding an already
    // hidden one sends nothing, and the message is sent before the visibility changes.
    if (shown || shown_) SendMessageA(hwnd(), kMsgShownChanged, shown ? 1 : 0, 0);
    shown_ = shown;
    ShowWindow(hwnd(), shown ? SW_SHOW : SW_HIDE);
}

LRESULT CContainer::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND: {
            RECT rect;
            GetClientRect(hwnd(), &rect);
            // Returning 1 tells Windows the background is already erased.
            FillRect(reinterpret_cast<HDC>(wParam), &rect, brush_);
            return 1;
        }
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(hwnd(), &paint);
            FillRect(dc, &paint.rcPaint, brush_);
            EndPaint(hwnd(), &paint);
            return 0;
        }
        // Static and button children draw on the container's colour and brush.
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN: {
            HDC dc = reinterpret_cast<HDC>(wParam);
            SetBkColor(dc, background_);
            return reinterpret_cast<LRESULT>(brush_);
        }
        // The flag is set, then the message still passes to the hook and WindowBase.
        case WM_DESTROY: destroyed_ = true; break;
        default: break;
    }
    // The hook sees only messages not answered above, WM_DESTROY among them.
    if (hook_ != nullptr) {
        bool handled = false;
        LRESULT result = hook_(this, message, wParam, lParam, &handled);
        if (handled) return result;
    }
    return WindowBase::OnMessage(message, wParam, lParam);
}

}  // namespace tessel::ui
