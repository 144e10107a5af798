// The master object's state and decisions that need no window: the core type and
// context record, the per-core record copies with the received-record size check,
// the throttled sends, the modified mark, the meter delay measurement (Ping/Pong),
// the derived show/hide flags, the current and backup preset names and the cached
// preset lists. The Win32 master (LumenoLib) owns one and adds the windows.
//
// Everything runs on the window thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/codes.h"
#include "ui/core_table.h"
#include "ui/throttle.h"

namespace tessel::ui {

// Appends " (M)" to a 64-byte name field unless the name already ends in it. A
// name too long for the mark is shortened so that the mark stays whole (the
// controller recognises a first edit by the mark). Returns true if it changed.
bool AddModifiedMark(char* field, size_t fieldSize);

// The meter delay control's range (the global record's 16-bit `meterdelay`).
inline constexpr int kMeterDelayMax = 3000;

// Meter delay from the two audio ping counters: A − B, plus 3500 when B is greater
// than A (the counter wrapped), kept within the control's range 0..kMeterDelayMax
// (a Pong long after its Ping measures more than the control can hold).
uint16_t MeterDelayFromCounters(uint32_t a, uint32_t b);

// The preset list text (names each followed by a line feed) as entries.
std::vector<std::string> SplitPresetList(const char* text);

inline constexpr int kPresetListCount = 3;

class MasterState {
public:
    MasterState();

    // Building: stores the type and a copy of the context record (zero without one),
    // zeroes the record copies and names the current preset "PresetName" (types 0 and 4).
    void Reset(int coreType, const unsigned char* context);
    int coreType() const { return coreType_; }
    const CoreUiInfo* core() const { return core_; }
    const unsigned char* context() const { return context_.data(); }

    // The record copy of a slot, null for a slot that does not exist.
    uint8_t* Slot(int slot);
    int SlotSize(int slot) const;
    // The size check: a record of another size shows "ERROR: struct size mismatch for
    // '<name>'" (owner: the window's handle) and is dropped. True if stored. A meter
    // record also updates the ping counters.
    bool Receive(int slot, const void* data, int size, void* owner);

    // Requests: the controller's callback.
    void SetRequestCallback(RequestCallback callback, void* user);
    void Request(int code, intptr_t a = 0, intptr_t b = 0, intptr_t c = 0, intptr_t d = 0) const;

    // Edits: the preset gets its modified mark, then codes 4 and 14 (throttled);
    // global data: codes 8 and 15.
    void PresetEdited();
    void GlobalEdited();
    // Timer ticks: 63 ms (codes 4 and 8) and 250 ms (codes 14 and 15).
    void FastTick();
    void SlowTick();
    const Throttle& throttle(int code) const;

    // Ping and Pong. Pong does something only while a ping is pending: it writes the
    // measured delay into the global data's meter delay and sends it as an edit.
    // Returns true if it did.
    void Ping();
    bool Pong();
    bool pingPending() const { return pingPending_; }

    // Derived flags pages bind as show/hide flags: type 4 runs five bands (meter byte
    // 124 == 5), type 1 runs three bands (preset byte 111 == 1).
    void UpdateDerivedFlags();
    uint8_t* fiveBandFlag() { return &fiveBands_; }
    uint8_t* threeBandFlag() { return &threeBands_; }

    // Names as last shown.
    const std::string& currentName() const { return currentName_; }
    const std::string& backupName() const { return backupName_; }
    void SetCurrentName(const std::string& name) { currentName_ = name; }
    void SetBackupName(const std::string& name) { backupName_ = name; }
    // The name field of the current (or backup) preset copy.
    std::string PresetNameField(int slot) const;
    // Copies name into the current preset copy's name field (cut to the field).
    void SetPresetNameField(const std::string& name);

    // Cached preset lists 0..2 (list 0: the preset names).
    void SetPresetList(int list, const char* text);
    const std::vector<std::string>& presetList(int list) const;

private:
    Throttle* ThrottleFor(int code);

    int coreType_ = -1;
    const CoreUiInfo* core_ = nullptr;
    std::array<unsigned char, kContextRecordSize> context_{};
    std::array<uint8_t, kMaxMeterSize> meter_{};
    std::array<uint8_t, kMaxPresetSize> preset_{};
    std::array<uint8_t, kMaxPresetSize> backup_{};
    std::array<uint8_t, kMaxGlobalSize> global_{};
    RequestCallback callback_ = nullptr;
    void* user_ = nullptr;
    Throttle presetSet_;
    Throttle globalSet_;
    Throttle presetChanged_;
    Throttle globalChanged_;
    bool pingPending_ = false;
    uint32_t pingA_ = 0;
    uint32_t pingB_ = 0;
    uint8_t fiveBands_ = 0;
    uint8_t threeBands_ = 0;
    std::string currentName_;
    std::string backupName_;
    std::array<std::vector<std::string>, kPresetListCount> lists_;
};

}  // namespace tessel::ui
