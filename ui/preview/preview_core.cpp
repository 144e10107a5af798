/*
 * Answers a control window's requests as a processing core would, from records held in memory.
 * Edits replace whole records, meter requests advance a moving meter record, and presets are
 * saved, loaded and deleted as files in one folder. The constructor sizes the meter, preset and
 * global records from the core type's slot sizes and fills them. If the type has no UI entry, the
 * records stay empty and supported() is false; requests are then only counted and logged. Results
 * reach the window only through the deliver function.
 */
#include "ui/preview/preview_core.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <fstream>
#include <iterator>

#include "params/records.h"
#include "params/reference.h"
#include "persistence/preset_store.h"
#include "ui/codes.h"
#include "ui/core_layout.h"
#include "ui/core_table.h"

namespace tessel::ui {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPreviewName = "Preview";
constexpr const char* kPresetFileExtension = ".preview";
// Names from the window are read no further than the window's own name buffer.
constexpr size_t kMaxNameLength = kNameTextSize - 1;
// A meter byte runs up and down 0..250 in 500 meter requests (10 s at 20 ms).
constexpr uint32_t kMeterCycle = 500;
constexpr int kMeterTop = 250;
// Type 4: meter byte 124 is the band count; the preview runs five bands.
constexpr int kBandCountByte = 124;
constexpr uint8_t kFiveBands = 5;
// Types 7 and 8: the programs' names and enable bytes (the "Core Presets" rows).
constexpr int kProgramEnableBase = 1036;
constexpr int kProgramNameBase = 1051;
constexpr int kProgramNameSize = 12;

// Context record fields.
constexpr int kContextVersion = 8;
constexpr int kContextCoreType = 12;
constexpr int kContextPort = 24;
constexpr int kContextIni = 26;
constexpr int kContextPresetDir = 154;
constexpr int kContextCoreContext = 282;
constexpr int kContextAfterVersion = 602;
constexpr int kContextTextSize = 128;
constexpr int kContextAfterVersionSize = kContextRecordSize - kContextAfterVersion;

// Copies at most size-1 bytes and writes no terminator; the record is zero-filled when made, so
// the byte after the text is zero. A 200-character folder in a 128-byte field keeps 127
// characters.
void PutText(std::vector<unsigned char>& record, int offset, int size, const std::string& text) {
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(record.data() + offset, text.data(), n);
}

// The argument is a character pointer from the window. Null gives an empty name, and strnlen stops
// reading at kMaxNameLength characters even without a terminator.
std::string NameArgument(intptr_t a) {
    const char* text = reinterpret_cast<const char*>(a);
    return text != nullptr ? std::string(text, strnlen(text, kMaxNameLength)) : std::string();
}

// A record too short for the name field is left alone. The field is written whole from a zeroed
// copy, so a shorter name also clears what a longer one left, and a name is cut to the field size
// minus one.
void SetName(std::vector<uint8_t>& preset, const std::string& name) {
    if (preset.size() < static_cast<size_t>(kPresetNameOffset + kPresetNameFieldSize)) return;
    char field[kPresetNameFieldSize] = {};
    std::memcpy(field, name.data(), std::min(name.size(), sizeof field - 1));
    std::memcpy(preset.data() + kPresetNameOffset, field, sizeof field);
}

}  // namespace

// Values are copied in native byte order: a float version at byte 8, and the core type and a zero
// port as 16-bit integers.
std::vector<unsigned char> PreviewContextRecord(int coreType, const std::string& presetDir) {
    std::vector<unsigned char> record(kContextRecordSize, 0);
    const float version = 5.1f;
    std::memcpy(record.data() + kContextVersion, &version, sizeof version);
    const auto type = static_cast<int16_t>(coreType);
    std::memcpy(record.data() + kContextCoreType, &type, sizeof type);
    const int16_t port = 0;
    std::memcpy(record.data() + kContextPort, &port, sizeof port);
    PutText(record, kContextIni, kContextTextSize, "(none: preview)");
    PutText(record, kContextPresetDir, kContextTextSize, presetDir);
    PutText(record, kContextCoreContext, kContextTextSize * 2 + 64, "UI preview");
    PutText(record, kContextAfterVersion, kContextAfterVersionSize, "(simulated)");
    return record;
}

const std::vector<std::string>& PreviewSecondaryList(int list) {
    static const std::vector<std::string> kList1 = {"Talk", "Music", "Sports", "Late Night"};
    static const std::vector<std::string> kList2 = {"Voice Over", "Local News"};
    static const std::vector<std::string> kNone;
    // Any list number other than 1 or 2 gets the empty list, which the constructor skips.
    return list == 1 ? kList1 : list == 2 ? kList2 : kNone;
}

