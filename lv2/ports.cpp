/*
 * Builds the control and meter port descriptions that the LV2 plug-ins expose, from the field
 * tables that describe the preset and global records, plus a table of global bytes those tables
 * leave out. BuildModel lays out one port per record field, takes each default from the reference
 * settings, then overlays the hand-written annotations (name, slider range, toggle or choice,
 * unit, scope) and filters a copy of the list for each variant by its channel count. The model is
 * built once, on first use, and shared by every query. LayoutOf numbers all ports from the
 * per-variant control count and the meter count, and ReadField and WriteField move single values
 * between port floats and the record bytes.
 */
#include "lv2/ports.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>

#include "params/reference.h"

namespace tessel::lv2 {
namespace {

// Which plug-ins a control can change the audio of.
enum class Scope : uint8_t {
    kAll,
    kStereo,        // the spatial enhancer works on two channels only
    kMonoOrStereo,  // the hiss reducer does not run on 5.1
    kWithLfe,       // bass enhancement feeds the LFE, which only 5.1 has
    // A kSlot annotation also sets Annotation::slot; Offered then checks that slot against the
    // plug-in's channels.
    kSlot,          // one output channel's setting: where the plug-in has that channel
};

// What the field tables do not say about a field: the name a host shows, the range
// the control window's slider covers (the byte itself takes more), whether it is an
// on/off switch or a choice among named values, its unit, and which plug-ins offer
// it.
struct Annotation {
    std::string name;
    // minimum and maximum replace the range of the field's byte type that BuildModel would
    // otherwise give the port.
    int minimum;
    int maximum;
    bool toggle = false;
    bool enumeration = false;
    std::vector<ScalePoint> points = {};
    Unit unit = Unit::kNone;
    std::string comment = {};
    Scope scope = Scope::kAll;
    int slot = -1;  // kSlot: the output slot (kOutLs .. kOutLfe)
};

// Aggregate initialisation leaves every later member at its default: not a toggle, not a choice,
// no unit, offered everywhere.
Annotation Range(std::string name, int lo, int hi) {
    return {std::move(name), lo, hi};
}
Annotation Decibels(std::string name, int lo, int hi) {
    Annotation a = Range(std::move(name), lo, hi);
    a.unit = Unit::kDecibel;
    return a;
}
Annotation Toggle(std::string name) {
    // A switch always covers 0 to 1; BuildModel also squeezes its default to 0 or 1.
    return {std::move(name), 0, 1, true};
}
Annotation Choice(std::string name, std::vector<ScalePoint> points) {
    // The range comes from the first and last points, so the points must be non-empty and listed
    // in ascending value order.
    const int lo = points.front().value;
    const int hi = points.back().value;
    return {std::move(name), lo, hi, false, true, std::move(points)};
}
// Only and Commented take the annotation by value and return the changed copy, so calls nest
// inside emplace.
Annotation Only(Annotation a, Scope scope) {
    a.scope = scope;
    return a;
}
Annotation Commented(Annotation a, std::string comment) {
    a.comment = std::move(comment);
    return a;
}

// The output slots in the global record's order, with the symbol part of each.
struct SlotName {
    const char* symbol;
    int slot;
};
// The suffixes build the outlevel_ and output_mute_ symbols in the slot order Ls, L, C, R, Rs,
// LFE.
constexpr SlotName kSlotSymbols[6] = {{"ls", kOutLs}, {"lf", kOutL},  {"cc", kOutC},
                                      {"rf", kOutR},  {"rs", kOutRs}, {"sw", kOutLfe}};

// Keyed by port symbol.
std::map<std::string, Annotation> Annotations() {
    std::map<std::string, Annotation> a;
    a.emplace("mbrange", Range("Multiband range", 0, 100));
    a.emplace("mbratio", Range("Multiband ratio (100: infinite)", 0, 100));
    for (int b = 1; b <= 5; ++b) {
        const std::string n = std::to_string(b);
        const std::string band = "Band " + n + " ";
        a.emplace("mbagc_b" + n + "_atk", Range(band + "attack", 0, 150));
        a.emplace("mbagc_b" + n + "_rel", Range(band + "release", 0, 150));
        a.emplace("mbagc_b" + n + "_drv", Range(band + "AGC drive", 0, 100));
        a.emplace("mbagc_b" + n + "_threshold", Range(band + "AGC threshold", 0, 100));
        a.emplace("mblim_b" + n + "_threshold", Range(band + "limiter threshold", 0, 100));
        a.emplace("ngthresh" + n, Decibels(band + "downward expansion threshold", -90, 0));
        a.emplace("outmix" + n, Range(band + "output mix", 0, 100));
        // The global_ prefix comes from BuildModel's renaming of a global field whose key a preset
        // field already uses.
        a.emplace("global_outmix" + n, Range(band + "output mix (global)", 0, 100));
        a.emplace("inf_ratio_above_threshold_" + n,
                  Toggle(band + "infinite ratio above threshold"));
        a.emplace("band_mute_" + n, Toggle("Kill band " + n));
    }
    a.emplace("mbclip_b1_threshold", Range("Band 1 soft clip threshold", 0, 100));
    a.emplace("ng_enabled_maxch",
              Choice("Downward expansion", {{0, "Disabled"}, {6, "Enabled up to 5.1 channels"}}));
    a.emplace("inagc_ratio", Range("Input AGC ratio (100: infinite)", 0, 100));
    a.emplace("inagc_range", Range("Input AGC range", 0, 100));
    a.emplace("inagc_atk", Range("Input AGC attack", 0, 150));
    a.emplace("inagc_rel", Range("Input AGC release", 0, 150));
    a.emplace("inagc_threshold", Range("Input AGC threshold", 0, 100));
    a.emplace("lim_drive", Range("Final limiter drive", 0, 100));
    a.emplace("bassenhancement_mixlevel",
              Only(Range("Bass enhancement mix level", 0, 100), Scope::kWithLfe));
    a.emplace("global_bassenhancement_mixlevel",
              Only(Range("Bass enhancement mix level (global)", 0, 100), Scope::kWithLfe));
    a.emplace("gating_threshold", Decibels("Gating threshold", -90, 0));
    a.emplace("freeze_threshold", Decibels("Freeze threshold", -90, 0));
    a.emplace("output_level", Decibels("Output level", -36, 6));
    a.emplace("spatial_enabled", Only(Toggle("Spatial enhancer"), Scope::kStereo));
    a.emplace("spatial_desired",
              Only(Range("Spatial desired L+R/L-R ratio", 0, 100), Scope::kStereo));
    a.emplace("spatial_maximum",
              Only(Range("Spatial maximum enhancement", 0, 100), Scope::kStereo));
    a.emplace("spatial_speed", Only(Range("Spatial adjustment rate", 0, 100), Scope::kStereo));
    a.emplace("bands_enum",
              Choice("Crossover", {{0, "Four bands"}, {1, "Five bands"}, {2, "Five bands FIR"}}));
    a.emplace("lim_smoothrelease",
              Choice("Final limiter", {{0, "Punchy response"}, {1, "Minimize intermodulation"}}));
    a.emplace("inagc_progressive", Range("Input AGC progressive release", 0, 100));
    a.emplace("mbagc_progressive", Range("Multiband progressive release", 0, 100));
    // "Off" is an end of the range, not a scale point: a host that turns scale
    // points into a list of choices would offer nothing else.
    a.emplace("highpass_filter_cutoff",
              Commented(Range("High-pass filter (0: off)", 0, 100),
                        "0 is off (a DC blocker runs instead); 1 to 15 leave the filter inactive; "
                        "16 to 100 raise the cutoff from about 66 Hz to 440 Hz"));
    a.emplace("hiss_reduction_aggressiveness",
              Only(Choice("Adaptive hiss reduction",
                          {{0, "Disabled"}, {1, "Level 1"}, {2, "Level 2"}, {3, "Level 3"}}),
                   Scope::kMonoOrStereo));
    a.emplace("lowpass_filter_cutoff",
              Commented(Range("Low-pass filter (100: off)", 0, 100),
                        "100 is off; 0 to 99 set the cutoff from 3000 Hz to about 22 kHz"));

    for (const SlotName& o : kSlotSymbols) {
        // The name given here is replaced by SlotControlName, because the scope is kSlot.
        Annotation level = Only(Range("output level", 0, 100), Scope::kSlot);
        level.slot = o.slot;
        a.emplace(std::string("outlevel_") + o.symbol, level);
        Annotation mute = Only(Toggle("Kill"), Scope::kSlot);
        mute.slot = o.slot;
        a.emplace(std::string("output_mute_") + o.symbol, mute);
    }
    a.emplace("bassenhancement", Only(Toggle("Bass enhancement"), Scope::kWithLfe));
    a.emplace("meterdelay", Range("Meter delay (blocks)", 0, 3000));
    a.emplace("outlevel_master", Range("Master output level", 0, 100));
    a.emplace("bypass", Toggle("Bypass"));
    a.emplace("alt_output_routing", Toggle("Bypass dynamics"));
    a.emplace("skip_multiband", Toggle("Skip multiband"));
    a.emplace("band_limiters_enabled", Toggle("Multiband limiters"));
    return a;
}

// The live GlobalData bytes that the field table leaves out: they travel with the
// record but have no text name, so the port symbol is the record member's name.
struct LiveByte {
    const char* symbol;
    int offset;
};
// Array members are addressed by adding the slot constant or the band index to the member's
// offset; BuildModel adds each as a one-byte unsigned field.
constexpr LiveByte kLiveBytes[] = {
    {"bypass", offsetof(GlobalData, bypass)},
    {"alt_output_routing", offsetof(GlobalData, alt_output_routing)},
    {"skip_multiband", offsetof(GlobalData, skip_multiband)},
    {"band_limiters_enabled", offsetof(GlobalData, band_limiters_enabled)},
    {"output_mute_ls", offsetof(GlobalData, output_mute) + kOutLs},
    {"output_mute_lf", offsetof(GlobalData, output_mute) + kOutL},
    {"output_mute_cc", offsetof(GlobalData, output_mute) + kOutC},
    {"output_mute_rf", offsetof(GlobalData, output_mute) + kOutR},
    {"output_mute_rs", offsetof(GlobalData, output_mute) + kOutRs},
    {"output_mute_sw", offsetof(GlobalData, output_mute) + kOutLfe},
    {"band_mute_1", offsetof(GlobalData, band_mute) + 0},
    {"band_mute_2", offsetof(GlobalData, band_mute) + 1},
    {"band_mute_3", offsetof(GlobalData, band_mute) + 2},
    {"band_mute_4", offsetof(GlobalData, band_mute) + 3},
    {"band_mute_5", offsetof(GlobalData, band_mute) + 4},
};

// Any type not listed, FT_UINT8 included, gets 0 to 255; an annotation may narrow this later.
void TypeRange(FieldType type, int& lo, int& hi) {
    switch (type) {
        case FT_INT8: lo = -128, hi = 127; return;
        case FT_INT16: lo = -32768, hi = 32767; return;
        case FT_UINT16: lo = 0, hi = 65535; return;
        default: lo = 0, hi = 255; return;
    }
}

// memcpy reads the two-byte fields without needing alignment, in the machine's byte order.
int ReadRaw(FieldType type, const unsigned char* at) {
    switch (type) {
        case FT_INT8: return static_cast<int8_t>(at[0]);
        case FT_INT16: {
            int16_t v;
            std::memcpy(&v, at, sizeof v);
            return v;
        }
        case FT_UINT16: {
            uint16_t v;
            std::memcpy(&v, at, sizeof v);
            return v;
        }
        default: return at[0];
    }
}

// ports holds the preset fields first, then the global fields, then the live bytes; each variant
// list keeps that order and drops what the variant does not offer; problems collects consistency
// messages.
struct Model {
    std::vector<ControlPort> ports;  // every control, named as the 5.1 plug-in names them
    std::vector<ControlPort> variantPorts[kVariantCount];
    std::vector<std::string> problems;
};

// The name a plug-in gives output slot s: its own channel names (the 5.1 plug-in's
// are those of its audio ports); the mono plug-in's one channel has none.
std::string ChannelName(int channels, int slot) {
    // The stereo plug-in has only slots L and R, so only those entries carry names.
    static constexpr const char* kStereo[6] = {"", "Left", "", "Right", "", ""};
    static constexpr const char* kSurround[6] = {"Ls", "L", "C", "R", "Rs", "LFE"};
    if (channels == 1) return "";
    return channels == 2 ? kStereo[slot] : kSurround[slot];
}

// The mono plug-in's single channel uses the centre slot; any count other than 1 or 2 has all six
// slots.
bool SlotPresent(int channels, int slot) {
    switch (channels) {
        case 1: return slot == kOutC;
        case 2: return slot == kOutL || slot == kOutR;
        default: return true;
    }
}

bool Offered(Scope scope, int slot, int channels) {
    switch (scope) {
        case Scope::kAll: return true;
        case Scope::kStereo: return channels == 2;
        case Scope::kMonoOrStereo: return channels <= 2;
        case Scope::kWithLfe: return channels == 6;
        case Scope::kSlot: return SlotPresent(channels, slot);
    }
    return false;
}

// A one-channel control's name on a plug-in with `channels` channels.
std::string SlotControlName(bool mute, int channels, int slot) {
    const std::string channel = ChannelName(channels, slot);
    if (mute) {
        if (channel.empty()) return "Kill output";
        // "Kill left", but "Kill LFE".
        std::string word = channel;
        // The lowering assumes the first letter is an upper-case ASCII letter.
        if (word.size() > 3) word[0] = static_cast<char>(word[0] - 'A' + 'a');
        return "Kill " + word;
    }
    return (channel.empty() ? std::string("Channel") : channel) + " output level";
}

Model BuildModel() {
    Model m;
    // Each port's default is read from these reference bytes, so the records must be loaded before
    // DescribeRecord records field addresses inside them.
    Preset preset{};
    LoadReferenceSettings(preset);
    GlobalData global{};
    LoadGlobalDefaults(global);
    auto presetGroup =
        DescribeRecord(kDravenaCoreType, kDescribePreset, "preset", &preset, sizeof preset);
    auto globalGroup =
        DescribeRecord(kDravenaCoreType, kDescribeGlobal, "global", &global, sizeof global);
    // Without both record descriptions the model has no ports at all, only this problem.
    if (!presetGroup || !globalGroup) {
        m.problems.push_back("the field tables describe no Dravena records");
        return m;
    }
    // A port starts with its symbol as its name and its type's full range; the annotation pass may
    // replace both.
    auto add = [&](RecordId record, std::string symbol, int offset, FieldType type,
                   const unsigned char* base) {
        ControlPort port;
        port.record = record;
        port.offset = offset;
        port.type = type;
        port.symbol = std::move(symbol);
        port.name = port.symbol;
        TypeRange(type, port.minimum, port.maximum);
        port.defaultValue = ReadRaw(type, base + offset);
        m.ports.push_back(std::move(port));
    };
    // Field offsets are the distance from the record's start to the address the field table gives.
    const auto* presetBase = reinterpret_cast<const unsigned char*>(&preset);
    for (const FieldNode& node : presetGroup->nodes) {
        if (node.type == FT_TEXT) continue;  // the preset name travels in the saved state
        add(RecordId::kPreset, node.key, static_cast<int>(node.address - presetBase), node.type,
            presetBase);
    }
    const auto* globalBase = reinterpret_cast<const unsigned char*>(&global);
    // Clashes are checked only against the preset ports, so a global field sharing a preset key
    // becomes global_<key> while the preset one keeps its key.
    const size_t presetPorts = m.ports.size();
    for (const FieldNode& node : globalGroup->nodes) {
        if (node.type == FT_TEXT) continue;
        std::string symbol = node.key;
        const bool clash = std::any_of(m.ports.begin(), m.ports.begin() + presetPorts,
                                       [&](const ControlPort& p) { return p.symbol == symbol; });
        if (clash) symbol = "global_" + symbol;
        add(RecordId::kGlobal, symbol, static_cast<int>(node.address - globalBase), node.type,
            globalBase);
    }
    for (const LiveByte& live : kLiveBytes) {
        add(RecordId::kGlobal, live.symbol, live.offset, FT_UINT8, globalBase);
    }

    // Matched annotations are erased, so whatever is left afterwards names no port.
    auto notes = Annotations();
    std::vector<Scope> scopes(m.ports.size(), Scope::kAll);
    std::vector<int> slots(m.ports.size(), -1);
    for (size_t i = 0; i < m.ports.size(); ++i) {
        ControlPort& port = m.ports[i];
        auto it = notes.find(port.symbol);
        if (it == notes.end()) continue;
        const Annotation& a = it->second;
        port.name = a.name;
        port.minimum = a.minimum;
        port.maximum = a.maximum;
        port.toggle = a.toggle;
        port.enumeration = a.enumeration;
        port.points = a.points;
        port.unit = a.unit;
        port.comment = a.comment;
        if (port.toggle) port.defaultValue = port.defaultValue != 0 ? 1 : 0;
        scopes[i] = a.scope;
        slots[i] = a.slot;
        // The shared list uses the 5.1 names; each variant list renames its slot controls below.
        if (a.scope == Scope::kSlot) port.name = SlotControlName(a.toggle, 6, a.slot);
        notes.erase(it);
    }
    // Each variant keeps only the ports its scope allows, e.g. the spatial controls only where
    // there are two channels.
    for (int v = 0; v < kVariantCount; ++v) {
        const int channels = kVariants[v].channels;
        for (size_t i = 0; i < m.ports.size(); ++i) {
            if (!Offered(scopes[i], slots[i], channels)) continue;
            ControlPort port = m.ports[i];
            if (scopes[i] == Scope::kSlot) {
                port.name = SlotControlName(port.toggle, channels, slots[i]);
            }
            m.variantPorts[v].push_back(std::move(port));
        }
    }
    for (const auto& [symbol, note] : notes) {
        m.problems.push_back("annotation for an unknown field: " + symbol);
    }
    for (const ControlPort& port : m.ports) {
        // Catches an annotated range narrower than the reference default, e.g. a default of 120 on
        // a field annotated 0 to 100.
        if (port.defaultValue < port.minimum || port.defaultValue > port.maximum) {
            m.problems.push_back("default outside the range: " + port.symbol);
        }
        if (!port.enumeration && !port.points.empty()) {
            m.problems.push_back("scale points on a control that is not a choice: " + port.symbol);
        }
    }
    return m;
}

const Model& TheModel() {
    // A function-local static is initialised once, on the first call, and C++ makes that
    // initialisation safe when threads race to it.
    static const Model model = BuildModel();
    return model;
}

// Meter slot order Ls, L, C, R, Rs, LFE.
constexpr const char* kMeterSymbols[6] = {"ls", "lf", "cc", "rf", "rs", "sw"};

}  // namespace

// The URI is kUriBase followed by the variant key.
std::string PluginUri(const Variant& variant) {
    return std::string(kUriBase) + variant.key;
}

// Returns null when the URI matches no variant.
const Variant* FindVariant(std::string_view uri) {
    for (const Variant& v : kVariants) {
        if (uri == PluginUri(v)) return &v;
    }
    return nullptr;
}

float MeterDecibels(MeterScale scale, uint8_t code) {
    switch (scale) {
        // Code 249 is 0 dB and each step is a quarter decibel, so code 0 reads -62.25 dB.
        case MeterScale::kLevel: return (static_cast<float>(code) - 249.0f) / 4.0f;
        // Code 255 reads about 36.4 dB of reduction.
        case MeterScale::kAgcReduction: return static_cast<float>(code) / 7.0f;
        // Code 255 reads about 6.1 dB.
        case MeterScale::kLimiterFinal: return static_cast<float>(code) / 41.5f;
    }
    return 0.0f;
}

const std::vector<ControlPort>& ControlPorts() {
    return TheModel().ports;
}

// Variants are matched by key, not by address; an unknown key falls back to the full 5.1 list.
const std::vector<ControlPort>& ControlPorts(const Variant& variant) {
    for (int v = 0; v < kVariantCount; ++v) {
        if (std::strcmp(kVariants[v].key, variant.key) == 0) {
            return TheModel().variantPorts[v];
        }
    }
    return TheModel().ports;
}

const std::vector<std::string>& ModelProblems() {
    return TheModel().problems;
}

// Meters come in a fixed order: input peaks, input AGC, two per band, final limiter gain, limiter
// state, output peaks. That gives 15 ports for mono, 19 for stereo and 35 for 5.1.
std::vector<MeterPort> MeterPorts(const Variant& variant) {
    std::vector<MeterPort> meters;
    const float levelMin = MeterDecibels(MeterScale::kLevel, 0);
    const float levelMax = MeterDecibels(MeterScale::kLevel, 249);
    const float agcMax = MeterDecibels(MeterScale::kAgcReduction, 255);
    const float limMax = MeterDecibels(MeterScale::kLimiterFinal, 255);
    // "Left input peak"; the mono plug-in's "Input peak".
    auto perSlot = [&](const char* prefix, const char* what, int first, MeterScale scale,
                       float hi) {
        for (int s = 0; s < 6; ++s) {
            if (!SlotPresent(variant.channels, s)) continue;
            std::string name = ChannelName(variant.channels, s);
            // Without a channel name the description stands alone, capitalised: "Input peak".
            if (name.empty()) {
                name = what;
                name[0] = static_cast<char>(name[0] - 'a' + 'A');
            } else {
                name += std::string(" ") + what;
            }
            // The meter's index is the byte offset in dravenaMeterData plus the slot, so the
            // per-slot arrays are indexed by slot even where the plug-in lacks that channel.
            meters.push_back({std::string(prefix) + kMeterSymbols[s], name, first + s, scale,
                              scale == MeterScale::kLevel ? levelMin : 0.0f, hi});
        }
    };
    perSlot("level_in_", "input peak", offsetof(dravenaMeterData, input_peak), MeterScale::kLevel,
            levelMax);
    meters.push_back({"agc_reduction", "Input AGC gain reduction",
                      offsetof(dravenaMeterData, inagc_gain), MeterScale::kAgcReduction, 0.0f,
                      agcMax});
    for (int b = 0; b < 5; ++b) {
        const std::string n = std::to_string(b + 1);
        meters.push_back({"band" + n + "_agc_reduction", "Band " + n + " AGC gain reduction",
                          static_cast<int>(offsetof(dravenaMeterData, band_agc_gain)) + b,
                          MeterScale::kAgcReduction, 0.0f, agcMax});
        meters.push_back({"band" + n + "_reduction",
                          "Band " + n + " AGC and limiter gain reduction",
                          static_cast<int>(offsetof(dravenaMeterData, band_reduction)) + b,
                          MeterScale::kAgcReduction, 0.0f, agcMax});
    }
    perSlot("limiter_", "final limiter gain reduction",
            offsetof(dravenaMeterData, final_limiter_gain), MeterScale::kLimiterFinal, limMax);
    perSlot("limiter_state_", "final limiter state",
            offsetof(dravenaMeterData, final_limiter_state), MeterScale::kLimiterFinal, limMax);
    perSlot("level_out_", "output peak", offsetof(dravenaMeterData, output_peak),
            MeterScale::kLevel, levelMax);
    return meters;
}

// Ports are numbered audio inputs, audio outputs, control, notify, latency, controls, meters, true
// peak, enabled, late blocks. For stereo: inputs 0 and 1, outputs 2 and 3, control 4, notify 5,
// latency 6, first control 7.
PortLayout LayoutOf(const Variant& variant) {
    PortLayout l;
    l.channels = variant.channels;
    l.audioIn = 0;
    l.audioOut = variant.channels;
    l.control = 2 * variant.channels;
    l.notify = l.control + 1;
    l.latency = l.control + 2;
    l.firstControl = l.control + 3;
    l.controlCount = static_cast<int>(ControlPorts(variant).size());
    l.firstMeter = l.firstControl + l.controlCount;
    l.meterCount = static_cast<int>(MeterPorts(variant).size());
    l.truePeak = l.firstMeter + l.meterCount;
    l.enabled = l.truePeak + 1;
    l.lateBlocks = l.enabled + 1;
    l.total = l.lateBlocks + 1;
    return l;
}

int ReadField(const ControlPort& port, const unsigned char* record) {
    const int v = ReadRaw(port.type, record + port.offset);
    // A toggle reads any non-zero byte as 1.
    return port.toggle ? (v != 0 ? 1 : 0) : v;
}

void WriteField(const ControlPort& port, unsigned char* record, float value) {
    int v = port.defaultValue;
    // NaN or infinity writes the port's default; finite values are clamped to the annotated range
    // and rounded half away from zero, so 63.5 becomes 64 and 150 on a 0 to 100 port becomes 100.
    if (std::isfinite(value)) {
        const float held =
            std::clamp(value, static_cast<float>(port.minimum), static_cast<float>(port.maximum));
        v = static_cast<int>(std::lround(held));
    }
    if (port.toggle) v = v != 0 ? 1 : 0;
    unsigned char* at = record + port.offset;
    switch (port.type) {
        case FT_INT16:
        case FT_UINT16: {
            // The uint16_t cast keeps the two's complement bits, so -1 is stored as 0xFFFF and
            // ReadRaw of an FT_INT16 field returns -1.
            const auto raw = static_cast<uint16_t>(v);
            std::memcpy(at, &raw, sizeof raw);
            return;
        }
        // A signed byte of -5 is stored as 251, which ReadRaw turns back into -5.
        default: at[0] = static_cast<unsigned char>(v); return;  // modulo 256: s8 fields too
    }
}

}  // namespace tessel::lv2
