// Core type 1: its window layout.
#include <algorithm>

#include "ui/core_layout.h"
#include "ui/field.h"
#include "ui/layout_builders.h"

namespace tessel::ui {
namespace {

// Passed as the core type to every key control built here, including the meter delay controls on
// the global page.
constexpr int kType = 1;
// Short names for the two records a key control can bind to: kP for the preset's fields, kG for
// the global record's.
constexpr FieldRecord kP = FieldRecord::Preset;
constexpr FieldRecord kG = FieldRecord::Global;

// Six groups at type 4's pitch; the three-bar groups' captions are wider than their
// bars, so they are centred under them and the groups stand 4 pixels apart.
std::vector<ControlSpec> BuildMeterPanel() {
    // Each PanelGroup call takes the x where its group starts and returns an x that, plus 4,
    // becomes the next group's start. The six groups are chained left to right, so widening one
    // shifts every later group.
    std::vector<ControlSpec> out;
    int x = 0;
    x = PanelGroup({"In", {"Input"}, {9}, {}, false, kAmber, kMeterRed, 8}, x, 0, &out) + 4;
    // Unlike In and Out, this group and the next three set the flag that makes their bars fill
    // from the top.
    x = PanelGroup({"AGC", {"Input AGC"}, {10}, {}, true, kAmber, kMeterRed, 8}, x, 21, &out) + 4;
    // Three bars read the three meter bytes from 15 (Range(15, 3)) and are captioned Noisegate #1
    // to #3.
    x = PanelGroup({"Down exp.",
                    NumberedCaptions("Noisegate #", 1, 3),
                    Range(15, 3),
                    {},
                    true,
                    kAmber,
                    kMeterRed,
                    8},
                   x, 52, &out) +
        4;
    x = PanelGroup({"Multiband",
                    NumberedCaptions("Multiband #", 1, 3),
                    Range(11, 3),
                    {},
                    true,
                    kAmber,
                    kMeterRed,
                    8},
                   x, 42, &out) +
        4;
    // The limiter swaps the two colours, with kMeterRed as primary and kAmber as secondary, unlike
    // every other group here.
    x = PanelGroup({"Lim", {"Final Limiter"}, {14}, {}, true, kMeterRed, kAmber, 8}, x, 0, &out) +
        4;
    // The last group's returned x is dropped, since nothing follows it.
    PanelGroup({"Out", {"Output"}, {8}, {}, false, kAmber, kMeterRed, 8}, x, 0, &out);
    return out;
}

// Moving scales: meter bytes no bar of this core reads.
constexpr int kAgcScaleByte = 18;
// The bars read bytes 8 to 17: Out 8, In 9, AGC 10, multiband 11 to 13, limiter 14 and down
// expansion 15 to 17. That leaves 18 and 19 free for the two moving scales.
constexpr int kBandScaleByte = 19;

// Positions are absolute x values, not chained. Fixed scales stand before In, the limiter and Out,
// and moving scales stand before AGC and the multiband bars. Each LargeCaption spans its group's x
// range; for example, Down exp. runs from 96 to 141, wider than its bars, which start at 100.
std::vector<ControlSpec> BuildLargeMeters() {
    std::vector<ControlSpec> out;
    const std::vector<int> none;
    // The x of -3 pushes this scale's empty left 3 pixels off the page, since its labels are
    // right-aligned.
    out.push_back(FixedScale(0, -3, kFixedScaleY, 18, kLargeBarHeight));
    PlaceGroup({18}, kLargeBarY, 20, kLargeBarHeight, {9}, {"Input"}, false, kAmber, kMeterRed,
               none, &out);
    LargeCaption("In", 18, 38, &out);
    // This moving scale reads kAgcScaleByte, which VardoLayout seeds with kScaleStartValue through
    // largeMetersStart.
    out.push_back(MovingScale("Input AGC text labels", kAgcScaleByte, 4, 42, kLargeBarY, 20,
                              kLargeBarHeight));
    PlaceGroup({63}, kLargeBarY, 20, kLargeBarHeight, {10}, {"Input AGC"}, true, kAmber, kMeterRed,
               none, &out);
    LargeCaption("AGC", 63, 83, &out);
    PlaceGroup(Range(100, 3, 11), kLargeBarY, 16, kLargeBarHeight, Range(15, 3),
               NumberedCaptions("Noisegate #", 1, 3), true, kAmber, kMeterRed, none, &out);
    LargeCaption("Down exp.", 96, 141, &out);
    out.push_back(MovingScale("Multiband text labels", kBandScaleByte, 5, 142, kLargeBarY, 20,
                              kLargeBarHeight));
    PlaceGroup(Range(163, 3, 11), kLargeBarY, 16, kLargeBarHeight, Range(11, 3),
               NumberedCaptions("Multiband #", 1, 3), true, kAmber, kMeterRed, none, &out);
    LargeCaption("Multiband", 159, 204, &out);
    // Scale set 2 stands beside the limiter bars; the other two fixed scales use set 0.
    out.push_back(FixedScale(2, 205, kFixedScaleY, 18, kLargeBarHeight));
    PlaceGroup({226}, kLargeBarY, 20, kLargeBarHeight, {14}, {"Final Limiter"}, true, kMeterRed,
               kAmber, none, &out);
    LargeCaption("Lim", 226, 246, &out);
    out.push_back(FixedScale(0, 250, kFixedScaleY, 18, kLargeBarHeight));
    PlaceGroup({271}, kLargeBarY, 20, kLargeBarHeight, {8}, {"Output"}, false, kAmber, kMeterRed,
               none, &out);
    LargeCaption("Out", 271, 291, &out);
    return out;
}

// Builds a preset-record slider for this core, 28 pixels tall. Width defaults to 190 (one column)
// and range to 0..100, so most calls give only caption, key, kind and position. The key pointer
// must stay valid for the call; the band loops ensure this by keeping their keys in local strings.
ControlSpec P(std::string caption, const char* key, int kind, int x, int y, int w = 190,
              int min = 0, int max = 100, unsigned flags = 0) {
    return KeySlider(kType, std::move(caption), kP, key, kind, x, y, w, 28, min, max, flags);
}

// The third band's controls show only while the core runs three bands.
ControlSpec ThirdBand(ControlSpec c) {
    // Takes the control by value and returns it with only its visibility changed, so any built
    // control can be wrapped inline.
    c.visibility = Visibility::ThreeBands;
    return c;
}

// Pages appear in push order: system info, large meters, five control pages, load and save preset,
// then global settings. Each page's reference c lives only inside its own braces, because a later
// AddPage or push_back can reallocate pages and leave an older reference dangling.
std::vector<PageSpec> BuildPages() {
    std::vector<PageSpec> pages;
    pages.push_back(SystemInfoPageSpec());
    pages.push_back(LargeMetersPageSpec());
    {
        auto& c = AddPage(pages, "Noise Reduction").controls;
        c.push_back(KeyCheck(kType, "Downward Expansion", kP, "ngenabled", 5, 5, 190, 16));
        c.push_back(
            KeyCheck(kType, "Auto Detect Thresholds", kP, "ng_auto_threshold", 205, 5, 190, 16));
        // Width 390 spans both columns: the left starts at x 5 and the right ends at 205 + 190 =
        // 395.
        c.push_back(P("Adjust: %.02f dB", "ng_auto_threshold_adjust", 11, 5, 45, 390));
        // The thresholds pass kFlagSigned8 with their -90..0 range; only the third goes through
        // ThirdBand.
        c.push_back(P("B1 Threshold: %.02f", "ngthresh1", 0, 5, 85, 190, -90, 0, kFlagSigned8));
        c.push_back(P("B2 Threshold: %.02f", "ngthresh2", 0, 205, 85, 190, -90, 0, kFlagSigned8));
        c.push_back(
            ThirdBand(P("B3 Threshold: %.02f", "ngthresh3", 0, 5, 125, 190, -90, 0, kFlagSigned8)));
    }
    {
        auto& c = AddPage(pages, "Filtering").controls;
        c.push_back(KeyCheck(kType, "Highpass Filter", kP, "highpass_enabled", 5, 5, 390, 16));
        c.push_back(KeyCheck(kType, "De-Rustler", kP, "derustler_enabled", 5, 32, 390, 16));
    }
    {
        // Columns at x 5 and 205 and rows 40 pixels apart from y 5, as on the noise reduction
        // page.
        auto& c = AddPage(pages, "Input AGC").controls;
        // The gate threshold shown as 0 ... -90 dB.
        c.push_back(P("Gating Thresh: %.0f dB", "gating_threshold", 16, 5, 5, 190, 0, 90));
        c.push_back(P("Input AGC Range: %.0f dB", "inagc_range", 6, 205, 5));
        c.push_back(P("Attack: %.0f", "inagc_atk", 0, 5, 45, 190, 0, 150));
        c.push_back(P("Release: %.0f", "inagc_rel", 0, 205, 45, 190, 0, 150));
        c.push_back(P("Input Gain: %.0f dB", "inputgain", 37, 5, 85));
    }
    {
        // One column per band: drive, attack, release and limiter threshold.
        auto& c = AddPage(pages, "Multiband").controls;
        c.push_back(P("Multiband Range: %.02f dB", "mbagc_range", 5, 5, 5));
        // The band count selector, with the choices Two Bands and Three Bands; the band 3 controls
        // below are wrapped in ThirdBand.
        c.push_back(KeySelector(kType, kP, "bands_enum", 205, 5, 190, 21, 100,
                                {"Two Bands", "Three Bands"}));
        for (int b = 1; b <= 3; ++b) {
            // Three columns 128 wide at x 5, 136 and 267. The last ends at 395, the same right
            // edge as the two-column pages.
            const int x = 5 + 131 * (b - 1);
            // The keys live in named strings for the whole iteration, because P receives only
            // their c_str() pointers.
            const std::string drv = Numbered("mbagc_b#_drv", b);
            const std::string atk = Numbered("mbagc_b#_atk", b);
            const std::string rel = Numbered("mbagc_b#_rel", b);
            const std::string lim = Numbered("mblim_b#_drive", b);
            ControlSpec band[4] = {
                P(Numbered("B# Drive: %.02f dB", b), drv.c_str(), 8, x, 45, 128),
                P(Numbered("B# Attack Rate: %.0f", b), atk.c_str(), 0, x, 85, 128, 0, 150),
                P(Numbered("B# Release Rate: %.0f", b), rel.c_str(), 0, x, 125, 128, 0, 150),
                P(Numbered("B# Lim Thresh: %.02f dB", b), lim.c_str(), 7, x, 165, 128)};
            // Each band's four controls go in as built, with band 3's wrapped in ThirdBand. The
            // array elements are moved from and not used again.
            for (ControlSpec& s : band)
                c.push_back(b == 3 ? ThirdBand(std::move(s)) : std::move(s));
        }
    }
    {
        auto& c = AddPage(pages, "Output Mix").controls;
        // Band b's mix goes in the left column at rows[b - 1]; the final limiter drive takes the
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
        auto& c = AddPage(pages, "Global Settings").controls;
        c.push_back(KeySelector(kType, kG, "solo", 5, 5, 190, 21, 100,
                                {"Solo Disabled", "Solo Band 1", "Solo Band 2", "Solo Band 3"}));
        // Unlike the solo selector, this one passes kFlagWord32 | kFlagGlobalAction.
        c.push_back(KeySelector(kType, kG, "noisegate", 205, 5, 190, 21, 100,
                                {"Downward Expansion: If Preset", "Downward Expansion: Always",
                                 "Downward Expansion: Never"},
                                kFlagWord32 | kFlagGlobalAction));
        AddMeterDelayControls(kType, &c);
    }
    return pages;
}

}  // namespace

// Fills the layout from the builders above; the torn-off meters reuse the same controls.
CoreLayout VardoLayout() {
    CoreLayout layout;
    layout.meterPanelName = "VardoMeters";
    layout.meterPanel = BuildMeterPanel();
    layout.largeMeters = BuildLargeMeters();
    // Torn off the page has nothing to add.
    layout.largeMetersTornOff = layout.largeMeters;
    layout.largeMetersTornOffHeight = kLargeMetersTornOffHeight;  // 400 x 366 as for every type
    // Pairs each moving scale's byte with kScaleStartValue, one entry for each of the two
    // MovingScale controls.
    layout.largeMetersStart = {{kAgcScaleByte, kScaleStartValue},
                               {kBandScaleByte, kScaleStartValue}};
    layout.pages = BuildPages();
    return layout;
}

}  // namespace tessel::ui
