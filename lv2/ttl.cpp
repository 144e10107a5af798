/*
 * Generates the Turtle text of the LV2 bundle: the plug-in description with every port of each
 * variant, the bundle manifest that points hosts at the binary, the description and the reference
 * presets, and the files and manifest of a preset bundle. Each writer starts with the same prefix
 * block and builds its text in an ostringstream. Literals go through Quoted, numbers through
 * Number and URIs through Iri. Port indices come from the variant's PortLayout, so each port entry
 * carries its own index whatever the order of writing. PresetTurtle reads control values straight
 * out of a Preset record with ReadField.
 */
#include "lv2/ttl.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "lv2/ports.h"
#include "platform/utf8.h"

namespace tessel::lv2 {
namespace {

// Every document begins with this block, so each file parses on its own with all prefixes
// declared, used or not.
constexpr const char* kPrefixes =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
    "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n\n";

// The character a byte stands for in Windows-1252, the code page preset names
// are written in on the plug-in's system (U+FFFD for its five unused bytes).
unsigned Windows1252(unsigned char byte) {
    // Indexed by the byte minus 0x80, so it covers only the 32 bytes 0x80 to 0x9F.
    static const unsigned kHigh[32] = {
        0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    // Every other byte stands for the code point of its own value, e.g. 0xE9 returns 0xE9.
    return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : byte;
}

// A Turtle string literal: quotes, backslashes and control characters escaped.
// Turtle is UTF-8: well-formed UTF-8 is kept as it is, and every other byte (a
// name written on Windows in its 8-bit code page, "Caf\xE9") is taken as a
// Windows-1252 character and written as its \u escape, so the file always
// parses and the name reads as it was meant.
std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        // A quote or backslash gets a backslash before it, so the literal neither ends early nor
        // starts a stray escape.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
            ++i;
        } else if (u < 0x20 || u == 0x7F) {
            char buffer[12];
            std::snprintf(buffer, sizeof buffer, "\\u%04X", u);
            out += buffer;
            ++i;
        } else if (const size_t length = platform::Utf8SequenceLength(text, i); length != 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            char buffer[12];
            std::snprintf(buffer, sizeof buffer, "\\u%04X", Windows1252(u));
            out += buffer;
            ++i;
        }
    }
    return out + "\"";
}

// Always four decimals, e.g. -12 gives "-12.0000", the form the lv2-preset test looks for in a
// preset file.
std::string Number(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.4f", v);
    return buffer;
}

// The URI goes in unescaped, as given.
std::string Iri(const std::string& uri) {
    return "<" + uri + ">";
}

// Declared once as an lv2:Parameter in PluginDescription and listed by each plug-in as
// patch:writable.
std::string BrnParameter() {
    return std::string(kUriBase) + "brn_file";
}

// One indented statement ending in " ;", shared by the bundle manifest, the preset files and the
// preset manifest, so each preset names exactly one plug-in.
std::string AppliesTo(const Variant& v) {
    return "    lv2:appliesTo " + Iri(PluginUri(v)) + " ;\n";
}

// The project all three plug-ins belong to.
std::string ProjectUri() {
    return std::string(kUriBase) + "project";
}

// The audio port groups of a variant: its input and its output.
std::string GroupUri(const Variant& v, bool input) {
    // E.g. urn:tessel51:stereo gives urn:tessel51:stereo:in and urn:tessel51:stereo:out.
    return PluginUri(v) + (input ? ":in" : ":out");
}
// Called only for variants of more than one channel; any count other than 2 gets the 5.1 class.
const char* GroupClass(const Variant& v) {
    return v.channels == 2 ? "pg:StereoGroup" : "pg:FivePointOneGroup";
}

