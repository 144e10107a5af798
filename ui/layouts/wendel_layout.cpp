// Core type 9 (the matrix up-mixer): its window layout.
#include <string>
#include <vector>

#include "ui/core_layout.h"
#include "ui/field.h"
#include "ui/layout_builders.h"

namespace tessel::ui {
namespace {

constexpr int kType = 9;
constexpr int kChannels = 8;

std::vector<std::string> Captions(const char* prefix) {
    std::vector<std::string> v;
    for (int i = 1; i <= kChannels; ++i) v.push_back(prefix + std::to_string(i));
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

constexpr MeterGroup kGroups[] = {
    {"Inputs", "IN", 16, false, kAmber, kMeterRed},
    {"Limiters", "FINALLIM", 24, true, kMeterRed, kAmber},
    {"Outputs", "OUT", 32, false, kAmber, kMeterRed},
};

// Three groups of eight fit the panel at the 5.1 core's bar width and pitch (14 and 8):
// 216 of its 248 pixels.
std::vector<ControlSpec> BuildMeterPanel() {
    std::vector<BarGroup> groups;
    for (const MeterGroup& g : kGroups) {
        groups.push_back({g.caption,
                          Captions(g.barPrefix),
                          Range(g.firstByte, kChannels),
                          {},
                          g.reverse,
                          g.primary,
                          g.secondary,
                          8});
    }
    std::vector<ControlSpec> out;
    LayoutBarGroups(groups, 80, &out);
    return out;
}

// Large page: the 5.1 core's bars (16 wide, 10 apart, 170 tall at y = 5, captions at
// y = 177), each group after a fixed scale column 18 wide (levels in dB, the limiters'
// gain reduction in set 2); the three scale-and-group units stand 127 apart, which
// spreads them over the page.
constexpr int kFixedScaleWidth = 18;
constexpr int kScaleToBars = 21;
constexpr int kLargeBarWidth = 16;
constexpr int kLargeBarPitch = 10;
constexpr int kUnitPitch = 127;
constexpr int kLevelScale = 0;
constexpr int kLimiterScale = 2;

std::vector<ControlSpec> BuildLargeMeters() {
    std::vector<ControlSpec> out;
    int x = -3;  // the first scale's labels are right-aligned: its left 3 pixels are empty
    for (const MeterGroup& g : kGroups) {
        out.push_back(FixedScale(g.reverse ? kLimiterScale : kLevelScale, x, kFixedScaleY,
                                 kFixedScaleWidth, kLargeBarHeight));
        const int first = x + kScaleToBars;
        const std::vector<int> xs = Range(first, kChannels, kLargeBarPitch);
        PlaceGroup(xs, kLargeBarY, kLargeBarWidth, kLargeBarHeight, Range(g.firstByte, kChannels),
                   Captions(g.barPrefix), g.reverse, g.primary, g.secondary, {}, &out);
        const int end = xs.back() + kLargeBarWidth;
        out.push_back(Label(g.caption, first, kLargeCaptionY, end - first, kLargeCaptionHeight,
                            Align::Center, true));
        x += kUnitPitch;
    }
    return out;
}

// The external mixes write their whole text ("Ext L/R Mix: Off", "... %+.1f dB").
constexpr int kExtLrMixKind = 46;
constexpr int kExtSurroundMixKind = 47;
constexpr int kExtCenterMixKind = 48;
constexpr int kExtLfeMixKind = 49;

ControlSpec Setting(std::string caption, const char* key, int kind, int x, int y) {
    return KeySlider(kType, std::move(caption), FieldRecord::Preset, key, kind, x, y, kGridColumn,
                     kSliderHeight);
}

// The matrix: what it derives from the front pair on the left, what it mixes in from
// the external inputs on the right. Switching the matrix on and off is the core's
// global `upmix_enable` (action 2); everything else is the preset's.
PageSpec UpmixPage(const char* name, const char* enableCaption) {
    PageSpec p = ControlsPage(name);
    auto& c = p.controls;
    c.push_back(KeyCheck(kType, enableCaption, FieldRecord::Global, "upmix_enable", kGridLeft,
                         kGridRows[0], kGridColumn, kCheckHeight, kFlagGlobalAction));
    c.push_back(KeyCheck(kType, "LCR sum to LFE", FieldRecord::Preset, "md_lfe_enabled", kGridRight,
                         kGridRows[0], kGridColumn, kCheckHeight));
    c.push_back(Setting("Center Width: %.0f %%", "md_centerwidth", 0, kGridLeft, kGridRows[1]));
    c.push_back(Setting("Ext Center Mix: %+.1f dB", "external_center_mix", kExtCenterMixKind,
                        kGridRight, kGridRows[1]));
    c.push_back(
        Setting("LCR Sum Level: %.02f dB", "md_lfe_level", kLevelKind, kGridLeft, kGridRows[2]));
    c.push_back(Setting("Ext LFE Mix: %+.1f dB", "external_lfe_mix", kExtLfeMixKind, kGridRight,
                        kGridRows[2]));
    c.push_back(Setting("Surround Width: %.0f %%", "surround_width", 0, kGridLeft, kGridRows[3]));
    c.push_back(Setting("Ext Surround Mix: %+.1f dB", "external_surround_mix", kExtSurroundMixKind,
                        kGridRight, kGridRows[3]));
    c.push_back(
        Setting("Surround Depth: %.0f %%", "md_surround_depth", 0, kGridLeft, kGridRows[4]));
    c.push_back(Setting("Ext L/R Mix: %+.1f dB", "external_lr_mix", kExtLrMixKind, kGridRight,
                        kGridRows[4]));
    return p;
}

}  // namespace

CoreLayout WendelLayout() {
    CoreLayout layout;
    layout.meterPanelName = "TesselMeters";
    layout.meterPanel = BuildMeterPanel();
    layout.largeMeters = BuildLargeMeters();
    // Torn off the page shows the same meters; nothing is added below them.
    layout.largeMetersTornOff = layout.largeMeters;
    layout.largeMetersTornOffHeight = kLargeMetersTornOffHeight;  // 400 x 366 as for every type
    layout.pages.push_back(SystemInfoPageSpec());
    layout.pages.push_back(LargeMetersPageSpec());
    layout.pages.push_back(UpmixPage("Modify Processing", "Enable Matrix"));
    layout.pages.push_back(LoadPresetPageSpec(false));
    layout.pages.push_back(SavePresetPageSpec());
    layout.pages.push_back(ApplianceGlobalSettingsPage(kType));
    return layout;
}

}  // namespace tessel::ui
