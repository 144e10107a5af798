/*
 * Builds ControlSpec values for the page tables, one function per control kind, plus helpers that
 * place groups of meter bars. Each builder starts from a default ControlSpec and sets only the
 * fields its control kind uses; sliders and check buttons derive their action code from their
 * flags through ActionFromFlags. PanelGroup reuses LayoutBarGroups for one group and then shifts
 * its bars and caption so that both are centred in a shared footprint.
 */
#include "ui/layout_builders.h"

#include <algorithm>

#include "ui/field.h"

namespace tessel::ui {

// Text with a band (or group) number in place of '#': Numbered("B# attack", 2) gives
// "B2 attack".
std::string Numbered(const char* pattern, int n) {
    std::string text = pattern;
    const size_t at = text.find('#');
    // Only the first '#' is replaced; a pattern without one is returned unchanged.
    if (at != std::string::npos) text.replace(at, 1, std::to_string(n));
    return text;
}

ControlSpec Slider(std::string caption, FieldRecord record, int offset, int kind, int x, int y,
                   int w, int h, int min, int max, unsigned flags) {
    ControlSpec c;
    c.type = ControlType::Slider;
    c.caption = std::move(caption);
    c.record = record;
    c.offset = offset;
    c.labelKind = kind;
    c.x = x, c.y = y, c.w = w, c.h = h;
    c.min = min, c.max = max;
    c.flags = flags;
    // The action follows the flags, so kFlagGlobalAction makes the slider report a global edit and
    // kFlagNoAction makes it report none.
    c.action = ActionFromFlags(flags);
    return c;
}

ControlSpec PresetSlider(std::string caption, int offset, int kind, int x, int y, int w, int min,
                         int max, unsigned flags) {
    return Slider(std::move(caption), FieldRecord::Preset, offset, kind, x, y, w, 28, min, max,
                  flags);
}

ControlSpec Check(std::string caption, FieldRecord record, int offset, int x, int y, int w, int h,
                  unsigned flags) {
    ControlSpec c;
    c.type = ControlType::CheckButton;
    c.caption = std::move(caption);
    c.record = record;
    c.offset = offset;
    c.x = x, c.y = y, c.w = w, c.h = h;
    c.min = 0, c.max = 1;
    c.flags = flags;
    c.action = ActionFromFlags(flags);
    // kFlagTextRight wins over kFlagTextLeftAlign when both are set; without either the caption is
    // centred.
    c.align = (flags & kFlagTextRight)       ? Align::Right
              : (flags & kFlagTextLeftAlign) ? Align::Left
                                             : Align::Center;
    return c;
}

ControlSpec Selector(int offset, int x, int y, int w, int h, int listHeight,
                     std::vector<std::string> items) {
    ControlSpec c;
    c.type = ControlType::Selector;
    c.record = FieldRecord::Preset;
    c.offset = offset;
    c.x = x, c.y = y, c.w = w, c.h = h;
    // The range is the item indexes, so three items give 0-2; an empty list gives max -1.
    c.min = 0, c.max = static_cast<int>(items.size()) - 1;
    c.items = std::move(items);
    c.listHeight = listHeight;
    c.action = kActionPresetEdited;
    return c;
}

ControlSpec Label(std::string caption, int x, int y, int w, int h, Align align, bool smallFont) {
    ControlSpec c;
    c.type = ControlType::Label;
    c.caption = std::move(caption);
    c.x = x, c.y = y, c.w = w, c.h = h;
    c.align = align;
    c.smallFont = smallFont;
    return c;
}

ControlSpec PushButton(std::string caption, int x, int y, int w, int h, int action,
                       bool pressReport) {
    ControlSpec c;
    c.type = ControlType::PushButton;
    c.caption = std::move(caption);
    c.x = x, c.y = y, c.w = w, c.h = h;
    c.action = action;
    c.clientEdge = true;
    c.pressReport = pressReport;
    return c;
}

ControlSpec Bar(std::string caption, int meterByte, int x, int y, int w, int h) {
    ControlSpec c;
    c.type = ControlType::MeterBar;
    c.caption = std::move(caption);
    c.record = FieldRecord::Meter;
    c.offset = meterByte;
    c.x = x, c.y = y, c.w = w, c.h = h;
    // Bars span 0-250 while moving scales span 0-255.
    c.min = 0, c.max = 250;
    c.action = kActionLargeMeters;
    return c;
}

ControlSpec HorizontalBar(std::string caption, int meterByte, int x, int y, int w, int h) {
    ControlSpec c = Bar(std::move(caption), meterByte, x, y, w, h);
    c.horizontal = true;
    return c;
}

ControlSpec MovingScale(std::string caption, int meterByte, int kind, int x, int y, int w, int h) {
    ControlSpec c;
    c.type = ControlType::MovingScale;
    c.caption = std::move(caption);
    c.record = FieldRecord::Meter;
    c.offset = meterByte;
    c.scaleKind = kind;
    c.x = x, c.y = y, c.w = w, c.h = h;
    c.min = 0, c.max = 255;
    return c;
}

ControlSpec FixedScale(int set, int x, int y, int w, int h) {
    ControlSpec c;
    c.type = ControlType::FixedScale;
    c.scaleKind = set;
    c.x = x, c.y = y, c.w = w, c.h = h;
    c.align = Align::Right;
    return c;
}

// Hidden edges of bar i of n in a group: the first hides its right edge, the middle
// ones both sides, the last its left edge; a single bar keeps its frame.
unsigned GroupEdges(int i, int n) {
    if (n <= 1) return 0;
    if (i == 0) return kHideRight;
    if (i == n - 1) return kHideLeft;
    return kHideLeft | kHideRight;
}

// Bars of one group placed at explicit x positions (the large page's own layout).
void PlaceGroup(const std::vector<int>& xs, int y, int w, int h, const std::vector<int>& bytes,
                const std::vector<std::string>& captions, bool reverse, Pixel primary,
                Pixel secondary, const std::vector<int>& secondaryBytes,
                std::vector<ControlSpec>* out) {
    // xs sets the bar count; bytes and captions, and secondaryBytes when it is not empty, are
    // indexed by the same i and need at least as many entries.
    const int n = static_cast<int>(xs.size());
    for (int i = 0; i < n; ++i) {
        ControlSpec c = Bar(captions[i], bytes[i], xs[i], y, w, h);
        c.reverse = reverse;
        c.primary = primary;
        c.secondary = secondary;
        c.hiddenEdges = GroupEdges(i, n);
        // An empty secondaryBytes leaves every bar at secondaryOffset -1.
        if (!secondaryBytes.empty()) c.secondaryOffset = secondaryBytes[i];
        out->push_back(std::move(c));
    }
}

std::vector<int> Range(int first, int count, int step) {
    std::vector<int> v;
    // Range(10, 3, 2) gives 10, 12, 14; a count of 0 gives an empty vector.
    for (int i = 0; i < count; ++i) v.push_back(first + i * step);
    return v;
}

std::vector<std::string> NumberedCaptions(const char* pattern, int first, int count) {
    std::vector<std::string> v;
    for (int i = 0; i < count; ++i) v.push_back(Numbered(pattern, first + i));
    return v;
}

std::vector<std::string> ChannelCaptions(const char* what) {
    std::vector<std::string> v;
    // The channel order is fixed as LS, LF, C, RF, RS, SW: ChannelCaptions("gain") starts with "LS
    // gain".
    for (const char* ch : {"LS", "LF", "C", "RF", "RS", "SW"})
        v.push_back(std::string(ch) + " " + what);
    return v;
}

PageSpec ControlsPage(const char* name, int containerKind) {
    PageSpec p;
    p.name = name;
    p.content = PageContent::Controls;
    p.containerKind = containerKind;
    return p;
}

PageSpec& AddPage(std::vector<PageSpec>& pages, const char* name, int containerKind) {
    pages.push_back(ControlsPage(name, containerKind));
    // The returned reference points into the vector and is invalidated by the next push_back, so
    // fill the page's controls before adding another page.
    return pages.back();
}

int PanelGroup(const BarGroup& group, int left, int captionWidth, std::vector<ControlSpec>* out) {
    std::vector<ControlSpec> placed;
    // Lays out the single group at x = 0 with bars 80 tall, then takes the last control appended
    // as the group's caption.
    LayoutBarGroups({group}, 80, &placed);
    ControlSpec label = placed.back();
    placed.pop_back();
    int barsRight = 0;
    // barsRight is the rightmost bar edge, the width the bars alone take.
    for (const ControlSpec& c : placed) barsRight = std::max(barsRight, c.x + c.w);
    label.w = std::max(label.w, captionWidth);
    // Worked case: bars ending at 30 and captionWidth 50 (with a narrower laid-out caption) give
    // width 50; the bars move right by left + 10 and the caption starts at left.
    const int width = std::max(barsRight, label.w);
    for (ControlSpec& c : placed) {
        c.x += left + (width - barsRight) / 2;
        out->push_back(std::move(c));
    }
    label.x = left + (width - label.w) / 2;
    out->push_back(std::move(label));
    // The returned right end can serve as the next group's left, which places groups side by side
    // without a gap.
    return left + width;
}

void LargeCaption(const char* text, int x0, int x1, std::vector<ControlSpec>* out) {
    // A small-font centred label spanning x0 to x1 on the large pages' caption row.
    out->push_back(
        Label(text, x0, kLargeCaptionY, x1 - x0, kLargeCaptionHeight, Align::Center, true));
}

}  // namespace tessel::ui
