/*
 * Maps one core's presets and saved state onto INI files. It chooses a preset directory, which a
 * link file can redirect, and resolves bare file names against that directory. Preset and
 * GlobalData records move to and from INI sections through DescribeRecord field tables and
 * IniDocument. Names that come from callers are checked by IsValidPresetName before any file path
 * is built from them, and are matched case-insensitively against the directory listing so that a
 * save reuses an existing spelling. presetDir_ starts empty, so until FindPresetDir, SetPresetDir
 * or ApplyLinkFile sets it, bare names are joined to an empty prefix.
 */
#include "persistence/preset_store.h"

#include <cstring>
#include <vector>

#include "params/core_types.h"
#include "params/fields.h"
#include "params/reference.h"
#include "persistence/ini.h"
#include "platform/ascii.h"
#include "platform/files.h"

namespace tessel {
namespace {

constexpr size_t kListNameChars = 32;  // the listing reads at most 31 characters
// ReadProfileString keeps maxChars - 1 characters, so a link value is cut to 255 characters before
// it becomes the preset directory.
constexpr size_t kLinkChars = 256;

// Folds only a-z, and every other byte passes through unchanged, so device matching is ASCII-only.
char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Strips spaces and tabs only; other bytes such as CR stay, and an all-blank input becomes empty.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Names Windows maps to devices whatever the extension ("CON.brn" is the console).
bool IsDeviceName(std::string_view name) {
    std::string stem;
    // Only the part before the first dot is tested, so "con.txt.brn" still gives stem CON; without
    // a dot, find returns npos and substr takes the whole name. Trailing spaces are then dropped,
    // so "COM1 .brn" matches too.
    for (char c : name.substr(0, name.find('.'))) stem += UpperAscii(c);
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : kDevices) {
        if (stem == device) return true;
    }
    // COM or LPT followed by exactly one digit: "LPT0" through "LPT9" match, while "COM10" has
    // five characters and does not.
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '0' && stem[3] <= '9';
}

std::string RecordName(const Preset& preset) {
    // presetname may fill its array with no terminator; strnlen stops at the array size, so a full
    // array yields all of its bytes.
    return std::string(preset.presetname, strnlen(preset.presetname, sizeof preset.presetname));
}

bool EndsWithModified(std::string_view name) {
    // A name shorter than the suffix is false rather than a substr before its start.
    return name.size() >= kModifiedSuffix.size() &&
           name.substr(name.size() - kModifiedSuffix.size()) == kModifiedSuffix;
}

std::string WithSeparator(std::string dir) {
    // An empty dir becomes just the separator.
    if (dir.empty() || !platform::IsPathSeparator(dir.back())) dir += platform::kPathSeparator;
    return dir;
}

}  // namespace

// Refuses, in this order: empty, any "..", separators and drive colons, control bytes below 0x20
// and DEL, then device stems. "a..b" is refused even though it names no parent. Bytes from 0x80 up
// pass, so UTF-8 names are accepted.
bool IsValidPresetName(std::string_view name) {
    if (name.empty()) return false;
    if (name.find("..") != std::string_view::npos) return false;
    for (char c : name) {
        if (c == '/' || c == '\\' || c == ':') return false;
        // The cast keeps bytes 0x80 and up from comparing as negative, which would reject every
        // non-ASCII name.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    }
    return !IsDeviceName(name);
}

bool SamePresetName(std::string_view a, std::string_view b) {
    return platform::EqualsNoCase(a, b);
}

bool IsReferencePresetName(std::string_view name) {
    return SamePresetName(name, kReferencePresetName);
}

// Starts from fallback and replaces it only when the file loads, a section matches, and that
// section holds a Setting entry with the key. Only the first matching section is searched: if it
// lacks the key, the loop stops there.
std::string ReadProfileString(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view fallback, size_t maxChars) {
    std::string result(fallback);
    IniDocument document("profile", path);
    if (document.Load()) {
        for (const auto& s : document.Sections()) {
            if (!IniNamesEqual(TrimBlanks(s->Name()), TrimBlanks(section))) continue;
            const IniEntry* found = nullptr;
            for (const auto& entry : s->Entries()) {
                if (entry->GetKind() == IniEntry::Kind::Setting &&
                    IniNamesEqual(TrimBlanks(entry->Key()), TrimBlanks(key))) {
                    found = entry.get();
                    break;
                }
            }
            if (found == nullptr) break;
            std::string_view value = TrimBlanks(found->Value());
            // One matching pair of quotes is removed, so 'x' gives x; a value with mismatched
            // quotes keeps both, and a lone quote is shorter than 2 and stays.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            result = std::string(value);
            break;
        }
    }
    // maxChars 0 means no limit; otherwise at most maxChars - 1 characters remain (32 keeps 31).
    // The cut applies to the fallback as well.
    if (maxChars > 0 && result.size() > maxChars - 1) result.resize(maxChars - 1);
    return result;
}

// Every name, the last included, ends in '\n'; an empty list gives an empty string.
std::string JoinPresetList(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += name;
        text += '\n';
    }
    return text;
}

