// Core type 6: its window layout.
#include <algorithm>

#include "ui/core_layout.h"
#include "ui/field.h"
#include "ui/layout_builders.h"

namespace tessel::ui {
namespace {

constexpr int kType = 6;
constexpr FieldRecord kP = FieldRecord::Preset;
constexpr FieldRecord kG = FieldRecord::Global;
// The bypass byte of this core's global record (the master window's "Bypass" button
// edits it too); no named field covers it.
constexpr int kBypassOffset = 12;

// Twenty-eight bars in six groups: at type 4's pitch of 8 they would need 285 pixels,
// so the six-bar groups close up to a pitch of 6 (each bar still shows a coloured
// strip 4 pixels wide), the three-bar group keeps 8 with its caption widened to be
// readable, and the groups stand 3 pixels apart.
std::vector<ControlSpec> BuildMeterPanel() {
    std::vector<ControlSpec> out;
    int x = 0;
    x = PanelGroup(
            {"Input A", ChannelCaptions("Input"), Range(8, 6), {}, false, kAmber, kMeterRed, 6}, x,
            0, &out) +
        3;
    x = PanelGroup(
            {"Input B", ChannelCaptions("Input"), Range(14, 6), {}, false, kAmber, kMeterRed, 6}, x,
            0, &out) +
        3;
    x = PanelGroup({"WB", {"WB"}, {39}, {}, true, kAmber, kMeterRed, 8}, x, 0, &out) + 3;
    x = PanelGroup({"Tri-band",
                    NumberedCaptions("Multiband #", 1, 3),
                    Range(41, 3),
                    {},
                    true,
                    kAmber,
                    kMeterRed,
                    8},
                   x, 36, &out) +
        3;
    x = PanelGroup({"Limiters", ChannelCaptions("Limiter"), Range(32, 6), Range(26, 6), true,
                    kMeterRed, kAmber, 6},
                   x, 0, &out) +
        3;
    PanelGroup({"Output", ChannelCaptions("Output"), Range(20, 6), {}, false, kAmber, kMeterRed, 6},
               x, 0, &out);
    return out;
}

// The meter record follows type 4's: the wideband gain at 38 and band 1's at 40.
constexpr int kAgcScaleByte = 38;
constexpr int kBandScaleByte = 40;

// Twenty-eight large bars do not fit 400 pixels at type 4's spacing: the six-bar
// groups use bars 14 wide, 9 apart, and the outputs share the input scale at the left
// (no second set-0 column before them).
std::vector<ControlSpec> BuildLargeMeters() {
    std::vector<ControlSpec> out;
    const std::vector<int> none;
    out.push_back(FixedScale(0, -3, kFixedScaleY, 18, kLargeBarHeight));
    PlaceGroup(Range(18, 6, 9), kLargeBarY, 14, kLargeBarHeight, Range(8, 6),
               ChannelCaptions("Input"), false, kAmber, kMeterRed, none, &out);
    LargeCaption("Input A", 18, 77, &out);
    PlaceGroup(Range(80, 6, 9), kLargeBarY, 14, kLargeBarHeight, Range(14, 6),
               ChannelCaptions("Input"), false, kAmber, kMeterRed, none, &out);
    LargeCaption("Input B", 80, 139, &out);
    out.push_back(MovingScale("Input AGC text labels", kAgcScaleByte, 4, 141, kLargeBarY, 20,
                              kLargeBarHeight));
    PlaceGroup({162}, kLargeBarY, 20, kLargeBarHeight, {39}, {"WB"}, true, kAmber, kMeterRed, none,
               &out);
    LargeCaption("WB", 162, 182, &out);
    out.push_back(MovingScale("Multiband text labels", kBandScaleByte, 5, 184, kLargeBarY, 20,
                              kLargeBarHeight));
    PlaceGroup(Range(205, 3, 11), kLargeBarY, 16, kLargeBarHeight, Range(41, 3),
               NumberedCaptions("Multiband #", 1, 3), true, kAmber, kMeterRed, none, &out);
    LargeCaption("Tri-band", 205, 243, &out);
    out.push_back(FixedScale(2, 245, kFixedScaleY, 18, kLargeBarHeight));
    // The limiter bars repeat the panel's: 32-37 with 26-31 as their second value.
    PlaceGroup(Range(265, 6, 9), kLargeBarY, 14, kLargeBarHeight, Range(32, 6),
               ChannelCaptions("Limiter"), true, kMeterRed, kAmber, Range(26, 6), &out);
    LargeCaption("Limiters", 265, 324, &out);
    PlaceGroup(Range(327, 6, 9), kLargeBarY, 14, kLargeBarHeight, Range(20, 6),
               ChannelCaptions("Output"), false, kAmber, kMeterRed, none, &out);
    LargeCaption("Output", 327, 386, &out);
    return out;
}

ControlSpec P(std::string caption, const char* key, int kind, int x, int y, int w = 190,
              int min = 0, int max = 100, unsigned flags = 0) {
    return KeySlider(kType, std::move(caption), kP, key, kind, x, y, w, 28, min, max, flags);
}

std::vector<PageSpec> BuildPages() {
    std::vector<PageSpec> pages;
    pages.push_back(SystemInfoPageSpec());
    pages.push_back(LargeMetersPageSpec());
    {
        auto& c = AddPage(pages, "Wideband Fading").controls;
        c.push_back(P("Ratio", "inagc_ratio", 39, 5, 5));
        c.push_back(P("Threshold: %.02f dB", "inagc_threshold", 14, 205, 5));
        c.push_back(P("Attack: %.0f", "inagc_atk", 0, 5, 45, 190, 0, 150));
        c.push_back(P("Release: %.0f", "inagc_rel", 0, 205, 45, 190, 0, 150));
    }
    {
        // One column per band.
        auto& c = AddPage(pages, "Tri-band Fading").controls;
        c.push_back(P("Ratio", "mbratio", 39, 5, 5, 390));
        for (int b = 1; b <= 3; ++b) {
            const int x = 5 + 131 * (b - 1);
            const std::string atk = Numbered("mbagc_b#_atk", b);
            const std::string rel = Numbered("mbagc_b#_rel", b);
            const std::string thr = Numbered("mbagc_b#_threshold", b);
            c.push_back(P(Numbered("B# attack: %.0f", b), atk.c_str(), 0, x, 45, 128, 0, 150));
            c.push_back(P(Numbered("B# release: %.0f", b), rel.c_str(), 0, x, 85, 128, 0, 150));
            c.push_back(P(Numbered("B# agc thresh: %+.02f dB", b), thr.c_str(), 2, x, 125, 128));
        }
    }
    {
        auto& c = AddPage(pages, "Output").controls;
        c.push_back(Label("Output Settings", 5, 5, 390, 16));
        c.push_back(KeySelector(
            kType, kP, "lim_smoothrelease", 5, 27, 190, 21, 100,
            {"Final Limiter: Punchy Response", "Final Limiter: Minimize Intermodulation"}));
        c.push_back(P("Master Output level: %.0f dB", "output_level", 0, 205, 25, 190, -36, 6,
                      kFlagSigned8));
        c.push_back(Label("Global Settings", 5, 70, 390, 16));
        c.push_back(Check("Bypass", kG, kBypassOffset, 5, 92, 120, 21, kFlagGlobalAction));
        c.push_back(KeySelector(kType, kG, "input_mode", 140, 92, 120, 21, 100,
                                {"Input mode: A", "Input mode: Auto", "Input mode: B"}));
        c.push_back(KeySelector(kType, kG, "input_switch_speed", 275, 92, 120, 21, 100,
                                {"Very Slow", "Slow", "Medium", "Quick", "Very Quick", "Instant"}));
        AddMeterDelayControls(kType, &c);
    }
    pages.push_back(LoadPresetPageSpec(true));
    pages.push_back(SavePresetPageSpec());
    return pages;
}

}  // namespace

CoreLayout QuellanLayout() {
    CoreLayout layout;
    layout.meterPanelName = "TesselMeters";
    layout.meterPanel = BuildMeterPanel();
    layout.largeMeters = BuildLargeMeters();
    // Torn off the page has nothing to add.
    layout.largeMetersTornOff = layout.largeMeters;
    layout.largeMetersTornOffHeight = kLargeMetersTornOffHeight;  // 400 x 366 as for every type
    layout.largeMetersStart = {{kAgcScaleByte, kScaleStartValue},
                               {kBandScaleByte, kScaleStartValue}};
    layout.pages = BuildPages();
    return layout;
}

}  // namespace tessel::ui
