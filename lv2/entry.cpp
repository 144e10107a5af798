// The one symbol the plug-in binary exports.
#include <lv2/core/lv2.h>

#include "lv2/plugin.h"

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return tessel::lv2::Descriptor(index);
}
