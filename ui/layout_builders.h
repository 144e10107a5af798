// Builders for the layout tables of the control window's pages: one function per
// control type, filling a ControlSpec with its position, bound field, label kind,
// range and flags. Every core's layout (ui/layouts/*_layout.cpp) is written with these.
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

// Captions with a number in place of '#', from `first` on: NumberedCaptions("B#", 1, 3)
// gives "B1", "B2", "B3".
std::vector<std::string> NumberedCaptions(const char* pattern, int first, int count);
// "LS <what>", "LF <what>", "C <what>", "RF <what>", "RS <what>", "SW <what>".
std::vector<std::string> ChannelCaptions(const char* what);

// The pages' two-column grid: sliders at x = 5 and 205, 190 wide (390 across both
// columns), 28 tall, in rows 40 pixels apart; check buttons and selectors 21 tall,
// drop-down lists 100.
inline constexpr int kGridRows[5] = {5, 45, 85, 125, 165};
inline constexpr int kGridLeft = 5;
inline constexpr int kGridRight = 205;
inline constexpr int kGridColumn = 190;
inline constexpr int kGridFull = 390;
inline constexpr int kSliderHeight = 28;
inline constexpr int kCheckHeight = 21;
inline constexpr int kSelectorHeight = 21;
inline constexpr int kListHeight = 100;
// Output level sliders show 0.24 x - 24 dB: 0 dB at the top of the range.
inline constexpr int kLevelKind = 27;

// An empty page of controls.
PageSpec ControlsPage(const char* name, int containerKind = 0);
// A page of controls appended to the list; returns it for its controls.
PageSpec& AddPage(std::vector<PageSpec>& pages, const char* name, int containerKind = 0);

// One group of a meter panel placed from `left`: bars and caption laid out as
// LayoutBarGroups does, the caption at least captionWidth wide and centred with the
// bars under it. Returns the right end of the group's footprint.
int PanelGroup(const BarGroup& group, int left, int captionWidth, std::vector<ControlSpec>* out);

// "Large Meters" pages: bars 170 tall at y = 5, group captions at y = 177, 14 tall.
// The fixed scale columns start so that their first label is centred on the top of
// the bars' coloured area.
inline constexpr int kLargeBarY = 5;
inline constexpr int kLargeBarHeight = 170;
inline constexpr int kLargeCaptionY = 177;
inline constexpr int kLargeCaptionHeight = 14;
inline constexpr int kFixedScaleY = 3;
// A group caption of a large page from x0 to x1.
void LargeCaption(const char* text, int x0, int x1, std::vector<ControlSpec>* out);

}  // namespace tessel::ui
