/*
 * Runs the master control window. Open creates it and starts four timers. SetCoreInfo resets the
 * state, rebuilds the meter panel, the pages and the navigation box from the core type's factory,
 * and asks the controller for presets, globals and preset lists. Deliver stores each incoming
 * record in MasterState and pushes it into the matching panels. Child controls report through
 * ChildDispatch, which maps panel events to PresetActions and control actions to requests, page
 * switches or tear-offs. The raw pointers to pages, the selector and the label point into
 * containers_, so they are cleared whenever it is.
 */
#include "ui/win32/lumeno_lib.h"

#include <algorithm>

#include "platform/ascii.h"
#include "transport/debug.h"
#include "ui/preset_actions.h"
#include "ui/win32/controls.h"
#include "ui/win32/core_presets_panel.h"
#include "ui/win32/pages.h"
#include "ui/win32/presets_panel.h"

namespace tessel::ui {
namespace {

// Master window paint geometry.
constexpr RECT kClientFill = {0, 0, 420, 332};
// Sunken frame around the page area, and pages sit inside it at kPageX, kPageY (10, 114).
constexpr RECT kPageArea = {5, 107, 415, 323};
// Navigation box.
constexpr int kNavX = 268;
constexpr int kNavY = 10;
// Initial text of the navigation box's label, until ShowCurrentName replaces it with "Current: "
// and the name.
constexpr const char* kCurrentPlaceholder = "Current: x x x x x x x x x x x x x x x x x x x x x x ";
// Page shown once the navigation box is built, and if no page has this name no page is shown.
constexpr const char* kFirstPage = "Load Preset";
constexpr const char* kLargeMetersPage = "Large Meters";
// A torn-off window appears this far left of and above the mouse pointer.
constexpr int kTearOffLeft = 200;
constexpr int kTearOffUp = 10;
// One wheel notch in WM_MOUSEWHEEL delta units.
constexpr int kWheelStep = 120;

// Button face × 0.9 per channel, clamped.
COLORREF ScaledColour(COLORREF colour, double factor) {
    // Truncates before clamping: a channel of 255 scaled by 0.9 gives 229.5, stored as 229, and
    // the clamp only matters for factors above 1.
    auto scale = [factor](int c) { return std::min(255, static_cast<int>(c * factor)); };
    return RGB(scale(GetRValue(colour)), scale(GetGValue(colour)), scale(GetBValue(colour)));
}

HFONT MakeFont(int height, const char* face, BYTE charset) {
    return CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, charset, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, face);
}

// Core types up to 6 refresh their meter containers as each meter record arrives, while higher
// types show new meters only through the refresh timer's RefreshAll.
bool MetersRefreshAtOnce(int coreType) {
    return coreType <= 6;
}

}  // namespace

LumenoLib::LumenoLib()
    : CContainer(nullptr, "LumenoLib", kContainerPlain, GetSysColor(COLOR_BTNFACE)) {
    fonts_[kFontDefault] = MakeFont(10, "", DEFAULT_CHARSET);
    fonts_[kFontCurrent] = MakeFont(11, "", DEFAULT_CHARSET);
    fonts_[kFontWingdings] = MakeFont(14, "Wingdings", DEFAULT_CHARSET);
    fonts_[kFontWebdings] = MakeFont(22, "Webdings", DEFAULT_CHARSET);
    faceColour_ = GetSysColor(COLOR_BTNFACE);
    // Pages are drawn on a darker shade of the button face, so a face of 240,240,240 gives
    // 216,216,216.
    pageColour_ = ScaledColour(faceColour_, 0.9);
    pageBrush_ = CreateSolidBrush(pageColour_);
    faceBrush_ = CreateSolidBrush(faceColour_);
}

LumenoLib::~LumenoLib() {
    // Close runs first so every window is gone before the fonts and brushes they draw with are
    // deleted.
    Close();
    for (HFONT& font : fonts_) {
        if (font != nullptr) DeleteObject(font);
        font = nullptr;
    }
    if (pageBrush_ != nullptr) DeleteObject(pageBrush_);
    if (faceBrush_ != nullptr) DeleteObject(faceBrush_);
}

