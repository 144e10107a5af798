/*
 * Builds and runs the core-presets panel. Build creates a symbol-drawn refresh button and, for
 * each row description, a name label with a selector placed after it, binding both to fields of
 * the preset buffer when one is given. SetList later fills the selectors that draw from one list
 * and reselects each selector's stored name. OnMessage turns refresh clicks into a refresh event
 * for the master and lets the symbol button draw itself. Build needs the panel's own window to
 * exist first.
 */
#include "ui/win32/core_presets_panel.h"

#include "ui/codes.h"
#include "ui/field.h"
#include "ui/win32/controls.h"
#include "ui/win32/symbols.h"

namespace tessel::ui {
namespace {

// Control id of the refresh button, matched against the WM_COMMAND id in OnMessage.
constexpr int kIdRefresh = 1;
constexpr const char* kPanelName = "Core Presets";
constexpr const char* kSymbolFace = "Wingdings 3";
// The selector sits this far right of its row's name label.
constexpr int kSelectorGap = 3;

}  // namespace

CorePresetsPanel::CorePresetsPanel(CContainer* master, COLORREF background)
    : CContainer(master, kPanelName, kContainerCorePresets, background),
      symbolFont_(CreateFontA(14, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                              OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                              DEFAULT_PITCH, kSymbolFace)) {}

CorePresetsPanel::~CorePresetsPanel() {
    // The windows go before the font they use.
    DestroyBound();
    if (symbolFont_ != nullptr) DeleteObject(symbolFont_);
}

void CorePresetsPanel::Build(const std::vector<CorePresetRow>& rows, uint8_t* preset) {
    // Without the panel's own window there is nothing to parent controls to, so no button or rows
    // are made.
    if (hwnd() == nullptr) return;
    refreshButton_ = CreateSymbolButton(hwnd(), Symbol::kRefresh, "Q", symbolFont_, kSymbolFace, 0,
                                        5, 0, 25, 25, kIdRefresh);
    for (const CorePresetRow& desc : rows) {
        Row row{desc};
        row.name = CLabel::Create(this, "", desc.x, desc.y, kCorePresetLabelWidth,
                                  kCorePresetLabelHeight, SS_LEFT | SS_CENTERIMAGE);
        row.selector =
            CSelector::Create(this, desc.x + kCorePresetLabelWidth + kSelectorGap, desc.y,
                              kCorePresetSelectorWidth, kCorePresetListHeight, {});
        // With no preset buffer the rows stay unbound but still get their action.
        if (preset != nullptr) {
            // The program's name is 12 characters with no room for a terminator.
            row.name->BindText(preset + desc.nameOffset, kCoreProgramNameSize);
            row.selector->BindField(preset + desc.presetNameOffset, FieldType::kText64);
            row.selector->SetFlags(preset + desc.enableOffset, nullptr, nullptr);
        }
        // The program number rides with the action, and the master requests that program's preset
        // with it.
        row.selector->SetAction(kActionProgramPreset, desc.program);
        rows_.push_back(row);
    }
    RefreshControls();
}

void CorePresetsPanel::SetList(int list, const std::vector<std::string>& entries) {
    for (Row& row : rows_) {
        if (row.desc.list != list || row.selector == nullptr) continue;
        row.selector->SetItems(entries);
        // SetItems replaces the entries, so the selection is restored from the text in the bound
        // preset-name field.
        row.selector->SelectText(row.selector->field().ReadText());
    }
}

LRESULT CorePresetsPanel::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (LOWORD(wParam) == kIdRefresh && HIWORD(wParam) == BN_CLICKED) {
                CallbackDispatch(kEventCorePresetsRefresh, this, 0, 0, 0, 0, 0);
                return 0;
            }
            break;
        case WM_DRAWITEM:
            if (DrawSymbolButton(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam))) return TRUE;
            break;
        default: break;
    }
    return CContainer::OnMessage(message, wParam, lParam);
}

}  // namespace tessel::ui
