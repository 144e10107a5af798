// Numbers the parts of the control window agree on: request codes (window to
// controller), delivery codes (controller to window), control events, action codes,
// container kinds, record slots and the private window messages.
#pragma once

#include <cstdint>

namespace tessel::ui {

// Requests the window sends through its request callback.
enum RequestCode : int {
    kRequestMeters = 1,
    kRequestPresetList = 3,
    kRequestPresetSet = 4,
    kRequestPreset = 5,
    kRequestBackupPreset = 7,
    kRequestGlobalSet = 8,
    kRequestGlobal = 9,
    kRequestLoadPreset = 10,
    kRequestSwapPresets = 11,
    kRequestSavePreset = 12,
    kRequestAudioPing = 13,
    kRequestPresetChanged = 14,
    kRequestGlobalChanged = 15,
    kRequestDeletePreset = 16,
    kRequestProgramPreset = 17,
    kRequestReinitIo = 18,
    kRequestDroppedFile = 19,
    kRequestReplacePreset = 20,
    kRequestFlushToDisk = 21,
};

// Records the controller hands to the window.
enum DeliveryCode : int {
    kDeliverMeter = 0,
    kDeliverPresetList = 2,
    kDeliverPreset = 4,
    kDeliverBackupPreset = 6,
    kDeliverGlobal = 8,
};

// Per-core record slots of the window (slot 2 does not exist).
enum RecordSlot : int {
    kSlotMeter = 0,
    kSlotPreset = 1,
    kSlotBackupPreset = 3,
    kSlotGlobal = 4,
};

// Notifications of the control kinds and of the presets panel.
enum EventId : int {
    kEventSliderChanged = 3124,
    kEventSelectorChanged = 3224,
    kEventButtonClicked = 3324,
    kEventButtonPressed = 3325,
    kEventButtonReleased = 3326,
    kEventFileDropped = 3334,
    kEventCheckChanged = 3424,
    kEventPanelLoad = 3524,
    kEventPanelSave = 3525,
    kEventPanelRefresh = 3526,
    kEventPanelBackup = 3527,
    kEventPanelDelete = 3528,
    kEventPanelShown = 3529,
    kEventCorePresetsRefresh = 3530,
    kEventPanelFileDropped = 3531,
};

// What a control's notification means to the master.
enum ActionCode : int {
    kActionNone = 0,
    kActionPresetEdited = 1,
    kActionGlobalEdited = 2,
    kActionSelectPage = 3,
    kActionPreviousPage = 8,
    kActionPing = 9,
    kActionPong = 10,
    kActionTearOff = 12,
    kActionProgramPreset = 13,
    kActionReinitIo = 14,
    kActionLargeMeters = 15,
    kActionLoadDroppedFile = 16,
    kActionFlushToDisk = 17,
};

// Container kinds: what the master refreshes or fills for a container.
enum ContainerKind : int {
    kContainerPlain = 0,
    kContainerNavigation = 1,
    kContainerLoadPresets = 2,
    kContainerSavePresets = 3,
    kContainerLargeMeters = 4,
    kContainerMeterPage = 5,
    kContainerCorePresets = 6,
};

// Private window messages between the parts of the library.
inline constexpr unsigned kMsgCreated = 2024;       // sent right after creation
inline constexpr unsigned kMsgRefresh = 7024;       // re-read the bound field
inline constexpr unsigned kMsgShownChanged = 7025;  // wParam 1 shown, 0 hidden
inline constexpr unsigned kMsgSelectItem = 1801;    // selector: select item wParam

// The master window's timers: id and period in milliseconds. Timers 0, 1, 2 and 4
// do no work and are not started.
inline constexpr unsigned kTimerSlowThrottle = 3;  // codes 14 and 15
inline constexpr unsigned kTimerSlowThrottleMs = 250;
inline constexpr unsigned kTimerFastThrottle = 5;  // codes 4 and 8
inline constexpr unsigned kTimerFastThrottleMs = 63;
inline constexpr unsigned kTimerRefresh = 6;  // derived flags, closed windows, controls
inline constexpr unsigned kTimerRefreshMs = 40;
inline constexpr unsigned kTimerMeters = 7;  // meter request
inline constexpr unsigned kTimerMetersMs = 20;
// The selector's own timer that closes a wheel-opened list.
inline constexpr unsigned kTimerSelectorWheel = 73;
inline constexpr unsigned kTimerSelectorWheelMs = 100;
inline constexpr unsigned kWheelListCloseMs = 400;
// Press-report buttons poll their state.
inline constexpr unsigned kTimerButtonPoll = 74;
inline constexpr unsigned kTimerButtonPollMs = 10;

// The request callback: (user data, request code, a, b, c, d). Pointer-sized
// arguments, so that a record or name address fits on 64-bit Windows too.
using RequestCallback = void (*)(void* user, int code, intptr_t a, intptr_t b, intptr_t c,
                                 intptr_t d);

}  // namespace tessel::ui