bool LumenoLib::Open(HINSTANCE instance, const char* title, HWND parent, int x, int y, int width,
                     int height, unsigned styleFlags) {
    // A second Open only moves and resizes the window, and style, border and timers stay as first
    // set.
    if (hwnd() != nullptr) {
        MoveWindow(hwnd(), x, y, width, height, TRUE);
        return true;
    }
    // kFreeStandingParent is a marker value, not a window: it makes a captioned popup with no
    // parent, while a real parent makes a child window.
    const bool freeStanding = parent == kFreeStandingParent;
    DWORD style = WS_CLIPCHILDREN;
    if (freeStanding) {
        style |= WS_POPUP | WS_CAPTION | WS_SYSMENU;
    } else if (parent != nullptr) {
        style |= WS_CHILD;
    }
    // The raised border defaults on only for child windows, and because the off flag is tested
    // last, styleFlags 3 turns it off.
    border_ = !freeStanding && parent != nullptr;
    if (styleFlags & kStyleBorderOn) border_ = true;
    if (styleFlags & kStyleBorderOff) border_ = false;
    if (!CreateBound(instance, 0, title, style, x, y, width, height,
                     freeStanding ? nullptr : parent, true)) {
        return false;
    }
    SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW)));
    // These timers drive OnTimer: the two throttle ticks, the periodic refresh and the meter
    // requests.
    SetTimer(hwnd(), kTimerSlowThrottle, kTimerSlowThrottleMs, nullptr);
    SetTimer(hwnd(), kTimerFastThrottle, kTimerFastThrottleMs, nullptr);
    SetTimer(hwnd(), kTimerRefresh, kTimerRefreshMs, nullptr);
    SetTimer(hwnd(), kTimerMeters, kTimerMetersMs, nullptr);
    return true;
}

void LumenoLib::SetRequestCallback(RequestCallback callback, void* user) {
    state_.SetRequestCallback(callback, user);
}

void LumenoLib::AddContainer(std::unique_ptr<CContainer> container, bool page) {
    // Pages are also listed in pages_ for ShowPage and FindPage, while containers_ alone owns
    // every container.
    if (page) pages_.push_back(container.get());
    containers_.push_back(std::move(container));
}

void LumenoLib::DeleteContainers() {
    // Raw pointers into containers_ are cleared before it frees the objects they point at.
    current_ = previous_ = nullptr;
    meterPanel_ = nullptr;
    selector_ = nullptr;
    currentLabel_ = nullptr;
    pages_.clear();
    pageNames_.clear();
    containers_.clear();
}

void LumenoLib::SetCoreInfo(int coreType, const unsigned char* context) {
    if (hwnd() == nullptr) return;
    state_.Reset(coreType, context);
    DeleteContainers();
    // Nothing of an earlier build survives: an unsupported type that follows a
    // supported one gets the empty window and no meter requests.
    built_ = false;
    const CoreUiFactory* factory = FindCoreUiFactory(coreType);
    // With no factory or no core description the window is shown empty and built_ stays false, so
    // the meter timer sends no requests.
    if (factory == nullptr || state_.core() == nullptr) {
        InvalidateRect(hwnd(), nullptr, TRUE);
        ShowWindow(hwnd(), SW_SHOW);
        return;
    }
    // The meter panel is optional and is not a page, so the page selector never lists it.
    if (factory->meterPanel != nullptr) {
        if (auto panel = factory->meterPanel(*this, kMeterPanelX, kMeterPanelY)) {
            meterPanel_ = panel.get();
            AddContainer(std::move(panel), false);
        }
    }
    // Page indices run from 0 until the factory returns null, as a builder like DravenaPage does
    // past its last index (at 3 there).
    for (int index = 0;; ++index) {
        PageContext page{this,
                         index,
                         nullptr,
                         kPageX,
                         kPageY,
                         state_.Slot(kSlotPreset),
                         state_.Slot(kSlotGlobal),
                         state_.Slot(kSlotMeter)};
        auto container = factory->pages(page);
        if (!container) break;
        // Names are gathered before the navigation box is built, because its selector is filled
        // from pageNames_ in factory order, and that order lets TearOffCurrentPage pass the
        // selector's index back to the factory.
        pageNames_.push_back(container->name());
        AddContainer(std::move(container), true);
    }
    BuildNavigationBox();
    built_ = true;

    // Every core asks for the preset, backup preset, globals and list 0, while types 7, 8 and 9
    // also ask for list 1, and only type 7 asks for list 2.
    state_.Request(kRequestPreset);
    state_.Request(kRequestBackupPreset);
    state_.Request(kRequestGlobal);
    state_.Request(kRequestPresetList, 0);
    if (coreType == 7 || coreType == 8 || coreType == 9) state_.Request(kRequestPresetList, 1);
    if (coreType == 7) state_.Request(kRequestPresetList, 2);
    ShowWindow(hwnd(), SW_SHOW);
}

