// The port model of the LV2 plug-ins: which ports each of the three plug-ins has,
// in which order, and what every control port stands for in the records.
//
// The control inputs come from the field tables (DescribeRecord over the Preset
// and GlobalData records), so a field added to a table becomes a port without an
// edit here; the live GlobalData bytes that have no text name (bypass, routing,
// mutes) are added after them. Ranges narrower than the field's width and the
// names of enumerated choices come from the annotations in ports.cpp, which are
// checked against the tables when the model is built. Defaults are the reference
// settings and the global defaults.
//
// The generator writes the Turtle description from this model at build time and
// the plug-in binary builds the same model at run time, so the two always agree
// on port indexes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "params/fields.h"
#include "params/records.h"

namespace tessel::lv2 {

inline constexpr const char* kUriBase = "urn:tessel51:";
// Samples per engine block: the player's block, so that the plug-in renders what
// the Winamp plug-in and `tessel51 process` render for the same input.
inline constexpr int kEngineBlockFrames = 576;

// The three plug-ins of the bundle.
struct Variant {
    const char* key;   // URI suffix and file-name part: "mono", "stereo", "surround51"
    const char* name;  // shown by hosts
    int channels;      // host channels, in host order (5.1: L, R, C, LFE, Ls, Rs)
};
inline constexpr Variant kVariants[] = {
    {"mono", "Tessel 5.1 (mono)", 1},
    {"stereo", "Tessel 5.1 (stereo)", 2},
    {"surround51", "Tessel 5.1 (5.1)", 6},
};
inline constexpr int kVariantCount = 3;
std::string PluginUri(const Variant& variant);
// The variant for a plug-in URI, or null.
const Variant* FindVariant(std::string_view uri);

enum class RecordId : uint8_t { kPreset, kGlobal };

struct ScalePoint {
    int value;
    std::string label;
};

// The unit a control's own value is in (declared to hosts as units:unit). Only
// where the port's number is itself that quantity: a byte that picks a step of an
// exponential law (a drive, a mix, a time constant) has none.
enum class Unit : uint8_t { kNone, kDecibel };

// A control input bound to one numeric field of the live preset or the global record.
struct ControlPort {
    std::string symbol;  // the field name (global fields whose name a preset field
                         // also has get the prefix "global_")
    std::string name;
    RecordId record = RecordId::kPreset;
    int offset = 0;  // byte offset in the record
    FieldType type = FT_UINT8;
    int minimum = 0;
    int maximum = 255;
    int defaultValue = 0;
    bool toggle = false;       // 0 or 1 for the host, any non-zero byte for the engine
    bool enumeration = false;  // only the scale points are meaningful
    std::vector<ScalePoint> points;  // only on enumerations: hosts (GStreamer) offer a
                                     // port with scale points as a choice among them
    Unit unit = Unit::kNone;
    std::string comment;  // what a value means, where the name cannot say it
};

// How a meter byte becomes decibels.
enum class MeterScale : uint8_t {
    kLevel,         // 80 log10((peak + 1) / 32768) + 249: dBFS = (code - 249) / 4
    kAgcReduction,  // -140 log10(gain ratio): dB = code / 7
    kLimiterFinal,  // -830 log10(g / 131072): dB = code / 41.5
};

// A control output carrying one byte of the meter record, in dB.
struct MeterPort {
    std::string symbol;
    std::string name;
    int offset = 0;  // byte of dravenaMeterData
    MeterScale scale = MeterScale::kLevel;
    float minimum = 0.0f;
    float maximum = 0.0f;
};

// Faults of the model found while building it (an annotation for a field the
// tables lack, a default outside its range); empty when the model is sound.
const std::vector<std::string>& ModelProblems();

// The decibel value of a meter code.
float MeterDecibels(MeterScale scale, uint8_t code);

// Every control the records offer, in port order, named as the 5.1 plug-in names
// them.
const std::vector<ControlPort>& ControlPorts();
// The control inputs of a variant, in port order: the controls that can change its
// audio (output levels and kills only for the channels it has, the spatial enhancer
// only on stereo, the hiss reducer not on 5.1, bass enhancement only with an LFE),
// named for its channels. Symbols are the same in every variant.
const std::vector<ControlPort>& ControlPorts(const Variant& variant);
// The meter outputs of a variant: level and limiter meters only for the channels
// it has (named for them), the AGC meters always.
std::vector<MeterPort> MeterPorts(const Variant& variant);

// The true-peak ceiling port (not a record field): at kTruePeakOff or above the
// limiter is off; below, the ceiling in dBTP, held within the range.
inline constexpr const char* kTruePeakSymbol = "true_peak_ceiling";
inline constexpr const char* kTruePeakName = "True-peak ceiling";
inline constexpr float kTruePeakOff = 0.0f;
inline constexpr float kTruePeakHighest = -0.1f;
inline constexpr float kTruePeakLowest = -3.0f;

// Port indexes of a variant: audio inputs, audio outputs, the control and notify
// atom ports, the latency output, the control inputs, the meter outputs, the
// true-peak ceiling, the host's on/off switch (designated lv2:enabled: 1
// processes, 0 bypasses, the inverse of the bypass control), then the count of
// blocks the block worker delivered late.
struct PortLayout {
    int channels = 0;
    int audioIn = 0;
    int audioOut = 0;
    int control = 0;
    int notify = 0;
    int latency = 0;
    int firstControl = 0;
    int controlCount = 0;
    int firstMeter = 0;
    int meterCount = 0;
    int truePeak = 0;
    int enabled = 0;
    int lateBlocks = 0;
    int total = 0;
};
PortLayout LayoutOf(const Variant& variant);

// Reads a control port's field from a record image as the port shows it (toggles
// as 0 or 1).
int ReadField(const ControlPort& port, const unsigned char* record);
// Writes a port value into a record image: rounded to the nearest whole number,
// held inside the port's range; a toggle writes 0 or 1.
void WriteField(const ControlPort& port, unsigned char* record, float value);

}  // namespace tessel::lv2
