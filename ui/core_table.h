// What the control window knows of each core type: display name, meter record
// name, record sizes per slot, where the bypass byte and the ping counters lie.
// Types 2, 10 and above are unsupported: the window is shown empty.
#pragma once

#include <cstddef>

namespace tessel::ui {

struct CoreUiInfo {
    int type;
    const char* displayName;
    const char* meterRecordName;
    int meterSize;
    int presetSize;
    int globalSize;
    int bypassOffset;  // byte of the global data record
    int pingWordA;     // 32-bit word indexes of the audio ping counters in the meter record
    int pingWordB;
    int meterDelayOffset;  // 16-bit meter delay in the global data record, -1 if unknown
};

// The largest record of any core (the slots are sized for it).
inline constexpr int kMaxMeterSize = 140;
inline constexpr int kMaxPresetSize = 1340;
inline constexpr int kMaxGlobalSize = 60;
inline constexpr int kContextRecordSize = 684;
inline constexpr int kPresetNameOffset = 12;
inline constexpr int kPresetNameFieldSize = 64;
inline constexpr int kNameTextSize = 256;

// Null for an unsupported type.
const CoreUiInfo* FindCoreUi(int type);
// "Unknown" for an unsupported type.
const char* CoreDisplayName(int type);
// Record size of a slot (0 meter, 1 preset, 3 backup preset, 4 global), 0 for slot 2,
// any other slot or an unsupported type.
int SlotSize(int type, int slot);
// The record's name in the size-mismatch message: the meter record's name,
// "Preset", "BackupPreset" or "GlobalData".
const char* SlotRecordName(int type, int slot);

}  // namespace tessel::ui
