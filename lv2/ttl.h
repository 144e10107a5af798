// Turtle text of the bundle: the plug-in descriptions, the manifest, and presets
// made from Preset records (the reference settings, or a .brn file).
#pragma once

#include <string>
#include <string_view>

#include "params/records.h"

namespace tessel::lv2 {

inline constexpr const char* kBinaryName = "tessel51.so";
inline constexpr const char* kDescriptionFile = "tessel51.ttl";
inline constexpr const char* kReferencePresetFile = "reference-settings.ttl";

// The three plug-ins with every port, and the .brn path parameter.
std::string PluginDescription();
// manifest.ttl of the plug-in bundle: the plug-ins and the reference preset.
std::string BundleManifest();

// A preset file (its subject is the file itself, "<>") setting every preset
// field's port to the record's value, labelled with the preset's name, for all
// three plug-ins.
std::string PresetTurtle(const Preset& preset);
// manifest.ttl of a bundle holding one preset file.
std::string PresetManifest(std::string_view presetFile);
// A file-name part made from a preset name: lower-case letters, digits and '-'
// only (never empty, never a path).
std::string PresetSlug(std::string_view name);
// The preset's name up to its terminator (at most 63 characters).
std::string PresetName(const Preset& preset);

}  // namespace tessel::lv2
