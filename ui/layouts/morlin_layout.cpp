// Core types 3 and 5 (one core, 8- and 16-bit): their window layout.
#include <algorithm>

#include "ui/core_layout.h"
#include "ui/field.h"
#include "ui/layout_builders.h"

namespace tessel::ui {
namespace {

// Keys are looked up under type 3 for both word sizes of this core.
constexpr int kType = 3;
constexpr FieldRecord kP = FieldRecord::Preset;
constexpr FieldRecord kG = FieldRecord::Global;
// The solo choice has no named field in this core's global record: it sits in the
// first spare byte after the named fields.
constexpr int kSoloOffset = 20;

// Six groups at type 4's pitch, captions centred under their bars where they are
// wider, groups 4 pixels apart.
std::vector<ControlSpec> BuildMeterPanel() {
    // Each PanelGroup call returns an x from which the next group starts after a 4-pixel gap; the
    // return of the last call is not used, since nothing follows Output.
    std::vector<ControlSpec> out;
    int x = 0;
    x = PanelGroup(
            {"Input", {"Left Input", "Right Input"}, {12, 13}, {}, false, kAmber, kMeterRed, 8}, x,
            22, &out) +
        4;
    x = PanelGroup(
            {"Dwnexp", {"Noisegate 1", "Noisegate 2"}, {22, 23}, {}, true, kAmber, kMeterRed, 8}, x,
            34, &out) +
        4;
    x = PanelGroup({"",
                    {"Input AGC band 1", "Input AGC band 2"},
                    {14, 15},
                    {},
                    true,
                    kAmber,
                    kMeterRed,
                    8},
                   x, 0, &out) +
        4;
    // Must come straight after the AGC group's call so that the control removed is that group's,
    // not a later group's.
    out.pop_back();  // the input AGC bands have no caption
    x = PanelGroup({"Multiband",
                    NumberedCaptions("Multiband #", 1, 4),
                    Range(16, 4),
                    {},
                    true,
                    kAmber,
                    kMeterRed,
                    8},
                   x, 42, &out) +
        4;
    x = PanelGroup({"Limiter",
                    {"Final Limiter (left)", "Final Limiter (right)"},
                    {20, 21},
                    {},
                    true,
                    kMeterRed,
                    kAmber,
                    8},
                   x, 29, &out) +
        4;
    PanelGroup(
        {"Output", {"Left Output", "Right Output"}, {10, 11}, {}, false, kAmber, kMeterRed, 8}, x,
        29, &out);
    return out;
}

// Moving scales: meter bytes no bar of this core reads.
constexpr int kAgcScaleByte = 24;
// Both scale bytes also get kScaleStartValue as their start in MorlinLayout's largeMetersStart.
constexpr int kBandScaleByte = 25;

// Bar pairs start 11 pixels apart (the input pair 10); captions end 16 pixels past the last bar's
// start, e.g. Limiter bars at 230 and 241 give a caption from 230 to 257. The input AGC pair has
// no caption here, as on the panel.
std::vector<ControlSpec> BuildLargeMeters() {
    std::vector<ControlSpec> out;
    const std::vector<int> none;
    out.push_back(FixedScale(0, -3, kFixedScaleY, 18, kLargeBarHeight));
    PlaceGroup({18, 28}, kLargeBarY, 16, kLargeBarHeight, {12, 13}, {"Left Input", "Right Input"},
               false, kAmber, kMeterRed, none, &out);
    LargeCaption("Input", 18, 44, &out);
    PlaceGroup({52, 63}, kLargeBarY, 16, kLargeBarHeight, {22, 23}, {"Noisegate 1", "Noisegate 2"},
               true, kAmber, kMeterRed, none, &out);
    LargeCaption("Dwnexp", 48, 83, &out);
    out.push_back(MovingScale("Input AGC text labels", kAgcScaleByte, 4, 83, kLargeBarY, 20,
                              kLargeBarHeight));
    PlaceGroup({104, 115}, kLargeBarY, 16, kLargeBarHeight, {14, 15},
               {"Input AGC band 1", "Input AGC band 2"}, true, kAmber, kMeterRed, none, &out);
    out.push_back(MovingScale("Multiband text labels", kBandScaleByte, 5, 135, kLargeBarY, 20,
                              kLargeBarHeight));
    PlaceGroup(Range(156, 4, 11), kLargeBarY, 16, kLargeBarHeight, Range(16, 4),
               NumberedCaptions("Multiband #", 1, 4), true, kAmber, kMeterRed, none, &out);
    LargeCaption("Multiband", 156, 205, &out);
    out.push_back(FixedScale(2, 209, kFixedScaleY, 18, kLargeBarHeight));
    PlaceGroup({230, 241}, kLargeBarY, 16, kLargeBarHeight, {20, 21},
               {"Final Limiter (left)", "Final Limiter (right)"}, true, kMeterRed, kAmber, none,
               &out);
    LargeCaption("Limiter", 230, 257, &out);
    out.push_back(FixedScale(0, 261, kFixedScaleY, 18, kLargeBarHeight));
    PlaceGroup({282, 293}, kLargeBarY, 16, kLargeBarHeight, {10, 11},
               {"Left Output", "Right Output"}, false, kAmber, kMeterRed, none, &out);
    LargeCaption("Output", 282, 309, &out);
    return out;
}

// Preset slider of this core, 28 pixels tall; unless given, 190 wide, range 0 to 100 and no flags.
ControlSpec P(std::string caption, const char* key, int kind, int x, int y, int w = 190,
              int min = 0, int max = 100, unsigned flags = 0) {
    return KeySlider(kType, std::move(caption), kP, key, kind, x, y, w, 28, min, max, flags);
}

// Each block uses its c only until the next page is added to pages.
std::vector<PageSpec> BuildPages() {
    std::vector<PageSpec> pages;
    pages.push_back(SystemInfoPageSpec());
    pages.push_back(LargeMetersPageSpec());
    {
        auto& c = AddPage(pages, "Noise Reduction").controls;
        c.push_back(KeyCheck(kType, "Downward Expansion", kP, "ngenabled", 5, 5, 390, 16));
        // Signed bytes from -90 to 0, unlike the Input AGC gate thresholds, which run unsigned
        // from 0 to 90.
        c.push_back(P("B1 Threshold: %.02f", "ngthresh1", 0, 5, 45, 190, -90, 0, kFlagSigned8));
        c.push_back(P("B2 Threshold: %.02f", "ngthresh2", 0, 205, 45, 190, -90, 0, kFlagSigned8));
    }
    {
        // Two AGC bands: the master band on the left, the treble band on the right.
        auto& c = AddPage(pages, "Input AGC").controls;
        c.push_back(P("Input AGC Range: %.0f dB", "inagc_range", 6, 5, 5));
        c.push_back(P("Input Gain: %.0f dB", "inputgain", 37, 205, 5));
        // Gate thresholds shown as 0 ... -90.
        c.push_back(P("Master Threshold: %.02f", "gating_threshold", 16, 5, 45, 190, 0, 90));
        c.push_back(P("Treble Threshold: %.02f", "gating_threshold2", 16, 205, 45, 190, 0, 90));
        c.push_back(P("Attack: %.0f", "inagc_b1_atk", 0, 5, 85, 190, 0, 150));
        c.push_back(P("Attack: %.0f", "inagc_b2_atk", 0, 205, 85, 190, 0, 150));
        c.push_back(P("Release: %.0f", "inagc_b1_rel", 0, 5, 125, 190, 0, 150));
        c.push_back(P("Release: %.0f", "inagc_b2_rel", 0, 205, 125, 190, 0, 150));
    }
    {
        // One row per band: drive, attack and release side by side.
        auto& c = AddPage(pages, "Multiband").controls;
        c.push_back(P("Multiband Range: %.02f dB", "mbagc_range", 5, 5, 5, 390));
        for (int b = 1; b <= 4; ++b) {
            // Rows 40 apart from y = 45 (45, 85, 125, 165) under the full-width range slider;
            // three 126-pixel columns at x 5, 137 and 269 end at 395.
            const int y = 45 + 40 * (b - 1);
            const std::string drv = Numbered("mbagc_b#_drv", b);
            const std::string atk = Numbered("mbagc_b#_atk", b);
            const std::string rel = Numbered("mbagc_b#_rel", b);
            c.push_back(P(Numbered("B# Drive: %.02f dB", b), drv.c_str(), 8, 5, y, 126));
            c.push_back(
                P(Numbered("B# Attack Rate: %.0f", b), atk.c_str(), 0, 137, y, 126, 0, 150));
            c.push_back(
                P(Numbered("B# Release Rate: %.0f", b), rel.c_str(), 0, 269, y, 126, 0, 150));
        }
    }
    {
        auto& c = AddPage(pages, "Output Mix").controls;
        for (int b = 1; b <= 4; ++b) {
            // Keys "outmix1" to "outmix4", at y 5, 45, 85 and 125 in the left column.
            const std::string mix = Numbered("outmix#", b);
            c.push_back(
                P(Numbered("B# Out Mix: %+.02f dB", b), mix.c_str(), 1, 5, 5 + 40 * (b - 1)));
        }
        c.push_back(P("Final Limiter Drive: %+.02f dB", "lim_drive", 3, 205, 5));
    }
    pages.push_back(LoadPresetPageSpec(true));
    pages.push_back(SavePresetPageSpec());
    {
        auto& c = AddPage(pages, "Global Settings").controls;
        ControlSpec solo =
            Selector(kSoloOffset, 5, 5, 190, 21, 100,
                     {"Solo Disabled", "Solo Band 1", "Solo Band 2", "Solo Band 3", "Solo Band 4"});
        // Selector gives no record or action of its own here, so both are set so that the solo
        // choice is edited in the global record at kSoloOffset.
        solo.record = kG;
        solo.action = kActionGlobalEdited;
        c.push_back(std::move(solo));
        // The only control here flagged as a 32-bit field.
        c.push_back(KeySelector(kType, kG, "noisegate", 205, 5, 190, 21, 100,
                                {"Downward Expansion: If Preset", "Downward Expansion: Always",
                                 "Downward Expansion: Never"},
                                kFlagWord32 | kFlagGlobalAction));
        AddMeterDelayControls(kType, &c);
    }
    return pages;
}

}  // namespace

// Builds a new layout on each call, unlike the static vectors of the other core's accessors.
CoreLayout MorlinLayout() {
    CoreLayout layout;
    layout.meterPanelName = "MorlinMeters";
    layout.meterPanel = BuildMeterPanel();
    layout.largeMeters = BuildLargeMeters();
    // Torn off the page has nothing to add.
    layout.largeMetersTornOff = layout.largeMeters;
    layout.largeMetersTornOffHeight = kLargeMetersTornOffHeight;  // 400 x 366 as for every type
    // Gives both moving scales of the large meters their start value.
    layout.largeMetersStart = {{kAgcScaleByte, kScaleStartValue},
                               {kBandScaleByte, kScaleStartValue}};
    layout.pages = BuildPages();
    return layout;
}

}  // namespace tessel::ui
