#include "params/fields.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "params/core_types.h"
#include "params/records.h"

namespace tessel {
namespace {

// One persisted field of a core's record: key, type and byte offset.
struct FieldSpec {
    std::string key;
    FieldType type;
    int offset;
};
using FieldTable = std::vector<FieldSpec>;

// Lays out a table. Each field goes to the cursor, moved up to the field's
// natural alignment (16-bit on even, 32-bit on multiples of 4 bytes); At() places
// the cursor explicitly where the record fixes an offset.
class LayoutBuilder {
public:
    LayoutBuilder& At(int offset) {
        cursor_ = offset;
        return *this;
    }
    int Cursor() const { return cursor_; }

    LayoutBuilder& Add(std::string key, FieldType type) {
        const int width = FieldWidth(type);
        const int align = (type == FT_TEXT) ? 1 : width;
        cursor_ = (cursor_ + align - 1) / align * align;
        table_.push_back({std::move(key), type, cursor_});
        cursor_ += width;
        return *this;
    }
    LayoutBuilder& U8(std::string key) { return Add(std::move(key), FT_UINT8); }
    LayoutBuilder& S8(std::string key) { return Add(std::move(key), FT_INT8); }
    LayoutBuilder& U16(std::string key) { return Add(std::move(key), FT_UINT16); }
    LayoutBuilder& I32(std::string key) { return Add(std::move(key), FT_INT32); }
    LayoutBuilder& Text(std::string key) { return Add(std::move(key), FT_TEXT); }

    // Adds several 8-bit fields in order.
    LayoutBuilder& U8s(std::initializer_list<const char*> keys) {
        for (const char* k : keys) U8(k);
        return *this;
    }
    // prefix1suffix … prefixNsuffix, e.g. "outmix1" … "outmix5" or "outmix1b" … "outmix5b".
    LayoutBuilder& Numbered(const std::string& prefix, int first, int last, FieldType type,
                            const std::string& suffix = {}) {
        for (int i = first; i <= last; ++i) Add(prefix + std::to_string(i) + suffix, type);
        return *this;
    }
    // "mbagc_b<k>_<part>" for bands 1..count, every part of band k before band k+1.
    LayoutBuilder& BandAgc(int count, std::initializer_list<const char*> parts) {
        for (int k = 1; k <= count; ++k) {
            for (const char* part : parts) U8("mbagc_b" + std::to_string(k) + "_" + part);
        }
        return *this;
    }
    // "<name>[0]" … "<name>[count-1]", each a text field.
    LayoutBuilder& IndexedTexts(const std::string& name, int count) {
        for (int i = 0; i < count; ++i) Text(name + "[" + std::to_string(i) + "]");
        return *this;
    }
    // "<prefix><key>" for each key, all 8-bit.
    LayoutBuilder& Prefixed(const std::string& prefix, std::initializer_list<const char*> keys) {
        for (const char* k : keys) U8(prefix + k);
        return *this;
    }

