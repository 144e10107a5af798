// Core type 8 (the surround appliance with auxiliary outputs): its window layout. Its
// meters are type 7's (inputs, audio link, limiters and outputs, ten of each).
#include <string>
#include <vector>

#include "ui/core_layout.h"
#include "ui/field.h"
#include "ui/layout_builders.h"

namespace tessel::ui {
namespace {

constexpr int kType = 8;

// Equalizer bands show 0.24 x - 12 dB: flat at 50.
constexpr int kBandKind = 1;
// "HPF: Off" at 0, else the cut-off frequency.
constexpr int kHighPassKind = 52;

// The preset has no field of its own for up-mixing the local input: the check button
// uses byte 283, the first byte after the last named setting (`strobe_chance` at 282)
// and far from the programs' enable bytes and names (1036 on).
constexpr int kLocalInputUpmixOffset = 283;

ControlSpec Setting(std::string caption, const char* key, int kind, int x, int y) {
    return KeySlider(kType, std::move(caption), FieldRecord::Preset, key, kind, x, y, kGridColumn,
                     kSliderHeight);
}

PageSpec ProgramConfigPage() {
    PageSpec p = ControlsPage("Program Config");
    auto& c = p.controls;
    c.push_back(Label("Program Configuration", kGridLeft, kGridRows[0], kGridFull, 16));
    // What the program plays, and where its local input comes from.
    c.push_back(KeySelector(kType, FieldRecord::Preset, "li_input_enabled", kGridLeft, 30,
                            kGridColumn, kSelectorHeight, kListHeight,
                            {"5.1 Input", "Local Input"}));
    c.push_back(KeySelector(kType, FieldRecord::Preset, "li_switch", kGridRight, 30, kGridColumn,
                            kSelectorHeight, kListHeight,
                            {"7/8 -> Local Input", "Virtual Audio Link -> Local Input"}));
    c.push_back(KeyCheck(kType, "Lf/Rf Upmix", FieldRecord::Preset, "lfrf_upmix", kGridLeft, 65,
                         kGridColumn, kCheckHeight));
    c.push_back(Check("Local Input Upmix", FieldRecord::Preset, kLocalInputUpmixOffset, kGridRight,
                      65, kGridColumn, kCheckHeight));
    return p;
}

// The equalizer of the left front output: five bands down the left column, its
// high-pass filter at the top right.
PageSpec EqualizerPage() {
    PageSpec p = ControlsPage("Equalizer");
    auto& c = p.controls;
    c.push_back(Setting("HighPass", "hp_lf", kHighPassKind, kGridRight, kGridRows[0]));
    for (int b = 1; b <= 5; ++b) {
        const std::string key = "lf_eq_" + std::to_string(b);
        c.push_back(Setting(Numbered("B#: %+.02f dB", b), key.c_str(), kBandKind, kGridLeft,
                            kGridRows[b - 1]));
    }
    return p;
}

// The one up-mixer of the preset ("md." keys).
PageSpec UpmixPage(const char* name, const char* enableCaption) {
    PageSpec p = ControlsPage(name);
    auto& c = p.controls;
    const auto check = [&](const char* caption, const char* key, int x, int y, int w) {
        c.push_back(KeyCheck(kType, caption, FieldRecord::Preset, key, x, y, w, kCheckHeight));
    };
    check(enableCaption, "md.md_enabled", kGridLeft, kGridRows[0], kGridFull);
    check("Enable Center", "md.md_center_enabled", 5, kGridRows[1], 120);
    check("Enable Surround", "md.md_surround_enabled", 140, kGridRows[1], 120);
    check("Enable LFE", "md.md_lfe_enabled", 275, kGridRows[1], 120);
    c.push_back(Setting("Center Width: %.0f %%", "md.md_centerwidth", 0, kGridLeft, kGridRows[2]));
    c.push_back(
        Setting("LFE level: %.02f dB", "md.md_lfe_level", kLevelKind, kGridRight, kGridRows[2]));
    c.push_back(
        Setting("Surround Depth: %.0f %%", "md.md_surround_depth", 0, kGridLeft, kGridRows[3]));
    c.push_back(
        Setting("Front->Rear Blend: %.0f %%", "md.md_f2r_blend", 0, kGridRight, kGridRows[3]));
    c.push_back(
        Setting("Rear->Front Blend: %.0f %%", "md.md_r2f_blend", 0, kGridLeft, kGridRows[4]));
    return p;
}

PageSpec AuxiliaryControlPage() {
    PageSpec p = ControlsPage("Auxiliary Control");
    auto& c = p.controls;
    c.push_back(
        KeySelector(kType, FieldRecord::Preset, "aux_first8_mode", kGridLeft, kGridRows[0],
                    kGridColumn, kSelectorHeight, kListHeight,
                    {"1 through 8: Off", "1 through 8: Manual", "1 through 8: Auto (Random)"}));
    c.push_back(KeySelector(kType, FieldRecord::Preset, "aux_last4_mode", kGridRight, kGridRows[0],
                            kGridColumn, kSelectorHeight, kListHeight,
                            {"9 through 12: Off", "9 through 12: Manual", "9 through 12: Auto"}));
    // Aux 1-8 in two columns of four under their selector, 9-12 under theirs.
    for (int i = 1; i <= 12; ++i) {
        const int x = i <= 8 ? kGridLeft + 95 * ((i - 1) / 4) : kGridRight;
        const int y = 40 + 25 * ((i - 1) % 4);
        const std::string key = "aux_" + std::to_string(i);
        c.push_back(KeyCheck(kType, "Aux " + std::to_string(i), FieldRecord::Preset, key.c_str(), x,
                             y, 90, 20));
    }
    return p;
}

// This core keeps its output levels in the preset (action 1); rows 34 apart from y = 2
// as on the 5.1 core's level page.
PageSpec GlobalSettingsPage() {
    PageSpec p = ControlsPage("Global Settings");
    auto& c = p.controls;
    const auto row = [](int i) { return 2 + 34 * i; };
    const char* const outputs[6][2] = {
        {"LF Output Level: %.02f dB", "output_level_lf"},
        {"RF Output Level: %.02f dB", "output_level_rf"},
        {"LS Output Level: %.02f dB", "output_level_ls"},
        {"RS Output Level: %.02f dB", "output_level_rs"},
        {"CC Output Level: %.02f dB", "output_level_cc"},
        {"SW Output Level: %.02f dB", "output_level_sw"},
    };
    for (int i = 0; i < 6; ++i)
        c.push_back(Setting(outputs[i][0], outputs[i][1], kLevelKind, kGridLeft, row(i)));
    c.push_back(
        Setting("Master Output Level: %.02f dBFS", "output_level", kLevelKind, kGridRight, row(0)));
    c.push_back(Setting("Downmix Output Level: %.02f dB", "output_level_downmix", kLevelKind,
                        kGridRight, row(1)));
    c.push_back(KeySelector(kType, FieldRecord::Preset, "downmix_loro", kGridRight, row(2),
                            kGridColumn, kSelectorHeight, kListHeight,
                            {"Matrix Downmix (LtRt)", "Stereo Downmix (LoRo)"}));
    c.push_back(PushButton("Reinitialize I/O", kGridRight, row(4), kGridColumn, 28, kActionReinitIo,
                           false));
    c.push_back(PushButton("Flush to Disk", kGridRight, row(5), kGridColumn, 28, kActionFlushToDisk,
                           false));
    return p;
}

}  // namespace

CoreLayout CorvanLayout() {
    const CoreLayout seven = Tessel51AppLayout();
    CoreLayout layout;
    layout.meterPanelName = "TesselMeters";
    layout.meterPanel = seven.meterPanel;
    layout.largeMeters = seven.largeMeters;
    layout.largeMetersTornOff = seven.largeMetersTornOff;
    layout.largeMetersTornOffHeight = seven.largeMetersTornOffHeight;
    layout.pages.push_back(SystemInfoPageSpec());
    layout.pages.push_back(LargeMetersPageSpec());
    layout.pages.push_back(ProgramConfigPage());
    layout.pages.push_back(EqualizerPage());
    layout.pages.push_back(CorePresetsPageSpec());
    layout.pages.push_back(UpmixPage("Upmix", "Enable Upmix"));
    layout.pages.push_back(LoadPresetPageSpec(false));
    layout.pages.push_back(SavePresetPageSpec());
    layout.pages.push_back(AuxiliaryControlPage());
    layout.pages.push_back(GlobalSettingsPage());
    return layout;
}

}  // namespace tessel::ui
