// Builders for the layout tables of the control window's pages: one function per
// control type, filling a ControlSpec with its position, bound field, label kind,
// range and flags. Every core's layout (ui/*_layout.cpp) is written with these.
#pragma once

#include <string>
#include <vector>

#include "ui/dravena_layout.h"

namespace tessel::ui {

// Text with a band (or group) number in place of '#': Numbered("B# attack", 2) gives
// "B2 attack".
std::string Numbered(const char* pattern, int n);

// Sliders; flags as in ui/field.h (field type and action).
ControlSpec Slider(std::string caption, FieldRecord record, int offset, int kind, int x, int y,
                   int w, int h, int min = 0, int max = 100, unsigned flags = 0);
// An 8-bit preset slider 28 pixels tall.
ControlSpec PresetSlider(std::string caption, int offset, int kind, int x, int y, int w = 190,
                         int min = 0, int max = 100, unsigned flags = 0);
ControlSpec Check(std::string caption, FieldRecord record, int offset, int x, int y, int w, int h,
                  unsigned flags = 0);
// A selector on a preset byte (action 1); set record and action afterwards for a
// global one.
ControlSpec Selector(int offset, int x, int y, int w, int h, int listHeight,
                     std::vector<std::string> items);
ControlSpec Label(std::string caption, int x, int y, int w, int h, Align align = Align::Center,
                  bool smallFont = false);
ControlSpec PushButton(std::string caption, int x, int y, int w, int h, int action,
                       bool pressReport);
// Meter bars on a meter byte, range 0-250, double-click opens "Large Meters".
ControlSpec Bar(std::string caption, int meterByte, int x, int y, int w, int h);
ControlSpec HorizontalBar(std::string caption, int meterByte, int x, int y, int w, int h);
ControlSpec MovingScale(std::string caption, int meterByte, int kind, int x, int y, int w, int h);
ControlSpec FixedScale(int set, int x, int y, int w, int h);

// Hidden edges of bar i of n in a group: the first hides its right edge, the middle
// ones both sides, the last its left edge; a single bar keeps its frame.
unsigned GroupEdges(int i, int n);

// Bars of one group placed at explicit x positions (the large pages' own layout).
void PlaceGroup(const std::vector<int>& xs, int y, int w, int h, const std::vector<int>& bytes,
                const std::vector<std::string>& captions, bool reverse, Pixel primary,
                Pixel secondary, const std::vector<int>& secondaryBytes,
                std::vector<ControlSpec>* out);

// first, first + step, ... (count values).
std::vector<int> Range(int first, int count, int step = 1);

}  // namespace tessel::ui
