// Core type 0: its window layout.
#include <algorithm>

#include "ui/core_layout.h"
#include "ui/field.h"
#include "ui/layout_builders.h"

namespace tessel::ui {
namespace {

// Every keyed slider, selector and check on these pages, and the meter-delay controls, are built
// with this type number.
constexpr int kType = 0;
constexpr FieldRecord kP = FieldRecord::Preset;
constexpr FieldRecord kG = FieldRecord::Global;
// "Downward Exp" in the 10-pixel font.
constexpr int kDownExpCaptionWidth = 64;

// Eighteen vertical bars in six groups and two horizontal bars do not fit the panel
// at type 4's pitch with readable captions: the bar groups close up to a pitch of 6
// (7 for the limiter and output pairs), captions are as wide as their words, groups
// stand 1 or 2 pixels apart (none where a centred caption leaves room of its own),
// and the hiss and spatial bars stand one above the other in a column at the right,
// each with its name under it (on two lines). The input AGC bands have no caption; the long "Downward Exp" caption is
// centred under its own five bars and starts only after the AGC pair.
std::vector<ControlSpec> BuildMeterPanel() {
    // PanelGroup returns the x at which the next group may start. Each call below feeds that
    // value, plus its gap of 0, 1 or 2 pixels, into the next call, so widening one group shifts
    // every group to its right.
    std::vector<ControlSpec> out;
    int x = 0;
    x = PanelGroup(
            {"Input", {"Left Input", "Right Input"}, {10, 11}, {}, false, kAmber, kMeterRed, 6}, x,
            20, &out) +
        1;
    // The empty caption still yields a caption control, so the group lays out like the others
    // before that control is dropped.
    x = PanelGroup({"",
                    {"Input AGC band 1", "Input AGC band 2"},
                    {12, 13},
                    {},
                    true,
                    kAmber,
                    kMeterRed,
                    6},
                   x, 0, &out) +
        1;
    // This relies on PanelGroup appending the caption as its last control. If it appended anything
    // after it, a bar or its frame would be removed instead.
    out.pop_back();  // the empty caption
    // No gap is added after this group or the multiband one. Their centred captions leave the
    // spacing.
    x = PanelGroup({"Downward Exp",
                    NumberedCaptions("Noisegate #", 1, 5),
                    Range(21, 5),
                    {},
                    true,
                    kAmber,
                    kMeterRed,
                    6},
                   x, kDownExpCaptionWidth, &out);
    x = PanelGroup({"Multiband",
                    NumberedCaptions("Multiband #", 1, 5),
                    Range(14, 5),
                    {},
                    true,
                    kAmber,
                    kMeterRed,
                    6},
                   x, 40, &out);
    // Red is primary and amber secondary here, the reverse of the level groups, as for gain
    // reduction on the other layouts.
    x = PanelGroup({"Limiter",
                    {"Final Limiter (left)", "Final Limiter (right)"},
                    {19, 20},
                    {},
                    true,
                    kMeterRed,
                    kAmber,
                    7},
                   x, 28, &out) +
        2;
    x = PanelGroup(
        {"Output", {"Left Output", "Right Output"}, {8, 9}, {}, false, kAmber, kMeterRed, 7}, x, 26,
        &out);
    // The column starts one pixel after the output pair and takes whatever width is left up to
    // kMeterPanelWidth. Any growth in the groups above narrows both horizontal bars.
    const int kColumnX = x + 1;
    const int kColumnWidth = kMeterPanelWidth - kColumnX;
    // The bar reads meter byte 81 and is 14 tall. Its two-line name fills y 14 to 34, and the
    // spatial bar (byte 78) starts at 40, leaving 6 pixels between them.
    out.push_back(HorizontalBar("Hiss Reduction", 81, kColumnX, 0, kColumnWidth, 14));
    out.push_back(Label("Hiss Reduction", kColumnX, 14, kColumnWidth, 20, Align::Center, true));
    out.push_back(HorizontalBar("Spatial Enhancement", 78, kColumnX, 40, kColumnWidth, 14));
    // "Enhancement" is wider than the column: the label says "Spatial Enh.".
    out.push_back(Label("Spatial Enh.", kColumnX, 54, kColumnWidth, 20, Align::Center, true));
    return out;
}

// Moving scales: meter bytes no bar of this core reads.
constexpr int kAgcScaleByte = 82;
// These two bytes are also the keys of largeMetersStart in TesselLayout, so changing one here
// changes both uses.
constexpr int kBandScaleByte = 83;

// Positions are absolute pixels across the 400-wide page. Each scale ends just before the bars it
// serves, and each LargeCaption spans its bars' first x to the last bar's right edge. For example,
// the input pair at 18 and 28 is 16 wide, so its caption runs 18 to 44.
std::vector<ControlSpec> BuildLargeMeters() {
    std::vector<ControlSpec> out;
    const std::vector<int> none;
    // Scale set 0 spans -3 to 15, three pixels before the first input bar.
    out.push_back(FixedScale(0, -3, kFixedScaleY, 18, kLargeBarHeight));
    PlaceGroup({18, 28}, kLargeBarY, 16, kLargeBarHeight, {10, 11}, {"Left Input", "Right Input"},
               false, kAmber, kMeterRed, none, &out);
    LargeCaption("Input", 18, 44, &out);
    // The scale spans 48 to 68, and the AGC bars start at 69.
    out.push_back(MovingScale("Input AGC text labels", kAgcScaleByte, 4, 48, kLargeBarY, 20,
                              kLargeBarHeight));
    // The AGC pair gets no caption, matching the meter panel.
    PlaceGroup({69, 79}, kLargeBarY, 16, kLargeBarHeight, {12, 13},
               {"Input AGC band 1", "Input AGC band 2"}, true, kAmber, kMeterRed, none, &out);
    // Going by the captions on the other layouts, Range(100, 5, 11) places bars at 100, 111, and
    // so on up to 144, so they end at 160. The "Downward Exp" caption at 92 to 168 overhangs them
    // on both sides and ends past the multiband scale's left edge at 164.
    PlaceGroup(Range(100, 5, 11), kLargeBarY, 16, kLargeBarHeight, Range(21, 5),
               NumberedCaptions("Noisegate #", 1, 5), true, kAmber, kMeterRed, none, &out);
    LargeCaption("Downward Exp", 92, 168, &out);
    out.push_back(MovingScale("Multiband text labels", kBandScaleByte, 5, 164, kLargeBarY, 20,
                              kLargeBarHeight));
    // Bars at 185 to 229 end at 245, which is where the multiband caption ends.
    PlaceGroup(Range(185, 5, 11), kLargeBarY, 16, kLargeBarHeight, Range(14, 5),
               NumberedCaptions("Multiband #", 1, 5), true, kAmber, kMeterRed, none, &out);
    LargeCaption("Multiband", 185, 245, &out);
    // Set 2 is in front of the limiters and set 0 again in front of the outputs, each 18 wide
    // ending before its group (265 and 312).
    out.push_back(FixedScale(2, 247, kFixedScaleY, 18, kLargeBarHeight));
    PlaceGroup({266, 276}, kLargeBarY, 16, kLargeBarHeight, {19, 20},
               {"Final Limiter (left)", "Final Limiter (right)"}, true, kMeterRed, kAmber, none,
               &out);
    LargeCaption("Limiter", 266, 292, &out);
    out.push_back(FixedScale(0, 294, kFixedScaleY, 18, kLargeBarHeight));
    PlaceGroup({315, 325}, kLargeBarY, 16, kLargeBarHeight, {8, 9}, {"Left Output", "Right Output"},
               false, kAmber, kMeterRed, none, &out);
    LargeCaption("Output", 315, 341, &out);
    // The hiss and spatial bars in a column at the right.
    out.push_back(HorizontalBar("Hiss Reduction", 81, 343, 5, 55, 20));
    out.push_back(Label("Hiss Reduction", 343, 25, 55, 24, Align::Center, true));
    out.push_back(HorizontalBar("Spatial Enhancement", 78, 343, 60, 55, 20));
    out.push_back(Label("Spatial Enhancement", 343, 80, 55, 24, Align::Center, true));
    return out;
}

// Sliders on the preset record, 28 tall, default to the 190-pixel half column and a range of 0 to
// 100.
ControlSpec P(std::string caption, const char* key, int kind, int x, int y, int w = 190,
              int min = 0, int max = 100, unsigned flags = 0) {
    return KeySlider(kType, std::move(caption), kP, key, kind, x, y, w, 28, min, max, flags);
}

// Unlike P, G takes width and range explicitly and always adds kFlagGlobalAction to whatever flags
// are passed.
ControlSpec G(std::string caption, const char* key, int kind, int x, int y, int w, int min, int max,
              unsigned flags = 0) {
    return KeySlider(kType, std::move(caption), kG, key, kind, x, y, w, 28, min, max,
                     flags | kFlagGlobalAction);
}

// Pages appear in push order: system info and large meters first, then the preset pages, load and
// save, and the global settings last.
std::vector<PageSpec> BuildPages() {
    std::vector<PageSpec> pages;
    pages.push_back(SystemInfoPageSpec());
    pages.push_back(LargeMetersPageSpec());
    {
        auto& c = AddPage(pages, "Input Settings").controls;
        c.push_back(P("Input Gain: %.0f dB", "inputgain", 37, 5, 5));
        c.push_back(KeySelector(kType, kP, "agcfilter_poles", 205, 5, 190, 21, 100,
                                {"Filter Disabled", "First Order Filter", "Second Order Filter",
                                 "Third Order Filter"}));
        c.push_back(P("Low-pass Cutoff: %.0f %%", "agcfilter_capa1", 0, 5, 45));
        c.push_back(P("High-pass Cutoff: %.0f %%", "agcfilter_capa2", 0, 205, 45));
        // This check sits among preset controls but edits the global record, so it carries
        // kFlagGlobalAction.
        c.push_back(KeyCheck(kType, "Monitor AGC Filter", kG, "agcfilter_monitor", 5, 85, 190, 16,
                             kFlagGlobalAction));
    }
    {
        // This page and Spatial Enhancer are the only ones here added with kContainerMeterPage,
        // and each embeds a live HorizontalBar.
        auto& c = AddPage(pages, "Noise Reduction", kContainerMeterPage).controls;
        c.push_back(KeySelector(
            kType, kP, "hiss_reduction_aggressiveness", 5, 5, 390, 21, 100,
            {"Hiss Reduction Disabled", "Hiss Reduction Level 1", "Hiss Reduction Level 2",
             "Hiss Reduction Level 3", "Hiss Reduction Bypass"}));
        c.push_back(HorizontalBar("Hiss Reduction", 81, 10, 32, 380, 16));
        c.push_back(Label("Hiss Reduction", 10, 48, 380, 10, Align::Center, true));
        c.push_back(KeyCheck(kType, "Downward Expansion", kP, "ngenabled", 5, 62, 390, 16));
        const std::string keys[5] = {"ngthresh1", "ngthresh2", "ngthresh3", "ngthresh4",
                                     "ngthresh5"};
        // Odd bands go to the left column (x 5) and even bands to the right (x 205). The row is
        // kGridRows[2 + (b - 1) / 2]: bands 1 and 2 use row 2, bands 3 and 4 row 3, and band 5 row
        // 4 on the left. The range is -90 to 0, stored as a signed byte.
        for (int b = 1; b <= 5; ++b)
            c.push_back(P(Numbered("B# Threshold: %.02f", b), keys[b - 1].c_str(), 0,
                          b % 2 == 1 ? 5 : 205, kGridRows[2 + (b - 1) / 2], 190, -90, 0,
                          kFlagSigned8));
    }
    {
        auto& c = AddPage(pages, "Spatial Enhancer", kContainerMeterPage).controls;
        c.push_back(KeyCheck(kType, "Spatial Enhancer (2.0 stereo only)", kP, "spatial_enabled", 5,
                             5, 390, 16));
        c.push_back(P("Desired L+R/L-R ratio: %.02f dB", "spatial_desired", 7, 5, 32, 390));
        c.push_back(P("Maximum Enhancement: %.02f dB", "spatial_maximum", 8, 5, 72, 390));
        c.push_back(P("Adjustment Rate: %.0f", "spatial_speed", 0, 5, 112, 390));
        c.push_back(HorizontalBar("Spatial Enhancement", 78, 5, 150, 390, 20));
        c.push_back(Label("Spatial Enhancement", 5, 170, 390, 10, Align::Center, true));
    }
    {
        // Two AGC bands: the master band on the left, the treble band on the right.
        auto& c = AddPage(pages, "Input AGC").controls;
        c.push_back(P("Input AGC Range: %.0f dB", "inagc_range", 6, 5, 5));
        // Unlike the other preset selectors, this one passes kFlagWord32.
        c.push_back(KeySelector(kType, kP, "inagc_mode", 205, 5, 190, 21, 100,
                                {"AGC Mode: Dual Band", "AGC Mode: Wideband",
                                 "AGC Mode: Brick Wall", "AGC Mode: Dual Brick Wall"},
                                kFlagWord32));
        // Gate thresholds shown as 0 ... -90.
        c.push_back(P("Master Threshold: %.02f", "gating_threshold", 16, 5, 45, 190, 0, 90));
        c.push_back(P("Treble Threshold: %.02f", "gating_threshold2", 16, 205, 45, 190, 0, 90));
        // Band 1 keys go to the left column and band 2 keys to the right. Attack and release run 0
        // to 150.
        c.push_back(P("Attack: %.0f", "inagc_b1_atk", 0, 5, 85, 190, 0, 150));
        c.push_back(P("Attack: %.0f", "inagc_b2_atk", 0, 205, 85, 190, 0, 150));
        c.push_back(P("Release: %.0f", "inagc_b1_rel", 0, 5, 125, 190, 0, 150));
        c.push_back(P("Release: %.0f", "inagc_b2_rel", 0, 205, 125, 190, 0, 150));
    }
    {
        // Rows 34 apart: five bands and the range.
        auto& c = AddPage(pages, "Multiband Levels").controls;
        // Row y is 2 + 34 * (b - 1), giving 2, 36, 70, 104 and 138, so the range slider at 172 is
        // the sixth row of the same pitch.
        for (int b = 1; b <= 5; ++b) {
            const std::string drv = Numbered("mbagc_b#_drv", b);
            const std::string lim = Numbered("mblim_b#_drive", b);
            c.push_back(P(Numbered("B# Drive: %.02f dB", b), drv.c_str(), 8, 5, 2 + 34 * (b - 1)));
            c.push_back(
                P(Numbered("B# Lim Thresh: %.02f dB", b), lim.c_str(), 7, 205, 2 + 34 * (b - 1)));
        }
        c.push_back(P("Multiband Range: %.02f dB", "mbagc_range", 5, 5, 172));
    }
    {
        auto& c = AddPage(pages, "Multiband Rates").controls;
        // Bands take kGridRows[0] to kGridRows[4], attack on the left and release on the right.
        for (int b = 1; b <= 5; ++b) {
            const std::string atk = Numbered("mbagc_b#_atk", b);
            const std::string rel = Numbered("mbagc_b#_rel", b);
            c.push_back(P(Numbered("B# Attack Rate: %.0f", b), atk.c_str(), 0, 5, kGridRows[b - 1],
                          190, 0, 150));
            c.push_back(P(Numbered("B# Release Rate: %.0f", b), rel.c_str(), 0, 205,
                          kGridRows[b - 1], 190, 0, 150));
        }
    }
    {
        // Output A on the left, output B on the right, rows 34 apart.
        auto& c = AddPage(pages, "Output Mix").controls;
        for (int b = 1; b <= 5; ++b) {
            const std::string a = Numbered("outmix#", b);
            const std::string bb = Numbered("outmix#b", b);
            c.push_back(
                P(Numbered("B# Out Mix A: %+.02f dB", b), a.c_str(), 1, 5, 2 + 34 * (b - 1)));
            c.push_back(
                P(Numbered("B# Out Mix B: %+.02f dB", b), bb.c_str(), 1, 205, 2 + 34 * (b - 1)));
        }
        // Both drive sliders take the row at 172, one pitch below band 5 at 138.
        c.push_back(P("Final Limiter Drive A: %+.02f dB", "lim_drive", 3, 5, 172));
        c.push_back(P("Final Limiter Drive B: %+.02f dB", "lim_drive_b", 3, 205, 172));
    }
    pages.push_back(LoadPresetPageSpec(true));
    pages.push_back(SavePresetPageSpec());
    {
        auto& c = AddPage(pages, "Global Settings").controls;
        // Both selectors on this page write the global record. Only the noisegate one adds
        // kFlagWord32 and kFlagGlobalAction.
        c.push_back(KeySelector(kType, kG, "solo", 5, 5, 190, 21, 100,
                                {"Solo Disabled", "Solo Band 1", "Solo Band 2", "Solo Band 3",
                                 "Solo Band 4", "Solo Band 5"}));
        c.push_back(KeySelector(kType, kG, "noisegate", 205, 5, 190, 21, 100,
                                {"Downward Expansion: If Preset", "Downward Expansion: Always",
                                 "Downward Expansion: Never"},
                                kFlagWord32 | kFlagGlobalAction));
        c.push_back(G("Bass Boost: %.02f", "bassboost", 0, 5, 45, 190, 0, 100));
        // Both output levels are 16-bit unsigned fields with a slider range of 0 to 100.
        c.push_back(
            G("Output Level: %.02f dB", "outlevel", 27, 5, 85, 190, 0, 100, kFlagUnsigned16));
        c.push_back(
            G("Output Level B: %.02f dB", "outlevelb", 27, 205, 85, 190, 0, 100, kFlagUnsigned16));
        // The meter-delay controls are appended after everything else on this page.
        AddMeterDelayControls(kType, &c);
    }
    return pages;
}

}  // namespace

// Builds the meter panel, the large meters and the pages from the helpers above. The torn-off view
// reuses the large-meter controls unchanged.
CoreLayout TesselLayout() {
    CoreLayout layout;
    layout.meterPanelName = "TesselMeters";
    layout.meterPanel = BuildMeterPanel();
    layout.largeMeters = BuildLargeMeters();
    // Torn off the page has nothing to add.
    layout.largeMetersTornOff = layout.largeMeters;
    layout.largeMetersTornOffHeight = kLargeMetersTornOffHeight;  // 400 x 366 as for every type
    // Each moving-scale byte is paired with kScaleStartValue. These use the same constants the
    // large-meter scales read.
    layout.largeMetersStart = {{kAgcScaleByte, kScaleStartValue},
                               {kBandScaleByte, kScaleStartValue}};
    layout.pages = BuildPages();
    return layout;
}

}  // namespace tessel::ui
