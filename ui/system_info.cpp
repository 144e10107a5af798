#include "ui/system_info.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ui/core_table.h"

namespace tessel::ui {
namespace {

// Field offsets of the context record.
constexpr int kVersionOffset = 8;      // 32-bit float
constexpr int kCoreTypeOffset = 12;    // 16-bit signed
constexpr int kPortOffset = 24;        // 16-bit signed
constexpr int kIniPathOffset = 26;     // text, 128 bytes
constexpr int kPresetDirOffset = 154;  // text, 128 bytes
constexpr int kContextOffset = 282;    // text, 64 bytes
constexpr int kFormatOffset = 602;     // text, to the end of the record

// A text field read up to its terminator or the end of its space, whichever is first.
std::string Text(const unsigned char* context, int offset, int size) {
    const char* text = reinterpret_cast<const char*>(context + offset);
    return std::string(text, strnlen(text, static_cast<size_t>(size)));
}

}  // namespace

std::array<std::string, kSystemInfoLineCount> SystemInfoLines(const unsigned char* context) {
    unsigned char zero[kContextRecordSize] = {};
    if (context == nullptr) context = zero;
    float version;
    int16_t type;
    uint16_t port;  // the low 16 bits of the bound port: 1-65535
    std::memcpy(&version, context + kVersionOffset, sizeof version);
    std::memcpy(&type, context + kCoreTypeOffset, sizeof type);
    std::memcpy(&port, context + kPortOffset, sizeof port);
    const std::string after = Text(context, kFormatOffset, kContextRecordSize - kFormatOffset);

    std::array<std::string, kSystemInfoLineCount> lines;
    lines[0] = "System Information";
    char line[kSystemInfoMaxLine + 1];
    std::snprintf(line, sizeof line, " Core: %s version %.03f %s", CoreDisplayName(type),
                  static_cast<double>(version), after.c_str());
    lines[1] = line;
    std::snprintf(line, sizeof line, " TCP port: %i", static_cast<int>(port));
    lines[2] = line;
    std::snprintf(line, sizeof line, " Core Context: %s",
                  Text(context, kContextOffset, 64).c_str());
    lines[3] = line;
    std::snprintf(line, sizeof line, " Ini File: %s", Text(context, kIniPathOffset, 128).c_str());
    lines[4] = line;
    std::snprintf(line, sizeof line, " Preset Directory: %s",
                  Text(context, kPresetDirOffset, 128).c_str());
    lines[5] = line;
    return lines;
}

std::string ElideMiddle(const std::string& line, int maxWidth,
                        const std::function<int(std::string_view)>& width) {
    if (width(line) <= maxWidth) return line;
    constexpr std::string_view kDots = "...";
    const size_t colon = line.find(": ");
    const size_t pathStart = colon == std::string::npos ? 0 : colon + 2;
    const std::string head = line.substr(0, pathStart);
    const std::string path = line.substr(pathStart);
    // The path's first component, kept where it is short (a drive or a share's root).
    const size_t firstSlash = path.find_first_of("\\/");
    std::string lead =
        firstSlash != std::string::npos && firstSlash < 8 ? path.substr(0, firstSlash + 1) : "";
    for (int pass = 0; pass < 2; ++pass) {
        // The longest end of the path that fits after head, lead and the dots.
        std::string best;
        bool found = false;
        for (size_t keep = path.size() - lead.size(); keep > 0; --keep) {
            std::string candidate = head + lead;
            candidate += kDots;
            candidate += path.substr(path.size() - keep);
            if (width(candidate) <= maxWidth) {
                best = std::move(candidate);
                found = true;
                break;
            }
        }
        if (found) return best;
        lead.clear();  // not even one character fits with it: try without
    }
    std::string shortest = head;
    shortest += kDots;
    return shortest;
}

}  // namespace tessel::ui