PreviewCore::PreviewCore(int coreType, fs::path presetDir, DeliverFn deliver, std::ostream* log)
    : coreType_(coreType),
      presetDir_(std::move(presetDir)),
      deliver_(std::move(deliver)),
      log_(log) {
    // An unknown core type leaves every record empty, which makes supported() false.
    if (FindCoreUi(coreType) == nullptr) return;
    meter_.assign(static_cast<size_t>(SlotSize(coreType, kSlotMeter)), 0);
    preset_.assign(static_cast<size_t>(SlotSize(coreType, kSlotPreset)), 0);
    global_.assign(static_cast<size_t>(SlotSize(coreType, kSlotGlobal)), 0);
    if (coreType == kDravenaCoreType) {
        Preset p{};
        p.header.packet_length = kPresetSize;
        LoadReferenceSettings(p);
        std::memcpy(preset_.data(), &p, sizeof p);
        GlobalData g{};
        g.header.packet_length = kGlobalDataSize;
        LoadGlobalDefaults(g);
        std::memcpy(global_.data(), &g, sizeof g);
        meter_[kBandCountByte] = kFiveBands;
    } else {
        SetName(preset_, kPreviewName);
        // The loop stops after 15 programs, or when the next 12-byte name would run past the
        // record; for types other than 7 and 8 it does not run at all. Program 0 gets "Program 1"
        // padded with spaces to twelve bytes.
        for (int program = 0; kProgramNameBase + kProgramNameSize * (program + 1) <=
                                  static_cast<int>(preset_.size()) &&
                              (coreType == 7 || coreType == 8) && program < 15;
             ++program) {
            // Twelve characters, no terminator: the window must not read past them.
            std::string name = "Program " + std::to_string(program + 1);
            name.resize(kProgramNameSize, ' ');
            std::memcpy(preset_.data() + kProgramNameBase + kProgramNameSize * program, name.data(),
                        kProgramNameSize);
            preset_[static_cast<size_t>(kProgramEnableBase + program)] = 1;
        }
        // Each program runs one of the inner core's presets of its row's list, so that
        // the "Core Presets" selectors show a choice as on a running core.
        for (const CorePresetRow& row : CorePresetRows(coreType)) {
            const std::vector<std::string>& list = PreviewSecondaryList(row.list);
            if (list.empty() || row.presetNameOffset + kPresetNameFieldSize >
                                    static_cast<int>(preset_.size())) {
                continue;
            }
            // The program number picks the entry modulo the list length. Program 5 on list 2,
            // which has two names, gets index 1, "Local News".
            const std::string& name = list[static_cast<size_t>(row.program) % list.size()];
            std::memcpy(preset_.data() + row.presetNameOffset, name.c_str(), name.size() + 1);
        }
    }
    // The backup starts as a copy of the initial preset, renamed so that the two can be told apart
    // after a swap.
    backup_ = preset_;
    SetName(backup_, kPreviewName + std::string(" backup"));
}

void PreviewCore::Callback(void* user, int code, intptr_t a, intptr_t b, intptr_t c, intptr_t d) {
    // user must be the PreviewCore given to the window with this callback.
    static_cast<PreviewCore*>(user)->OnRequest(code, a, b, c, d);
}

void PreviewCore::OnRequest(int code, intptr_t a, intptr_t b, intptr_t /*c*/, intptr_t /*d*/) {
    // Recording and logging come before the supported() check, so an unsupported type still
    // records everything the window sent.
    requests_.push_back(code);
    std::string line = "request " + std::to_string(code);
    switch (code) {
        case kRequestPresetList:
        // The logged argument depends on the code: a list or program number, the size b of an
        // edit, or the name that a points to.
        case kRequestProgramPreset: line += " " + std::to_string(a); break;
        case kRequestPresetSet:
        case kRequestGlobalSet:
        case kRequestPresetChanged:
        case kRequestGlobalChanged: line += " " + std::to_string(b); break;
        case kRequestLoadPreset:
        case kRequestSavePreset:
        case kRequestDeletePreset:
        case kRequestDroppedFile: line += " " + NameArgument(a); break;
        default: break;
    }
    if (log_ != nullptr) *log_ << line << std::endl;
    if (!supported()) return;
    switch (code) {
        case kRequestMeters:
            MoveMeter();
            DeliverRecord(kDeliverMeter, meter_);
            break;
        case kRequestPresetList: DeliverList(static_cast<int>(a)); break;
        case kRequestPresetSet: Keep(preset_, a, b); break;
        case kRequestGlobalSet: Keep(global_, a, b); break;
        case kRequestPreset: DeliverRecord(kDeliverPreset, preset_); break;
        case kRequestBackupPreset: DeliverRecord(kDeliverBackupPreset, backup_); break;
        case kRequestGlobal: DeliverRecord(kDeliverGlobal, global_); break;
        case kRequestLoadPreset:
            if (Load(NameArgument(a))) DeliverRecord(kDeliverPreset, preset_);
            break;
        case kRequestSwapPresets:
            // The vectors are exchanged, and both records are delivered so that the window's
            // current and backup copies match.
            std::swap(preset_, backup_);
            DeliverRecord(kDeliverPreset, preset_);
            DeliverRecord(kDeliverBackupPreset, backup_);
            break;
        case kRequestSavePreset: Save(NameArgument(a)); break;
        case kRequestDeletePreset: Delete(NameArgument(a)); break;
        default: break;
    }
}