void LumenoLib::BuildNavigationBox() {
    auto box =
        std::make_unique<CContainer>(this, "Tessel InputAGC", kContainerNavigation, faceColour_);
    // The box is a 142 by 94 child of the master window at 268,10, and the controls below are laid
    // out in its coordinates.
    if (!box->CreateChild(hwnd(), kNavX, kNavY, 142, 94, false)) return;
    CContainer* nav = box.get();
    AddContainer(std::move(box), false);

    // Selector items are the page names, so its selection index equals the factory page index.
    selector_ = CSelector::Create(nav, 0, 0, 122, 200, pageNames_);
    selector_->SetAction(kActionSelectPage, 0);
    CPushButton::CreateSymbol(nav, Symbol::kTearOff, "2", fonts_[kFontWebdings], "Webdings", 124, 0,
                              18, 20)
        ->SetAction(kActionTearOff, 0);
    CPushButton::Create(nav, "Return", 0, 34, 69, 24)->SetAction(kActionPreviousPage, 0);
    auto* bypass =
        CCheckButton::Create(nav, "Bypass", 73, 34, 69, 24, BS_AUTOCHECKBOX | BS_PUSHLIKE);
    // Bypass toggles a byte in the global slot at the core's bypass offset, and SetCoreInfo has
    // already checked that the core description exists.
    bypass->BindField(state_.Slot(kSlotGlobal) + state_.core()->bypassOffset, FieldType::kUint8);
    bypass->SetAction(kActionGlobalEdited, 0);
    // The label accepts dropped files and raises kActionLoadDroppedFile, which ChildDispatch hands
    // to PresetActions::Drop.
    currentLabel_ = CLabel::Create(nav, kCurrentPlaceholder, 0, 71, 142, 22, SS_LEFT,
                                   WS_EX_ACCEPTFILES, fonts_[kFontCurrent]);
    currentLabel_->SetAction(kActionLoadDroppedFile, 0);
    ShowPage(kFirstPage);
}

void LumenoLib::Close() {
    if (hwnd() != nullptr) {
        // Timers are killed only while the window exists, since their ids belong to it.
        for (UINT_PTR id : {kTimerSlowThrottle, kTimerFastThrottle, kTimerRefresh, kTimerMeters}) {
            KillTimer(hwnd(), id);
        }
    }
    // Containers go before the window, and built_ is cleared so a later meter tick sends nothing.
    DeleteContainers();
    built_ = false;
    DestroyBound();
}

CContainer* LumenoLib::FindPage(const std::string& name) const {
    for (CContainer* page : pages_) {
        // The first page whose name matches, ignoring case, wins.
        if (platform::EqualsNoCase(page->name(), name)) return page;
    }
    return nullptr;
}