// coreName_ is the prefix of all four section names below.
PresetStore::PresetStore(int coreType) : coreType_(coreType), coreName_(CoreTypeName(coreType)) {}

std::string PresetStore::PresetSection() const {
    return coreName_ + "_preset";
}
std::string PresetStore::StateSection() const {
    return coreName_ + "_state";
}
std::string PresetStore::SavedPresetSection() const {
    return coreName_ + "_saved_preset";
}
std::string PresetStore::BackupPresetSection() const {
    return coreName_ + "_backup_preset";
}

// machineSetting is called only when the subdirectory lists no preset file. Its value gets a
// separator but is not checked for existence. When it yields nothing, the subdirectory is returned
// even though it holds no presets.
std::string PresetStore::FindPresetDir(
    const std::string& hostDir, const std::function<std::optional<std::string>()>& machineSetting) {
    std::string beside =
        WithSeparator(hostDir) + std::string(kPresetSubdirectory) + platform::kPathSeparator;
    if (!platform::ListFiles(beside, kPresetExtension).empty()) return beside;
    if (std::optional<std::string> setting = machineSetting()) return WithSeparator(*setting);
    return beside;
}

void PresetStore::FindPresetDir() {
    // Replaces presetDir_ outright, discarding anything set earlier by SetPresetDir or
    // ApplyLinkFile.
    presetDir_ = FindPresetDir(platform::HostDirectory(), [] {
        return platform::ReadPresetDirSetting(platform::kPresetDirSettingLocation);
    });
}

void PresetStore::ApplyLinkFile() {
    // The fallback is presetDir_ itself, so a missing file, section or key leaves the directory as
    // it was. The value gets no separator added, and ResolveFile joins by plain concatenation, so
    // file names land inside the linked directory only when the value ends in a separator.
    std::string link = ReadProfileString(presetDir_ + std::string(kLinkFileName), "link", "link",
                                         presetDir_, kLinkChars);
    // An empty value would put the presets in the current directory, wherever
    // that is; it is ignored like a missing key.
    if (!link.empty()) presetDir_ = link;
}

std::string PresetStore::ResolveFile(std::string_view file) const {
    // Any name with a directory part, relative or absolute, is used as given; only bare names are
    // prefixed.
    if (platform::HasDirectoryPart(file)) return std::string(file);
    return presetDir_ + std::string(file);
}

int PresetStore::SaveRecord(int describeKind, std::string_view file, std::string_view section,
                            const void* record, int size) const {
    // A null record or a non-positive size fails before any file work. The bytes are copied and
    // the copy is what SaveRecordToIni receives.
    if (record == nullptr || size <= 0) return -1;
    std::vector<unsigned char> copy(static_cast<const unsigned char*>(record),
                                    static_cast<const unsigned char*>(record) + size);
    return SaveRecordToIni(ResolveFile(file), coreType_, describeKind, section, copy.data(), size);
}

int PresetStore::LoadRecord(int describeKind, std::string_view file, std::string_view section,
                            void* record, int size) const {
    // The tests show LoadRecordFromIni returning 1 when the section was found and 0 when the
    // section, or a description for this size, is missing.
    return LoadRecordFromIni(ResolveFile(file), coreType_, describeKind, section, record, size);
}

