// tessel51 lv2-preset: a .brn preset file as an LV2 preset bundle for the
// tessel51.lv2 plug-ins.
#pragma once

#include <string>

namespace tessel {

// Reads the preset section of brnPath (over the reference settings, as a fresh
// plug-in would load it) and writes outputDir/tessel51-<name>.lv2/ with its
// manifest and preset file; <name> is made of the preset's name and can never
// leave outputDir. Prints the bundle's path. Returns the exit status (0, or 1 with
// a message on standard error).
int RunLv2Preset(const std::string& brnPath, const std::string& outputDir);

}  // namespace tessel