bool LumenoLib::ShowPage(const std::string& name) {
    CContainer* page = FindPage(name);
    if (page == nullptr) return false;
    // Every other page is hidden, so at most one page in pages_ is shown, while torn-off windows
    // are not in pages_ and stay up.
    for (CContainer* other : pages_) {
        if (other != page && other->shown()) other->SetShown(false);
    }
    if (!page->shown()) page->SetShown(true);
    // History moves only on a real change: from A, showing B makes A previous, and Return then
    // shows A and makes B previous, so Return toggles between the last two pages.
    if (page != current_) {
        previous_ = current_;
        current_ = page;
    }
    // Keeps the selector in step when the page was changed by Return or a button rather than by
    // the selector.
    if (selector_ != nullptr) selector_->SelectText(page->name());
    return true;
}

void LumenoLib::ShowPreviousPage() {
    if (previous_ != nullptr) ShowPage(previous_->name());
}

CContainer* LumenoLib::TearOffCurrentPage() {
    const CoreUiFactory* factory = FindCoreUiFactory(state_.coreType());
    if (factory == nullptr || selector_ == nullptr) return nullptr;
    POINT cursor{};
    GetCursorPos(&cursor);
    // The new window opens 200 pixels left of and 10 above the cursor, so a cursor at 800,400
    // gives 600,390, and the page sits at 0,0 inside it.
    const TearOffParams tearOff{hwnd(), cursor.x - kTearOffLeft, cursor.y - kTearOffUp};
    PageContext context{this,
                        selector_->selection(),
                        &tearOff,
                        0,
                        0,
                        state_.Slot(kSlotPreset),
                        state_.Slot(kSlotGlobal),
                        state_.Slot(kSlotMeter)};
    // A fresh instance of the page is built from the factory rather than moving the shown one.
    auto page = factory->pages(context);
    if (!page) return nullptr;
    CContainer* raw = page.get();
    // The new panel missed earlier deliveries, so it is filled from the lists and names kept in
    // state.
    if (auto* panel = dynamic_cast<PresetsPanel*>(raw)) FillPresetPanel(*panel);
    if (auto* panel = dynamic_cast<CorePresetsPanel*>(raw)) {
        panel->SetList(1, state_.presetList(1));
        panel->SetList(2, state_.presetList(2));
    }
    raw->RefreshControls();
    // The copy is added as a non-page so ShowPage never hides it, and OnTimer removes it once its
    // window is destroyed.
    AddContainer(std::move(page), false);
    return raw;
}

void LumenoLib::FillPresetPanel(PresetsPanel& panel) {
    panel.SetEntries(state_.presetList(0));
    panel.SetCurrentName(state_.currentName());
    panel.SetBackupName(state_.backupName());
}

void LumenoLib::ShowCurrentName(const std::string& name) {
    state_.SetCurrentName(name);
    // Names go to every PresetsPanel in containers_, torn-off ones included.
    if (currentLabel_ != nullptr) currentLabel_->SetText("Current: " + name);
    for (auto& container : containers_) {
        if (auto* panel = dynamic_cast<PresetsPanel*>(container.get())) panel->SetCurrentName(name);
    }
}

void LumenoLib::ShowBackupName(const std::string& name) {
    state_.SetBackupName(name);
    for (auto& container : containers_) {
        if (auto* panel = dynamic_cast<PresetsPanel*>(container.get())) panel->SetBackupName(name);
    }
}

void LumenoLib::RefreshAll() {
    for (auto& container : containers_) container->RefreshControls();
}