// Symbols and names of the audio ports: mono "in"/"out", stereo L R, 5.1 in host order.
// The designation tells a host which loudspeaker each port feeds.
struct ChannelName {
    const char* symbol;
    const char* name;
    const char* designation;
};
// AudioPort indexes these by channel number, so a stereo channel must be 0 or 1 and a 5.1 channel
// 0 to 5.
constexpr ChannelName kStereoChannels[] = {{"l", "Left", "pg:left"}, {"r", "Right", "pg:right"}};
constexpr ChannelName kSurroundChannels[] = {
    {"l", "L", "pg:left"},   {"r", "R", "pg:right"},          {"c", "C", "pg:center"},
    {"lfe", "LFE", "pg:lowFrequencyEffects"}, {"ls", "Ls", "pg:rearLeft"},
    {"rs", "Rs", "pg:rearRight"}};

// Mono ports keep the bare "in"/"out" symbols and "Input"/"Output" names with no group; otherwise
// the symbol gets the channel suffix and the port joins its group, e.g. stereo output channel 1
// gives symbol "out_r" and name "Right out".
void AudioPort(std::ostringstream& t, bool input, int index, const Variant& v, int channel) {
    const char* direction = input ? "in" : "out";
    std::string symbol = direction;
    std::string name = input ? "Input" : "Output";
    std::string group;
    if (v.channels > 1) {
        const ChannelName& c =
            v.channels == 2 ? kStereoChannels[channel] : kSurroundChannels[channel];
        symbol += std::string("_") + c.symbol;
        name = std::string(c.name) + (input ? " in" : " out");
        group = "        pg:group " + Iri(GroupUri(v, input)) + " ;\n        lv2:designation " +
                c.designation + " ;\n";
    }
    // The group lines sit between the class and index lines and are empty for mono.
    t << "    [\n        a lv2:" << (input ? "InputPort" : "OutputPort") << " , lv2:AudioPort ;\n"
      << group << "        lv2:index " << index << " ;\n        lv2:symbol " << Quoted(symbol)
      << " ;\n        lv2:name " << Quoted(name) << "\n    ]";
}

void ControlInput(std::ostringstream& t, int index, const ControlPort& p, const PortNote& note) {
    t << "    [\n        a lv2:InputPort , lv2:ControlPort ;\n"
      << "        lv2:index " << index << " ;\n"
      << "        lv2:symbol " << Quoted(p.symbol) << " ;\n"
      << "        lv2:name " << Quoted(p.name) << " ;\n"
      << "        lv2:default " << Number(p.defaultValue) << " ;\n"
      << "        lv2:minimum " << Number(p.minimum) << " ;\n"
      << "        lv2:maximum " << Number(p.maximum) << " ;\n";
    // The port's own comment wins; only when it is empty is the note callback, if set, asked for
    // one. If both give nothing, no rdfs:comment is written.
    std::string comment = p.comment;
    if (comment.empty() && note) comment = note(p);
    if (!comment.empty()) t << "        rdfs:comment " << Quoted(comment) << " ;\n";
    if (p.unit == Unit::kDecibel) t << "        units:unit units:db ;\n";
    // Toggle ports are only lv2:toggled; every other control port is declared integer, with
    // enumeration added for choices.
    if (p.toggle) {
        t << "        lv2:portProperty lv2:toggled";
    } else {
        t << "        lv2:portProperty lv2:integer";
        if (p.enumeration) t << " , lv2:enumeration";
    }
    // The first point opens lv2:scalePoint after " ;" and later ones follow after a comma; with no
    // points the portProperty statement is closed directly by the last line.
    for (size_t i = 0; i < p.points.size(); ++i) {
        t << (i == 0 ? " ;\n        lv2:scalePoint " : " ,\n            ");
        t << "[ rdfs:label " << Quoted(p.points[i].label) << " ; rdf:value "
          << Number(p.points[i].value) << " ]";
    }
    t << "\n    ]";
}

// A meter defaults to its minimum, and every meter is in decibels.
void MeterOutput(std::ostringstream& t, int index, const MeterPort& m) {
    t << "    [\n        a lv2:OutputPort , lv2:ControlPort ;\n"
      << "        lv2:index " << index << " ;\n"
      << "        lv2:symbol " << Quoted(m.symbol) << " ;\n"
      << "        lv2:name " << Quoted(m.name) << " ;\n"
      << "        lv2:default " << Number(m.minimum) << " ;\n"
      << "        lv2:minimum " << Number(m.minimum) << " ;\n"
      << "        lv2:maximum " << Number(m.maximum) << " ;\n"
      << "        units:unit units:db\n    ]";
}

