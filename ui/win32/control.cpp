/*
 * Implements the control base's shared behaviour. SetEnabled greys out a control together with the
 * standard control it hosts. Refresh applies the container's enable/show/hide flags and then asks
 * the control to re-read its field through kMsgRefresh. CreateIn makes the control's window inside
 * its container, and Notify/NotifyWith pass events up through the container's CallbackDispatch.
 * OnMessage paints the background and hosted controls in the container's colour.
 */
#include "ui/win32/control.h"

#include "ui/codes.h"
#include "ui/win32/container.h"

namespace tessel::ui {

void CControl::SetEnabled(bool enabled) {
    enabled_ = enabled;
    if (hwnd() == nullptr) return;
    EnableWindow(hwnd(), enabled ? TRUE : FALSE);
    // Walks only the direct children (GW_CHILD, then each GW_HWNDNEXT sibling), which is where the
    // hosted standard control sits, so it is enabled or disabled together with its host.
    for (HWND child = GetWindow(hwnd(), GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        EnableWindow(child, enabled ? TRUE : FALSE);
    }
    InvalidateRect(hwnd(), nullptr, FALSE);
}

void CControl::Refresh() {
    if (hwnd() == nullptr) return;
    // SetEnabled runs only when the flag disagrees with the stored state, so a refresh with an
    // unchanged flag neither re-enables nor repaints.
    if (enableFlag_ != nullptr && (*enableFlag_ != 0) != enabled_) SetEnabled(*enableFlag_ != 0);
    // When both are set the show flag wins; the hide flag is read inverted, so a nonzero hide byte
    // hides the control.
    const uint8_t* flag = showFlag_ != nullptr ? showFlag_ : hideFlag_;
    if (flag != nullptr) {
        const bool show = showFlag_ != nullptr ? *showFlag_ != 0 : *hideFlag_ == 0;
        if (show != visible_) {
            visible_ = show;
            ShowWindow(hwnd(), show ? SW_SHOW : SW_HIDE);
            InvalidateRect(hwnd(), nullptr, TRUE);
        }
    }
    // Sent whether or not the control is shown or enabled, so its field-driven content stays
    // current while hidden.
    SendMessageA(hwnd(), kMsgRefresh, 0, 0);
}

bool CControl::CreateIn(int x, int y, int width, int height, DWORD exStyle, const char* title,
                        DWORD extraStyle) {
    // Fails while the container has no window, so controls can only be created after their
    // container's window exists.
    if (parent_ == nullptr || parent_->hwnd() == nullptr) return false;
    return CreateBound(parent_->instance(), exStyle, title,
                       WS_CHILD | WS_CLIPCHILDREN | extraStyle, x, y, width, height,
                       parent_->hwnd());
}

void CControl::Notify(int event) {
    NotifyWith(event, actionParam_);
}

void CControl::NotifyWith(int event, intptr_t last) {
    // The two zeros fill the a and b slots; the action code travels as c and the action parameter,
    // or the value given to NotifyWith, as d.
    if (parent_ != nullptr) parent_->CallbackDispatch(event, this, index_, 0, 0, action_, last);
}

LRESULT CControl::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kMsgRefresh: RefreshFromField(); return 0;
        case WM_ERASEBKGND:
            if (parent_ != nullptr) {
                RECT rect;
                GetClientRect(hwnd(), &rect);
                // Painting with the container's brush makes the control blend into its page;
                // returning 1 tells Windows the background is already erased.
                FillRect(reinterpret_cast<HDC>(wParam), &rect, parent_->backgroundBrush());
                return 1;
            }
            break;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
            if (parent_ != nullptr) {
                // Hosted STATIC and BUTTON controls send these messages to this window, their
                // parent. Returning the container's colour and brush makes their background match
                // the page.
                SetBkColor(reinterpret_cast<HDC>(wParam), parent_->background());
                return reinterpret_cast<LRESULT>(parent_->backgroundBrush());
            }
            break;
        default: break;
    }
    return WindowBase::OnMessage(message, wParam, lParam);
}

}  // namespace tessel::ui