void PreviewCore::DeliverRecord(int code, const std::vector<uint8_t>& record) {
    if (deliver_) deliver_(code, record.data(), static_cast<int>(record.size()));
}

void PreviewCore::DeliverList(int list) {
    std::vector<std::string> names;
    if (list == 0) {
        names = PresetNames();
    } else if (list == 1 || list == 2) {
        names = PreviewSecondaryList(list);
    } else {
        // Other list numbers deliver nothing.
        return;
    }
    // The text is kept in a member so that the pointer handed to deliver stays valid after the
    // call, until the next list. For example, list 2 delivers "Voice Over\nLocal News\n" with size
    // 2.
    listText_.clear();
    for (const std::string& name : names) listText_ += name + "\n";
    if (deliver_) deliver_(kDeliverPresetList, listText_.c_str(), list);
}

void PreviewCore::MoveMeter() {
    if (!meterMoving_) return;
    ++meterTick_;
    // Only the Dravena type has a fixed band-count byte. For the others, band is the record size,
    // which no index reaches, so no byte is skipped.
    const size_t band = coreType_ == kDravenaCoreType ? kBandCountByte : meter_.size();
    // The header (bytes 0..7) stays; every other byte is a slow triangle of its own phase.
    for (size_t i = 8; i < meter_.size(); ++i) {
        if (i == band) continue;
        // Each byte is offset by 37 ticks per index and moves one step per tick, up to 250 and
        // back to 0 over 500 ticks. For example, at tick 1 byte 8 has k = (1 + 296) % 500 = 297,
        // past the peak, which gives 500 - 297 = 203.
        const uint32_t k = (meterTick_ + static_cast<uint32_t>(i) * 37) % kMeterCycle;
        meter_[i] = static_cast<uint8_t>(k <= kMeterCycle / 2
                                             ? k * kMeterTop / (kMeterCycle / 2)
                                             : (kMeterCycle - k) * kMeterTop / (kMeterCycle / 2));
    }
}

void PreviewCore::Keep(std::vector<uint8_t>& record, intptr_t data, intptr_t size) {
    // Only a whole record of this core's size is taken.
    if (data == 0 || size != static_cast<intptr_t>(record.size())) return;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    std::copy(bytes, bytes + size, record.begin());
}

fs::path PreviewCore::PresetPath(const std::string& name) const {
    return presetDir_ / (name + kPresetFileExtension);
}

std::vector<std::string> PreviewCore::PresetNames() const {
    std::vector<std::string> names;
    std::error_code error;
    // With the error_code overload, a folder that cannot be opened yields an empty list rather
    // than an exception.
    for (const auto& entry : fs::directory_iterator(presetDir_, error)) {
        // Only ".preview" files count, and the stem is the preset name. The sort is by character
        // code, so upper case sorts before lower case.
        if (entry.path().extension() == kPresetFileExtension) {
            names.push_back(entry.path().stem().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

const std::vector<std::string>& PreviewSamplePresetNames() {
    static const std::vector<std::string> kNames = {"Classic Rock", "Late Night Talk",
                                                    "Morning Drive", "Pop Hits", "Sports Live"};
    return kNames;
}

int PreviewCore::AddSamplePresets() {
    if (!supported()) return 0;
    // Save writes each name into preset_, so the live settings are copied here and put back
    // afterwards.
    const std::vector<uint8_t> live = preset_;
    int saved = 0;
    for (const std::string& name : PreviewSamplePresetNames()) saved += Save(name) ? 1 : 0;
    preset_ = live;
    return saved;
}

bool PreviewCore::Load(const std::string& name) {
    if (!IsValidPresetName(name)) return false;
    std::ifstream in(PresetPath(name), std::ios::binary);
    if (!in) return false;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    // A file whose length differs from the current record is rejected and leaves the preset
    // unchanged. A true result makes OnRequest deliver the new preset.
    if (bytes.size() != preset_.size()) return false;
    preset_ = std::move(bytes);
    return true;
}

bool PreviewCore::Save(const std::string& name) {
    // A name from the window names a file in the preset folder, never a path.
    if (!IsValidPresetName(name)) {
        if (log_ != nullptr) *log_ << "refused preset name " << name << std::endl;
        return false;
    }
    // The name goes into the record before writing, so the file carries its own name.
    SetName(preset_, name);
    std::ofstream out(PresetPath(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(preset_.data()),
              static_cast<std::streamsize>(preset_.size()));
    // The stream's state after writing decides the result, so a file that could not be opened or
    // written gives false.
    return static_cast<bool>(out);
}

bool PreviewCore::Delete(const std::string& name) {
    if (!IsValidPresetName(name)) return false;
    std::error_code error;
    // Returns false both when the file is absent and when removal fails; the error code is not
    // passed on.
    return fs::remove(PresetPath(name), error);
}

}  // namespace tessel::ui