// The input and output groups of a stereo or 5.1 plug-in.
void Groups(std::ostringstream& t, const Variant& v) {
    // The input group is written first, so the output group's pg:source refers to a group already
    // described.
    for (bool input : {true, false}) {
        t << Iri(GroupUri(v, input)) << "\n    a " << GroupClass(v) << " , "
          << (input ? "pg:InputGroup" : "pg:OutputGroup") << " ;\n";
        if (!input) t << "    pg:source " << Iri(GroupUri(v, true)) << " ;\n";
        t << "    lv2:symbol " << Quoted(input ? "in" : "out") << " ;\n    lv2:name "
          << Quoted(input ? "Input" : "Output") << " .\n\n";
    }
}

// Ports are written as audio inputs, audio outputs, the two atom ports, latency, controls, meters,
// true-peak ceiling, enabled and late blocks; the index of each comes from the layout, not from
// this order.
void Plugin(std::ostringstream& t, const Variant& v, const PortNote& note) {
    const PortLayout l = LayoutOf(v);
    if (v.channels > 1) Groups(t, v);
    t << Iri(PluginUri(v)) << "\n"
      << "    a lv2:Plugin , lv2:DynamicsPlugin , doap:Project ;\n"
      << "    doap:name " << Quoted(v.name) << " ;\n"
      << "    lv2:project " << Iri(ProjectUri()) << " ;\n"
      << "    doap:license " << Iri(kLicenseUri) << " ;\n"
      << "    doap:maintainer [ a foaf:Person ; foaf:name " << Quoted(kMaintainerName)
      << " ; foaf:mbox <mailto:" << kMaintainerMail << "> ] ;\n"
      << "    lv2:minorVersion " << kMinorVersion << " ;\n"
      << "    lv2:microVersion " << kMicroVersion << " ;\n"
      << "    rdfs:comment \"Broadcast processor: input AGC, four or five band AGCs with noise "
         "gates and look-ahead limiters, final limiter, spatial enhancer and hiss reducer.\" ;\n"
      << "    lv2:optionalFeature lv2:hardRTCapable , urid:map , work:schedule ;\n"
      << "    lv2:extensionData work:interface , state:interface ;\n"
      << "    patch:writable " << Iri(BrnParameter()) << " ;\n";
    if (v.channels > 1) {
        t << "    pg:mainInput " << Iri(GroupUri(v, true)) << " ;\n"
          << "    pg:mainOutput " << Iri(GroupUri(v, false)) << " ;\n";
    }
    t << "    lv2:port\n";
    bool first = true;
    // Writes the separator before every port but the first, so the list ends with no comma before
    // the closing " .".
    auto next = [&] {
        if (!first) t << " ,\n";
        first = false;
    };
    for (int c = 0; c < l.channels; ++c) {
        next();
        AudioPort(t, true, l.audioIn + c, v, c);
    }
    for (int c = 0; c < l.channels; ++c) {
        next();
        AudioPort(t, false, l.audioOut + c, v, c);
    }
    // Both atom ports are connectionOptional, so a host may run the plug-in without connecting
    // them.
    next();
    t << "    [\n        a lv2:InputPort , atom:AtomPort ;\n"
      << "        atom:bufferType atom:Sequence ;\n        atom:supports patch:Message ;\n"
      << "        lv2:designation lv2:control ;\n"
      << "        lv2:portProperty lv2:connectionOptional ;\n"
      << "        lv2:index " << l.control << " ;\n"
      << "        lv2:symbol \"control\" ;\n        lv2:name \"Control\"\n    ]";
    next();
    t << "    [\n        a lv2:OutputPort , atom:AtomPort ;\n"
      << "        atom:bufferType atom:Sequence ;\n        atom:supports patch:Message ;\n"
      << "        lv2:designation lv2:control ;\n"
      << "        lv2:portProperty lv2:connectionOptional ;\n"
      << "        lv2:index " << l.notify << " ;\n"
      << "        lv2:symbol \"notify\" ;\n        lv2:name \"Notify\"\n    ]";
    next();
    t << "    [\n        a lv2:OutputPort , lv2:ControlPort ;\n"
      << "        lv2:designation lv2:latency ;\n"
      << "        lv2:portProperty lv2:integer , pprops:notOnGUI ;\n"
      << "        lv2:index " << l.latency << " ;\n"
      << "        lv2:symbol \"latency\" ;\n        lv2:name \"Latency\" ;\n"
      << "        lv2:minimum 0.0 ;\n        lv2:maximum 4096.0 ;\n"
      << "        units:unit units:frame\n    ]";
    // A control's index is firstControl plus its position in ControlPorts; lv2info's port list is
    // checked against exactly this.
    const auto& controls = ControlPorts(v);
    for (size_t i = 0; i < controls.size(); ++i) {
        next();
        ControlInput(t, l.firstControl + static_cast<int>(i), controls[i], note);
    }
    const auto meters = MeterPorts(v);
    for (size_t i = 0; i < meters.size(); ++i) {
        next();
        MeterOutput(t, l.firstMeter + static_cast<int>(i), meters[i]);
    }
    next();
    // Ranges from kTruePeakLowest up to kTruePeakOff with off as the default, and it has no scale
    // points, as the lv2info test requires of this port.
    t << "    [\n        a lv2:InputPort , lv2:ControlPort ;\n"
      << "        lv2:index " << l.truePeak << " ;\n"
      << "        lv2:symbol " << Quoted(kTruePeakSymbol) << " ;\n"
      << "        lv2:name " << Quoted(kTruePeakName) << " ;\n"
      << "        rdfs:comment \"0 (the top of the range) is off; -0.1 to -3 dBTP is the "
         "largest oversampled peak of the output (adds the limiter's look-ahead to the "
         "latency); values between 0 and -0.1 hold the output at -0.1 dBTP\" ;\n"
      << "        lv2:default " << Number(kTruePeakOff) << " ;\n"
      << "        lv2:minimum " << Number(kTruePeakLowest) << " ;\n"
      << "        lv2:maximum " << Number(kTruePeakOff) << " ;\n"
      << "        units:unit units:db\n    ]";
    // The host's own on/off switch; the bypass control above is its inverse.
    next();
    t << "    [\n        a lv2:InputPort , lv2:ControlPort ;\n"
      << "        lv2:designation lv2:enabled ;\n"
      << "        lv2:portProperty lv2:toggled , pprops:notOnGUI ;\n"
      << "        lv2:index " << l.enabled << " ;\n"
      << "        lv2:symbol \"enabled\" ;\n        lv2:name \"Enabled\" ;\n"
      << "        lv2:default 1.0 ;\n        lv2:minimum 0.0 ;\n        lv2:maximum 1.0\n    ]";
    // Blocks whose processing was not ready in time (played unprocessed, in time).
    next();
    t << "    [\n        a lv2:OutputPort , lv2:ControlPort ;\n"
      << "        lv2:portProperty lv2:integer , pprops:notOnGUI ;\n"
      << "        lv2:index " << l.lateBlocks << " ;\n"
      << "        lv2:symbol \"late_blocks\" ;\n        lv2:name \"Late blocks\" ;\n"
      << "        lv2:minimum 0.0 ;\n        lv2:maximum 16777216.0\n    ]";
    // Ends the plug-in subject; every port before it was closed without a terminator.
    t << " .\n\n";
}

}  // namespace

