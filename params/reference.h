// The reference settings of a Preset and the defaults of the GlobalData record.
#pragma once

#include "params/records.h"

namespace tessel {

// Name "REFERENCE SETTINGS" (the rest of the 64-byte name zeroed) and the
// reference values of bytes 76..140. The header, the check word (bytes 0..11) and
// the reserved tail (141..151) are left as they are.
void LoadReferenceSettings(Preset& preset);

// Defaults of bytes 12..42, the unnamed live bytes 24..39 included (only the band
// limiters on). Bytes 0..11 and 43..59 are left as they are.
void LoadGlobalDefaults(GlobalData& global);

}  // namespace tessel
