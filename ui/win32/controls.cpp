/*
 * Implements the four control kinds that host a standard Win32 control. Each Create function
 * adopts the new control into the container first and builds the host window with CreateIn. Only
 * if that succeeds does it create the hosted STATIC, BUTTON or COMBOBOX filling the host at 0,0
 * with id kHostedId; on failure the adopted control is still returned, without a hosted window.
 * Hosted controls report to their host through WM_COMMAND, which turns them into field writes and
 * Notify calls. Refreshes run the other way: each RefreshFromField copies the bound field into the
 * control only when it differs. The selector also subclasses its drop-down list and uses a timer
 * for wheel stepping.
 */
#include "ui/win32/controls.h"

#include <shellapi.h>

#include <algorithm>

#include "transport/debug.h"
#include "ui/codes.h"
#include "ui/win32/container.h"

namespace tessel::ui {
namespace {

constexpr int kHostedId = 100;
constexpr int kDropPathSize = 260;
// Window property on the selector's list window that holds the owning CSelector, so the static
// ListProc can find it.
constexpr const char* kSelectorProperty = "LumenoLibSelector";

// Reads at most 511 characters; a null window yields an empty string, so text() of a label without
// a hosted STATIC is empty.
std::string WindowText(HWND window) {
    char text[512] = {};
    if (window != nullptr) GetWindowTextA(window, text, sizeof text);
    return text;
}

}  // namespace

// ---- Label

CLabel* CLabel::Create(CContainer* parent, const char* text, int x, int y, int width, int height,
                       DWORD align, DWORD exStyle, HFONT font) {
    auto* label = parent->Adopt(std::make_unique<CLabel>());
    // Only WS_EX_ACCEPTFILES goes to the host, so drops arrive here as WM_DROPFILES; every other
    // extended style goes to the hosted STATIC.
    if (!label->CreateIn(x, y, width, height, exStyle & WS_EX_ACCEPTFILES, text)) return label;
    label->static_ = CreateChildControl(label->hwnd(), "STATIC", text, SS_NOTIFY | align,
                                        exStyle & ~static_cast<DWORD>(WS_EX_ACCEPTFILES), 0, 0,
                                        width, height, kHostedId, font);
    return label;
}

void CLabel::SetText(const std::string& text) {
    // Comparing first means an unchanged refresh causes no SetWindowText and no repaint.
    if (static_ != nullptr && WindowText(static_) != text) SetWindowTextA(static_, text.c_str());
}

std::string CLabel::text() const {
    return WindowText(static_);
}

void CLabel::RefreshFromField() {
    // A label bound to any field type other than kText64 is left unchanged by refreshes.
    if (field_.bound() && field_.type == FieldType::kText64) SetText(field_.ReadText());
}

LRESULT CLabel::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            // SS_NOTIFY makes the STATIC send STN_CLICKED; the host takes the focus. Every
            // WM_COMMAND is consumed here, clicked or not.
            if (HIWORD(wParam) == STN_CLICKED) SetFocus(hwnd());
            return 0;
        case WM_DROPFILES: {
            HDROP drop = reinterpret_cast<HDROP>(wParam);
            char path[kDropPathSize] = {};
            // Only the first file of a multi-file drop is read. The drop handle is released before
            // notifying because the path is already copied into the local buffer.
            const UINT length = DragQueryFileA(drop, 0, path, sizeof path);
            DragFinish(drop);
            // A zero length (nothing copied) raises no event.
            if (length > 0 && length < sizeof path) {
                // The path lives in a stack buffer, so the pointer passed up is valid only during
                // this synchronous CallbackDispatch chain.
                NotifyWith(kEventFileDropped, reinterpret_cast<intptr_t>(path));
            }
            return 0;
        }
        default: break;
    }
    return CControl::OnMessage(message, wParam, lParam);
}

// ---- Check button

