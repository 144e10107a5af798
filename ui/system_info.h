// The "System Info" page's six lines, made from the 684-byte context record the
// controller passes with the core info.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace tessel::ui {

inline constexpr int kSystemInfoLineCount = 6;
inline constexpr size_t kSystemInfoMaxLine = 255;
// The lines that hold paths.
inline constexpr int kSystemInfoIniLine = 4;
inline constexpr int kSystemInfoPresetDirLine = 5;

// context: the record copy (all zero when the controller passed none).
std::array<std::string, kSystemInfoLineCount> SystemInfoLines(const unsigned char* context);

// A line of the form " Name: path" that is wider than maxWidth (as width() measures
// it) with the middle of its path replaced by "...": the name, the path's first
// component (a drive such as "C:\") and as much of the path's end as fits stay, so
// that the folder's own name remains readable. A line that fits comes back as it is.
std::string ElideMiddle(const std::string& line, int maxWidth,
                        const std::function<int(std::string_view)>& width);

}  // namespace tessel::ui
