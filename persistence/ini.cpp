#include "persistence/ini.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "params/fields.h"
#include "platform/ascii.h"
#include "platform/clock.h"
#include "transport/debug.h"

namespace tessel {
namespace {

// fgets with a 1024-byte buffer takes at most 1023 characters per read.
constexpr size_t kLineChunk = 1023;

// Removes trailing blanks, keeping the first character of a line made only of
// blanks. A carriage return at the end (left by a CR CR LF ending or a CR
// before a 1023-character cut) is line-end residue and goes with the blanks, so
// no line ever ends in CR and a written line reads back as the same line.
std::string_view TrimLineEnd(std::string_view line) {
    size_t n = line.size();
    while (n > 0) {
        char last = line[n - 1];
        if (last == '\r') {
            --n;
        } else if (last == ' ' && n > 1) {
            --n;
        } else {
            break;
        }
    }
    return line.substr(0, n);
}

// Appends one written line and its line end. Keys, values and names are written
// one per line: a line feed inside one (a preset name from a remote peer, say)
// would split it into lines that read back as other keys or sections, and a
// carriage return at the end would read back as part of the line end, so these
// are written as blanks. Carriage returns inside a line stay.
void AppendLine(std::string& out, std::string line, std::string_view lineEnd) {
    for (char& c : line) {
        if (c == '\n') c = ' ';
    }
    for (size_t n = line.size(); n > 0 && line[n - 1] == '\r'; --n) line[n - 1] = ' ';
    out += line;
    out += lineEnd;
}

}  // namespace

bool IniNamesEqual(std::string_view a, std::string_view b) {
    return platform::EqualsNoCase(a, b);
}

std::string FoldIniName(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) c = platform::LowerAscii(c);
    return folded;
}

std::string IniFileProblem(const std::string& path, bool missingOk) {
    std::string bytes;
    errno = 0;
    const platform::ReadStatus status = platform::ReadSmallFile(path, kIniMaxFileBytes, bytes);
    const int error = errno;
    switch (status) {
        case platform::ReadStatus::kOk: return {};
        case platform::ReadStatus::kMissing:
            return missingOk ? std::string() : platform::ReadStatusText(status);
        case platform::ReadStatus::kTooLarge:
            return std::string(platform::ReadStatusText(status)) + " (more than " +
                   std::to_string(kIniMaxFileBytes) + " bytes)";
        case platform::ReadStatus::kFailed:
            return std::string(platform::ReadStatusText(status)) +
                   (error != 0 ? std::string(": ") + std::strerror(error) : std::string());
        case platform::ReadStatus::kNotRegular: break;
    }
    return platform::ReadStatusText(status);
}

IniEntry::Kind IniEntry::GetKind() const {
    if (key_.empty()) return Kind::Raw;
    if (key_[0] == ';') return Kind::Comment;
    return Kind::Setting;
}

IniEntry* IniSection::FindSetting(std::string_view key) const {
    if (key.empty() || key[0] == ';') return nullptr;  // never the key of a setting
    auto found = settings_.find(FoldIniName(key));
    return found != settings_.end() ? found->second : nullptr;
}

void IniSection::SetSetting(std::string_view key, std::string_view value) {
    if (IniEntry* entry = FindSetting(key)) {
        entry->SetValue(std::string(value));
    } else {
        AppendEntry(std::string(key), std::string(value));
    }
}

void IniSection::AppendEntry(std::string key, std::string value) {
    entries_.push_back(std::make_unique<IniEntry>(std::move(key), std::move(value)));
    IniEntry* entry = entries_.back().get();
    // The first setting of a key is the one found (a later one of the same key
    // can only come from AppendEntry itself).
    if (entry->GetKind() == IniEntry::Kind::Setting)
        settings_.try_emplace(FoldIniName(entry->Key()), entry);
}

IniDocument::IniDocument(std::string name, const std::string& path)
    : name_(std::move(name)), path_(platform::AbsolutePath(path)) {
    DebugPrint("construct: name '%s'   path '%s'\n", name_.c_str(), path_.c_str());
}

IniDocument::~IniDocument() = default;

void IniDocument::MarkChanged() {
    dirty_ = true;
    if (lastChange_ != nullptr) *lastChange_ = platform::TickCount();
}

int IniDocument::Load() {
    sections_.clear();
    DebugPrint("reading from disk: %s\n", path_.c_str());
    std::string bytes;
    loadStatus_ = platform::ReadSmallFile(path_, kIniMaxFileBytes, bytes, links_);
    if (loadStatus_ != platform::ReadStatus::kOk && loadStatus_ != platform::ReadStatus::kMissing) {
        DebugPrint("not read: %s: %s\n", path_.c_str(), platform::ReadStatusText(loadStatus_));
    }
    Parse(bytes);
    return loadStatus_ == platform::ReadStatus::kOk ? 1 : 0;
}