CCheckButton* CCheckButton::Create(CContainer* parent, const char* text, int x, int y, int width,
                                   int height, DWORD style, DWORD exStyle, HFONT font) {
    auto* check = parent->Adopt(std::make_unique<CCheckButton>());
    // The host gets no extended style; exStyle goes only to the hosted BUTTON.
    if (!check->CreateIn(x, y, width, height, 0, text)) return check;
    check->button_ = CreateChildControl(check->hwnd(), "BUTTON", text, style, exStyle, 0, 0, width,
                                        height, kHostedId, font);
    return check;
}

bool CCheckButton::checked() const {
    return button_ != nullptr && SendMessageA(button_, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void CCheckButton::RefreshFromField() {
    if (button_ == nullptr || !field_.bound()) return;
    // Any nonzero field value counts as checked.
    const bool on = field_.Read() != 0;
    if (on != checked()) SendMessageA(button_, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

LRESULT CCheckButton::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && reinterpret_cast<HWND>(lParam) == button_ &&
        HIWORD(wParam) == BN_CLICKED) {
        // The field is written before the notification, so handlers further up already see the new
        // state.
        field_.Write(checked() ? 1 : 0);
        Notify(kEventCheckChanged);
        return 0;
    }
    return CControl::OnMessage(message, wParam, lParam);
}

// ---- Push button

CPushButton* CPushButton::Create(CContainer* parent, const char* text, int x, int y, int width,
                                 int height, bool pressReport, DWORD exStyle, HFONT font) {
    auto* button = parent->Adopt(std::make_unique<CPushButton>());
    if (!button->CreateIn(x, y, width, height, 0, text)) return button;
    button->button_ = CreateChildControl(button->hwnd(), "BUTTON", text, BS_PUSHBUTTON, exStyle, 0,
                                         0, width, height, kHostedId, font);
    button->pressReport_ = pressReport;
    // The poll timer starts only for press-reporting buttons, and WM_DESTROY kills it under the
    // same condition.
    if (pressReport) SetTimer(button->hwnd(), kTimerButtonPoll, kTimerButtonPollMs, nullptr);
    return button;
}

CPushButton* CPushButton::CreateSymbol(CContainer* parent, Symbol symbol, const char* glyph,
                                       HFONT font, const char* face, int x, int y, int width,
                                       int height) {
    auto* button = parent->Adopt(std::make_unique<CPushButton>());
    if (!button->CreateIn(x, y, width, height, 0, glyph)) return button;
    button->button_ = CreateSymbolButton(button->hwnd(), symbol, glyph, font, face, 0, 0, 0, width,
                                         height, kHostedId);
    return button;
}

LRESULT CPushButton::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (reinterpret_cast<HWND>(lParam) == button_ && HIWORD(wParam) == BN_CLICKED) {
                Notify(kEventButtonClicked);
                return 0;
            }
            break;
        case WM_DRAWITEM:
            // When DrawSymbolButton does not draw the item, the message falls through to the base
            // handling.
            if (DrawSymbolButton(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam))) return TRUE;
            break;
        case WM_TIMER:
            if (wParam == kTimerButtonPoll && pressReport_ && button_ != nullptr) {
                const bool pressed = (SendMessageA(button_, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0;
                // pressed_ remembers the last polled state, so each transition raises exactly one
                // Pressed or Released event rather than one per tick.
                if (pressed != pressed_) {
                    pressed_ = pressed;
                    Notify(pressed ? kEventButtonPressed : kEventButtonReleased);
                }
                return 0;
            }
            break;
        case WM_DESTROY:
            if (pressReport_) KillTimer(hwnd(), kTimerButtonPoll);
            break;
        default: break;
    }
    return CControl::OnMessage(message, wParam, lParam);
}

// ---- Selector

CSelector* CSelector::Create(CContainer* parent, int x, int y, int width, int listHeight,
                             const std::vector<std::string>& items, HFONT font) {
    auto* selector = parent->Adopt(std::make_unique<CSelector>());
    // The host window is only the closed height. The combo box itself is made kClosedHeight plus
    // listHeight tall, and Windows uses that height to size its drop-down list.
    constexpr int kClosedHeight = 21;
    if (!selector->CreateIn(x, y, width, kClosedHeight, 0, "")) return selector;
    selector->combo_ =
        CreateChildControl(selector->hwnd(), "COMBOBOX", "", WS_VSCROLL | CBS_DROPDOWNLIST, 0, 0, 0,
                           width, kClosedHeight + listHeight, kHostedId, font);
    selector->SetItems(items);
    // Runs after the combo box exists, because it asks the combo for its list window.
    selector->SubclassList();
    return selector;
}

void CSelector::SubclassList() {
    using GetComboBoxInfoFn = BOOL(WINAPI*)(HWND, PCOMBOBOXINFO);
    HMODULE user32 = GetModuleHandleA("user32.dll");
    // GetComboBoxInfo is looked up at run time in user32. If it cannot be found, only a debug
    // message is printed and the list stays unsubclassed, so mouse movement is not suppressed
    // during wheel stepping.
    auto getInfo = user32 != nullptr ? reinterpret_cast<GetComboBoxInfoFn>(reinterpret_cast<void*>(
                                           GetProcAddress(user32, "GetComboBoxInfo")))
                                     : nullptr;
    if (getInfo == nullptr) {
        DebugPrint("!!!DLL FUNCTION NOT FOUND!!! '%s'\n", "GetComboBoxInfo");
        return;
    }
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    if (combo_ == nullptr || !getInfo(combo_, &info) || info.hwndList == nullptr) return;
    list_ = info.hwndList;
    // The property lets ListProc map the list's HWND back to this object; the previous window
    // procedure is kept so every message can be chained to it.
    SetPropA(list_, kSelectorProperty, this);
    listProc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(list_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CSelector::ListProc)));
}

