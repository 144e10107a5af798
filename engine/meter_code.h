// 8-bit meter codes: a level formula's value truncated toward zero, then clamped
// to 0..255. Infinite values (log10 of a zero gain) clamp to the ends, NaN to 0.
#pragma once

#include <algorithm>
#include <cstdint>

#include "params/detmath.h"

namespace tessel {

inline uint8_t MeterCode(double v) {
    return static_cast<uint8_t>(std::clamp(detmath::TruncToInt(v), 0, 255));
}

}  // namespace tessel