void LumenoLib::Deliver(int code, const void* data, int size, intptr_t, intptr_t) {
    // Records are dropped before the first build and whenever data is null.
    if (containers_.empty() || data == nullptr) return;
    switch (code) {
        case kDeliverMeter:
            // A false Receive leaves the state and the panels untouched.
            if (!state_.Receive(kSlotMeter, data, size, hwnd())) return;
            if (MetersRefreshAtOnce(state_.coreType())) {
                for (auto& container : containers_) {
                    const int kind = container->kind();
                    if (container.get() == meterPanel_ || kind == kContainerLargeMeters ||
                        kind == kContainerMeterPage) {
                        container->RefreshControls();
                    }
                }
            }
            break;
        case kDeliverPresetList: {
            // The list number travels in the size argument.
            const int list = size;
            // Out-of-range list numbers are ignored, and the data is passed on as a character
            // string.
            if (list < 0 || list >= kPresetListCount) break;
            state_.SetPresetList(list, static_cast<const char*>(data));
            for (auto& container : containers_) {
                // List 0 feeds the load and save PresetsPanels, while lists 1 and up feed the
                // CorePresetsPanels, each of which updates only the selectors of that list.
                if (list == 0) {
                    if (auto* panel = dynamic_cast<PresetsPanel*>(container.get())) {
                        panel->SetEntries(state_.presetList(0));
                    }
                } else if (auto* panel = dynamic_cast<CorePresetsPanel*>(container.get())) {
                    panel->SetList(list, state_.presetList(list));
                }
            }
            break;
        }
        case kDeliverPreset:
            if (!state_.Receive(kSlotPreset, data, size, hwnd())) return;
            // A new preset changes the current name and every bound control, so all containers
            // refresh.
            ShowCurrentName(state_.PresetNameField(kSlotPreset));
            RefreshAll();
            break;
        case kDeliverBackupPreset:
            if (!state_.Receive(kSlotBackupPreset, data, size, hwnd())) return;
            // The backup preset only changes the backup name shown, and nothing is refreshed.
            ShowBackupName(state_.PresetNameField(kSlotBackupPreset));
            break;
        case kDeliverGlobal:
            if (!state_.Receive(kSlotGlobal, data, size, hwnd())) return;
            RefreshAll();
            break;
        default: break;
    }
}

void LumenoLib::OnPanelEvent(CContainer* origin, int event, intptr_t a) {
    // This is null when the origin is not a PresetsPanel, such as a CorePresetsPanel raising its
    // refresh, and the events that need a panel then do nothing.
    auto* panel = dynamic_cast<PresetsPanel*>(origin);
    // A PresetActions is built for each event, and its callback lets an action update the shown
    // current name.
    PresetActions actions(state_, hwnd(),
                          [this](const std::string& name) { ShowCurrentName(name); });
    switch (event) {
        case kEventPanelLoad:
            if (panel != nullptr) actions.Load(panel->SelectedEntry());
            break;
        case kEventPanelSave:
            if (panel != nullptr) actions.Save(panel->EditText(), panel->Entries());
            break;
        case kEventPanelRefresh: actions.Refresh(); break;
        case kEventPanelBackup: actions.Backup(); break;
        case kEventPanelDelete:
            if (panel != nullptr) actions.Delete(panel->SelectedEntry());
            break;
        case kEventPanelShown: break;
        case kEventCorePresetsRefresh: actions.RefreshCorePresets(); break;
        case kEventPanelFileDropped: actions.Drop(reinterpret_cast<const char*>(a)); break;
        default: break;
    }
}

void LumenoLib::ChildDispatch(CContainer* origin, int event, WindowBase* /*source*/, int /*index*/,
                              intptr_t a, intptr_t /*b*/, intptr_t c, intptr_t d) {
    // Panel events are the contiguous codes kEventPanelLoad through kEventPanelFileDropped, and
    // anything else is a control action carried in c with its argument in d.
    if (event >= kEventPanelLoad && event <= kEventPanelFileDropped) {
        OnPanelEvent(origin, event, a);
        return;
    }
    switch (static_cast<int>(c)) {
        // A program-preset choice first requests that program's preset with the program number
        // from d, then falls through to mark the preset edited and show its name again.
        case kActionProgramPreset: state_.Request(kRequestProgramPreset, d); [[fallthrough]];
        case kActionPresetEdited:
            state_.PresetEdited();
            ShowCurrentName(state_.PresetNameField(kSlotPreset));
            break;
        case kActionGlobalEdited: state_.GlobalEdited(); break;
        case kActionSelectPage:
            if (selector_ != nullptr) ShowPage(selector_->ItemText(selector_->selection()));
            break;
        case kActionPreviousPage: ShowPreviousPage(); break;
        case kActionPing: state_.Ping(); break;
        case kActionPong:
            // Pong acts only on a button press, not on other events from that control.
            if (event == kEventButtonPressed) state_.Pong();
            break;
        case kActionTearOff: TearOffCurrentPage(); break;
        case kActionReinitIo: state_.Request(kRequestReinitIo); break;
        case kActionLargeMeters: ShowPage(kLargeMetersPage); break;
        case kActionLoadDroppedFile: {
            PresetActions actions(state_, hwnd());
            // d carries the dropped file's path, and this PresetActions has no name callback.
            actions.Drop(reinterpret_cast<const char*>(d));
            break;
        }
        case kActionFlushToDisk: state_.Request(kRequestFlushToDisk); break;
        default: DebugPrint("other callback\n"); break;
    }
}

