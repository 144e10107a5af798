// tessel51 lv2-preset: a .brn preset file as an LV2 preset bundle for the
// tessel51.lv2 plug-ins.
#pragma once

#include <string>

namespace tessel {

// Reads the preset section of brnPath (over the reference settings, as a fresh
// plug-in would load it) and writes outputDir/tessel51-<name>.lv2/ with its
// manifest and one preset file per plug-in it is for (`plugin`: "mono", "stereo",
// "surround51" or "all"); <name> is made of the preset's name and can never leave
// outputDir. Prints the bundle's path and the plug-ins the preset is for. Returns
// the exit status (0; 1 when the file or the bundle fails, 2 for an unknown
// plug-in, with a message on standard error).
int RunLv2Preset(const std::string& brnPath, const std::string& outputDir,
                 const std::string& plugin);

}  // namespace tessel