int PresetStore::SaveState(const std::string& settingsPath, const GlobalData& global,
                           const Preset& live, const Preset& backup) const {
    // DescribeRecord is handed the addresses of these copies, not of the caller's records.
    GlobalData g = global;
    Preset l = live;
    Preset b = backup;
    auto groupGlobal = DescribeRecord(coreType_, kDescribeGlobal, StateSection(), &g, sizeof g);
    auto groupLive = DescribeRecord(coreType_, kDescribePreset, SavedPresetSection(), &l, sizeof l);
    auto groupBackup =
        DescribeRecord(coreType_, kDescribePreset, BackupPresetSection(), &b, sizeof b);
    IniDocument document("settings", settingsPath);
    // The current file content is loaded first, so other sections and keys survive the merge. A
    // failed load leaves the document empty, and only the three sections are written.
    document.Load();
    for (const auto* group : {groupGlobal.get(), groupLive.get(), groupBackup.get()}) {
        // A record with no description is skipped, and its section stays as the file had it.
        if (group != nullptr) document.MergeSection(*group);
    }
    // Per the tests, Flush gives 1 for an unchanged document and 0 after a write; both count as
    // success here.
    return document.Flush() < 0 ? -1 : 0;
}

PresetStore::StateFound PresetStore::LoadState(const std::string& settingsPath, GlobalData& global,
                                               Preset& live, Preset& backup) const {
    // Each section is read on its own. A flag is true only when CopySection returns 1. Nothing is
    // preset to reference values, so keys missing from a found section keep the caller's values.
    StateFound found;
    IniDocument document("settings", settingsPath);
    // The load result is ignored: a missing file gives an empty document, and every flag stays
    // false.
    document.Load();
    if (auto g =
            DescribeRecord(coreType_, kDescribeGlobal, StateSection(), &global, sizeof global)) {
        found.global = document.CopySection(g->name, *g) == 1;
    }
    if (auto l =
            DescribeRecord(coreType_, kDescribePreset, SavedPresetSection(), &live, sizeof live)) {
        found.live = document.CopySection(l->name, *l) == 1;
    }
    if (auto b = DescribeRecord(coreType_, kDescribePreset, BackupPresetSection(), &backup,
                                sizeof backup)) {
        found.backup = document.CopySection(b->name, *b) == 1;
    }
    return found;
}

std::string PresetStore::StoredPresetName(std::string_view name) const {
    // The reference name in any case is returned in its canonical spelling without listing the
    // directory.
    if (IsReferencePresetName(name)) return std::string(kReferencePresetName);
    for (const std::string& file : platform::ListFiles(presetDir_, kPresetExtension)) {
        // Each listed entry is taken to end in the extension, and the stem is the entry minus that
        // suffix.
        const std::string_view stem(file.data(), file.size() - kPresetExtension.size());
        // The first case-insensitive match in listing order wins: with "Speech.brn" stored,
        // "SPEECH" maps to "Speech".
        if (SamePresetName(stem, name)) return std::string(stem);
    }
    return std::string(name);
}

int PresetStore::SaveLivePreset(const Preset& live) const {
    if (IsReferencePresetName(RecordName(live))) return 0;
    const std::string name = StoredPresetName(RecordName(live));
    // The name is validated after the lookup, so the name checked is the one the file is written
    // under.
    if (!IsValidPresetName(name)) return -1;
    // The name in the folder gets a new file: a link there (to a file anywhere) is
    // replaced, not written through, and a pipe or device there is never opened.
    Preset copy = live;
    int flushed = SaveRecordToIni(ResolveFile(name + std::string(kPresetExtension)), coreType_,
                                  kDescribePreset, PresetSection(), &copy, sizeof copy,
                                  platform::Links::kReplace);
    // Flush results 0 and 1 both report 1.
    return flushed < 0 ? -1 : 1;
}