// Writes the project, the preset-file parameter, then one plug-in per entry of kVariants in that
// order; note fills the comments of control ports that have none.
std::string PluginDescription(const PortNote& note) {
    std::ostringstream t;
    t << kPrefixes;
    t << Iri(ProjectUri()) << "\n    a doap:Project ;\n    doap:name \"Tessel 5.1\" ;\n"
      << "    doap:license " << Iri(kLicenseUri) << " ;\n"
      << "    doap:maintainer [ a foaf:Person ; foaf:name " << Quoted(kMaintainerName)
      << " ; foaf:mbox <mailto:" << kMaintainerMail << "> ] .\n\n";
    t << Iri(BrnParameter()) << "\n    a lv2:Parameter ;\n"
      << "    rdfs:label \"Preset file (.brn)\" ;\n    rdfs:range atom:Path .\n\n";
    for (const Variant& v : kVariants) Plugin(t, v, note);
    return t.str();
}

// Each reference preset is its own subject whose rdfs:seeAlso points at the same file, and its
// appliesTo lets a host reach the right plug-in from the preset.
std::string BundleManifest() {
    std::ostringstream t;
    t << kPrefixes;
    for (const Variant& v : kVariants) {
        t << Iri(PluginUri(v)) << "\n    a lv2:Plugin ;\n"
          << "    lv2:binary <" << kBinaryName << "> ;\n"
          << "    rdfs:seeAlso <" << kDescriptionFile << "> .\n\n";
    }
    for (const Variant& v : kVariants) {
        const std::string file = ReferencePresetFile(v);
        t << "<" << file << ">\n    a pset:Preset ;\n"
          << AppliesTo(v) << "    rdfs:seeAlso <" << file << "> .\n\n";
    }
    return t.str();
}

