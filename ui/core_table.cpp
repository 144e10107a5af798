/*
 * Holds one constant row per supported core type and answers every lookup by a linear scan of that
 * table. FindCoreUi returns a pointer into the static table, so the pointer stays valid for the
 * whole program. The other three functions go through it and turn a missing type into a neutral
 * result: "Unknown", a size of 0 or an empty name.
 */
#include "ui/core_table.h"

#include "ui/codes.h"

namespace tessel::ui {
namespace {

// The meter delay word of each core's global data record (where its field table
// puts `meterdelay`).
constexpr CoreUiInfo kCores[] = {
    {0, "Brenlo Tessel Classic", "tesselClassicMeterData", 96, 148, 44, 10, 11, 12, 8},
    {1, "Brenlo Vardo", "vardoMeterData", 64, 120, 36, 10, 9, 10, 8},
    {3, "Brenlo Morlin", "morlinMeterData", 60, 116, 28, 10, 10, 11, 8},
    {4, "Brenlo Tessel 5.1", "dravenaMeterData", 140, 152, 60, 24, 29, 30, 40},
    {5, "Brenlo Morlin (16-bit)", "morlinMeterData", 60, 116, 28, 10, 10, 11, 8},
    {6, "Brenlo Quellan", "quellanMeterData", 76, 108, 36, 12, 13, 14, 14},
    {7, "Fennick Tessel 5.1", "tessel51appMeterData", 76, 1320, 40, 14, 2, 3, 12},
    {8, "Corvan", "corvanMeterData", 76, 1340, 36, 14, 2, 3, 12},
    {9, "Fennick Wendel", "wendelMeterData", 60, 104, 44, 14, 2, 3, 12},
};

}  // namespace

const CoreUiInfo* FindCoreUi(int type) {
    for (const CoreUiInfo& core : kCores) {
        // Types are matched exactly; the table has no row for type 2, so FindCoreUi(2) returns
        // null.
        if (core.type == type) return &core;
    }
    return nullptr;
}

const char* CoreDisplayName(int type) {
    const CoreUiInfo* core = FindCoreUi(type);
    return core != nullptr ? core->displayName : "Unknown";
}

int SlotSize(int type, int slot) {
    const CoreUiInfo* core = FindCoreUi(type);
    if (core == nullptr) return 0;
    switch (slot) {
        case kSlotMeter: return core->meterSize;
        case kSlotPreset:
        // Both preset slots share one size: for type 4 each is 152 bytes.
        case kSlotBackupPreset: return core->presetSize;
        case kSlotGlobal: return core->globalSize;
        default: return 0;
    }
}

const char* SlotRecordName(int type, int slot) {
    // Only the meter slot needs the core; the other names are the same for every type, so
    // SlotRecordName(99, kSlotGlobal) still gives "GlobalData".
    switch (slot) {
        case kSlotMeter: {
            const CoreUiInfo* core = FindCoreUi(type);
            return core != nullptr ? core->meterRecordName : "";
        }
        case kSlotPreset: return "Preset";
        case kSlotBackupPreset: return "BackupPreset";
        case kSlotGlobal: return "GlobalData";
        default: return "";
    }
}

}  // namespace tessel::ui
