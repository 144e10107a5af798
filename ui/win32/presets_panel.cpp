/*
 * Builds and runs the presets panel, a container whose native child controls depend on its mode.
 * Load mode has a list, a current-name label that accepts dropped files, an optional backup
 * button, and delete and refresh symbol buttons; save mode has a title, a list, a name edit box
 * and a Save button. Build must run after the panel's window exists, because it sizes every
 * control from the client area. The label and the edit box are subclassed, with the panel pointer
 * stored as a window property, so their procedures can reach the panel. User actions become events
 * raised through CallbackDispatch with the panel as the source.
 */
#include "ui/win32/presets_panel.h"

#include <shellapi.h>

#include "ui/codes.h"
#include "ui/win32/controls.h"
#include "ui/win32/symbols.h"

namespace tessel::ui {
namespace {

enum PanelId : int {
    kIdList = 1,
    kIdLabel = 2,
    kIdBackup = 3,
    kIdSave = 4,
    kIdEdit = 5,
    kIdDelete = 6,
    kIdRefresh = 7,
};

// The property name under which each subclassed control stores its panel pointer for LabelProc and
// EditProc.
constexpr const char* kPanelProperty = "LumenoLibPresetsPanel";
// The dropped-path buffer length, 260 characters, the Windows MAX_PATH length.
constexpr int kDropPathSize = 260;
// The edit box is limited to one less than this, so its text plus the terminator always fits
// EditText's array.
constexpr size_t kEditTextSize = 256;

// Each call makes a new font that the caller must delete; the panel deletes both of its fonts in
// its destructor.
HFONT SymbolFont(int height, int weight) {
    return CreateFontA(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH,
                       "Webdings");
}

std::string ListText(HWND list, int index) {
    // LB_GETTEXTLEN gives the length without the terminator, so one extra char is allocated for
    // LB_GETTEXT to write it and is then trimmed off. An index out of range gives an empty string.
    const LRESULT length = SendMessageA(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length == LB_ERR) return {};
    std::string text(static_cast<size_t>(length) + 1, '\0');
    SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(length));
    return text;
}

}  // namespace

// kPresetsLoad picks the load title and container kind; any other mode value takes the save title
// and kind.
PresetsPanel::PresetsPanel(CContainer* master, int mode, bool backupButton, COLORREF background)
    : CContainer(master, mode == kPresetsLoad ? "Load Preset" : "Save Preset",
                 mode == kPresetsLoad ? kContainerLoadPresets : kContainerSavePresets, background),
      mode_(mode),
      wantBackup_(backupButton),
      deleteFont_(SymbolFont(18, FW_NORMAL)),
      refreshFont_(SymbolFont(21, 100)) {}

PresetsPanel::~PresetsPanel() {
    // The windows (and their subclassing) go before the fonts they use.
    DestroyBound();
    if (deleteFont_ != nullptr) DeleteObject(deleteFont_);
    if (refreshFont_ != nullptr) DeleteObject(refreshFont_);
}

