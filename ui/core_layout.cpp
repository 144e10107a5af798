/*
 * Builds the control window's layout for each core type and provides the helpers the per-core
 * layout files use. BuildLayouts fills a ten-slot table indexed by core type on the first
 * FindCoreLayout call and never rebuilds it. Slot 2 stays empty, and types 3 and 5 each hold their
 * own copy of the MorlinLayout result. The Key* builders turn a field name into a byte offset with
 * RecordFieldOffset, then pass that offset to the plain control builders. The remaining functions
 * return fixed page specs and Core Presets rows for the layouts to combine.
 */
#include "ui/core_layout.h"

#include <array>
#include <memory>

#include "params/fields.h"
#include "ui/core_table.h"
#include "ui/field.h"
#include "ui/layout_builders.h"
#include "ui/master_state.h"

namespace tessel::ui {
namespace {

// Core types 0 to 9; FindCoreLayout rejects anything outside this range before indexing, so the
// array is never read out of bounds.
constexpr int kLayoutSlots = 10;

std::array<std::unique_ptr<CoreLayout>, kLayoutSlots> BuildLayouts() {
    std::array<std::unique_ptr<CoreLayout>, kLayoutSlots> layouts;
    // Stamps the slot index into coreType, so the type-5 copy reports 5 even though it comes from
    // the same builder as type 3.
    const auto put = [&](int type, CoreLayout layout) {
        layout.coreType = type;
        layouts[static_cast<size_t>(type)] = std::make_unique<CoreLayout>(std::move(layout));
    };
    put(0, TesselLayout());
    put(1, VardoLayout());
    put(3, MorlinLayout());
    put(4, DravenaLayout());
    put(5, MorlinLayout());
    put(6, QuellanLayout());
    put(7, Tessel51AppLayout());
    put(8, CorvanLayout());
    put(9, WendelLayout());
    return layouts;
}

}  // namespace

const CoreLayout* FindCoreLayout(int coreType) {
    // Function-local static, so the table is built once on first use with initialization the
    // language makes thread-safe; slot 2 is never filled and returns null.
    static const auto layouts = BuildLayouts();
    if (coreType < 0 || coreType >= kLayoutSlots) return nullptr;
    return layouts[static_cast<size_t>(coreType)].get();
}

int RecordFieldOffset(int coreType, FieldRecord record, std::string_view key) {
    int kind = 0;
    int slot = 0;
    switch (record) {
        case FieldRecord::Preset: kind = kDescribePreset, slot = kSlotPreset; break;
        case FieldRecord::Global: kind = kDescribeGlobal, slot = kSlotGlobal; break;
        default: return -1;
    }
    // Types 3 and 5 are one core with one field table.
    const int describedType = coreType == 5 ? 3 : coreType;
    // The size comes from the requested type itself; only the field description uses the shared
    // type-3 table.
    const int size = SlotSize(coreType, slot);
    if (size <= 0) return -1;
    // A zero-filled scratch record. The offset is the node's address minus the buffer start; for
    // example, a node at data()+76 yields 76.
    std::vector<unsigned char> record_(static_cast<size_t>(size));
    const auto group = DescribeRecord(describedType, kind, "", record_.data(), size);
    if (group == nullptr) return -1;
    const FieldNode* node = group->Find(key);
    if (node == nullptr) return -1;
    return static_cast<int>(node->address - record_.data());
}

ControlSpec KeySlider(int coreType, std::string caption, FieldRecord record, const char* key,
                      int kind, int x, int y, int w, int h, int min, int max, unsigned flags) {
    // An unknown key leaves offset -1 in the spec instead of failing here; the layout tests catch
    // it.
    ControlSpec c = Slider(std::move(caption), record, RecordFieldOffset(coreType, record, key),
                           kind, x, y, w, h, min, max, flags);
    c.key = key;
    return c;
}

ControlSpec KeyCheck(int coreType, std::string caption, FieldRecord record, const char* key, int x,
                     int y, int w, int h, unsigned flags) {
    ControlSpec c = Check(std::move(caption), record, RecordFieldOffset(coreType, record, key), x,
                          y, w, h, flags);
    c.key = key;
    return c;
}

ControlSpec KeySelector(int coreType, FieldRecord record, const char* key, int x, int y, int w,
                        int h, int listHeight, std::vector<std::string> items, unsigned flags) {
    // Selector sets neither record nor flags, so they are filled in afterwards. For a
    // global-record field, kFlagGlobalAction is added so ActionFromFlags sees it even when the
    // caller left it out.
    ControlSpec c = Selector(RecordFieldOffset(coreType, record, key), x, y, w, h, listHeight,
                             std::move(items));
    c.record = record;
    c.key = key;
    c.flags = flags;
    c.action = ActionFromFlags(flags | (record == FieldRecord::Global ? kFlagGlobalAction : 0));
    return c;
}

void AddMeterDelayControls(int coreType, std::vector<ControlSpec>* out) {
    out->push_back(KeySlider(coreType, "Meter Delay: %.0f", FieldRecord::Global, "meterdelay", 0,
                             kGridLeft, 160, 120, kSliderHeight, 0, kMeterDelayMax,
                             kFlagUnsigned16 | kFlagGlobalAction));
    out->push_back(PushButton("Ping", 140, 160, 58, 28, kActionPing, false));
    out->push_back(PushButton("Pong", 202, 160, 58, 28, kActionPong, true));
}

PageSpec ApplianceGlobalSettingsPage(int coreType) {
    PageSpec p = ControlsPage("Global Settings");
    auto& c = p.controls;
    c.push_back(KeySlider(coreType, "Master Output Level: %.02f dBFS", FieldRecord::Global,
                          "output_level", kLevelKind, kGridLeft, kGridRows[0], kGridColumn,
                          kSliderHeight, 0, 100, kFlagGlobalAction));
    c.push_back(PushButton("Reinitialize I/O", kGridRight, kGridRows[0], kGridColumn, 28,
                           kActionReinitIo, false));
    c.push_back(PushButton("Flush to Disk", kGridRight, kGridRows[1], kGridColumn, 28,
                           kActionFlushToDisk, false));
    return p;
}

std::vector<CorePresetRow> CorePresetRows(int coreType) {
    constexpr int kEnableBase = 1036;
    constexpr int kNameBase = 1051;
    constexpr int kPresetNameBase = 76;
    std::vector<CorePresetRow> rows;
    // The offsets are fixed bases plus a per-program stride. For program 2, the name is at 1051 +
    // 12*2 = 1075, the preset name at 76 + kPresetNameFieldSize*2, and the enable byte at 1038.
    const auto row = [&](int program, int x, int y, int list) {
        rows.push_back({program, x, y, list, kNameBase + kCoreProgramNameSize * program,
                        kPresetNameBase + kPresetNameFieldSize * program, kEnableBase + program});
    };
    if (coreType == 7) {
        // Fifteen programs in two columns: even ones on the right.
        for (int i = 0; i < 15; ++i)
            row(i, i % 2 == 0 ? 200 : 0, 25 * ((i + 1) / 2), i < 13 ? 1 : 2);
    } else if (coreType == 8) {
        // Type 8 has two programs in one column, both on list 1; every other type gets an empty
        // vector.
        row(0, 0, 25, 1);
        row(1, 0, 50, 1);
    }
    return rows;
}

PageSpec SystemInfoPageSpec() {
    PageSpec p;
    p.name = "System Info";
    p.content = PageContent::SystemInfo;
    return p;
}

PageSpec LargeMetersPageSpec() {
    PageSpec p;
    p.name = "Large Meters";
    p.content = PageContent::LargeMeters;
    p.containerKind = kContainerLargeMeters;
    return p;
}

PageSpec LoadPresetPageSpec(bool backupButton) {
    PageSpec p;
    p.name = "Load Preset";
    p.content = PageContent::LoadPreset;
    p.containerKind = kContainerLoadPresets;
    p.backupButton = backupButton;
    return p;
}

PageSpec SavePresetPageSpec() {
    PageSpec p;
    p.name = "Save Preset";
    p.content = PageContent::SavePreset;
    p.containerKind = kContainerSavePresets;
    return p;
}

PageSpec CorePresetsPageSpec() {
    PageSpec p;
    p.name = "Core Presets";
    p.content = PageContent::CorePresets;
    p.containerKind = kContainerCorePresets;
    return p;
}

CoreLayout DravenaLayout() {
    CoreLayout layout;
    layout.meterPanelName = kMeterPanelName;
    layout.meterPanel = MeterPanelControls();
    layout.largeMeters = LargeMetersControls(false);
    layout.largeMetersTornOff = LargeMetersControls(true);
    layout.largeMetersStart = {{kInputAgcMaxGainByte, kScaleStartValue},
                               {kBand1MaxGainByte, kScaleStartValue}};
    layout.pages = DravenaPages();
    return layout;
}

}  // namespace tessel::ui
