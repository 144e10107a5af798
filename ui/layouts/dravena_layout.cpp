/*
 * Builds one core's window: a compact meter panel, a large meters page in a plain and a torn-off
 * form, and the list of setting pages whose controls point at preset and global record offsets.
 * The meter panel is made by LayoutBarGroups, which places bar groups left to right with a caption
 * under each group; the large meters are placed by hand at fixed pixel positions.
 * MeterPanelControls, LargeMetersControls and DravenaPages each build their vectors on the first
 * call into function-local statics and hand out references to them, so later calls share those
 * same vectors.
 */
#include "ui/dravena_layout.h"

#include "params/records.h"
#include "ui/core_layout.h"
#include "ui/field.h"
#include "ui/layout_builders.h"

namespace tessel::ui {
namespace {

// Only the first five names are used, for the downward expander captions (ch < 5), so "SW" never
// gets an expander bar.
const std::vector<std::string> kChannelNames = {"LS", "LF", "C", "RF", "RS", "SW"};

// Shared by the meter panel and both large meters variants, so the band bars carry the same
// captions everywhere.
std::vector<std::string> BandCaptions() {
    return NumberedCaptions("Multiband #", 1, 5);
}

// Groups run left to right in this order. Multiband and Limiters also pass a second byte list,
// which LayoutBarGroups stores as each bar's secondaryOffset by the bar's index, so that list must
// be at least as long as the first; every caption list must match its byte list in length too.
std::vector<ControlSpec> BuildMeterPanel() {
    std::vector<BarGroup> groups;
    groups.push_back(
        {"Input", ChannelCaptions("Input"), Range(8, 6), {}, false, kAmber, kMeterRed, 8});
    groups.push_back({"AGC", {"AGC"}, {39}, {}, true, kAmber, kMeterRed, 8});
    groups.push_back(
        {"Multiband", BandCaptions(), Range(46, 5), Range(41, 5), true, kAmber, kMeterRed, 9});
    groups.push_back({"Limiters", ChannelCaptions("Limiter"), Range(32, 6), Range(26, 6), true,
                      kMeterRed, kAmber, 8});
    groups.push_back(
        {"Output", ChannelCaptions("Output"), Range(20, 6), {}, false, kAmber, kMeterRed, 8});
    std::vector<ControlSpec> out;
    // Bars are 80 pixels tall, so every group caption lands at y = 80.
    LayoutBarGroups(groups, 80, &out);
    return out;
}

// Each caption spans from a group's first bar to 16 pixels past the start of its last one: the
// Input bars start at 18, 28, ..., 68 (six, 10 apart), so their caption runs from 18 to 84; the
// Multiband bars start at 145 to 189 (11 apart), so that caption runs from 145 to 205.
std::vector<ControlSpec> BuildLargeMeters(bool tornOff) {
    std::vector<ControlSpec> out;
    const std::vector<int> none;
    out.push_back(FixedScale(0, -3, kFixedScaleY, 18, kLargeBarHeight));
    PlaceGroup(Range(18, 6, 10), kLargeBarY, 16, kLargeBarHeight, Range(8, 6),
               ChannelCaptions("Input"), false, kAmber, kMeterRed, none, &out);
    LargeCaption("Input", 18, 84, &out);
    out.push_back(MovingScale("Input AGC text labels", kInputAgcMaxGainByte, 4, 83, kLargeBarY, 20,
                              kLargeBarHeight));
    PlaceGroup({104}, kLargeBarY, 20, kLargeBarHeight, {39}, {"AGC"}, true, kAmber, kMeterRed, none,
               &out);
    LargeCaption("AGC", 104, 124, &out);
    out.push_back(MovingScale("Multiband text labels", kBand1MaxGainByte, 5, 124, kLargeBarY, 20,
                              kLargeBarHeight));
    PlaceGroup(Range(145, 5, 11), kLargeBarY, 16, kLargeBarHeight, Range(46, 5), BandCaptions(),
               true, kAmber, kMeterRed, Range(41, 5), &out);
    LargeCaption("Multiband", 145, 205, &out);
    out.push_back(FixedScale(2, 205, kFixedScaleY, 18, kLargeBarHeight));
    PlaceGroup(Range(226, 6, 10), kLargeBarY, 16, kLargeBarHeight, Range(26, 6),
               ChannelCaptions("Limiter"), true, kMeterRed, kAmber, none, &out);
    LargeCaption("Limiters", 226, 292, &out);
    out.push_back(FixedScale(0, 293, kFixedScaleY, 18, kLargeBarHeight));
    PlaceGroup(Range(314, 6, 10), kLargeBarY, 16, kLargeBarHeight, Range(20, 6),
               ChannelCaptions("Output"), false, kAmber, kMeterRed, none, &out);
    LargeCaption("Output", 314, 380, &out);
    // The page form stops at the meters; only the torn-off form gets the expander and spatial rows
    // below them.
    if (!tornOff) return out;

    // Downward expander: per band a threshold slider above the band's gate bars of the
    // five main channels (meter bytes 77 + 5 x channel + band - 1).
    for (int b = 1; b <= 5; ++b) {
        // Band columns 78 pixels apart: x0 is 5 for band 1 and 317 for band 5, whose 71-pixel
        // slider ends at 388.
        const int x0 = 5 + (b - 1) * 78;
        // Preset bytes 104 to 108 hold the band thresholds as signed bytes from -90 to 0; the
        // Downward Exp page edits the same bytes.
        out.push_back(Slider("%.02f dB", FieldRecord::Preset, 104 + (b - 1), 0, x0, 196, 71, 24,
                             -90, 0, kFlagSigned8));
        std::vector<std::string> captions;
        for (int ch = 0; ch < 5; ++ch)
            captions.push_back(Numbered("Dwn Exp B# ", b) + kChannelNames[ch]);
        // For band 3 the five gate bars read meter bytes 79, 84, 89, 94 and 99, starting 11 pixels
        // apart at x0 + 5.
        PlaceGroup(Range(x0 + 5, 5, 11), 224, 16, 88, Range(77 + (b - 1), 5, 5), captions, true,
                   kAmber, kMeterRed, none, &out);
        out.push_back(Label(Numbered("Dwn Exp B#", b), x0, 314, 71, kLargeCaptionHeight,
                            Align::Center, true));
    }
    out.push_back(HorizontalBar("Spatial Enhancement", 113, 5, 332, 390, 20));
    out.push_back(Label("Spatial Enhancement", 5, 352, 390, 10, Align::Center, true));
    return out;
}

std::vector<PageSpec> BuildPages() {
    std::vector<PageSpec> pages;
    // The returned reference points into pages and is only good until the next add, because
    // push_back may reallocate the vector; each block below therefore uses its c only inside its
    // own braces.
    const auto add = [&](const char* name, PageContent content, int kind = 0) -> PageSpec& {
        PageSpec p;
        p.name = name;
        p.content = content;
        p.containerKind = kind;
        pages.push_back(std::move(p));
        return pages.back();
    };

    add("System Info", PageContent::SystemInfo);
    add("Large Meters", PageContent::LargeMeters, 4);

    {
        auto& c = add("Input AGC", PageContent::Controls).controls;
        // The two gate thresholds are signed bytes from -90 to 0 in preset bytes 122 and 123.
        c.push_back(
            PresetSlider("Gating Thresh: %.0f dB", 122, 0, 5, 5, 190, -90, 0, kFlagSigned8));
        c.push_back(
            PresetSlider("Freeze Thresh: %.0f dB", 123, 0, 5, 45, 190, -90, 0, kFlagSigned8));
        c.push_back(PresetSlider("Range: %.02f dB", 111, 6, 205, 5));
        c.push_back(PresetSlider("Ratio", 110, 39, 205, 45));
        c.push_back(PresetSlider("Attack: %.0f", 112, 0, 5, 125, 190, 0, 150));
        c.push_back(PresetSlider("Release: %.0f", 113, 0, 205, 125, 190, 0, 150));
        c.push_back(PresetSlider("Progressive Release: %.0f", 131, 0, 5, 167));
        c.push_back(PresetSlider("Threshold: %.02f dB", 114, 14, 205, 167));
    }
    {
        auto& c = add("Spatial Enhancer", PageContent::Controls, 5).controls;
        c.push_back(
            Check("Spatial Enhancer (2.0 stereo only)", FieldRecord::Preset, 125, 5, 5, 390, 16));
        c.push_back(PresetSlider("Desired L+R/L-R ratio: %.02f dB", 126, 7, 5, 32, 390));
        c.push_back(PresetSlider("Maximum Enhancement: %.02f dB", 127, 8, 5, 72, 390));
        c.push_back(PresetSlider("Adjustment Rate: %.0f", 128, 0, 5, 112, 390));
        c.push_back(HorizontalBar("Spatial Enhancement", 113, 5, 150, 390, 20));
        // The 10-pixel font: the dialog font does not fit the 10-pixel box.
        c.push_back(Label("Spatial Enhancement", 5, 170, 390, 10, Align::Center, true));
    }
    {
        auto& c = add("Noise Reduction", PageContent::Controls, 5).controls;
        // The hiss reduction choice sits in preset byte 139, between the high-pass (138) and
        // low-pass (140) settings below it.
        c.push_back(Selector(
            139, 5, 5, 390, 21, 100,
            {"Adaptive Hiss Reduction Disabled", "Adaptive Hiss Reduction Enabled - Level 1",
             "Adaptive Hiss Reduction Enabled - Level 2",
             "Adaptive Hiss Reduction Enabled - Level 3"}));
        c.push_back(HorizontalBar("Hiss Reduction", 125, 10, 40, 380, 20));
        c.push_back(Label("Hiss Reduction", 10, 60, 380, 10, Align::Center, true));
        c.push_back(Label("Filtering", 5, 90, 390, 16));
        c.push_back(Slider("Highpass", FieldRecord::Preset, 138, 44, 10, 120, 380, 26));
        c.push_back(Slider("Low-pass", FieldRecord::Preset, 140, 45, 10, 160, 380, 26));
    }
    {
        auto& c = add("Downward Exp", PageContent::Controls, 5).controls;
        c.push_back(Check("Downward Expansion", FieldRecord::Preset, 109, 10, 5, 380, 21));
        // The band thresholds with the gate meters of each band, as on the torn-off
        // large page, so that they can be edited on a page of their own.
        for (int b = 1; b <= 5; ++b) {
            // Same column layout as the torn-off large page, moved up: sliders at y 32, bars from
            // 64 to 180, band labels at 182.
            const int x0 = 5 + (b - 1) * 78;
            c.push_back(Slider(Numbered("B#: %.0f dB", b), FieldRecord::Preset, 104 + (b - 1), 0,
                               x0, 32, 71, 28, -90, 0, kFlagSigned8));
            std::vector<std::string> captions;
            for (int ch = 0; ch < 5; ++ch)
                captions.push_back(Numbered("Dwn Exp B# ", b) + kChannelNames[ch]);
            PlaceGroup(Range(x0 + 5, 5, 11), 64, 16, 116, Range(77 + (b - 1), 5, 5), captions, true,
                       kAmber, kMeterRed, {}, &c);
            c.push_back(Label(Numbered("Dwn Exp B#", b), x0, 182, 71, 14, Align::Center, true));
        }
    }
    {
        auto& c = add("Multiband Settings", PageContent::Controls).controls;
        c.push_back(PresetSlider("Range: %.02f dB", 76, 5, 5, 5, 390));
        c.push_back(PresetSlider("Ratio", 77, 39, 5, 45, 390));
        c.push_back(Label("Inf:1 above threshold for", 5, 85, 130, 20, Align::Left));
        // Band checks sit 45 pixels apart at x 135, 180, 225, 270 and 315, in preset bytes 133 to
        // 137.
        for (int b = 1; b <= 5; ++b) {
            ControlSpec check =
                Check(Numbered("B#", b), FieldRecord::Preset, 133 + (b - 1), 135 + 45 * (b - 1), 85,
                      45, 20, kFlagTextLeft | kFlagTextRight);
            // The band 5 check only shows with five bands; with four, an empty label with the
            // opposite visibility fills the same spot at x 315.
            if (b == 5) {
                check.visibility = Visibility::FiveBands;
                c.push_back(std::move(check));
                ControlSpec empty = Label("", 315, 85, 45, 20);
                empty.visibility = Visibility::FourBands;
                c.push_back(std::move(empty));
            } else {
                c.push_back(std::move(check));
            }
        }
        // Fills the row from 360 to 395, past the last band slot.
        c.push_back(Label("", 360, 85, 35, 20));
        c.push_back(PresetSlider("Progressive Release: %.0f", 132, 0, 5, 118, 390));
        c.push_back(
            Selector(129, 5, 158, 390, 21, 100, {"Four Bands", "Five Bands", "Five Bands FIR"}));
    }
    {
        auto& c = add("Multiband Rates", PageContent::Controls).controls;
        // Each band owns four bytes in a row starting at 78 + 4 x (b - 1): attack, release, then
        // (on the next page) AGC drive and threshold, so band 5 uses 94 to 97 and the limiter
        // thresholds start at 98.
        for (int b = 1; b <= 5; ++b) {
            c.push_back(PresetSlider(Numbered("B# attack: %.0f", b), 78 + 4 * (b - 1), 0, 5,
                                     kGridRows[b - 1], 190, 0, 150));
            c.push_back(PresetSlider(Numbered("B# release: %.0f", b), 79 + 4 * (b - 1), 0, 205,
                                     kGridRows[b - 1], 190, 0, 150));
        }
    }
    {
        auto& c = add("Multiband Levels", PageContent::Controls).controls;
        for (int b = 1; b <= 5; ++b) {
            c.push_back(PresetSlider(Numbered("B# agc drive: %+.02f dB", b), 80 + 4 * (b - 1), 1, 5,
                                     kGridRows[b - 1]));
            c.push_back(PresetSlider(Numbered("B# agc thresh: %+.02f dB", b), 81 + 4 * (b - 1), 2,
                                     205, kGridRows[b - 1]));
        }
    }
    {
        auto& c = add("Multiband Limiters", PageContent::Controls).controls;
        // Limiter thresholds take bytes 98 to 102 and the soft clip 103, just before the expander
        // thresholds at 104.
        for (int b = 1; b <= 5; ++b)
            c.push_back(PresetSlider(Numbered("B# lim thresh: %+.02f dB", b), 98 + (b - 1), 7, 5,
                                     kGridRows[b - 1]));
        c.push_back(PresetSlider("B1 soft clip thresh: %+.02f dB", 103, 7, 205, 5));
    }
    {
        auto& c = add("Output Mix", PageContent::Controls).controls;
        for (int b = 1; b <= 5; ++b) {
            // Out mix in bytes 115 to 119; the band 5 slider is hidden unless five bands are
            // shown. Bytes 120, 121 and 124 follow on the right.
            ControlSpec s = PresetSlider(Numbered("B# out mix: %+.02f dB", b), 115 + (b - 1), 1, 5,
                                         kGridRows[b - 1]);
            if (b == 5) s.visibility = Visibility::FiveBands;
            c.push_back(std::move(s));
        }
        c.push_back(PresetSlider("Final limiter drive: %+.02f dB", 120, 3, 205, 5));
        c.push_back(
            Selector(130, 205, 45, 190, 21, 100, {"Punchy Response", "Minimize Intermodulation"}));
        c.push_back(PresetSlider("Bass enh mix level: %.02f dB", 121, 14, 205, 85));
        c.push_back(
            PresetSlider("Output level: %+.0f dB", 124, 0, 205, 125, 190, -36, 6, kFlagSigned8));
    }
    add("Load Preset", PageContent::LoadPreset, 2);
    add("Save Preset", PageContent::SavePreset, 3);
    {
        auto& c = add("Global Settings", PageContent::Controls).controls;
        const char* const outputs[6] = {"LS", "LF", "CC", "RF", "RS", "SW"};
        // Global bytes 12 to 17 in the order LS, LF, CC, RF, RS, SW, rows 34 apart from y = 2;
        // band mixes follow at 18 to 22 and the master at 42 sits in the sixth right row (y =
        // 172).
        for (int i = 0; i < 6; ++i)
            c.push_back(Slider(std::string(outputs[i]) + " out level: %+.02f dB",
                               FieldRecord::Global, 12 + i, 1, 5, 2 + 34 * i, 190, 28, 0, 100,
                               kFlagGlobalAction));
        for (int b = 1; b <= 5; ++b)
            c.push_back(Slider(Numbered("B# out mix: %+.02f dB", b), FieldRecord::Global,
                               18 + (b - 1), 1, 205, 2 + 34 * (b - 1), 190, 28, 0, 100,
                               kFlagGlobalAction));
        c.push_back(Slider("Master out level: %+.02f dB", FieldRecord::Global, 42, 27, 205, 172,
                           190, 28, 0, 100, kFlagGlobalAction));
    }
    {
        auto& c = add("Misc Settings", PageContent::Controls).controls;
        const auto check = [&](const std::string& text, int offset, int x, int y) {
            c.push_back(Check(text, FieldRecord::Global, offset, x, y, 120, 16, kFlagGlobalAction));
        };
        // Global switches at bytes 24, 25, 26 and 28; output kills follow at 29 to 34 and band
        // kills at 35 to 39, rows 23 pixels apart.
        check("Bypass", 24, 5, 12);
        check("Bypass Dynamics", 25, 5, 35);
        check("Bass Enhancement", 26, 5, 58);
        check("Multiband Limiters", 28, 5, 81);
        const char* const kills[6] = {"Kill LS", "Kill LF", "Kill CC",
                                      "Kill RF", "Kill RS", "Kill SW"};
        for (int i = 0; i < 6; ++i) check(kills[i], 29 + i, 140, 12 + 23 * i);
        for (int b = 1; b <= 5; ++b)
            check(Numbered("Kill B#", b), 35 + (b - 1), 275, 12 + 23 * (b - 1));
        AddMeterDelayControls(kDravenaCoreType, &c);
    }
    return pages;
}

}  // namespace

// Bars take 14 pixels, or 18 when a group has a single bar; x moves by the group's pitch between
// bars and past the last one, then 10 more after the caption. For the panel, Input's six bars at
// pitch 8 start at 0 to 40, x moves to 48, the caption spans 0 to 52 and the next group starts at
// 58; the single AGC bar at 58 moves x by 13 to 71, caption 58 to 75, and Multiband starts at 81.
// A group with no bytes still gets a caption pitch + 4 wide.
void LayoutBarGroups(const std::vector<BarGroup>& groups, int barHeight,
                     std::vector<ControlSpec>* out) {
    int x = 0;
    for (const BarGroup& g : groups) {
        const int n = static_cast<int>(g.primaryBytes.size());
        const int first = x;
        const bool single = n == 1;
        const int width = single ? 18 : 14;
        for (int i = 0; i < n; ++i) {
            ControlSpec c = Bar(g.barCaptions[i], g.primaryBytes[i], x, 0, width, barHeight);
            c.reverse = g.reverse;
            c.primary = g.primary;
            c.secondary = g.secondary;
            c.hiddenEdges = GroupEdges(i, n);
            // Without a second list the bar keeps whatever secondaryOffset Bar gave it.
            if (!g.secondaryBytes.empty()) c.secondaryOffset = g.secondaryBytes[i];
            out->push_back(std::move(c));
            if (i + 1 < n) x += g.pitch;
        }
        // After the last bar the position moves on by the pitch (13 after a single bar).
        x += single ? 13 : g.pitch;
        // The caption sits under the bars at y = barHeight, 9 pixels tall, reaching 4 pixels past
        // x.
        out->push_back(Label(g.caption, first, barHeight, x + 4 - first, 9, Align::Center, true));
        x += 10;
    }
}

const std::vector<ControlSpec>& MeterPanelControls() {
    static const std::vector<ControlSpec> controls = BuildMeterPanel();
    return controls;
}

const std::vector<ControlSpec>& LargeMetersControls(bool tornOff) {
    // Both forms are built on the first call, whichever one is asked for.
    static const std::vector<ControlSpec> page = BuildLargeMeters(false);
    static const std::vector<ControlSpec> torn = BuildLargeMeters(true);
    return tornOff ? torn : page;
}

const std::vector<PageSpec>& DravenaPages() {
    static const std::vector<PageSpec> pages = BuildPages();
    return pages;
}

}  // namespace tessel::ui