void PresetsPanel::Build() {
    HWND panel = hwnd();
    if (panel == nullptr) return;
    RECT client;
    GetClientRect(panel, &client);
    // The client rectangle starts at 0, 0, so right and bottom are the width and the height.
    const int w = client.right;
    const int h = client.bottom;
    const DWORD listStyle =
        WS_VSCROLL | LBS_DISABLENOSCROLL | LBS_NOINTEGRALHEIGHT | LBS_SORT | LBS_NOTIFY;
    // In load mode the backup button occupies y 36 to 61, which pushes the list down to y 72 and
    // makes it 38 pixels shorter. Without that button the list starts at y 34.
    if (mode_ == kPresetsLoad) {
        const bool backup = wantBackup_;
        list_ = CreateChildControl(panel, "LISTBOX", "", listStyle, WS_EX_CLIENTEDGE, 10,
                                   backup ? 72 : 34, w - 20, backup ? h - 78 : h - 40, kIdList);
        // WS_EX_ACCEPTFILES lets files be dropped on the label, and LabelProc turns WM_DROPFILES
        // into an event.
        label_ = CreateChildControl(
            panel, "STATIC", "Current Preset: Hello", SS_CENTER | SS_CENTERIMAGE,
            WS_EX_STATICEDGE | WS_EX_ACCEPTFILES, 11, 5, backup ? w - 52 : w - 81, 21, kIdLabel);
        if (backup) {
            backupButton_ = CreateChildControl(panel, "BUTTON", "Backup Preset", BS_PUSHBUTTON,
                                               WS_EX_CLIENTEDGE, 10, 36, w - 50, 25, kIdBackup);
        }
        // With a backup row, delete takes the top-right corner at w - 35 and refresh sits below it
        // at y 35. Without one, delete moves left to w - 65 so that refresh fits beside it at w -
        // 35 on the same row.
        deleteButton_ =
            CreateSymbolButton(panel, Symbol::kDelete, "r", deleteFont_, "Webdings",
                               WS_EX_CLIENTEDGE, backup ? w - 35 : w - 65, 5, 25, 21, kIdDelete);
        refreshButton_ = CreateSymbolButton(panel, Symbol::kRefresh, "q", refreshFont_, "Webdings",
                                            WS_EX_CLIENTEDGE, w - 35, backup ? 35 : 5, 25,
                                            backup ? 25 : 21, kIdRefresh);
        if (label_ != nullptr) {
            // The property is set before the procedure is swapped, so the first subclassed message
            // already finds the panel.
            SetPropA(label_, kPanelProperty, this);
            // SetWindowLongPtrA returns the old procedure, which is kept so LabelProc can forward
            // every other message to it.
            labelProc_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
                label_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PresetsPanel::LabelProc)));
        }
    } else {
        // Made through CLabel with the panel as its parent, unlike the raw child windows beside
        // it.
        title_ = CLabel::Create(this, "Save Preset", 10, 5, w - 20, 15, SS_CENTER);
        list_ = CreateChildControl(panel, "LISTBOX", "", listStyle, WS_EX_CLIENTEDGE, 10, 30,
                                   w - 20, h - 75, kIdList);
        saveButton_ = CreateChildControl(panel, "BUTTON", "Save", BS_PUSHBUTTON, WS_EX_CLIENTEDGE,
                                         w - 60, h - 35, 50, 25, kIdSave);
        edit_ = CreateChildControl(panel, "EDIT", "stock", ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 10,
                                   h - 35, w - 80, 25, kIdEdit);
        if (edit_ != nullptr) {
            // A limit of 255 keeps typed names within EditText's 256-byte buffer together with its
            // terminator.
            SendMessageA(edit_, EM_LIMITTEXT, kEditTextSize - 1, 0);
            SetPropA(edit_, kPanelProperty, this);
            editProc_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
                edit_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PresetsPanel::EditProc)));
        }
    }
}

LRESULT CALLBACK PresetsPanel::LabelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<PresetsPanel*>(GetPropA(window, kPanelProperty));
    // Without the property, whether before it is set or after it is removed, the message goes to
    // DefWindowProcA.
    if (self == nullptr) return DefWindowProcA(window, message, wParam, lParam);
    WNDPROC previous = self->labelProc_;
    if (message == WM_DROPFILES) {
        HDROP drop = reinterpret_cast<HDROP>(wParam);
        char path[kDropPathSize] = {};
        // Only the first dropped file is taken; a zero or overlong length raises nothing.
        const UINT length = DragQueryFileA(drop, 0, path, sizeof path);
        // DragFinish releases the drop handle in every case, before the event, since path already
        // holds its own copy.
        DragFinish(drop);
        if (length > 0 && length < sizeof path) {
            // The path is passed by address, so the event handler can use it only during this
            // dispatch.
            self->Raise(kEventPanelFileDropped, reinterpret_cast<intptr_t>(path));
        }
        // The drop is finished; nothing of it remains to pass on.
        return 0;
    }
    // On the last message the property is removed and the original procedure restored before
    // forwarding, so later messages no longer reach the panel.
    if (message == WM_NCDESTROY) {
        RemovePropA(window, kPanelProperty);
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    }
    return CallWindowProcA(previous, window, message, wParam, lParam);
}

