// Core type 7 (the 5.1 broadcast appliance): its window layout. Type 8 shows the same
// meters and takes its meter panel and "Large Meters" page from here.
#include <string>
#include <vector>

#include "ui/core_layout.h"
#include "ui/field.h"
#include "ui/layout_builders.h"

namespace tessel::ui {
namespace {

constexpr int kType = 7;
constexpr int kChannels = 10;  // every stage meters ten channels

std::vector<std::string> Captions(const char* prefix, int n) {
    std::vector<std::string> v;
    for (int i = 1; i <= n; ++i) v.push_back(prefix + std::to_string(i));
    return v;
}

struct MeterGroup {
    const char* caption;
    const char* barPrefix;
    int firstByte;
    bool reverse;  // gain reduction fills from the top
    Pixel primary;
    Pixel secondary;
};

// Inputs, the audio link from the inner cores, the final limiters and the outputs.
constexpr MeterGroup kGroups[] = {
    {"Inputs", "IN", 16, false, kAmber, kMeterRed},
    {"Audio Link", "MID", 26, false, kAmber, kMeterRed},
    {"Limiters", "FINALLIM", 36, true, kMeterRed, kAmber},
    {"Outputs", "OUT", 46, false, kAmber, kMeterRed},
};

// x of each bar of a group: the second bar `firstStep` after the first, the others
// `pitch` apart. A group's first bar keeps its left frame and inset (4 pixels) in
// view, so it is given a longer step than the rest to show as much colour as the
// middle ones, whose neighbour on the right covers all but `pitch` pixels of them.
std::vector<int> GroupXs(int x, int n, int firstStep, int pitch) {
    std::vector<int> xs{x};
    for (int i = 1; i < n; ++i) xs.push_back(x + firstStep + (i - 1) * pitch);
    return xs;
}

// Forty bars do not fit the 248-pixel panel at 14 pixels wide and 8 apart, so the
// panel's bars are 11 wide and 5 apart (the same 6-pixel overlap as 14 and 8, so the
// hidden edges meet the same way): each middle bar shows a 3-pixel coloured column
// between 2 dark ones, the first bar (second bar 7 after it) 3 pixels and the last
// 5. Four groups of ten take 242 pixels.
constexpr int kPanelBarWidth = 11;
constexpr int kPanelBarPitch = 5;
constexpr int kPanelFirstStep = 7;
constexpr int kPanelBarHeight = 80;
constexpr int kPanelCaptionHeight = 9;
constexpr int kPanelGroupGap = 10;

std::vector<ControlSpec> BuildMeterPanel() {
    std::vector<ControlSpec> out;
    int x = 0;
    for (const MeterGroup& g : kGroups) {
        const std::vector<int> xs = GroupXs(x, kChannels, kPanelFirstStep, kPanelBarPitch);
        PlaceGroup(xs, 0, kPanelBarWidth, kPanelBarHeight, Range(g.firstByte, kChannels),
                   Captions(g.barPrefix, kChannels), g.reverse, g.primary, g.secondary, {}, &out);
        // As on every panel, the caption reaches 4 pixels past one pitch after the last
        // bar, and the next group starts 10 pixels after that pitch.
        const int end = xs.back() + kPanelBarPitch;
        out.push_back(Label(g.caption, x, kPanelBarHeight, end + 4 - x, kPanelCaptionHeight,
                            Align::Center, true));
        x = end + kPanelGroupGap;
    }
    return out;
}

// Large page: bars 170 tall at y = 5, captions at y = 177, 14 tall, a fixed scale
// column 18 wide in front of every group (levels in dB, the limiters' gain reduction
// in set 2). Forty bars and four scales fit 400 pixels at 13 wide and 7 apart (second
// bar 9 after the first): each group takes 78 pixels and its scale 21.
constexpr int kFixedScaleWidth = 18;
constexpr int kScaleToBars = 21;
constexpr int kLargeBarWidth = 13;
constexpr int kLargeBarPitch = 7;
constexpr int kLargeFirstStep = 9;
constexpr int kLevelScale = 0;
constexpr int kLimiterScale = 2;

std::vector<ControlSpec> BuildLargeMeters() {
    std::vector<ControlSpec> out;
    int x = -3;  // the first scale's labels are right-aligned: its left 3 pixels are empty
    for (const MeterGroup& g : kGroups) {
        out.push_back(FixedScale(g.reverse ? kLimiterScale : kLevelScale, x, kFixedScaleY,
                                 kFixedScaleWidth, kLargeBarHeight));
        const int first = x + kScaleToBars;
        const std::vector<int> xs = GroupXs(first, kChannels, kLargeFirstStep, kLargeBarPitch);
        PlaceGroup(xs, kLargeBarY, kLargeBarWidth, kLargeBarHeight, Range(g.firstByte, kChannels),
                   Captions(g.barPrefix, kChannels), g.reverse, g.primary, g.secondary, {}, &out);
        const int end = xs.back() + kLargeBarWidth;
        out.push_back(Label(g.caption, first, kLargeCaptionY, end - first, kLargeCaptionHeight,
                            Align::Center, true));
        x = end;
    }
    return out;
}

// The delays are whole milliseconds in 16-bit fields; a second is the longest the
// window offers.
constexpr int kMaxDelayMs = 1000;

ControlSpec Setting(std::string caption, const std::string& key, int kind, int x, int y,
                    int min = 0, int max = 100, unsigned flags = 0) {
    return KeySlider(kType, std::move(caption), FieldRecord::Preset, key.c_str(), kind, x, y,
                     kGridColumn, kSliderHeight, min, max, flags);
}

PageSpec ProgramConfigPage() {
    PageSpec p = ControlsPage("Program Config");
    auto& c = p.controls;
    c.push_back(Label("Program Configuration", kGridLeft, kGridRows[0], kGridFull, 16));
    c.push_back(KeySelector(
        kType, FieldRecord::Preset, "program_config", kGridLeft, 30, kGridFull, kSelectorHeight,
        200,
        {"Channel Mode: 5.1 + Local", "Channel Mode: 5.1 + 2.0", "Channel Mode: 5.1 + 1.0 + 1.0",
         "Channel Mode: 2.0 + 2.0 + 2.0 + 2.0", "Channel Mode: 2.0 + 2.0 + 2.0 + Local",
         "Channel Mode: 2.0 + 2.0 + 2.0 + 1.0 + 1.0", "Channel Mode: 2.0 * 2 + 1.0 * 2 + Local",
         "Channel Mode: 2.0 * 2 + 1.0 * 4", "Channel Mode: 2.0 * 1 + 1.0 * 4 + Local",
         "Channel Mode: 2.0 * 1 + 1.0 * 6", "Channel Mode: 1.0 * 8"}));
    c.push_back(Setting("Delay Local Inputs: %.0f ms", "li_delay_ms", 0, kGridLeft, kGridRows[2], 0,
                        kMaxDelayMs, kFlagUnsigned16));
    c.push_back(Setting("Delay Downmix Output: %.0f ms", "downmix_delay_ms", 0, kGridRight,
                        kGridRows[2], 0, kMaxDelayMs, kFlagUnsigned16));
    return p;
}

// One construction for the three up-mixers of the preset: voice-over, local inputs and
// the Lf/Rf pair, each with its own key prefix ("vo.", "li.", "lfrf.").
PageSpec UpmixPage(const char* name, const char* enableCaption, const std::string& prefix) {
    PageSpec p = ControlsPage(name);
    auto& c = p.controls;
    const auto key = [&](const char* k) { return prefix + k; };
    const auto check = [&](const char* caption, const char* k, int x, int y, int w) {
        c.push_back(
            KeyCheck(kType, caption, FieldRecord::Preset, key(k).c_str(), x, y, w, kCheckHeight));
    };
    check(enableCaption, "md_enabled", kGridLeft, kGridRows[0], kGridFull);
    check("Enable Center", "md_center_enabled", 5, kGridRows[1], 120);
    check("Enable Surround", "md_surround_enabled", 140, kGridRows[1], 120);
    check("Enable LFE", "md_lfe_enabled", 275, kGridRows[1], 120);
    c.push_back(
        Setting("Center Width: %.0f %%", key("md_centerwidth"), 0, kGridLeft, kGridRows[2]));
    c.push_back(
        Setting("LFE level: %.02f dB", key("md_lfe_level"), kLevelKind, kGridRight, kGridRows[2]));
    return p;
}

// Global record, action 2: which sources the first voice-over and local input mix in,
// where they go, how far the local input ducks the program, and how fast switching is.
PageSpec InputSwitchingPage() {
    PageSpec p = ControlsPage("Input Switching");
    auto& c = p.controls;
    const auto slider = [&](const char* caption, const char* key, int kind, int x, int y, int max) {
        c.push_back(KeySlider(kType, caption, FieldRecord::Global, key, kind, x, y, kGridColumn,
                              kSliderHeight, 0, max, kFlagGlobalAction));
    };
    const auto selector = [&](const char* key, int x, int y, int w,
                              std::vector<std::string> items) {
        c.push_back(KeySelector(kType, FieldRecord::Global, key, x, y, w, kSelectorHeight,
                                kListHeight, std::move(items)));
    };
    c.push_back(Label("Voice Inputs", kGridLeft, kGridRows[0], kGridColumn, 16));
    selector("vo_1_mix_switch", kGridLeft, 25, kGridColumn,
             {"VoiceOver Input 1: Off", "VoiceOver Input 1: Auto", "VoiceOver Input 1: Override"});
    // Programs one to eight; other values mean none.
    slider("Destination Pgm", "vo_destination_pgm", 51, kGridLeft, kGridRows[2], 8);
    c.push_back(Label("Local Inputs", kGridRight, kGridRows[0], kGridColumn, 16));
    selector("li_1_mix_switch", kGridRight, 25, kGridColumn,
             {"Local Input 1: Off", "Local Input 1: Mix", "Local Input 1: Override"});
    slider("Destination Pgm", "li_1_destination_pgm", 51, kGridRight, kGridRows[2], 8);
    slider("Manual Duck Level", "li_1_duck_level", 50, kGridRight, kGridRows[3], 100);
    selector("li_switch_speed", kGridLeft, kGridRows[4], kGridFull,
             {"Switching Speed: Very Slow", "Switching Speed: Slow", "Switching Speed: Medium",
              "Switching Speed: Quick", "Switching Speed: Very Quick", "Switching Speed: Instant"});
    return p;
}

}  // namespace

CoreLayout Tessel51AppLayout() {
    CoreLayout layout;
    layout.meterPanelName = "TesselMeters";
    layout.meterPanel = BuildMeterPanel();
    layout.largeMeters = BuildLargeMeters();
    // Torn off the page shows the same meters; nothing is added below them.
    layout.largeMetersTornOff = layout.largeMeters;
    layout.largeMetersTornOffHeight = kLargeMetersTornOffHeight;  // 400 x 366 as for every type
    layout.pages.push_back(SystemInfoPageSpec());
    layout.pages.push_back(LargeMetersPageSpec());
    layout.pages.push_back(ProgramConfigPage());
    layout.pages.push_back(CorePresetsPageSpec());
    layout.pages.push_back(UpmixPage("Voice Upmix", "Enable VoiceOver Upmix", "vo."));
    layout.pages.push_back(UpmixPage("Local Upmix", "Enable Local Input Upmix", "li."));
    layout.pages.push_back(UpmixPage("Lf/Rf Upmix", "Enable Lf/Rf Upmix", "lfrf."));
    layout.pages.push_back(LoadPresetPageSpec(false));
    layout.pages.push_back(SavePresetPageSpec());
    layout.pages.push_back(InputSwitchingPage());
    layout.pages.push_back(ApplianceGlobalSettingsPage(kType));
    return layout;
}

}  // namespace tessel::ui
