// The INI document: an ordered, in-memory tree of a settings or preset file.
//
// A file is loaded whole into sections of entries and written back whole.
// Comments, blank lines and lines the store does not understand are kept as
// entries in place, so a file edited by hand keeps its extra content through a
// load/save cycle. Names and keys compare without regard to (ASCII) letter case;
// an existing section or key keeps the spelling of its first appearance.
//
// Reading: a file is read only if it is a regular file of at most kIniMaxFileBytes
// bytes (see platform::ReadSmallFile); a device, a pipe, a folder or a larger
// file is refused whole and the document stays empty. Each line is taken with a
// 1024-byte buffer (a line longer than 1023
// characters becomes several lines), then loses its trailing blanks. Line ends may
// be LF or CR LF on every platform; files are written with the platform's line end
// (CR LF on Windows). Writing replaces the file in one step (see
// platform::ReplaceFileContents), so a crash while saving never leaves half a file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/files.h"

namespace tessel {

struct FieldGroup;

// The largest settings or preset file that is read: such a file is a few
// kilobytes (about 5 KB for a settings file with its three sections), so 1 MiB
// leaves room for any hand-edited file and keeps a wrong path (a device, a
// recording) from taking the memory.
inline constexpr size_t kIniMaxFileBytes = 1024 * 1024;

// Whether path can be read as a settings or preset file: empty if it can (or if
// it does not exist and missingOk is set), otherwise why not ("not a regular
// file", "file too large (more than 1048576 bytes)", "no such file", "cannot be
// read: Permission denied").
std::string IniFileProblem(const std::string& path, bool missingOk);

// Names and keys as the look-up tables hold them: ASCII letters in lower case.
std::string FoldIniName(std::string_view name);

class IniEntry {
public:
    enum class Kind { Setting, Comment, Raw };

    // Kind follows the key: ";" a comment (value = text after the ';'), empty a raw
    // line (value = the whole line), anything else a setting.
    IniEntry(std::string key, std::string value) : key_(std::move(key)), value_(std::move(value)) {}

    Kind GetKind() const;
    const std::string& Key() const { return key_; }
    const std::string& Value() const { return value_; }
    void SetValue(std::string value) { value_ = std::move(value); }

    uint32_t word = 0;  // free for the caller; the store does not use it

private:
    std::string key_;
    std::string value_;
};

class IniSection {
public:
    explicit IniSection(std::string name) : name_(std::move(name)) {}

    const std::string& Name() const { return name_; }
    const std::vector<std::unique_ptr<IniEntry>>& Entries() const { return entries_; }

    // The setting whose key matches (letter case ignored), or null. Comments and
    // raw lines are never found. Constant time on average: the section keeps a
    // table from folded key to the first setting of that key beside the ordered
    // entries.
    IniEntry* FindSetting(std::string_view key) const;
    // Sets an existing setting's value or appends a new setting.
    void SetSetting(std::string_view key, std::string_view value);
    void AppendEntry(std::string key, std::string value);

    bool changed = false;   // free for the caller
    bool toDelete = false;  // free for the caller

private:
    std::string name_;
    std::vector<std::unique_ptr<IniEntry>> entries_;
    std::unordered_map<std::string, IniEntry*> settings_;  // folded key -> first setting
};

class IniDocument {
public:
    // Stores the label (used in the trace) and the path made absolute. Empty and
    // clean; nothing is read until Load.
    IniDocument(std::string name, const std::string& path);
    ~IniDocument();
    IniDocument(const IniDocument&) = delete;
    IniDocument& operator=(const IniDocument&) = delete;

    // Discards all sections and reads the file: 1 on success, 0 if it cannot be
    // opened or is refused (not a regular file, larger than kIniMaxFileBytes); the
    // document is then empty and LoadStatus says why. Clean afterwards either way.
    int Load();
    platform::ReadStatus LoadStatus() const { return loadStatus_; }

    // 0 after deleting (delete-on-flush set) or writing the file, 1 if the
    // document was clean and nothing was written, -1 if the file could not be
    // written (the old file is then untouched and the document stays dirty).
    int Flush();

    // Replaces the tree with the parsed text (what Load does with the file's
    // bytes) and leaves the document clean.
    void Parse(std::string_view text);
    // The file text Flush would write.
    std::string Serialize(std::string_view lineEnd = platform::kLineEnd) const;

    IniSection* FindSection(std::string_view name) const;
    // The existing section, or a new empty one appended at the end.
    IniSection* GetSection(std::string_view name);

    void SetValue(std::string_view section, std::string_view key, std::string_view value);
    // The value of a setting, or null.
    const std::string* GetValue(std::string_view section, std::string_view key) const;

    // Writes every field of the group into the section named after the group, in
    // the group's order. Keys of the section that the group lacks stay as they are.
    void MergeSection(const FieldGroup& group);
    // Reads every field of the group that has a setting in the named section; a
    // field without one keeps its value. 1 if the section exists, else 0.
    int CopySection(std::string_view name, const FieldGroup& group) const;

    void Clear();

    const std::string& Name() const { return name_; }
    const std::string& Path() const { return path_; }
    const std::vector<std::unique_ptr<IniSection>>& Sections() const { return sections_; }
    bool IsDirty() const { return dirty_; }
    void SetDeleteOnFlush(bool on) { deleteOnFlush_ = on; }
    // If set, every change stores the millisecond tick in *recorder.
    void SetChangeRecorder(uint32_t* recorder) { lastChange_ = recorder; }
    // How Load and Flush treat a symbolic link at the path (following it by
    // default); with Links::kReplace a link is neither read nor written through.
    void SetLinks(platform::Links links) { links_ = links; }

private:
    void MarkChanged();
    IniSection* FindOrAppendSection(std::string_view name);

    std::string name_;
    std::string path_;
    std::vector<std::unique_ptr<IniSection>> sections_;
    std::unordered_map<std::string, IniSection*> sectionIndex_;  // folded name -> section
    platform::ReadStatus loadStatus_ = platform::ReadStatus::kMissing;
    bool dirty_ = false;
    bool deleteOnFlush_ = false;
    platform::Links links_ = platform::Links::kFollow;
    uint32_t* lastChange_ = nullptr;
};

// Letter-case-blind comparison of names and keys (ASCII letters only, the same on
// every platform).
bool IniNamesEqual(std::string_view a, std::string_view b);

// One pass of saving a record: describe it (DescribeRecord with the core type,
// the description kind and the section name), load the file, merge the section
// and flush. Returns Flush's result, or -1 if the record has no description.
int SaveRecordToIni(const std::string& path, int coreType, int describeKind,
                    std::string_view section, void* record, int size,
                    platform::Links links = platform::Links::kFollow);

// One pass of loading a record: describe it, load the file, copy the section into
// the record. 1 if the section was found; fields without a key keep their values.
int LoadRecordFromIni(const std::string& path, int coreType, int describeKind,
                      std::string_view section, void* record, int size);

}  // namespace tessel