std::string ReferencePresetFile(const Variant& variant) {
    // E.g. the key "stereo" gives "reference-settings-stereo.ttl".
    return std::string("reference-settings-") + variant.key + ".ttl";
}

std::string PresetName(const Preset& preset) {
    // The name ends at the first NUL in the fixed field; with none, every byte but the field's
    // last is taken.
    const void* nul = std::memchr(preset.presetname, '\0', sizeof preset.presetname);
    const size_t length =
        nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - preset.presetname)
                       : sizeof preset.presetname - 1;
    return std::string(preset.presetname, length);
}

// The subject "<>" is the preset file itself. Only ports whose record is the preset record are
// written, each read from the raw bytes of the Preset, e.g. output_level=-12 gives [ lv2:symbol
// "output_level" ; pset:value -12.0000 ].
std::string PresetTurtle(const Preset& preset, const Variant& variant) {
    std::ostringstream t;
    t << kPrefixes << "<>\n    a pset:Preset ;\n"
      << AppliesTo(variant) << "    rdfs:label " << Quoted(PresetName(preset)) << " ;\n"
      << "    lv2:port";
    const auto* record = reinterpret_cast<const unsigned char*>(&preset);
    bool first = true;
    for (const ControlPort& port : ControlPorts(variant)) {
        if (port.record != RecordId::kPreset) continue;
        // The first entry starts on a new line after lv2:port, later ones after a comma.
        t << (first ? "\n" : " ,\n") << "        [ lv2:symbol " << Quoted(port.symbol)
          << " ; pset:value " << Number(ReadField(port, record)) << " ]";
        first = false;
    }
    t << " .\n";
    return t.str();
}

std::string PresetManifest(const std::vector<PresetFile>& files) {
    std::ostringstream t;
    t << kPrefixes;
    for (const PresetFile& f : files) {
        // f.variant is dereferenced, so each PresetFile must point to a variant.
        t << "<" << f.file << ">\n    a pset:Preset ;\n"
          << AppliesTo(*f.variant) << "    rdfs:seeAlso <" << f.file << "> .\n\n";
    }
    return t.str();
}

// Only ASCII letters, lower-cased, and digits are kept; each run of other bytes becomes one dash,
// and none is added at the start. E.g. `../../Night "Talk"` gives "night-talk", and "Caf\xE9 \xFF"
// gives "caf".
std::string PresetSlug(std::string_view name) {
    std::string slug;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (keep) {
            slug += c;
        } else if (!slug.empty() && slug.back() != '-') {
            slug += '-';
        }
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    // A name with no letter or digit falls back to "preset", so the bundle and file names are
    // never empty.
    return slug.empty() ? "preset" : slug;
}

}  // namespace tessel::lv2
