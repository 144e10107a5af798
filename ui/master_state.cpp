/*
 * Keeps a window-free copy of one core's context, meter, preset, backup preset and global records,
 * and turns edits into throttled requests through a single callback. Reset picks the core's table
 * entry and clears everything. Receive copies an incoming record only when its size matches the
 * core's slot size, and for meter records it picks up the two ping counters. PresetEdited and
 * GlobalEdited mark and send, FastTick and SlowTick flush the throttled sends, and Pong turns the
 * counters into a meter delay written into the global record.
 */
#include "ui/master_state.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "ui/message_box.h"

namespace tessel::ui {
namespace {

constexpr std::string_view kModifiedMark = " (M)";
constexpr const char* kPlaceholderName = "PresetName";
// Three-band choice of the type 1 preset (its band-count byte).
constexpr int kType1BandsByte = 111;
constexpr int kType4BandCountByte = 124;
// Ping counter wrap of the meter delay measurement.
constexpr uint32_t kPingCounterWrap = 3500;

// Reads word index (byte offset 4 × index) with memcpy, so the record need not be aligned; the
// value is in host byte order.
uint32_t Word(const uint8_t* record, int index) {
    uint32_t value;
    std::memcpy(&value, record + 4 * index, sizeof value);
    return value;
}

}  // namespace

bool AddModifiedMark(char* field, size_t fieldSize) {
    // The field must hold the mark plus a terminator. strnlen stops at fieldSize - 1 even if the
    // field has no zero.
    if (field == nullptr || fieldSize <= kModifiedMark.size()) return false;
    const size_t length = strnlen(field, fieldSize - 1);
    const std::string_view name(field, length);
    if (name.size() >= kModifiedMark.size() &&
        name.substr(name.size() - kModifiedMark.size()) == kModifiedMark) {
        return false;
    }
    // Example with a 64-byte field and a 62-byte name: keep = min(62, 64 - 1 - 4) = 59, so the
    // mark fills bytes 59 to 62 and byte 63 becomes the terminator. A 10-byte name keeps all 10
    // bytes.
    size_t keep = std::min(length, fieldSize - 1 - kModifiedMark.size());
    // A cut inside a UTF-8 character drops the whole character (the cut byte is a
    // continuation byte; back up over the others and the lead byte).
    const auto continuation = [&](size_t i) {
        return (static_cast<unsigned char>(field[i]) & 0xC0) == 0x80;
    };
    // Say bytes 58 and 59 hold C3 A9 and keep is 59. Byte 59 is a continuation, the walk stops
    // because byte 58 is not one, and byte 58 is a lead byte of at least C2, so keep becomes 58.
    // At most three continuation bytes are walked back.
    if (keep < length && continuation(keep)) {
        size_t at = keep;
        while (at > 0 && keep - at < 3 && continuation(at - 1)) --at;
        if (at > 0 && static_cast<unsigned char>(field[at - 1]) >= 0xC2) keep = at - 1;
    }
    std::memcpy(field + keep, kModifiedMark.data(), kModifiedMark.size());
    // Zeroes everything after the mark up to the field's end, which writes the terminator and
    // clears leftover bytes of the cut name.
    std::memset(field + keep + kModifiedMark.size(), 0, fieldSize - keep - kModifiedMark.size());
    return true;
}

// The int64 subtraction avoids unsigned wrap. With a 100 and b 3400: -3300 + 3500 = 200. With a
// 3400 and b 100: 3300, clamped to 3000.
uint16_t MeterDelayFromCounters(uint32_t a, uint32_t b) {
    int64_t delay = static_cast<int64_t>(a) - static_cast<int64_t>(b);
    if (b > a) delay += kPingCounterWrap;
    if (delay < 0) delay = 0;
    if (delay > kMeterDelayMax) delay = kMeterDelayMax;
    return static_cast<uint16_t>(delay);
}

// A final line feed adds no empty entry, because the loop ends on an empty rest. An empty line
// between two names does give an empty entry, and null or empty text gives none.
std::vector<std::string> SplitPresetList(const char* text) {
    std::vector<std::string> entries;
    if (text == nullptr) return entries;
    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        if (end == std::string_view::npos) {
            entries.emplace_back(rest);
            break;
        }
        entries.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    return entries;
}

MasterState::MasterState() = default;

void MasterState::Reset(int coreType, const unsigned char* context) {
    coreType_ = coreType;
    // core_ is null for a type FindCoreUi does not know; the edit, tick and Pong paths then do
    // nothing. A non-null context must hold kContextRecordSize bytes.
    core_ = FindCoreUi(coreType);
    if (context != nullptr) {
        std::memcpy(context_.data(), context, context_.size());
    } else {
        context_.fill(0);
    }
    meter_.fill(0);
    preset_.fill(0);
    backup_.fill(0);
    global_.fill(0);
    // The placeholder name is written after preset_ is zeroed; otherwise the fill would erase it.
    if (coreType == 0 || coreType == 4) SetPresetNameField(kPlaceholderName);
    // Fresh throttles, so a later tick does not flush a send that was pending for the previous
    // core.
    presetSet_ = globalSet_ = presetChanged_ = globalChanged_ = Throttle{};
    pingPending_ = false;
    pingA_ = pingB_ = 0;
    fiveBands_ = threeBands_ = 0;
    currentName_.clear();
    backupName_.clear();
    for (auto& list : lists_) list.clear();
}

uint8_t* MasterState::Slot(int slot) {
    switch (slot) {
        case kSlotMeter: return meter_.data();
        case kSlotPreset: return preset_.data();
        case kSlotBackupPreset: return backup_.data();
        case kSlotGlobal: return global_.data();
        default: return nullptr;
    }
}

int MasterState::SlotSize(int slot) const {
    return ui::SlotSize(coreType_, slot);
}

bool MasterState::Receive(int slot, const void* data, int size, void* owner) {
    uint8_t* target = Slot(slot);
    const int expected = SlotSize(slot);
    // SlotSize is 0 for a slot this core type lacks, so such a record is refused without a
    // message.
    if (target == nullptr || expected == 0 || data == nullptr) return false;
    if (size != expected) {
        char text[128];
        std::snprintf(text, sizeof text, "ERROR: struct size mismatch for '%s'",
                      SlotRecordName(coreType_, slot));
        ShowMessageBox(owner, text, "should not see me", kButtonsOk);
        return false;
    }
    std::memcpy(target, data, static_cast<size_t>(size));
    // The counters are read only when the record is long enough to reach word pingWordB.
    if (slot == kSlotMeter && core_ != nullptr && 4 * (core_->pingWordB + 1) <= size) {
        pingA_ = Word(target, core_->pingWordA);
        pingB_ = Word(target, core_->pingWordB);
    }
    return true;
}

void MasterState::SetRequestCallback(RequestCallback callback, void* user) {
    callback_ = callback;
    user_ = user;
}

void MasterState::Request(int code, intptr_t a, intptr_t b, intptr_t c, intptr_t d) const {
    if (callback_ != nullptr) callback_(user_, code, a, b, c, d);
}

Throttle* MasterState::ThrottleFor(int code) {
    switch (code) {
        case kRequestPresetSet: return &presetSet_;
        case kRequestGlobalSet: return &globalSet_;
        case kRequestPresetChanged: return &presetChanged_;
        case kRequestGlobalChanged: return &globalChanged_;
        default: return nullptr;
    }
}

const Throttle& MasterState::throttle(int code) const {
    return *const_cast<MasterState*>(this)->ThrottleFor(code);
}

// The mark goes in before either request, so the record sent already carries it. A Change that
// returns false leaves the send to a later tick.
void MasterState::PresetEdited() {
    if (core_ == nullptr) return;
    char* name = reinterpret_cast<char*>(preset_.data() + kPresetNameOffset);
    AddModifiedMark(name, kPresetNameFieldSize);
    const intptr_t record = reinterpret_cast<intptr_t>(preset_.data());
    if (presetSet_.Change()) Request(kRequestPresetSet, record, core_->presetSize);
    if (presetChanged_.Change()) Request(kRequestPresetChanged, record, core_->presetSize);
}

void MasterState::GlobalEdited() {
    if (core_ == nullptr) return;
    const intptr_t record = reinterpret_cast<intptr_t>(global_.data());
    if (globalSet_.Change()) Request(kRequestGlobalSet, record, core_->globalSize);
    if (globalChanged_.Change()) Request(kRequestGlobalChanged, record, core_->globalSize);
}

void MasterState::FastTick() {
    if (core_ == nullptr) return;
    if (presetSet_.Tick()) {
        Request(kRequestPresetSet, reinterpret_cast<intptr_t>(preset_.data()), core_->presetSize);
    }
    if (globalSet_.Tick()) {
        Request(kRequestGlobalSet, reinterpret_cast<intptr_t>(global_.data()), core_->globalSize);
    }
}

void MasterState::SlowTick() {
    if (core_ == nullptr) return;
    if (presetChanged_.Tick()) {
        Request(kRequestPresetChanged, reinterpret_cast<intptr_t>(preset_.data()),
                core_->presetSize);
    }
    if (globalChanged_.Tick()) {
        Request(kRequestGlobalChanged, reinterpret_cast<intptr_t>(global_.data()),
                core_->globalSize);
    }
}

void MasterState::Ping() {
    Request(kRequestAudioPing);
    pingPending_ = true;
}

bool MasterState::Pong() {
    // Uses the counters of the last meter record received, not those at Ping time.
    if (!pingPending_) return false;
    pingPending_ = false;
    const uint16_t delay = MeterDelayFromCounters(pingA_, pingB_);
    // Without a meter delay offset (negative), nothing is written, yet GlobalEdited still sends
    // the global record.
    if (core_ != nullptr && core_->meterDelayOffset >= 0) {
        std::memcpy(global_.data() + core_->meterDelayOffset, &delay, sizeof delay);
    }
    GlobalEdited();
    return true;
}

void MasterState::UpdateDerivedFlags() {
    // Both flags are 0 or 1 bytes, because pages bind them through fiveBandFlag and threeBandFlag.
    // Call this after new meter or preset data, as nothing else updates them.
    fiveBands_ = coreType_ == 4 && meter_[kType4BandCountByte] == 5 ? 1 : 0;
    threeBands_ = coreType_ == 1 && preset_[kType1BandsByte] == 1 ? 1 : 0;
}

std::string MasterState::PresetNameField(int slot) const {
    // Any slot other than kSlotBackupPreset reads the current preset.
    const uint8_t* record = slot == kSlotBackupPreset ? backup_.data() : preset_.data();
    const char* name = reinterpret_cast<const char*>(record + kPresetNameOffset);
    return std::string(name, strnlen(name, kPresetNameFieldSize));
}

void MasterState::SetPresetNameField(const std::string& name) {
    // The zero-filled local and the size - 1 cap keep the field terminated. Copying the whole
    // field also clears the rest of an older, longer name.
    char field[kPresetNameFieldSize] = {};
    std::memcpy(field, name.data(), std::min(name.size(), sizeof field - 1));
    std::memcpy(preset_.data() + kPresetNameOffset, field, sizeof field);
}

void MasterState::SetPresetList(int list, const char* text) {
    if (list < 0 || list >= kPresetListCount) return;
    lists_[static_cast<size_t>(list)] = SplitPresetList(text);
}

const std::vector<std::string>& MasterState::presetList(int list) const {
    // Lists out of range get a shared empty vector, so the returned reference stays valid.
    static const std::vector<std::string> kNone;
    if (list < 0 || list >= kPresetListCount) return kNone;
    return lists_[static_cast<size_t>(list)];
}

}  // namespace tessel::ui