void LumenoLib::OnTimer(UINT_PTR id) {
    switch (id) {
        case kTimerSlowThrottle: state_.SlowTick(); break;
        case kTimerFastThrottle: state_.FastTick(); break;
        case kTimerRefresh: {
            state_.UpdateDerivedFlags();
            // Torn-off windows the user closed.
            std::erase_if(containers_, [](const std::unique_ptr<CContainer>& container) {
                // Closed torn-off windows are removed before RefreshAll, so no refresh reaches a
                // destroyed window's controls.
                return container->tornOff() && container->destroyed();
            });
            RefreshAll();
            break;
        }
        case kTimerMeters:
            // Meters are polled only after a successful build.
            if (built_) state_.Request(kRequestMeters);
            break;
        default: break;
    }
}

void LumenoLib::Paint() {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd(), &paint);
    RECT fill = kClientFill;
    // BF_ADJUST shrinks the rect by the edge width, so the face fill stays inside the raised
    // border when one is drawn.
    if (border_) DrawEdge(dc, &fill, EDGE_RAISED, BF_RECT | BF_ADJUST);
    FillRect(dc, &fill, faceBrush_);
    RECT area = kPageArea;
    // The page area gets its sunken frame and the darker page brush on top of the face fill.
    DrawEdge(dc, &area, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    FillRect(dc, &area, pageBrush_);
    EndPaint(hwnd(), &paint);
}

LRESULT LumenoLib::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT: Paint(); return 0;
        case WM_ERASEBKGND: {
            RECT rect;
            // Without an update rect the whole client area is filled, and returning 1 tells
            // Windows the background is erased.
            if (!GetUpdateRect(hwnd(), &rect, FALSE) || IsRectEmpty(&rect)) {
                GetClientRect(hwnd(), &rect);
            }
            FillRect(reinterpret_cast<HDC>(wParam), &rect, faceBrush_);
            return 1;
        }
        case WM_ACTIVATE:
            if (LOWORD(wParam) == WA_ACTIVE || LOWORD(wParam) == WA_CLICKACTIVE) {
                // Raises the window to the top of the z-order whenever it is activated.
                SetWindowPos(hwnd(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
            }
            break;
        case WM_SYSCOMMAND:
            // The system uses the low four bits of wParam, hence the mask, and closing goes
            // through Close so timers and containers go before the window.
            if ((wParam & 0xFFF0) == SC_CLOSE) {
                Close();
                return 0;
            }
            break;
        case WM_LBUTTONDOWN: SetFocus(hwnd()); return 0;
        case WM_MOUSEWHEEL: {
            // Deltas divide into whole notches: 240 gives 2, -120 gives -1, and a partial 60 gives
            // 0 and is ignored.
            const int steps = GET_WHEEL_DELTA_WPARAM(wParam) / kWheelStep;
            if (selector_ != nullptr && steps != 0) selector_->WheelStep(steps);
            return 0;
        }
        case WM_TIMER: OnTimer(wParam); return 0;
        default: break;
    }
    return WindowBase::OnMessage(message, wParam, lParam);
}

}  // namespace tessel::ui