LRESULT CALLBACK CSelector::ListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<CSelector*>(GetPropA(window, kSelectorProperty));
    if (self == nullptr) return DefWindowProcA(window, message, wParam, lParam);
    WNDPROC previous = self->listProc_;
    // While the wheel holds the list open, mouse moves over it are swallowed so the pointer cannot
    // move the highlight away from the item the wheel chose.
    if (message == WM_MOUSEMOVE && self->wheelOpen_) return 0;
    // On WM_NCDESTROY the property and the original procedure are restored and list_ is cleared
    // before the last message is passed on. After that, no message reaches this object through the
    // list.
    if (message == WM_NCDESTROY) {
        RemovePropA(window, kSelectorProperty);
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
        self->list_ = nullptr;
    }
    return CallWindowProcA(previous, window, message, wParam, lParam);
}

void CSelector::SetItems(const std::vector<std::string>& items) {
    if (combo_ == nullptr) return;
    SendMessageA(combo_, CB_RESETCONTENT, 0, 0);
    for (const std::string& item : items) AddItem(item);
}

void CSelector::AddItem(const std::string& item) {
    if (combo_ != nullptr) {
        SendMessageA(combo_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    }
}

int CSelector::count() const {
    return combo_ != nullptr ? static_cast<int>(SendMessageA(combo_, CB_GETCOUNT, 0, 0)) : 0;
}

int CSelector::selection() const {
    return combo_ != nullptr ? static_cast<int>(SendMessageA(combo_, CB_GETCURSEL, 0, 0)) : -1;
}

std::string CSelector::ItemText(int index) const {
    // Any index outside 0..count()-1, including -1 for no selection, yields an empty string.
    if (combo_ == nullptr || index < 0 || index >= count()) return {};
    const LRESULT length = SendMessageA(combo_, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length < 0) return {};
    // One extra byte holds the terminator that CB_GETLBTEXT writes; the resize then trims it.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    SendMessageA(combo_, CB_GETLBTEXT, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(length));
    return text;
}

void CSelector::Select(int index) {
    // CB_SETCURSEL is skipped when the index is already selected; an index of -1 clears the
    // selection.
    if (combo_ != nullptr && index != selection()) {
        SendMessageA(combo_, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    }
}

bool CSelector::SelectText(const std::string& text) {
    for (int i = 0; i < count(); ++i) {
        if (ItemText(i) == text) {
            Select(i);
            return true;
        }
    }
    // With no match the selection is cleared rather than left on a stale item.
    Select(-1);
    return false;
}

void CSelector::WheelStep(int steps) {
    const int n = count();
    if (combo_ == nullptr || n == 0 || steps == 0) return;
    // The first step opens the list and starts the close timer; later steps only move the
    // selection and renew lastWheel_.
    if (!wheelOpen_) {
        wheelOpen_ = true;
        SendMessageA(combo_, CB_SHOWDROPDOWN, TRUE, 0);
        listOpen_ = true;
        SetTimer(hwnd(), kTimerSelectorWheel, kTimerSelectorWheelMs, nullptr);
    }
    // With no selection the walk starts from item 0. For example, with 5 items and selection 1,
    // steps -3 gives clamp(4, 0, 4) = 4, and steps 2 gives clamp(-1, 0, 4) = 0.
    const int current = std::max(selection(), 0);
    // The selection moves directly, with no commit; the commit happens once the timer closes the
    // list.
    SendMessageA(combo_, CB_SETCURSEL, static_cast<WPARAM>(std::clamp(current - steps, 0, n - 1)),
                 0);
    lastWheel_ = GetTickCount();
}

void CSelector::Commit(int index) {
    // A text-bound selector stores the item's text, any other field stores the index. Committing
    // index -1 writes an empty text or -1.
    if (field_.type == FieldType::kText64) {
        field_.WriteText(ItemText(index).c_str());
    } else {
        field_.Write(index);
    }
    Notify(kEventSelectorChanged);
}

void CSelector::RefreshFromField() {
    // Refreshes are skipped while the list is open, so the field cannot overwrite the item the
    // user is looking at.
    if (listOpen_ || !field_.bound()) return;
    if (field_.type == FieldType::kText64) {
        const std::string text = field_.ReadText();
        // The item list is searched only when the shown text differs from the field.
        if (ItemText(selection()) != text) SelectText(text);
        return;
    }
    const int value = field_.Read();
    // A field value outside the item range clears the selection.
    Select(value >= 0 && value < count() ? value : -1);
}

LRESULT CSelector::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (reinterpret_cast<HWND>(lParam) != combo_) break;
            switch (HIWORD(wParam)) {
                case CBN_DROPDOWN: listOpen_ = true; break;
                case CBN_CLOSEUP:
                    // While the wheel owns the list, a close-up leaves listOpen_ set, so refreshes
                    // stay suppressed until the timer closes the list.
                    if (!wheelOpen_) listOpen_ = false;
                    break;
                case CBN_SELENDOK:
                    // During wheel mode the timer commits instead, so the item is committed once,
                    // not here as well.
                    if (!wheelOpen_) Commit(selection());
                    break;
                default: break;
            }
            return 0;
        case WM_TIMER:
            if (wParam == kTimerSelectorWheel) {
                // The list closes only once kWheelListCloseMs has passed since the last step.
                // Unsigned tick subtraction keeps the test right across a GetTickCount wraparound.
                if (wheelOpen_ && GetTickCount() - lastWheel_ >= kWheelListCloseMs) {
                    KillTimer(hwnd(), kTimerSelectorWheel);
                    // The choice is read before the list closes. wheelOpen_ is cleared only after
                    // CB_SHOWDROPDOWN, so any notification that the close sends while it is still
                    // set commits nothing. The posted message then does the single Select and
                    // Commit later, from the queue.
                    const int chosen = selection();
                    SendMessageA(combo_, CB_SHOWDROPDOWN, FALSE, 0);
                    wheelOpen_ = false;
                    listOpen_ = false;
                    PostMessageA(hwnd(), kMsgSelectItem, static_cast<WPARAM>(chosen), 0);
                }
                return 0;
            }
            break;
        case kMsgSelectItem: {
            const int index = static_cast<int>(wParam);
            // The posted index is checked again, so -1 or an index past the current item count
            // commits nothing.
            if (index >= 0 && index < count()) {
                Select(index);
                Commit(index);
            }
            return 0;
        }
        // The wheel timer is killed unconditionally, whether or not a wheel step ever started it.
        case WM_DESTROY: KillTimer(hwnd(), kTimerSelectorWheel); break;
        default: break;
    }
    return CControl::OnMessage(message, wParam, lParam);
}

}  // namespace tessel::ui