int PresetStore::LoadPresetFile(std::string_view path, Preset& live) const {
    // buffer starts as the reference preset, and the section overwrites only the keys the file
    // has. live is assigned only on 1, so a failed read leaves it as it was. path goes through
    // ResolveFile, so a full path is used as given.
    Preset buffer{};
    LoadReferenceSettings(buffer);
    if (LoadRecord(kDescribePreset, path, PresetSection(), &buffer, sizeof buffer) != 1) return 0;
    live = buffer;
    return 1;
}

std::string PresetStore::PresetFileText(const Preset& preset) const {
    Preset copy = preset;
    // Describes a copy of the preset, so the caller's record is never handed to DescribeRecord.
    auto group = DescribeRecord(coreType_, kDescribePreset, PresetSection(), &copy, sizeof copy);
    if (!group) return {};
    // An in-memory document with an empty path, holding only the preset section; the result is an
    // empty string when the record has no description.
    IniDocument document("preset text", {});
    document.MergeSection(*group);
    return document.Serialize("\r\n");
}

int PresetStore::ReadPresetText(std::string_view text, Preset& out) const {
    // The size is checked before anything else, so -1 leaves out untouched.
    if (text.size() > kIniMaxFileBytes) return -1;
    Preset buffer{};
    LoadReferenceSettings(buffer);
    auto group = DescribeRecord(coreType_, kDescribePreset, PresetSection(), &buffer, sizeof buffer);
    if (!group) return 0;
    IniDocument document("preset text", {});
    // Parse reads only the given text and touches no file.
    document.Parse(text);
    if (document.CopySection(PresetSection(), *group) != 1) return 0;
    out = buffer;
    return 1;
}

int PresetStore::LoadPresetByName(std::string_view name, Preset& live, Preset& backup) const {
    // The reference check is exact and case-sensitive. "reference settings" in another case is not
    // the built-in preset: it is validated and looked up as "reference settings.brn".
    if (name != kReferencePresetName && !IsValidPresetName(name)) return -1;
    // backup is overwritten before it is known whether the file exists.
    backup = live;
    if (name == kReferencePresetName) {
        Preset reference{};
        LoadReferenceSettings(reference);
        live = reference;
        return 1;
    }
    // The name is not passed through StoredPresetName, so whether another letter case finds the
    // file depends on the file system.
    return LoadPresetFile(std::string(name) + std::string(kPresetExtension), live);
}

int PresetStore::DeletePreset(std::string_view name) const {
    if (!IsValidPresetName(name)) return -1;
    // The path is built directly rather than through ResolveFile; validation already rules out
    // separators, so the two agree. RemoveFile's result is ignored, so any outcome returns 0.
    platform::RemoveFile(presetDir_ + std::string(name) + std::string(kPresetExtension));
    return 0;
}

int PresetStore::BuildPresetList(std::vector<std::string>& list, int filter) const {
    // A non-zero filter returns before clear, leaving list as it was.
    if (filter != 0) return 0;
    list.clear();
    list.emplace_back(kReferencePresetName);
    const std::string section = PresetSection();
    for (const std::string& file : platform::ListFiles(presetDir_, kPresetExtension)) {
        // Each file is opened to see whether this core's preset section has a PresetName key; the
        // sentinel fallback marks files where it is missing.
        std::string presetName = ReadProfileString(presetDir_ + file, section, "PresetName",
                                                   kMissingPresetName, kListNameChars);
        if (presetName == kMissingPresetName) continue;  // not a preset of this core
        // The listed name is the file stem, not the PresetName value read above.
        std::string stem = file.substr(0, file.size() - kPresetExtension.size());
        // A file whose name could not be loaded by name is not offered.
        if (!IsValidPresetName(stem)) continue;
        list.push_back(std::move(stem));
    }
    return 1;
}

int PresetStore::CheckPresetForBackup(const Preset& incoming, const Preset& live, Preset& backup) {
    // Only the step from an unmodified live to a modified incoming preset returns 0. For example,
    // live "Rock" and incoming "Rock (M)" copy Rock into backup; a later "Rock (M)" to "Rock (M)"
    // returns 1 and keeps that backup.
    if (EndsWithModified(RecordName(incoming)) && !EndsWithModified(RecordName(live))) {
        backup = live;
        return 0;
    }
    return 1;
}

}  // namespace tessel
