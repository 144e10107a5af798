// The control window's layout of every supported core type as data: the compact
// meter panel, the "Large Meters" page (as a page and torn off), the page list in
// selector order with each page's controls, and the "Core Presets" rows of the
// appliance cores. Controls bind to fields by the core's field table (the key
// names of params/fields.h); the Win32 page factory walks these tables and the
// native tests check them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/dravena_layout.h"

namespace tessel::ui {

struct CoreLayout {
    int coreType = -1;
    std::string meterPanelName;  // "TesselMeters", "VardoMeters", "MorlinMeters"
    std::vector<ControlSpec> meterPanel;
    std::vector<ControlSpec> largeMeters;         // "Large Meters" as a page (400 x 200)
    std::vector<ControlSpec> largeMetersTornOff;  // torn off (400 x largeMetersTornOffHeight)
    int largeMetersTornOffHeight = kLargeMetersTornOffHeight;
    // Meter bytes the large page sets in its record copy when it is built, so that
    // its moving scales have a position before the first meter record.
    std::vector<std::pair<int, uint8_t>> largeMetersStart;
    std::vector<PageSpec> pages;  // selector order
};

// The layout of a core type; null for an unsupported type (2, 10 and above). Types 3
// and 5 share one layout. Built once, read-only after.
const CoreLayout* FindCoreLayout(int coreType);

// The byte offset of a named field in a core's preset (FieldRecord::Preset) or global
// data (FieldRecord::Global) record, from the core's field table; -1 when the core
// has no such field.
int RecordFieldOffset(int coreType, FieldRecord record, std::string_view key);

// Builders that bind by key: the offset comes from the field table, and a key the
// table does not have is a programming error caught by the layout tests (offset -1).
ControlSpec KeySlider(int coreType, std::string caption, FieldRecord record, const char* key,
                      int kind, int x, int y, int w, int h, int min = 0, int max = 100,
                      unsigned flags = 0);
ControlSpec KeyCheck(int coreType, std::string caption, FieldRecord record, const char* key, int x,
                     int y, int w, int h, unsigned flags = 0);
ControlSpec KeySelector(int coreType, FieldRecord record, const char* key, int x, int y, int w,
                        int h, int listHeight, std::vector<std::string> items, unsigned flags = 0);

// At the foot of a page: the slider on the global record's `meterdelay` (16-bit,
// 0-3000) with the "Ping" and "Pong" buttons that measure it.
void AddMeterDelayControls(int coreType, std::vector<ControlSpec>* out);

// "Global Settings" of types 7 and 9: "Master Output Level" on the global
// `output_level` and the "Reinitialize I/O" and "Flush to Disk" buttons.
PageSpec ApplianceGlobalSettingsPage(int coreType);

// "Core Presets" of types 7 and 8: one row per program of the core.
struct CorePresetRow {
    int program;
    int x, y;              // the row's name label; the selector sits 3 pixels right of it
    int list;              // the preset list whose entries the selector offers (1 or 2)
    int nameOffset;        // the program's 12-character name in the preset record
    int presetNameOffset;  // the program's 64-character preset-name field
    int enableOffset;      // the program's enable byte
};
inline constexpr int kCorePresetLabelWidth = 60;
inline constexpr int kCorePresetLabelHeight = 17;
inline constexpr int kCorePresetSelectorWidth = 132;
inline constexpr int kCorePresetSelectorHeight = 21;
inline constexpr int kCorePresetListHeight = 100;
inline constexpr int kCoreProgramNameSize = 12;
// Empty for a core type without programs.
std::vector<CorePresetRow> CorePresetRows(int coreType);

// The layouts of the single cores (ui/layouts/*_layout.cpp).
CoreLayout DravenaLayout();      // 4
CoreLayout TesselLayout();       // 0
CoreLayout VardoLayout();        // 1
CoreLayout MorlinLayout();       // 3 and 5
CoreLayout QuellanLayout();      // 6
CoreLayout Tessel51AppLayout();  // 7
CoreLayout CorvanLayout();       // 8
CoreLayout WendelLayout();       // 9

// The pages every core has, for the layouts to use.
PageSpec SystemInfoPageSpec();
PageSpec LargeMetersPageSpec();
PageSpec LoadPresetPageSpec(bool backupButton);
PageSpec SavePresetPageSpec();
PageSpec CorePresetsPageSpec();

}  // namespace tessel::ui
