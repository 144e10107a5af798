/*
 * Turns the presets panel's events into requests on the master state. Overwriting and deleting
 * first ask through a message box and send nothing unless OK is chosen. After a save or a delete,
 * list 0 is requested again so the panel's list can be rebuilt.
 */
#include "ui/preset_actions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/ascii.h"
#include "ui/message_box.h"

namespace tessel::ui {
namespace {

// The request's integer argument carries the string's character pointer, which is usable only
// while that string lives unchanged.
intptr_t Text(const std::string& text) {
    return reinterpret_cast<intptr_t>(text.c_str());
}

}  // namespace

bool ListHoldsName(const std::vector<std::string>& entries, std::string_view name) {
    for (const std::string& entry : entries) {
        if (platform::EqualsNoCase(entry, name)) return true;
    }
    return false;
}

bool IsPresetFilePath(std::string_view path) {
    // The extension is taken from the last dot, so "a.b.BRN" matches, "x.brn.bak" does not, and a
    // path with no dot never does.
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return false;
    return platform::EqualsNoCase(path.substr(dot), ".brn");
}

PresetActions::PresetActions(MasterState& state, void* owner,
                             std::function<void(const std::string&)> showName)
    : state_(state), owner_(owner), showName_(std::move(showName)) {}

void PresetActions::Load(const std::string& selected) {
    state_.Request(kRequestLoadPreset, Text(selected));
}

bool PresetActions::Save(const std::string& typed, const std::vector<std::string>& entries) {
    // Cut to kEditTextMax characters, which also keeps the formatted question within the buffer's
    // 64 spare bytes.
    std::string name = typed.substr(0, kEditTextMax);
    // A name that is already in the list in another letter case is that preset:
    // the question names it and the save replaces it.
    const auto existing = std::find_if(entries.begin(), entries.end(), [&](const std::string& e) {
        return platform::EqualsNoCase(e, name);
    });
    const bool reference = platform::EqualsNoCase(name, kReferenceSettingsName);
    if (existing != entries.end() || reference) {
        // Typed "pop hits" with "Pop Hits" listed asks about and saves "Pop Hits", so the save
        // goes to the listed preset rather than to a new spelling.
        if (existing != entries.end()) name = *existing;
        if (reference) name = std::string(kReferenceSettingsName);
        char question[kEditTextMax + 64];
        std::snprintf(question, sizeof question, "Do you want to overwrite\n\n%s?", name.c_str());
        if (ShowMessageBox(owner_, question, "Preset already exists", kButtonsOkCancel) !=
            kResultOk) {
            return false;
        }
        // The reference settings are refused only after the user confirms; Cancel has already
        // returned false above, so either answer leaves them unsaved.
        if (reference) {
            ShowMessageBox(owner_, "You don't mean that.", "Overwriting the reference settings?",
                           kButtonsOk);
            return false;
        }
    }
    SaveNow(name);
    return true;
}

void PresetActions::SaveNow(const std::string& name) {
    // The order matters: the name field is set before showName reads it back through
    // PresetNameField, and list 0 is asked for only after the save request.
    state_.Request(kRequestSavePreset, Text(name));
    state_.SetPresetNameField(name);
    if (showName_) showName_(state_.PresetNameField(kSlotPreset));
    state_.Request(kRequestPresetList, 0);
}

void PresetActions::Refresh() {
    state_.Request(kRequestPresetList, 0);
}

void PresetActions::Backup() {
    state_.Request(kRequestSwapPresets);
}

bool PresetActions::Delete(const std::string& selected) {
    // An empty selection is refused before any question, so no delete request carries an empty
    // name.
    if (selected.empty()) {
        ShowMessageBox(owner_, "Can't delete the selected preset, because no preset is selected.",
                       "Delete Preset", kButtonsOk);
        return false;
    }
    char question[kEditTextMax + 64];
    std::snprintf(question, sizeof question, "Do you really want to delete\n\n%s?",
                  selected.c_str());
    if (ShowMessageBox(owner_, question, "Delete Preset", kButtonsOkCancel) != kResultOk) {
        return false;
    }
    state_.Request(kRequestDeletePreset, Text(selected));
    state_.Request(kRequestPresetList, 0);
    return true;
}

void PresetActions::RefreshCorePresets() {
    state_.Request(kRequestPresetList, 1);
    state_.Request(kRequestPresetList, 2);
    state_.Request(kRequestPreset);
}

bool PresetActions::Drop(const char* path) {
    // A null path gets the same error box as a wrong extension. The pointer itself goes out as the
    // argument, so it must stay valid for the request.
    if (path != nullptr && IsPresetFilePath(path)) {
        state_.Request(kRequestDroppedFile, reinterpret_cast<intptr_t>(path));
        return true;
    }
    ShowMessageBox(owner_,
                   "You can drop a preset file to load it into the core,\n\nbut the file must "
                   "have the .BRN extension.",
                   "Lumeno - Drop File Error", kButtonsOk);
    return false;
}

}  // namespace tessel::ui
