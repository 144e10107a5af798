// The preset store: where the state and the presets of a core live on disk, and
// how presets are listed, loaded, saved and deleted.
//
// The settings file holds three sections per core: "%s_state" (the GlobalData
// record), "%s_saved_preset" (the live preset) and "%s_backup_preset", each with
// one key per record field. A preset is a file "<name>.brn" in the preset
// directory with one "%s_preset" section. %s is the core type's short name
// (Dravena for this core).
//
// The controller owns the records and the engine; this component reads and
// writes records it is handed and tells the caller what changed.
//
// A preset name is a name, not a path: names given to save, load-by-name and
// delete (from the control window or a remote peer) that are empty or hold a path
// separator, a drive colon, "..", a control character or a device name are
// refused and no file is touched. A dropped file is opened by its full path with
// LoadPresetFile; opening that path is the point.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "params/records.h"

namespace tessel {

inline constexpr std::string_view kPresetExtension = ".brn";
inline constexpr std::string_view kReferencePresetName = "REFERENCE SETTINGS";
inline constexpr std::string_view kModifiedSuffix = " (M)";
inline constexpr std::string_view kMissingPresetName = "NO_WAY_JOSE";
inline constexpr std::string_view kPresetSubdirectory = "Presets";
inline constexpr std::string_view kLinkFileName = "link";

// True if name can stand for a preset file in the preset directory (see above).
bool IsValidPresetName(std::string_view name);

// Preset names are compared the way Windows compares file names for these
// presets, whatever the system: letter case is ignored for A-Z only, every other
// byte must be equal (names are UTF-8 on the native side, the code page on
// Windows). "Speech" and "speech" name one preset, "Café" and "CAFÉ" two.
bool SamePresetName(std::string_view a, std::string_view b);
// True for REFERENCE SETTINGS in any letter case.
bool IsReferencePresetName(std::string_view name);

// A key read the way Windows' private-profile reads work: the section and key
// compared without regard to case and surrounding blanks, the value without
// surrounding blanks or one pair of enclosing quotes, cut to maxChars - 1
// characters. Returns fallback if the file, section or key is missing.
std::string ReadProfileString(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view fallback, size_t maxChars);

// The text of the preset-list packet: each name followed by a line feed.
std::string JoinPresetList(const std::vector<std::string>& names);

class PresetStore {
public:
    explicit PresetStore(int coreType = kDravenaCoreType);

    // Section names for this core.
    std::string PresetSection() const;
    std::string StateSection() const;
    std::string SavedPresetSection() const;
    std::string BackupPresetSection() const;

    // Chooses the preset directory: hostDir + "Presets/" if it holds a "*.brn"
    // file; else the machine setting (the registry value on Windows, the first
    // line of /etc/tessel51/presetdir elsewhere) with a separator; else
    // hostDir + "Presets/" anyway.
    static std::string FindPresetDir(
        const std::string& hostDir,
        const std::function<std::optional<std::string>()>& machineSetting);
    // The same with the host executable's directory and the system's setting.
    void FindPresetDir();

    void SetPresetDir(std::string dir) { presetDir_ = std::move(dir); }
    const std::string& PresetDir() const { return presetDir_; }

    // If the preset directory holds a file "link" with key "link" in section
    // "link", its value becomes the preset directory as it stands.
    void ApplyLinkFile();

    // A file name without a directory is taken relative to the preset directory.
    std::string ResolveFile(std::string_view file) const;

    // One pass of record saving/loading (describeKind: kDescribePreset or
    // kDescribeGlobal). Save returns the flush result (0 written, -1 failed or no
    // description); load returns 1 if the section was found.
    int SaveRecord(int describeKind, std::string_view file, std::string_view section,
                   const void* record, int size) const;
    int LoadRecord(int describeKind, std::string_view file, std::string_view section, void* record,
                   int size) const;

    // Writes the three state sections of the settings file in one replace of the
    // file. 0 on success, -1 if it could not be written.
    int SaveState(const std::string& settingsPath, const GlobalData& global, const Preset& live,
                  const Preset& backup) const;
    struct StateFound {
        bool global = false;
        bool live = false;
        bool backup = false;
    };
    // Reads the three state sections; records without a section keep their values.
    StateFound LoadState(const std::string& settingsPath, GlobalData& global, Preset& live,
                         Preset& backup) const;

    // The name under which a preset called name is stored: the spelling of an
    // existing preset that is the same name (SamePresetName), REFERENCE SETTINGS
    // for the reference name in any case, otherwise name itself.
    std::string StoredPresetName(std::string_view name) const;

    // Writes live to "<its name>.brn" in the preset directory, into the file of an
    // existing preset of the same name in another letter case if there is one. 1
    // written; 0 for the name REFERENCE SETTINGS in any case (nothing is saved); -1
    // for a refused name or a write that failed.
    int SaveLivePreset(const Preset& live) const;

    // Reads the preset section of the file over the reference preset into live:
    // keys the file lacks take reference values. 1 on success, 0 (live untouched)
    // if the file holds no preset section of this core.
    int LoadPresetFile(std::string_view path, Preset& live) const;

    // A preset file's text for preset (what saving it would write to a new file),
    // with CR LF line ends so that it reads the same on every system.
    std::string PresetFileText(const Preset& preset) const;
    // Reads the text of a preset file (one that came without a path, such as an
    // upload) as LoadPresetFile reads a file: at most kIniMaxFileBytes bytes, the
    // preset section over the reference preset. 1 on success, 0 (out untouched)
    // without a preset section of this core, -1 (out untouched) when too large.
    int ReadPresetText(std::string_view text, Preset& out) const;

    // Copies live into backup, then loads the named preset into live (the
    // reference preset for REFERENCE SETTINGS, no file needed). 1 loaded, 0 not
    // found (backup already updated, live untouched), -1 refused name (nothing
    // touched). The caller applies live.
    int LoadPresetByName(std::string_view name, Preset& live, Preset& backup) const;

    // Deletes "<name>.brn"; a missing file is not an error. 0, or -1 for a refused
    // name.
    int DeletePreset(std::string_view name) const;

    // With filter 0: fills list with REFERENCE SETTINGS and then the presets of
    // this core in directory order, returns 1. Any other filter: 0, list untouched.
    int BuildPresetList(std::vector<std::string>& list, int filter) const;

    // Backup on first modification: if incoming's name ends with " (M)" and live's
    // does not, live is copied into backup and the result is 0; otherwise 1.
    static int CheckPresetForBackup(const Preset& incoming, const Preset& live, Preset& backup);

private:
    int coreType_;
    std::string coreName_;
    std::string presetDir_;
};

}  // namespace tessel