void IniDocument::Parse(std::string_view text) {
    sections_.clear();
    sectionIndex_.clear();
    IniSection* current = nullptr;
    auto currentSection = [&]() -> IniSection* {
        if (current == nullptr) current = FindOrAppendSection("");  // lines before any header
        return current;
    };
    auto takeLine = [&](std::string_view line) {
        line = line.substr(0, line.find('\0'));  // the C string the buffer holds
        line = TrimLineEnd(line);
        if (line.empty()) {
            currentSection()->AppendEntry("", "");
        } else if (line[0] == ';') {
            currentSection()->AppendEntry(";", std::string(line.substr(1)));
        } else if (line[0] == '[') {
            std::string_view name = line.substr(1);
            if (!name.empty() && name.back() == ']') name.remove_suffix(1);
            current = FindOrAppendSection(name);
        } else {
            size_t equals = line.find('=');
            // "=value" would have an empty key, which is the raw-line kind; keep
            // the whole line as a raw line so it is written back unchanged.
            if (equals == std::string_view::npos || equals == 0) {
                currentSection()->AppendEntry("", std::string(line));
            } else {
                currentSection()->SetSetting(line.substr(0, equals), line.substr(equals + 1));
            }
        }
    };

    size_t pos = 0;
    std::string logical;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        bool ended = lf != std::string_view::npos;
        std::string_view raw = text.substr(pos, (ended ? lf : text.size()) - pos);
        pos = ended ? lf + 1 : text.size();
        // Text mode reads CR LF as LF.
        if (ended && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        if (raw.empty()) {
            takeLine(raw);
            continue;
        }
        for (size_t start = 0; start < raw.size(); start += kLineChunk) {
            takeLine(raw.substr(start, kLineChunk));
        }
    }
    dirty_ = false;
}

std::string IniDocument::Serialize(std::string_view lineEnd) const {
    std::string out;
    for (size_t i = 0; i < sections_.size(); ++i) {
        const IniSection& section = *sections_[i];
        if (!section.Name().empty()) {
            // A name that fills the whole line buffer reads back without its ']'.
            bool bracket = section.Name().size() + 2 <= kLineChunk;
            AppendLine(out, "[" + section.Name() + (bracket ? "]" : ""), lineEnd);
        } else if (i > 0) {
            // The unnamed section is normally first and has no header line. One
            // opened later by "[]" keeps its header, or its lines would join the
            // section before it.
            AppendLine(out, "[]", lineEnd);
        }
        for (const auto& entry : section.Entries()) {
            switch (entry->GetKind()) {
                case IniEntry::Kind::Setting:
                    AppendLine(out, entry->Key() + "=" + entry->Value(), lineEnd);
                    break;
                case IniEntry::Kind::Comment: AppendLine(out, ";" + entry->Value(), lineEnd); break;
                case IniEntry::Kind::Raw: AppendLine(out, entry->Value(), lineEnd); break;
            }
        }
    }
    return out;
}

int IniDocument::Flush() {
    if (deleteOnFlush_) {
        platform::RemoveFile(path_);
        return 0;
    }
    if (!dirty_) return 1;
    DebugPrint("writing to disk: %s\n", path_.c_str());
    if (!platform::ReplaceFileContents(path_, Serialize(), links_)) return -1;
    dirty_ = false;
    return 0;
}

IniSection* IniDocument::FindSection(std::string_view name) const {
    auto found = sectionIndex_.find(FoldIniName(name));
    return found != sectionIndex_.end() ? found->second : nullptr;
}

IniSection* IniDocument::FindOrAppendSection(std::string_view name) {
    if (IniSection* existing = FindSection(name)) return existing;
    sections_.push_back(std::make_unique<IniSection>(std::string(name)));
    IniSection* section = sections_.back().get();
    sectionIndex_.emplace(FoldIniName(name), section);
    return section;
}

IniSection* IniDocument::GetSection(std::string_view name) {
    if (IniSection* existing = FindSection(name)) return existing;
    MarkChanged();
    return FindOrAppendSection(name);
}

void IniDocument::SetValue(std::string_view section, std::string_view key, std::string_view value) {
    GetSection(section)->SetSetting(key, value);
    MarkChanged();
}

const std::string* IniDocument::GetValue(std::string_view section, std::string_view key) const {
    IniSection* s = FindSection(section);
    if (s == nullptr) return nullptr;
    IniEntry* entry = s->FindSetting(key);
    return entry != nullptr ? &entry->Value() : nullptr;
}

void IniDocument::MergeSection(const FieldGroup& group) {
    for (const FieldNode& node : group.nodes) SetValue(group.name, node.key, ToText(node));
    if (group.nodes.empty()) GetSection(group.name);
}

int IniDocument::CopySection(std::string_view name, const FieldGroup& group) const {
    IniSection* section = FindSection(name);
    if (section == nullptr) return 0;
    for (const FieldNode& node : group.nodes) {
        if (IniEntry* entry = section->FindSetting(node.key)) FromText(node, entry->Value());
    }
    return 1;
}

void IniDocument::Clear() {
    sections_.clear();
    sectionIndex_.clear();
    MarkChanged();
}

int SaveRecordToIni(const std::string& path, int coreType, int describeKind,
                    std::string_view section, void* record, int size, platform::Links links) {
    std::unique_ptr<FieldGroup> group =
        DescribeRecord(coreType, describeKind, section, record, size);
    if (!group) return -1;
    IniDocument document("record", path);
    document.SetLinks(links);
    document.Load();
    document.MergeSection(*group);
    return document.Flush();
}

int LoadRecordFromIni(const std::string& path, int coreType, int describeKind,
                      std::string_view section, void* record, int size) {
    std::unique_ptr<FieldGroup> group =
        DescribeRecord(coreType, describeKind, section, record, size);
    if (!group) return 0;
    IniDocument document("record", path);
    document.Load();
    return document.CopySection(section, *group);
}

}  // namespace tessel