    FieldTable Take() { return std::move(table_); }

private:
    FieldTable table_;
    int cursor_ = 0;
};

// Every preset record holds its 64-byte name at byte 12 and its settings from
// byte 76 on.
constexpr int kPresetNameOffset = 12;
constexpr int kPresetFieldsOffset = 76;
// Type 1's band count (0 two bands, 1 three).
constexpr int kVardoBandsOffset = 111;

// Core type 4 (this plug-in): offsets from records.h.
FieldTable DravenaPreset() {
    LayoutBuilder b;
    b.At(offsetof(Preset, presetname)).Text("presetname");
    b.At(offsetof(Preset, mbrange)).U8s({"mbrange", "mbratio"});
    b.At(offsetof(Preset, mbagc_b1_atk)).BandAgc(5, {"atk", "rel", "drv", "threshold"});
    b.At(offsetof(Preset, mblim_b1_threshold)).Numbered("mblim_b", 1, 5, FT_UINT8, "_threshold");
    b.At(offsetof(Preset, mbclip_b1_threshold)).U8("mbclip_b1_threshold");
    b.At(offsetof(Preset, ngthresh1)).Numbered("ngthresh", 1, 5, FT_INT8);
    b.At(offsetof(Preset, ng_enabled_maxch))
        .U8s({"ng_enabled_maxch", "inagc_ratio", "inagc_range", "inagc_atk", "inagc_rel",
              "inagc_threshold"});
    b.At(offsetof(Preset, outmix1)).Numbered("outmix", 1, 5, FT_UINT8);
    b.At(offsetof(Preset, lim_drive)).U8s({"lim_drive", "bassenhancement_mixlevel"});
    b.At(offsetof(Preset, gating_threshold))
        .S8("gating_threshold")
        .S8("freeze_threshold")
        .S8("output_level");
    b.At(offsetof(Preset, spatial_enabled))
        .U8s({"spatial_enabled", "spatial_desired", "spatial_maximum", "spatial_speed",
              "bands_enum", "lim_smoothrelease", "inagc_progressive", "mbagc_progressive"});
    b.At(offsetof(Preset, inf_ratio_above_threshold_1))
        .Numbered("inf_ratio_above_threshold_", 1, 5, FT_UINT8);
    b.At(offsetof(Preset, highpass_filter_cutoff))
        .U8s({"highpass_filter_cutoff", "hiss_reduction_aggressiveness", "lowpass_filter_cutoff"});
    return b.Take();
}

FieldTable DravenaGlobal() {
    LayoutBuilder b;
    b.At(offsetof(GlobalData, outmix1)).Numbered("outmix", 1, 5, FT_UINT8);
    b.At(offsetof(GlobalData, outlevel_ls))
        .U8s({"outlevel_ls", "outlevel_lf", "outlevel_cc", "outlevel_rf", "outlevel_rs",
              "outlevel_sw"});
    b.At(offsetof(GlobalData, bassenhancement_mixlevel)).U8("bassenhancement_mixlevel");
    b.At(offsetof(GlobalData, bassenhancement)).U8("bassenhancement");
    b.At(offsetof(GlobalData, meterdelay)).U16("meterdelay");
    b.At(offsetof(GlobalData, outlevel_master)).U8("outlevel_master");
    return b.Take();
}

// The sibling cores' records are never processed here; their offsets follow the
// key order from the first named field, naturally aligned. Global records begin
// with meterdelay at the offset each core fixes.

FieldTable TesselGlobal() {  // type 0
    LayoutBuilder b;
    b.At(8).U16("meterdelay").U8("bypass").I32("noisegate").U8("solo");
    b.U16("outlevel").U16("outlevelb");
    b.U8s({"agcfilter_monitor", "bassboost", "hiss_reduction_bypass"});
    return b.Take();
}

FieldTable TesselPreset() {
    LayoutBuilder b;
    b.At(kPresetNameOffset).Text("presetname");
    b.At(kPresetFieldsOffset).U8("mbagc_range").BandAgc(5, {"atk", "rel", "drv"});
    b.Numbered("mblim_b", 1, 5, FT_UINT8, "_drive");
    b.U8s({"inagc_range", "inagc_b1_atk", "inagc_b1_rel", "inagc_b2_atk", "inagc_b2_rel"});
    b.Numbered("outmix", 1, 5, FT_UINT8).U8("lim_drive");
    b.Numbered("outmix", 1, 5, FT_UINT8, "b").U8("lim_drive_b");
    b.Numbered("ngthresh", 1, 5, FT_INT8).I32("inagc_mode");
    b.U8s({"ngenabled", "inputgain", "agcfilter_capa1", "agcfilter_capa2", "agcfilter_poles",
           "gating_threshold", "spatial_enabled", "spatial_desired", "spatial_maximum",
           "spatial_speed", "gating_threshold2", "hiss_reduction_aggressiveness"});
    return b.Take();
}

FieldTable VardoGlobal() {  // type 1
    LayoutBuilder b;
    b.At(8).U16("meterdelay").U8("bypass").I32("noisegate").U8("solo").U8("outlevel");
    return b.Take();
}

FieldTable VardoPreset() {
    LayoutBuilder b;
    b.At(kPresetNameOffset).Text("presetname");
    b.At(kPresetFieldsOffset).U8("mbagc_range").BandAgc(3, {"atk", "rel", "drv"});
    b.Numbered("mblim_b", 1, 3, FT_UINT8, "_drive");
    b.U8s({"inagc_range", "inagc_atk", "inagc_rel"});
    b.Numbered("outmix", 1, 3, FT_UINT8).U8("lim_drive");
    b.Numbered("ngthresh", 1, 3, FT_INT8);
    b.U8s({"ngsteep", "ngenabled", "inputgain", "gating_threshold", "ng_auto_threshold",
           "ng_auto_threshold_adjust", "highpass_enabled"});
    // The band count lies where the control window reads it for its three-band flag.
    b.At(kVardoBandsOffset).U8s({"bands_enum", "derustler_enabled"});
    return b.Take();
}

FieldTable MorlinGlobal() {  // type 3
    LayoutBuilder b;
    // Byte 10 is the bypass byte (live, not written to text).
    b.At(8).U16("meterdelay").At(12).U16("outlevel").I32("noisegate");
    return b.Take();
}

FieldTable MorlinPreset() {
    LayoutBuilder b;
    b.At(kPresetNameOffset).Text("presetname");
    b.At(kPresetFieldsOffset).U8("mbagc_range").BandAgc(4, {"atk", "rel", "drv"});
    b.U8s({"inagc_range", "inagc_b1_atk", "inagc_b1_rel", "inagc_b2_atk", "inagc_b2_rel"});
    b.Numbered("outmix", 1, 4, FT_UINT8).U8("lim_drive");
    b.Numbered("ngthresh", 1, 2, FT_INT8);
    b.U8s({"ngenabled", "gating_threshold", "gating_threshold2", "inputgain"});
    return b.Take();
}

FieldTable QuellanGlobal() {  // type 6
    LayoutBuilder b;
    b.At(14).U16("meterdelay");
    b.U8s({"input_mode", "input_switch_speed", "auto_ducking_enable", "manual_duck_level"});
    return b.Take();
}

FieldTable QuellanPreset() {
    LayoutBuilder b;
    b.At(kPresetNameOffset).Text("presetname");
    b.At(kPresetFieldsOffset).U8("mbratio").BandAgc(3, {"atk", "rel", "threshold"});
    // The input AGC's threshold is written to text right after its ratio but lies
    // after its release in the record (ratio 86, attack 87, release 88, threshold 89).
    const int inputAgc = b.U8("inagc_ratio").Cursor();
    b.At(inputAgc + 2).U8("inagc_threshold");
    b.At(inputAgc).U8s({"inagc_atk", "inagc_rel"});
    b.At(inputAgc + 3).U8("lim_smoothrelease");
    b.S8("output_level");
    return b.Take();
}

// The down-mixer settings repeated per source in the Tessel51APP preset.
constexpr std::initializer_list<const char*> kDownmixKeys = {
    "md_enabled",        "md_lfe_level",        "md_lfe_enabled",
    "md_center_enabled", "md_surround_enabled", "md_centerwidth"};

// In the global records of types 7, 8 and 9 byte 14, right after the meter delay, is
// the bypass byte (the control window's "Bypass" button); it has no key of its own and
// the named settings start at byte 15.
constexpr int kApplianceBypassByte = 14;

FieldTable Tessel51AppGlobal() {  // type 7
    LayoutBuilder b;
    b.At(12).U16("meterdelay").At(kApplianceBypassByte + 1);
    b.U8s({"li_switch_speed", "li_1_mix_switch", "vo_1_mix_switch", "advanced_main_meters",
           "testtone_level", "output_level", "li_1_duck_level", "li_1_destination_pgm",
           "vo_destination_pgm", "vo_analog", "lcd_timeout_length"});
    return b.Take();
}

// Presets of the appliance cores (types 7, 8, 10) hold the names of their inner
// core presets as consecutive 64-byte texts from byte 76; their other settings
// follow those texts. Types 7 and 8 also keep, per program, an enable byte from
// byte 1036 and a 12-character program name from byte 1051 (live, not written to
// text); type 7's settings follow its fifteen program names.
FieldTable Tessel51AppPreset() {
    constexpr int kCorePresets = 15;
    constexpr int kSettingsOffset = 1051 + 12 * kCorePresets;
    LayoutBuilder b;
    b.At(kPresetNameOffset).Text("presetname");
    b.At(kSettingsOffset).U8("program_config");
    b.U16("li_delay_ms").U16("downmix_delay_ms");
    for (const char* prefix : {"vo.", "li.", "lfrf."}) b.Prefixed(prefix, kDownmixKeys);
    b.At(kPresetFieldsOffset).IndexedTexts("corepreset", kCorePresets);
    return b.Take();
}

FieldTable CorvanGlobal() {  // type 8
    LayoutBuilder b;
    b.At(12).U16("meterdelay").At(kApplianceBypassByte + 1);
    b.U8s({"advanced_main_meters", "testtone_level"});
    return b.Take();
}

FieldTable CorvanPreset() {
    constexpr int kCorePresets = 2;
    LayoutBuilder b;
    b.At(kPresetNameOffset).Text("presetname");
    b.At(kPresetFieldsOffset + kCorePresets * kTextFieldSize)
        .U8s({"li_input_enabled", "val_input_enabled", "li_switch", "lfrf_upmix"});
    b.U16("downmix_delay_ms");
    b.Prefixed("md.", {"md_enabled", "md_lfe_level", "md_lfe_enabled", "md_center_enabled",
                       "md_surround_enabled", "md_centerwidth", "md_surround_depth", "md_f2r_blend",
                       "md_r2f_blend"});
    const int resume = b.Cursor();
    b.At(kPresetFieldsOffset).IndexedTexts("corepreset", kCorePresets);
    b.At(resume).U8s({"aux_first8_mode", "aux_last4_mode"});
    b.Numbered("aux_", 1, 12, FT_UINT8);
    b.U8s({"delay_front", "delay_rear", "delay_center", "delay_sub", "output_level",
           "output_level_lf", "output_level_rf", "output_level_ls", "output_level_rs",
           "output_level_cc", "output_level_sw", "output_level_downmix", "downmix_loro"});
    for (const char* ch : {"lf", "rf", "ls", "rs", "cc"}) {
        b.Numbered(std::string(ch) + "_eq_", 1, 5, FT_UINT8);
    }
    b.U8s({"hp_lf", "hp_rf", "hp_cc", "hp_ls", "hp_rs", "allow_random_strobes", "discoball_only"});
    b.U16("fog_on_secs").U16("fog_off_secs").U8("strobe_chance");
    return b.Take();
}

FieldTable WendelGlobal() {  // type 9
    LayoutBuilder b;
    b.At(12).U16("meterdelay").At(kApplianceBypassByte + 1);
    b.U8s({"testtone_level", "output_level", "upmix_enable", "mute_mix_all", "mute_mix_c",
           "mute_mix_lfe", "mute_mix_front", "mute_mix_surround"});
    return b.Take();
}

FieldTable WendelPreset() {
    LayoutBuilder b;
    b.At(kPresetNameOffset).Text("presetname");
    b.At(kPresetFieldsOffset)
        .U8s({"md_lfe_level", "md_lfe_enabled", "md_centerwidth", "md_surround_depth",
              "external_center_mix", "external_lfe_mix", "external_surround_mix", "external_lr_mix",
              "surround_width"});
    return b.Take();
}

FieldTable TesselHdAppGlobal() {  // type 10
    LayoutBuilder b;
    b.At(12).U16("meterdelay");
    b.U8s({"mute_main_analog_out", "mute_aux_analog_out", "advanced_main_meters",
           "lcd_timeout_length"});
    return b.Take();
}

FieldTable TesselHdAppPreset() {
    constexpr int kCorePresets = 3;
    LayoutBuilder b;
    b.At(kPresetNameOffset).Text("presetname");
    b.At(kPresetFieldsOffset + kCorePresets * kTextFieldSize)
        .U8s({"program_config", "main_input_mode", "aux_input_mode", "main_analog_output_mode",
              "aux_analog_output_mode"});
    b.U16("main_analog_output_delay");
    b.At(kPresetFieldsOffset).IndexedTexts("corepreset", kCorePresets);
    return b.Take();
}

constexpr int kCoreTypeSlots = 11;

struct CoreTables {
    std::array<FieldTable, kCoreTypeSlots> preset;
    std::array<FieldTable, kCoreTypeSlots> global;
};

CoreTables BuildTables() {
    CoreTables t;
    t.preset[0] = TesselPreset();
    t.global[0] = TesselGlobal();
    t.preset[1] = VardoPreset();
    t.global[1] = VardoGlobal();
    t.preset[3] = MorlinPreset();
    t.global[3] = MorlinGlobal();
    t.preset[4] = DravenaPreset();
    t.global[4] = DravenaGlobal();
    t.preset[6] = QuellanPreset();
    t.global[6] = QuellanGlobal();
    t.preset[7] = Tessel51AppPreset();
    t.global[7] = Tessel51AppGlobal();
    t.preset[8] = CorvanPreset();
    t.global[8] = CorvanGlobal();
    t.preset[9] = WendelPreset();
    t.global[9] = WendelGlobal();
    t.preset[10] = TesselHdAppPreset();
    t.global[10] = TesselHdAppGlobal();
    return t;
}

// Built once on first use (thread-safe static initialisation), read-only after.
const CoreTables& Tables() {
    static const CoreTables tables = BuildTables();
    return tables;
}

// Reads a numeric field of type T, sign- or zero-extended to 32 bits.
template <typename T>
int32_t ReadAs(const FieldNode& node) {
    T v;
    std::memcpy(&v, node.address, sizeof v);
    return static_cast<int32_t>(v);
}

int32_t ReadNumber(const FieldNode& node) {
    switch (node.type) {
        case FT_INT32:
        case FT_INT32B: return ReadAs<int32_t>(node);
        case FT_INT16: return ReadAs<int16_t>(node);
        case FT_UINT16: return ReadAs<uint16_t>(node);
        case FT_INT8: return ReadAs<int8_t>(node);
        case FT_UINT8: return ReadAs<uint8_t>(node);
        case FT_TEXT: break;
    }
    return 0;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Base-10 value of the text, kept modulo 2^32: the low-order bits of the exact
// value whatever its length, the same on both targets.
uint32_t ParseDecimal(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    }
    return negative ? 0u - value : value;
}

}  // namespace

int FieldWidth(FieldType type) {
    switch (type) {
        case FT_INT32:
        case FT_INT32B: return 4;
        case FT_INT16:
        case FT_UINT16: return 2;
        case FT_INT8:
        case FT_UINT8: return 1;
        case FT_TEXT: return kTextFieldSize;
    }
    return 0;
}

const FieldNode* FieldGroup::Find(std::string_view key) const {
    for (const FieldNode& n : nodes) {
        if (n.key == key) return &n;
    }
    return nullptr;
}

std::unique_ptr<FieldGroup> DescribeRecord(int coreType, int kind, std::string_view groupName,
                                           void* recordAddress, int recordSize) {
    if (recordAddress == nullptr || !CoreTypeDescribed(coreType)) return nullptr;
    const FieldTable* table = nullptr;
    int expectedSize = 0;
    if (kind == kDescribePreset) {
        table = &Tables().preset[static_cast<size_t>(coreType)];
        expectedSize = CorePresetRecordSize(coreType);
    } else if (kind == kDescribeGlobal) {
        table = &Tables().global[static_cast<size_t>(coreType)];
        expectedSize = CoreGlobalRecordSize(coreType);
    } else {
        return nullptr;
    }
    if (recordSize != expectedSize) return nullptr;

    auto group = std::make_unique<FieldGroup>();
    group->name = std::string(groupName);
    group->nodes.reserve(table->size());
    auto* base = static_cast<unsigned char*>(recordAddress);
    for (const FieldSpec& layout : *table) {
        FieldNode& node = group->nodes.emplace_back();
        node.type = layout.type;
        node.address = base + layout.offset;
        node.size = layout.type == FT_TEXT ? kTextFieldSize : kNumericFieldSize;
        node.key = layout.key;
    }
    return group;
}

std::string ToText(const FieldNode& node) {
    if (node.address == nullptr) return {};
    if (node.type == FT_TEXT) {
        if (node.size <= 0) return {};
        const char* chars = reinterpret_cast<const char*>(node.address);
        // A record from outside may hold an unterminated name: stop at the buffer's end.
        const void* nul = std::memchr(chars, '\0', static_cast<size_t>(node.size));
        const size_t length = nul != nullptr
                                  ? static_cast<size_t>(static_cast<const char*>(nul) - chars)
                                  : static_cast<size_t>(node.size);
        return std::string(chars, length);
    }
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%i", static_cast<int>(ReadNumber(node)));
    return buffer;
}

void FromText(const FieldNode& node, std::string_view text) {
    if (node.address == nullptr) return;
    switch (node.type) {
        case FT_INT32:
        case FT_INT32B: {
            const uint32_t v = ParseDecimal(text);
            std::memcpy(node.address, &v, sizeof v);
            return;
        }
        case FT_INT16:
        case FT_UINT16: {
            const auto v = static_cast<uint16_t>(ParseDecimal(text));
            std::memcpy(node.address, &v, sizeof v);
            return;
        }
        case FT_INT8:
        case FT_UINT8: {
            const auto v = static_cast<uint8_t>(ParseDecimal(text));
            std::memcpy(node.address, &v, sizeof v);
            return;
        }
        case FT_TEXT: {
            if (node.size <= 0) return;
            const size_t capacity = static_cast<size_t>(node.size) - 1;
            size_t length = 0;
            while (length < text.size() && length < capacity && text[length] != '\0') ++length;
            std::memcpy(node.address, text.data(), length);
            std::memset(node.address + length, 0, static_cast<size_t>(node.size) - length);
            return;
        }
    }
}

}  // namespace tessel
