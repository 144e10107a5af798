// The pages and the meter panel of every supported core type, built from the core's
// layout tables (ui/core_layout.h): one walker for all of them.
#include <string>

#include "ui/core_layout.h"
#include "ui/core_table.h"
#include "ui/field.h"
#include "ui/scale.h"
#include "ui/win32/controls.h"
#include "ui/win32/core_presets_panel.h"
#include "ui/win32/lumeno_lib.h"
#include "ui/win32/meter_bar.h"
#include "ui/win32/pages.h"
#include "ui/win32/presets_panel.h"
#include "ui/win32/slider.h"

namespace tessel::ui {
namespace {

// Base pointers of the preset, global and meter records; each ControlSpec names one of them plus a
// byte offset into it.
struct Records {
    uint8_t* preset;
    uint8_t* global;
    uint8_t* meter;
};

// A negative offset or FieldRecord::None yields a null field pointer. For example, record Global
// with offset 12 gives records.global + 12.
uint8_t* FieldAddress(const Records& records, FieldRecord record, int offset) {
    if (offset < 0) return nullptr;
    switch (record) {
        case FieldRecord::Preset: return records.preset + offset;
        case FieldRecord::Global: return records.global + offset;
        case FieldRecord::Meter: return records.meter + offset;
        case FieldRecord::None: break;
    }
    return nullptr;
}

// Center, and any value not listed, maps to SS_CENTER.
DWORD StaticAlign(Align align) {
    switch (align) {
        case Align::Left: return SS_LEFT;
        case Align::Right: return SS_RIGHT;
        case Align::Center: break;
    }
    return SS_CENTER;
}

DWORD CheckStyle(const ControlSpec& c) {
    // Always an auto check box, so the BUTTON toggles itself and CCheckButton only reads its state
    // afterwards.
    DWORD style = BS_AUTOCHECKBOX;
    if (c.flags & kFlagTextLeft) style |= BS_LEFTTEXT;
    switch (c.align) {
        case Align::Left: style |= BS_LEFT; break;
        case Align::Right: style |= BS_RIGHT; break;
        case Align::Center: style |= BS_CENTER; break;
    }
    return style;
}

BarStyle StyleOf(const ControlSpec& c) {
    BarStyle s;
    s.width = c.w;
    s.height = c.h;
    s.hiddenEdges = c.hiddenEdges;
    s.reverse = c.reverse;
    s.horizontal = c.horizontal;
    s.primary = c.primary;
    // The dark variants are derived from each colour with DarkShade rather than taken from the
    // table.
    s.primaryDark = DarkShade(c.primary);
    s.secondary = c.secondary;
    s.secondaryDark = DarkShade(c.secondary);
    s.min = c.min;
    s.max = c.max;
    return s;
}

// Places one right-aligned label per entry of the scale set, at the spec's x and width, with each
// row's y from FixedScaleLabelY; an unknown scaleKind adds nothing.
void AddFixedScale(CContainer* page, const ControlSpec& c, HFONT font) {
    const FixedScaleSet* set = GetFixedScaleSet(c.scaleKind);
    if (set == nullptr) return;
    for (int i = 0; i < set->count; ++i) {
        CLabel::Create(page, set->labels[i], c.x, FixedScaleLabelY(*set, c.y, i), c.w,
                       kFixedScaleLabelHeight, SS_RIGHT, 0, font);
    }
}

// Creates the controls of one table in a container whose window exists.
void AddControls(LumenoLib& master, CContainer* page, const std::vector<ControlSpec>& controls,
                 const Records& records) {
    // Every control made below with a band visibility keeps one of these pointers through SetFlags
    // and reads it on each refresh.
    HFONT small = master.font(kFontDefault);
    uint8_t* fiveBands = master.state().fiveBandFlag();
    uint8_t* threeBands = master.state().threeBandFlag();
    for (const ControlSpec& c : controls) {
        // Computed once per spec and shared by every control type; a null result leaves the
        // control bound to nothing.
        uint8_t* field = FieldAddress(records, c.record, c.offset);
        CControl* made = nullptr;
        switch (c.type) {
            case ControlType::Slider: {
                SliderSpec s;
                s.caption = c.caption.c_str();
                s.x = c.x, s.y = c.y, s.width = c.w, s.height = c.h;
                s.flags = c.flags;
                s.labelKind = c.labelKind;
                s.min = c.min, s.max = c.max;
                s.field = field;
                made = CSlider::Create(page, s);
                break;
            }
            case ControlType::CheckButton: {
                auto* check = CCheckButton::Create(page, c.caption.c_str(), c.x, c.y, c.w, c.h,
                                                   CheckStyle(c));
                // The table's flags pick the field type, so the same control kind can be bound to
                // a plain value or a text field.
                check->BindField(field, FieldTypeFromFlags(c.flags));
                check->SetAction(c.action, c.actionParam);
                made = check;
                break;
            }
            case ControlType::Selector: {
                auto* selector = CSelector::Create(page, c.x, c.y, c.w, c.listHeight, c.items);
                selector->BindField(field, FieldTypeFromFlags(c.flags));
                selector->SetAction(c.action, c.actionParam);
                made = selector;
                break;
            }
            case ControlType::Label:
                // Table labels get no field binding and no action; smallFont switches them to the
                // default font, otherwise they get null for the font.
                made = CLabel::Create(page, c.caption.c_str(), c.x, c.y, c.w, c.h,
                                      StaticAlign(c.align), 0, c.smallFont ? small : nullptr);
                break;
            case ControlType::PushButton: {
                auto* button =
                    CPushButton::Create(page, c.caption.c_str(), c.x, c.y, c.w, c.h, c.pressReport,
                                        c.clientEdge ? WS_EX_CLIENTEDGE : 0);
                button->SetAction(c.action, c.actionParam);
                made = button;
                break;
            }
            case ControlType::MeterBar: {
                auto* bar = CMeterBar::Create(page, c.caption.c_str(), c.x, c.y, StyleOf(c), field,
                                              FieldAddress(records, c.record, c.secondaryOffset));
                bar->SetAction(c.action, c.actionParam);
                made = bar;
                break;
            }
            case ControlType::MovingScale:
                made = CMeterScale::Create(page, c.caption.c_str(), c.x, c.y, c.w, c.h, field,
                                           c.scaleKind, 0.0, 0.0, small);
                break;
            // A fixed scale makes several labels and leaves made null, so none of them gets
            // visibility flags.
            case ControlType::FixedScale: AddFixedScale(page, c, small); break;
        }
        if (made == nullptr) continue;
        switch (c.visibility) {
            case Visibility::Always: break;
            // FiveBands shows a control when the five-band flag is set and FourBands hides it
            // then; ThreeBands and TwoBands pair the same way on the three-band flag, so one flag
            // switches each pair of layouts.
            case Visibility::FiveBands: made->SetFlags(nullptr, fiveBands, nullptr); break;
            case Visibility::FourBands: made->SetFlags(nullptr, nullptr, fiveBands); break;
            case Visibility::ThreeBands: made->SetFlags(nullptr, threeBands, nullptr); break;
            case Visibility::TwoBands: made->SetFlags(nullptr, nullptr, threeBands); break;
        }
    }
}

Records RecordsOf(const PageContext& context) {
    return {context.preset, context.global, context.meter};
}

std::unique_ptr<CContainer> LargeMetersPage(const PageContext& context, const CoreLayout& layout,
                                            const PageSpec& desc) {
    // A page created with a tear-off window uses the torn-off height and the torn-off control
    // table.
    const bool tornOff = context.tearOff != nullptr;
    auto page = std::make_unique<CContainer>(context.master, desc.name.c_str(), desc.containerKind,
                                             context.master->pageColour());
    if (!CreatePageWindow(*page, context, desc.width,
                          tornOff ? layout.largeMetersTornOffHeight : desc.height)) {
        return page;
    }
    // The moving scales need a position before the first meter record arrives.
    if (context.meter != nullptr) {
        const int size = SlotSize(layout.coreType, kSlotMeter);
        for (const auto& [offset, value] : layout.largeMetersStart) {
            // Offsets outside 0..size-1 of the meter slot are skipped, so a table entry cannot
            // write past the record.
            if (offset >= 0 && offset < size) context.meter[offset] = value;
        }
    }
    AddControls(*context.master, page.get(),
                tornOff ? layout.largeMetersTornOff : layout.largeMeters, RecordsOf(context));
    // Runs once after every control exists, so flags and fields are applied before the page is
    // first shown.
    page->RefreshControls();
    return page;
}

std::unique_ptr<CContainer> ControlsPage(const PageContext& context, const PageSpec& desc) {
    auto page = std::make_unique<CContainer>(context.master, desc.name.c_str(), desc.containerKind,
                                             context.master->pageColour());
    // If the window cannot be made, the container is still returned, but without controls.
    if (!CreatePageWindow(*page, context, desc.width, desc.height)) return page;
    AddControls(*context.master, page.get(), desc.controls, RecordsOf(context));
    page->RefreshControls();
    return page;
}

const CoreLayout* LayoutOf(LumenoLib& master) {
    return FindCoreLayout(master.state().coreType());
}

}  // namespace

std::unique_ptr<CContainer> CorePage(const PageContext& context) {
    const CoreLayout* layout = LayoutOf(*context.master);
    // Returns null when the current core type has no layout or the index is outside its page list.
    if (layout == nullptr) return nullptr;
    const auto& pages = layout->pages;
    if (context.index < 0 || context.index >= static_cast<int>(pages.size())) return nullptr;
    const PageSpec& desc = pages[static_cast<size_t>(context.index)];
    // Special page contents go to their own builders; Controls pages fall through to the table
    // walker.
    switch (desc.content) {
        case PageContent::SystemInfo: return CreateSystemInfoPage(context);
        case PageContent::LargeMeters: return LargeMetersPage(context, *layout, desc);
        case PageContent::LoadPreset:
            return CreatePresetsPage(context, kPresetsLoad, desc.backupButton);
        case PageContent::SavePreset:
            return CreatePresetsPage(context, kPresetsSave, desc.backupButton);
        case PageContent::CorePresets: return CreateCorePresetsPage(context);
        case PageContent::Controls: break;
    }
    return ControlsPage(context, desc);
}

std::unique_ptr<CContainer> CoreMeterPanel(LumenoLib& master, int x, int y) {
    const CoreLayout* layout = LayoutOf(master);
    if (layout == nullptr) return nullptr;
    // The panel uses the master's face colour rather than the page colour, and is a direct child
    // of the master window, shown immediately.
    auto panel = std::make_unique<CContainer>(&master, layout->meterPanelName.c_str(),
                                              kContainerPlain, master.faceColour());
    if (!panel->CreateChild(master.hwnd(), x, y, kMeterPanelWidth, kMeterPanelHeight, false)) {
        return panel;
    }
    // The records come straight from the master's state slots, since no PageContext exists here.
    const Records records{master.state().Slot(kSlotPreset), master.state().Slot(kSlotGlobal),
                          master.state().Slot(kSlotMeter)};
    AddControls(master, panel.get(), layout->meterPanel, records);
    panel->RefreshControls();
    return panel;
}

std::unique_ptr<CContainer> CreateCorePresetsPage(const PageContext& context) {
    auto panel = std::make_unique<CorePresetsPanel>(context.master, context.master->pageColour());
    // Build runs only when the page window was created; otherwise the unbuilt panel is returned.
    if (CreatePageWindow(*panel, context)) {
        panel->Build(CorePresetRows(context.master->state().coreType()), context.preset);
    }
    return panel;
}

}  // namespace tessel::ui