LRESULT CALLBACK PresetsPanel::EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<PresetsPanel*>(GetPropA(window, kPanelProperty));
    if (self == nullptr) return DefWindowProcA(window, message, wParam, lParam);
    WNDPROC previous = self->editProc_;
    // Enter is caught on key-up and raised as a save; that key-up is not forwarded to the edit
    // box.
    if (message == WM_KEYUP && wParam == VK_RETURN) {
        self->Raise(kEventPanelSave);
        return 0;
    }
    if (message == WM_NCDESTROY) {
        RemovePropA(window, kPanelProperty);
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    }
    return CallWindowProcA(previous, window, message, wParam, lParam);
}

void PresetsPanel::Raise(int event, intptr_t a) {
    // Every panel event goes out with the panel as source and only the first argument set; the
    // others are zero.
    CallbackDispatch(event, this, 0, a, 0, 0, 0);
}

std::vector<std::string> PresetsPanel::Entries() const {
    std::vector<std::string> entries;
    if (list_ == nullptr) return entries;
    const int count = static_cast<int>(SendMessageA(list_, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) entries.push_back(ListText(list_, i));
    return entries;
}

std::string PresetsPanel::SelectedEntry() const {
    if (list_ == nullptr) return {};
    const LRESULT selected = SendMessageA(list_, LB_GETCURSEL, 0, 0);
    // No selection yields an empty string.
    return selected == LB_ERR ? std::string() : ListText(list_, static_cast<int>(selected));
}

std::string PresetsPanel::EditText() const {
    char text[kEditTextSize] = {};
    if (edit_ != nullptr) GetWindowTextA(edit_, text, sizeof text);
    // Without an edit box the zeroed buffer gives an empty string.
    return text;
}

void PresetsPanel::SetEntries(const std::vector<std::string>& entries) {
    if (list_ == nullptr) return;
    // The list is cleared first, and LBS_SORT then orders the added names whatever the vector's
    // order.
    SendMessageA(list_, LB_RESETCONTENT, 0, 0);
    for (const std::string& entry : entries) {
        SendMessageA(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
    }
}

void PresetsPanel::SetCurrentName(const std::string& name) {
    if (mode_ == kPresetsLoad && label_ != nullptr) {
        SetWindowTextA(label_, ("Current: " + name).c_str());
    } else if (mode_ == kPresetsSave && edit_ != nullptr) {
        SetWindowTextA(edit_, name.c_str());
    }
}

void PresetsPanel::SetBackupName(const std::string& name) {
    if (backupButton_ != nullptr) SetWindowTextA(backupButton_, ("Backup: " + name).c_str());
}

LRESULT PresetsPanel::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            const int code = HIWORD(wParam);
            if (id == kIdList) {
                // In save mode, selecting a list entry copies its name into the edit box. A
                // double-click raises a load in load mode and a save in save mode.
                if (code == LBN_SELCHANGE && mode_ == kPresetsSave && edit_ != nullptr) {
                    SetWindowTextA(edit_, SelectedEntry().c_str());
                } else if (code == LBN_DBLCLK) {
                    Raise(mode_ == kPresetsLoad ? kEventPanelLoad : kEventPanelSave);
                }
                return 0;
            }
            // Other controls matter only on a click; any other notification goes on to the
            // container.
            if (code != BN_CLICKED) break;
            switch (id) {
                case kIdRefresh: Raise(kEventPanelRefresh); return 0;
                case kIdDelete: Raise(kEventPanelDelete); return 0;
                case kIdBackup: Raise(kEventPanelBackup); return 0;
                case kIdSave: Raise(kEventPanelSave); return 0;
                default: break;
            }
            break;
        }
        case WM_DRAWITEM:
            // TRUE tells Windows the item was drawn; a button DrawSymbolButton does not draw falls
            // through to the container.
            if (DrawSymbolButton(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam))) return TRUE;
            break;
        case kMsgShownChanged:
            // Only a nonzero wParam raises kEventPanelShown; the message is consumed either way.
            if (wParam != 0) Raise(kEventPanelShown);
            return 0;
        default: break;
    }
    return CContainer::OnMessage(message, wParam, lParam);
}

}  // namespace tessel::ui
