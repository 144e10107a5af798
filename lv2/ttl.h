// Turtle text of the bundle: the plug-in descriptions, the manifest, and presets
// made from Preset records (the reference settings, or a .brn file).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <vector>

#include "lv2/ports.h"
#include "params/records.h"

namespace tessel::lv2 {

inline constexpr const char* kBinaryName = "tessel51.so";
inline constexpr const char* kDescriptionFile = "tessel51.ttl";

// Project facts every plug-in carries. The interface version follows LV2's rule:
// an even minor version is a release, and a host that sees a higher one reloads
// the description.
inline constexpr const char* kLicenseUri = "urn:tessel51:license";
inline constexpr const char* kMaintainerName = "Tessel 5.1 maintainers";
inline constexpr const char* kMaintainerMail =
    "maintainers@users.noreply.c-seed-6986e3e0.example";
inline constexpr int kMinorVersion = 4;
inline constexpr int kMicroVersion = 0;

// A sentence added to a control's comment (empty: none).
using PortNote = std::function<std::string(const ControlPort&)>;
// The three plug-ins with every port (stereo and 5.1 audio as port groups), the
// project and the .brn path parameter; `note` adds to the controls' comments.
std::string PluginDescription(const PortNote& note = {});
// manifest.ttl of the plug-in bundle: the plug-ins and each one's reference preset.
std::string BundleManifest();
// The file of a plug-in's reference preset in the bundle.
std::string ReferencePresetFile(const Variant& variant);

// A preset file (its subject is the file itself, "<>") setting the port of every
// preset field the plug-in offers to the record's value, labelled with the preset's name, for one
// plug-in (a preset applies to exactly one, so that a host lists it only there).
std::string PresetTurtle(const Preset& preset, const Variant& variant);
// manifest.ttl of a bundle holding preset files, each for its plug-in.
struct PresetFile {
    std::string file;
    const Variant* variant;
};
std::string PresetManifest(const std::vector<PresetFile>& files);
// A file-name part made from a preset name: lower-case letters, digits and '-'
// only (never empty, never a path).
std::string PresetSlug(std::string_view name);
// The preset's name up to its terminator (at most 63 characters).
std::string PresetName(const Preset& preset);

}  // namespace tessel::lv2
