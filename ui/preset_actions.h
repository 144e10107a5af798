// What the master does with the presets panels' events, after its questions: load,
// save (with the overwrite question and the refusal of the reference settings),
// refresh, backup (swap), delete (with its question) and dropped preset files. The
// panel's state at the moment of the event (selection, edit text, list entries) is
// passed in; questions and refusals go through ShowMessageBox.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/master_state.h"

namespace tessel::ui {

inline constexpr std::string_view kReferenceSettingsName = "REFERENCE SETTINGS";
inline constexpr size_t kEditTextMax = 255;

// True if entries hold name, compared without regard to letter case (the list box's
// exact-string search).
bool ListHoldsName(const std::vector<std::string>& entries, std::string_view name);
// True if the path's extension (the text from its last '.') is ".brn" in any case.
bool IsPresetFilePath(std::string_view path);

class PresetActions {
public:
    // owner: the master window's handle for the message boxes. showName is called
    // with the new current name after a save (it updates every "Current:" display).
    PresetActions(MasterState& state, void* owner,
                  std::function<void(const std::string&)> showName = {});

    // 3524: code 10 with the selected entry (empty when nothing is selected).
    void Load(const std::string& selected);
    // 3525: saves under name, asking first when the list already holds it in any
    // letter case (A-Z); the save then uses the listed spelling. REFERENCE SETTINGS
    // in any case is refused after the question. True if saved (code 12, name
    // field, display, code 3 for list 0).
    bool Save(const std::string& name, const std::vector<std::string>& entries);
    // 3526: code 3 for list 0.
    void Refresh();
    // 3527: code 11.
    void Backup();
    // 3528: asks, then code 16 and code 3 for list 0. True if deleted.
    bool Delete(const std::string& selected);
    // 3530: lists 1 and 2 and the current preset.
    void RefreshCorePresets();
    // 3531 and action 16: a ".brn" path goes out with code 19; any other shows the
    // drop error. True if sent.
    bool Drop(const char* path);

private:
    void SaveNow(const std::string& name);

    MasterState& state_;
    void* owner_;
    std::function<void(const std::string&)> showName_;
};

}  // namespace tessel::ui
