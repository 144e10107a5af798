// The "System Info" page's six lines, made from the 684-byte context record the
// controller passes with the core info.
#pragma once

#include <array>
#include <string>

namespace tessel::ui {

inline constexpr int kSystemInfoLineCount = 6;
inline constexpr size_t kSystemInfoMaxLine = 255;

// context: the record copy (all zero when the controller passed none).
std::array<std::string, kSystemInfoLineCount> SystemInfoLines(const unsigned char* context);

}  // namespace tessel::ui
