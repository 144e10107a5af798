// Core type 1: its window layout.
#include <algorithm>

#include "ui/core_layout.h"
#include "ui/field.h"
#include "ui/layout_builders.h"

namespace tessel::ui {
namespace {

// Passed as the core type to every key slider, check and selector built in this file.
constexpr int kType = 1;
// Short names for the record a key control addresses: preset keys on the tuning pages, global keys
// on Global Settings.
constexpr FieldRecord kP = FieldRecord::Preset;
constexpr FieldRecord kG = FieldRecord::Global;

// One group of the meter panel placed from `left`: bars and caption laid out as
// LayoutBarGroups does, the caption at least captionWidth wide and centred with the
// bars under it. Returns the right end of the group's footprint.
int PanelGroup(const BarGroup& g, int left, int captionWidth, std::vector<ControlSpec>* out) {
    // Lays the one group out alone from x 0 at pitch 80. The caption must be the last spec
    // emitted, because it is split off so that bars and caption can be centred against each other.
    std::vector<ControlSpec> group;
    LayoutBarGroups({g}, 80, &group);
    ControlSpec label = group.back();
    group.pop_back();
    int barsRight = 0;
    // The bars start at x 0, so their rightmost edge is also the width they cover.
    for (const ControlSpec& c : group) barsRight = std::max(barsRight, c.x + c.w);
    // A captionWidth of 0 keeps the caption's own width. For example, bars ending at 30 under a
    // caption widened to 44 give a width of 44, so the bars shift right by (44 - 30) / 2 = 7.
    label.w = std::max(label.w, captionWidth);
    const int width = std::max(barsRight, label.w);
    for (ControlSpec& c : group) {
        // Bar x values are relative to 0, so the group's left edge is added together with the
        // centring offset.
        c.x += left + (width - barsRight) / 2;
        out->push_back(std::move(c));
    }
    // label.w never exceeds width, so the caption's offset is never negative.
    label.x = left + (width - label.w) / 2;
    out->push_back(std::move(label));
    // Callers add 4 to this value to leave the gap before the next group.
    return left + width;
}

// One caption per number from first to first + count - 1, each built by Numbered from the same
// pattern.
std::vector<std::string> Captions(const char* pattern, int first, int count) {
    std::vector<std::string> v;
    for (int i = 0; i < count; ++i) v.push_back(Numbered(pattern, first + i));
    return v;
}

// Six groups at type 4's pitch; the three-bar groups' captions are wider than their
// bars, so they are centred under them and the groups stand 4 pixels apart.
std::vector<ControlSpec> BuildMeterPanel() {
    // x carries the left edge of the next group; each call returns its group's right end.
    std::vector<ControlSpec> out;
    int x = 0;
    // The captionWidth values 21, 44 and 42 widen captions that would otherwise be narrower than
    // the text under them needs. A width of 0 leaves a caption as LayoutBarGroups made it.
    x = PanelGroup({"In", {"Input"}, {9}, {}, false, kAmber, kMeterRed, 8}, x, 0, &out) + 4;
    x = PanelGroup({"AGC", {"Input AGC"}, {10}, {}, true, kAmber, kMeterRed, 8}, x, 21, &out) + 4;
    x = PanelGroup({"Down exp.",
                    Captions("Noisegate #", 1, 3),
                    Range(15, 3),
                    {},
                    true,
                    kAmber,
                    kMeterRed,
                    8},
                   x, 44, &out) +
        4;
    x = PanelGroup({"Multiband",
                    Captions("Multiband #", 1, 3),
                    Range(11, 3),
                    {},
                    true,
                    kAmber,
                    kMeterRed,
                    8},
                   x, 42, &out) +
        4;
    // The limiter passes kMeterRed and kAmber in the opposite order from every other group.
    x = PanelGroup({"Lim", {"Final Limiter"}, {14}, {}, true, kMeterRed, kAmber, 8}, x, 0, &out) +
        4;
    // The panel ends with this group, so its right end is not kept.
    PanelGroup({"Out", {"Output"}, {8}, {}, false, kAmber, kMeterRed, 8}, x, 0, &out);
    return out;
}

// Bars run from y 5 to 175; captions start 2 pixels lower at 177 and end at 191.
constexpr int kLargeY = 5;
constexpr int kLargeH = 170;
constexpr int kLargeCaptionY = 177;
constexpr int kLargeCaptionH = 14;
constexpr int kFixedScaleY = 3;
// Moving scales: meter bytes no bar of this core reads.
constexpr int kAgcScaleByte = 18;
// Both moving scales read these bytes, and VardoLayout gives them start values under the same
// numbers.
constexpr int kBandScaleByte = 19;

// The caption is centred across x0 to x1, so it lines up with the bars it names.
void LargeCaption(const char* text, int x0, int x1, std::vector<ControlSpec>* out) {
    out->push_back(Label(text, x0, kLargeCaptionY, x1 - x0, kLargeCaptionH, Align::Center, true));
}

std::vector<ControlSpec> BuildLargeMeters() {
    std::vector<ControlSpec> out;
    // An empty list passed to every PlaceGroup call on this page.
    const std::vector<int> none;
    out.push_back(FixedScale(0, -3, kFixedScaleY, 18, kLargeH));
    PlaceGroup({18}, kLargeY, 20, kLargeH, {9}, {"Input"}, false, kAmber, kMeterRed, none, &out);
    // Single-bar captions span the bar's own x range, e.g. 18 to 38 for the 20-wide input bar.
    LargeCaption("In", 18, 38, &out);
    out.push_back(MovingScale("Input AGC text labels", kAgcScaleByte, 4, 42, kLargeY, 20, kLargeH));
    PlaceGroup({63}, kLargeY, 20, kLargeH, {10}, {"Input AGC"}, true, kAmber, kMeterRed, none,
               &out);
    LargeCaption("AGC", 63, 83, &out);
    PlaceGroup(Range(88, 3, 11), kLargeY, 16, kLargeH, Range(15, 3), Captions("Noisegate #", 1, 3),
               true, kAmber, kMeterRed, none, &out);
    LargeCaption("Down exp.", 84, 129, &out);
    out.push_back(
        MovingScale("Multiband text labels", kBandScaleByte, 5, 130, kLargeY, 20, kLargeH));
    PlaceGroup(Range(151, 3, 11), kLargeY, 16, kLargeH, Range(11, 3), Captions("Multiband #", 1, 3),
               true, kAmber, kMeterRed, none, &out);
    LargeCaption("Multiband", 147, 192, &out);
    out.push_back(FixedScale(2, 193, kFixedScaleY, 18, kLargeH));
    PlaceGroup({214}, kLargeY, 20, kLargeH, {14}, {"Final Limiter"}, true, kMeterRed, kAmber, none,
               &out);
    LargeCaption("Lim", 214, 234, &out);
    out.push_back(FixedScale(0, 238, kFixedScaleY, 18, kLargeH));
    PlaceGroup({259}, kLargeY, 20, kLargeH, {8}, {"Output"}, false, kAmber, kMeterRed, none, &out);
    LargeCaption("Out", 259, 279, &out);
    return out;
}

// The returned reference stays valid only until pages grows again. That is why each page's
// controls are filled inside their own block before the next page is added.
PageSpec& Add(std::vector<PageSpec>& pages, const char* name, int kind = 0) {
    PageSpec p;
    p.name = name;
    p.containerKind = kind;
    pages.push_back(std::move(p));
    return pages.back();
}

// A preset-key slider 28 pixels high, 190 wide unless given, with a range of 0 to 100 unless
// given.
ControlSpec P(std::string caption, const char* key, int kind, int x, int y, int w = 190,
              int min = 0, int max = 100, unsigned flags = 0) {
    return KeySlider(kType, std::move(caption), kP, key, kind, x, y, w, 28, min, max, flags);
}

// The third band's controls show only while the core runs three bands.
ControlSpec ThirdBand(ControlSpec c) {
    c.visibility = Visibility::ThreeBands;
    return c;
}

std::vector<PageSpec> BuildPages() {
    std::vector<PageSpec> pages;
    pages.push_back(SystemInfoPageSpec());
    pages.push_back(LargeMetersPageSpec());
    {
        auto& c = Add(pages, "Noise Reduction").controls;
        c.push_back(KeyCheck(kType, "Downward Expansion", kP, "ngenabled", 5, 5, 190, 16));
        c.push_back(
            KeyCheck(kType, "Auto Detect Thresholds", kP, "ng_auto_threshold", 205, 5, 190, 16));
        // Width 390 spans both columns, from x 5 to x 395.
        c.push_back(P("Adjust: %.02f dB", "ng_auto_threshold_adjust", 11, 5, 45, 390));
        // Thresholds run from -90 to 0 and are stored with kFlagSigned8.
        c.push_back(P("B1 Threshold: %.02f", "ngthresh1", 0, 5, 85, 190, -90, 0, kFlagSigned8));
        c.push_back(P("B2 Threshold: %.02f", "ngthresh2", 0, 205, 85, 190, -90, 0, kFlagSigned8));
        c.push_back(
            ThirdBand(P("B3 Threshold: %.02f", "ngthresh3", 0, 5, 125, 190, -90, 0, kFlagSigned8)));
    }
    {
        auto& c = Add(pages, "Filtering").controls;
        c.push_back(KeyCheck(kType, "Highpass Filter", kP, "highpass_enabled", 5, 5, 390, 16));
        c.push_back(KeyCheck(kType, "De-Rustler", kP, "derustler_enabled", 5, 32, 390, 16));
    }
    {
        auto& c = Add(pages, "Input AGC").controls;
        // The gate threshold shown as 0 ... -90 dB.
        c.push_back(P("Gating Thresh: %.0f dB", "gating_threshold", 16, 5, 5, 190, 0, 90));
        c.push_back(P("Input AGC Range: %.0f dB", "inagc_range", 6, 205, 5));
        c.push_back(P("Attack: %.0f", "inagc_atk", 0, 5, 45, 190, 0, 150));
        c.push_back(P("Release: %.0f", "inagc_rel", 0, 205, 45, 190, 0, 150));
        c.push_back(P("Input Gain: %.0f dB", "inputgain", 37, 5, 85));
    }
    {
        // One column per band: drive, attack, release and limiter threshold.
        auto& c = Add(pages, "Multiband").controls;
        c.push_back(P("Multiband Range: %.02f dB", "mbagc_range", 5, 5, 5));
        // A two-entry selector; choosing Three Bands is what makes the ThirdBand controls visible.
        c.push_back(KeySelector(kType, kP, "bands_enum", 205, 5, 190, 21, 100,
                                {"Two Bands", "Three Bands"}));
        for (int b = 1; b <= 3; ++b) {
            // Columns start at x 5, 137 and 269. Each is 126 wide with 6-pixel gaps, so the third
            // ends at 395 like the full-width controls.
            const int x = 5 + 132 * (b - 1);
            const std::string drv = Numbered("mbagc_b#_drv", b);
            const std::string atk = Numbered("mbagc_b#_atk", b);
            const std::string rel = Numbered("mbagc_b#_rel", b);
            const std::string lim = Numbered("mblim_b#_drive", b);
            ControlSpec band[4] = {
                P(Numbered("B# Drive: %.02f dB", b), drv.c_str(), 8, x, 45, 126),
                P(Numbered("B# Attack Rate: %.0f", b), atk.c_str(), 0, x, 85, 126, 0, 150),
                P(Numbered("B# Release Rate: %.0f", b), rel.c_str(), 0, x, 125, 126, 0, 150),
                P(Numbered("B# Lim Thresh: %.02f dB", b), lim.c_str(), 7, x, 165, 126)};
            // Each of the four specs is moved into the page; band 3's are first marked as
            // third-band only.
            for (ControlSpec& s : band)
                c.push_back(b == 3 ? ThirdBand(std::move(s)) : std::move(s));
        }
    }
    {
        auto& c = Add(pages, "Output Mix").controls;
        // Band mixes stack in the left column at y 5, 45 and 85, while the limiter drive takes the
        // right column's top row.
        const int rows[3] = {5, 45, 85};
        for (int b = 1; b <= 3; ++b) {
            const std::string mix = Numbered("outmix#", b);
            ControlSpec s = P(Numbered("B# Out Mix: %+.02f dB", b), mix.c_str(), 1, 5, rows[b - 1]);
            c.push_back(b == 3 ? ThirdBand(std::move(s)) : std::move(s));
        }
        c.push_back(P("Final Limiter Drive: %+.02f dB", "lim_drive", 3, 205, 5));
    }
    pages.push_back(LoadPresetPageSpec(true));
    pages.push_back(SavePresetPageSpec());
    {
        auto& c = Add(pages, "Global Settings").controls;
        c.push_back(KeySelector(kType, kG, "solo", 5, 5, 190, 21, 100,
                                {"Solo Disabled", "Solo Band 1", "Solo Band 2", "Solo Band 3"}));
        // Unlike the solo selector, this one carries kFlagWord32 and kFlagGlobalAction.
        c.push_back(KeySelector(kType, kG, "noisegate", 205, 5, 190, 21, 100,
                                {"Downward Expansion: If Preset", "Downward Expansion: Always",
                                 "Downward Expansion: Never"},
                                kFlagWord32 | kFlagGlobalAction));
        // 120 wide with a range of 0 to 3000, stored with kFlagUnsigned16.
        c.push_back(KeySlider(kType, "Meter Delay: %.0f", kG, "meterdelay", 0, 5, 160, 120, 28, 0,
                              3000, kFlagUnsigned16 | kFlagGlobalAction));
        // The two buttons sit side by side: Ping covers x 140 to 198 and Pong starts 4 pixels
        // later at 202.
        c.push_back(PushButton("Ping", 140, 160, 58, 28, kActionPing, false));
        c.push_back(PushButton("Pong", 202, 160, 58, 28, kActionPong, true));
    }
    return pages;
}

}  // namespace

CoreLayout VardoLayout() {
    CoreLayout layout;
    layout.meterPanelName = "VardoMeters";
    layout.meterPanel = BuildMeterPanel();
    layout.largeMeters = BuildLargeMeters();
    // Torn off the page has nothing to add.
    layout.largeMetersTornOff = layout.largeMeters;
    // Leaves room below the captions, which end at y 191.
    layout.largeMetersTornOffHeight = 200;
    // Both moving scales start from kScaleStartValue.
    layout.largeMetersStart = {{kAgcScaleByte, kScaleStartValue},
                               {kBandScaleByte, kScaleStartValue}};
    layout.pages = BuildPages();
    return layout;
}

}  // namespace tessel::ui
