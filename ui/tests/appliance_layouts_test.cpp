// The layouts of the appliance cores (types 7, 8 and 9): page lists, the fields their
// controls edit (offsets worked out by hand from the records' layouts), the three
// up-mixers of type 7, and meter panels whose every bar shows its colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "params/fields.h"
#include "ui/core_layout.h"
#include "ui/core_table.h"
#include "ui/field.h"
#include "ui/meter_paint.h"

namespace tessel::ui {
namespace {

// Returns the first page of the type's layout with that name, or nullptr. The type must have a
// layout, since FindCoreLayout's result is used without a check.
const PageSpec* FindPage(int type, const std::string& name) {
    for (const PageSpec& p : FindCoreLayout(type)->pages)
        if (p.name == name) return &p;
    return nullptr;
}

// The text a control is known by: its caption, or a selector's first item.
std::string TextOf(const ControlSpec& c) {
    // A selector without items falls back to its caption.
    if (c.type == ControlType::Selector && !c.items.empty()) return c.items.front();
    return c.caption;
}

TEST(ApplianceLayouts, PagesInSelectorOrder) {
    struct Case {
        int type;
        std::vector<std::string> pages;
    };
    // Page names are compared in full and in order, so each list also fixes every page's place in
    // the selector.
    const Case cases[] = {
        {7,
         {"System Info", "Large Meters", "Program Config", "Core Presets", "Voice Upmix",
          "Local Upmix", "Lf/Rf Upmix", "Load Preset", "Save Preset", "Input Switching",
          "Global Settings"}},
        {8,
         {"System Info", "Large Meters", "Program Config", "Equalizer", "Core Presets", "Upmix",
          "Load Preset", "Save Preset", "Auxiliary Control", "Global Settings"}},
        {9,
         {"System Info", "Large Meters", "Modify Processing", "Load Preset", "Save Preset",
          "Global Settings"}},
    };
    for (const Case& c : cases) {
        const CoreLayout& layout = *FindCoreLayout(c.type);
        std::vector<std::string> names;
        for (const PageSpec& p : layout.pages) names.push_back(p.name);
        EXPECT_EQ(names, c.pages) << c.type;
        // A page named after a special content must carry that content. Every Load Preset page of
        // these cores lacks the backup button.
        for (const PageSpec& p : layout.pages) {
            const std::string what = std::to_string(c.type) + " " + p.name;
            if (p.name == "System Info") {
                EXPECT_EQ(p.content, PageContent::SystemInfo) << what;
            }
            if (p.name == "Large Meters") {
                EXPECT_EQ(p.content, PageContent::LargeMeters) << what;
            }
            if (p.name == "Core Presets") {
                EXPECT_EQ(p.content, PageContent::CorePresets) << what;
            }
            if (p.name == "Save Preset") {
                EXPECT_EQ(p.content, PageContent::SavePreset) << what;
            }
            if (p.name == "Load Preset") {
                EXPECT_EQ(p.content, PageContent::LoadPreset) << what;
                EXPECT_FALSE(p.backupButton) << what;
            }
            // Any page made of controls must have at least one.
            if (p.content == PageContent::Controls) {
                EXPECT_FALSE(p.controls.empty()) << what;
            }
        }
        // All three appliance cores share the meter panel name that core type 0's layout uses.
        EXPECT_EQ(layout.meterPanelName, "TesselMeters");
    }
}

TEST(ApplianceLayouts, RepresentativeControlsEditTheirFields) {
    constexpr auto P = FieldRecord::Preset;
    constexpr auto G = FieldRecord::Global;
    // One expected control. Kind and fieldFlags are checked only when the control is a slider;
    // every other column is checked for each row.
    struct Case {
        int type;
        const char* page;
        const char* text;  // caption, or a selector's first item
        ControlType control;
        FieldRecord record;
        const char* key;  // "" for a byte without a name
        int offset;       // from the record layouts, by hand
        int kind, min, max;
        unsigned fieldFlags;  // kFlagUnsigned16 for 16-bit fields
        int action;
    };
    constexpr auto S = ControlType::Slider;
    constexpr auto C = ControlType::CheckButton;
    constexpr auto L = ControlType::Selector;
    // The type-7 delays are 16-bit, so 1232 and 1234 take two bytes each and the first upmix byte
    // follows at 1236. The upmix offsets fit three six-byte mixers at 1236, 1242 and 1248, in the
    // key order of the upmix test below (1237 = 1236 + 1, 1246 = 1242 + 4, 1253 = 1248 + 5). In
    // every row the action is 1 for a preset field and 2 for a global one.
    const Case cases[] = {
        // Type 7: settings after the fifteen program names (1051 + 12 x 15 = 1231).
        {7, "Program Config", "Channel Mode: 5.1 + Local", L, P, "program_config", 1231, 0, 0, 10,
         0, 1},
        {7, "Program Config", "Delay Local Inputs: %.0f ms", S, P, "li_delay_ms", 1232, 0, 0, 1000,
         kFlagUnsigned16, 1},
        {7, "Program Config", "Delay Downmix Output: %.0f ms", S, P, "downmix_delay_ms", 1234, 0, 0,
         1000, kFlagUnsigned16, 1},
        {7, "Voice Upmix", "Enable VoiceOver Upmix", C, P, "vo.md_enabled", 1236, 0, 0, 1, 0, 1},
        {7, "Voice Upmix", "LFE level: %.02f dB", S, P, "vo.md_lfe_level", 1237, 27, 0, 100, 0, 1},
        {7, "Local Upmix", "Enable Surround", C, P, "li.md_surround_enabled", 1246, 0, 0, 1, 0, 1},
        {7, "Lf/Rf Upmix", "Center Width: %.0f %%", S, P, "lfrf.md_centerwidth", 1253, 0, 0, 100, 0,
         1},
        // Type 7 global record: meter delay 12-13, bypass 14, settings from 15.
        {7, "Input Switching", "Switching Speed: Very Slow", L, G, "li_switch_speed", 15, 0, 0, 5,
         0, 2},
        {7, "Input Switching", "Local Input 1: Off", L, G, "li_1_mix_switch", 16, 0, 0, 2, 0, 2},
        {7, "Input Switching", "VoiceOver Input 1: Off", L, G, "vo_1_mix_switch", 17, 0, 0, 2, 0,
         2},
        {7, "Input Switching", "Manual Duck Level", S, G, "li_1_duck_level", 21, 50, 0, 100, 0, 2},
        {7, "Input Switching", "Destination Pgm", S, G, "li_1_destination_pgm", 22, 51, 0, 8, 0, 2},
        {7, "Input Switching", "Destination Pgm", S, G, "vo_destination_pgm", 23, 51, 0, 8, 0, 2},
        {7, "Global Settings", "Master Output Level: %.02f dBFS", S, G, "output_level", 20, 27, 0,
         100, 0, 2},
        // Type 8: settings after the two inner-preset names (76 + 2 x 64 = 204).
        {8, "Program Config", "5.1 Input", L, P, "li_input_enabled", 204, 0, 0, 1, 0, 1},
        {8, "Program Config", "7/8 -> Local Input", L, P, "li_switch", 206, 0, 0, 1, 0, 1},
        {8, "Program Config", "Lf/Rf Upmix", C, P, "lfrf_upmix", 207, 0, 0, 1, 0, 1},
        {8, "Program Config", "Local Input Upmix", C, P, "", 283, 0, 0, 1, 0, 1},
        {8, "Upmix", "Enable Upmix", C, P, "md.md_enabled", 210, 0, 0, 1, 0, 1},
        {8, "Upmix", "Rear->Front Blend: %.0f %%", S, P, "md.md_r2f_blend", 218, 0, 0, 100, 0, 1},
        {8, "Auxiliary Control", "1 through 8: Off", L, P, "aux_first8_mode", 219, 0, 0, 2, 0, 1},
        {8, "Auxiliary Control", "9 through 12: Off", L, P, "aux_last4_mode", 220, 0, 0, 2, 0, 1},
        {8, "Auxiliary Control", "Aux 1", C, P, "aux_1", 221, 0, 0, 1, 0, 1},
        {8, "Auxiliary Control", "Aux 12", C, P, "aux_12", 232, 0, 0, 1, 0, 1},
        {8, "Global Settings", "Master Output Level: %.02f dBFS", S, P, "output_level", 237, 27, 0,
         100, 0, 1},
        {8, "Global Settings", "LF Output Level: %.02f dB", S, P, "output_level_lf", 238, 27, 0,
         100, 0, 1},
        {8, "Global Settings", "SW Output Level: %.02f dB", S, P, "output_level_sw", 243, 27, 0,
         100, 0, 1},
        {8, "Global Settings", "Downmix Output Level: %.02f dB", S, P, "output_level_downmix", 244,
         27, 0, 100, 0, 1},
        {8, "Global Settings", "Matrix Downmix (LtRt)", L, P, "downmix_loro", 245, 0, 0, 1, 0, 1},
        {8, "Equalizer", "B1: %+.02f dB", S, P, "lf_eq_1", 246, 1, 0, 100, 0, 1},
        {8, "Equalizer", "B5: %+.02f dB", S, P, "lf_eq_5", 250, 1, 0, 100, 0, 1},
        {8, "Equalizer", "HighPass", S, P, "hp_lf", 271, 52, 0, 100, 0, 1},
        // Type 9: preset settings from 76; global settings from 15.
        {9, "Modify Processing", "Enable Matrix", C, G, "upmix_enable", 17, 0, 0, 1, 0, 2},
        {9, "Modify Processing", "LCR Sum Level: %.02f dB", S, P, "md_lfe_level", 76, 27, 0, 100, 0,
         1},
        {9, "Modify Processing", "LCR sum to LFE", C, P, "md_lfe_enabled", 77, 0, 0, 1, 0, 1},
        {9, "Modify Processing", "Center Width: %.0f %%", S, P, "md_centerwidth", 78, 0, 0, 100, 0,
         1},
        {9, "Modify Processing", "Surround Depth: %.0f %%", S, P, "md_surround_depth", 79, 0, 0,
         100, 0, 1},
        {9, "Modify Processing", "Ext Center Mix: %+.1f dB", S, P, "external_center_mix", 80, 48, 0,
         100, 0, 1},
        {9, "Modify Processing", "Ext LFE Mix: %+.1f dB", S, P, "external_lfe_mix", 81, 49, 0, 100,
         0, 1},
        {9, "Modify Processing", "Ext Surround Mix: %+.1f dB", S, P, "external_surround_mix", 82,
         47, 0, 100, 0, 1},
        {9, "Modify Processing", "Ext L/R Mix: %+.1f dB", S, P, "external_lr_mix", 83, 46, 0, 100,
         0, 1},
        {9, "Modify Processing", "Surround Width: %.0f %%", S, P, "surround_width", 84, 0, 0, 100,
         0, 1},
        {9, "Global Settings", "Master Output Level: %.02f dBFS", S, G, "output_level", 16, 27, 0,
         100, 0, 2},
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.type) + " " + c.page + " '" + c.text + "'";
        const PageSpec* page = FindPage(c.type, c.page);
        ASSERT_NE(page, nullptr) << what;
        const ControlSpec* found = nullptr;
        for (const ControlSpec& control : page->controls)
            if (TextOf(control) == c.text && control.key == c.key) found = &control;
        ASSERT_NE(found, nullptr) << what;
        EXPECT_EQ(found->type, c.control) << what;
        EXPECT_EQ(found->record, c.record) << what;
        EXPECT_EQ(found->offset, c.offset) << what;
        EXPECT_EQ(found->min, c.min) << what;
        EXPECT_EQ(found->max, c.max) << what;
        EXPECT_EQ(found->action, c.action) << what;
        // Only the width and sign flags are compared, so other flag bits a slider carries do not
        // matter. kFlagUnsigned16 marks the two-byte delays.
        if (c.control == ControlType::Slider) {
            EXPECT_EQ(found->labelKind, c.kind) << what;
            EXPECT_EQ(found->flags & (kFlagUnsigned16 | kFlagSigned8 | kFlagSigned16), c.fieldFlags)
                << what;
        }
    }
}

TEST(ApplianceLayouts, SelectorItemsAndButtons) {
    const PageSpec* config = FindPage(7, "Program Config");
    ASSERT_NE(config, nullptr);
    // The first selector on type 7's Program Config is the channel mode. Its 11 items match the
    // range 0 to 10 given above for program_config.
    const auto mode =
        std::find_if(config->controls.begin(), config->controls.end(),
                     [](const ControlSpec& c) { return c.type == ControlType::Selector; });
    ASSERT_NE(mode, config->controls.end());
    ASSERT_EQ(mode->items.size(), 11u);
    EXPECT_EQ(mode->items[3], "Channel Mode: 2.0 + 2.0 + 2.0 + 2.0");
    EXPECT_EQ(mode->items[10], "Channel Mode: 1.0 * 8");
    EXPECT_TRUE(std::any_of(config->controls.begin(), config->controls.end(), [](const auto& c) {
        return c.type == ControlType::Label && c.caption == "Program Configuration";
    }));
    EXPECT_TRUE(std::any_of(FindPage(8, "Program Config")->controls.begin(),
                            FindPage(8, "Program Config")->controls.end(), [](const auto& c) {
                                return c.type == ControlType::Label &&
                                       c.caption == "Program Configuration";
                            }));

    // Returns the items of the first control whose text equals first, or an empty list when none
    // matches; the page itself must exist.
    const auto items = [](int type, const char* page, const char* first) {
        for (const ControlSpec& c : FindPage(type, page)->controls)
            if (TextOf(c) == first) return c.items;
        return std::vector<std::string>{};
    };
    // Item counts match the ranges in the cases above: six speeds for max 5, three states for max
    // 2, and two downmix modes for max 1.
    EXPECT_EQ(
        items(7, "Input Switching", "Switching Speed: Very Slow"),
        (std::vector<std::string>{"Switching Speed: Very Slow", "Switching Speed: Slow",
                                  "Switching Speed: Medium", "Switching Speed: Quick",
                                  "Switching Speed: Very Quick", "Switching Speed: Instant"}));
    EXPECT_EQ(items(7, "Input Switching", "VoiceOver Input 1: Off"),
              (std::vector<std::string>{"VoiceOver Input 1: Off", "VoiceOver Input 1: Auto",
                                        "VoiceOver Input 1: Override"}));
    EXPECT_EQ(items(8, "Auxiliary Control", "1 through 8: Off"),
              (std::vector<std::string>{"1 through 8: Off", "1 through 8: Manual",
                                        "1 through 8: Auto (Random)"}));
    EXPECT_EQ(items(8, "Global Settings", "Matrix Downmix (LtRt)"),
              (std::vector<std::string>{"Matrix Downmix (LtRt)", "Stereo Downmix (LoRo)"}));
    for (const char* group : {"Voice Inputs", "Local Inputs"}) {
        const auto& c = FindPage(7, "Input Switching")->controls;
        EXPECT_TRUE(std::any_of(c.begin(), c.end(), [&](const ControlSpec& s) {
            return s.type == ControlType::Label && s.caption == group;
        })) << group;
    }

    // Every appliance core's "Global Settings" has the two service buttons.
    for (int type : {7, 8, 9}) {
        // Compared as a set of caption and action pairs, so the buttons' order on the page does
        // not matter.
        std::set<std::pair<std::string, int>> buttons;
        for (const ControlSpec& c : FindPage(type, "Global Settings")->controls)
            if (c.type == ControlType::PushButton) buttons.insert({c.caption, c.action});
        EXPECT_EQ(buttons,
                  (std::set<std::pair<std::string, int>>{{"Reinitialize I/O", kActionReinitIo},
                                                         {"Flush to Disk", kActionFlushToDisk}}))
            << type;
    }
    // Type 8's twelve aux switches, in order.
    int aux = 0;
    // Check buttons are counted in page order, so Aux 1 to Aux 12 must appear in sequence. The
    // type-8 cases above place them at bytes 221 to 232.
    for (const ControlSpec& c : FindPage(8, "Auxiliary Control")->controls) {
        if (c.type != ControlType::CheckButton) continue;
        ++aux;
        EXPECT_EQ(c.caption, "Aux " + std::to_string(aux));
        EXPECT_EQ(c.key, "aux_" + std::to_string(aux));
    }
    EXPECT_EQ(aux, 12);
}

// Each upmix page must bind exactly the six mixer keys under its own prefix, and no other record
// field.
TEST(ApplianceLayouts, TypeSevenUpmixPagesEachEditTheirOwnMixer) {
    const char* const keys[] = {"md_enabled",        "md_lfe_level",        "md_lfe_enabled",
                                "md_center_enabled", "md_surround_enabled", "md_centerwidth"};
    struct Case {
        const char* page;
        const char* enable;
        std::string prefix;
    };
    const Case cases[] = {{"Voice Upmix", "Enable VoiceOver Upmix", "vo."},
                          {"Local Upmix", "Enable Local Input Upmix", "li."},
                          {"Lf/Rf Upmix", "Enable Lf/Rf Upmix", "lfrf."}};
    std::set<int> allOffsets;
    for (const Case& c : cases) {
        const PageSpec* page = FindPage(7, c.page);
        ASSERT_NE(page, nullptr) << c.page;
        std::set<std::string> bound;
        for (const ControlSpec& control : page->controls) {
            // Labels and buttons that edit no record are left out of both the key set and the
            // offset set.
            if (control.record == FieldRecord::None) continue;
            bound.insert(control.key);
            allOffsets.insert(control.offset);
            // The enable check button must edit its own mixer's md_enabled, not another page's.
            if (control.caption == c.enable) {
                EXPECT_EQ(control.key, c.prefix + "md_enabled");
            }
        }
        std::set<std::string> expected;
        for (const char* k : keys) expected.insert(c.prefix + k);
        EXPECT_EQ(bound, expected) << c.page;
    }
    // Three mixers of six bytes each: eighteen different bytes.
    EXPECT_EQ(allOffsets.size(), 18u);
}

// Bytes of a record that named fields cover.
std::set<int> NamedBytes(int type, int kind, int size) {
    // The zeroed buffer serves only for its addresses. DescribeRecord points each field node into
    // it, so address minus start is the field's offset.
    std::vector<unsigned char> record(static_cast<size_t>(size));
    const auto group = DescribeRecord(type, kind, "", record.data(), size);
    std::set<int> bytes;
    if (group == nullptr) return bytes;
    for (const FieldNode& n : group->nodes) {
        const int at = static_cast<int>(n.address - record.data());
        // A text field counts kTextFieldSize bytes and any other field FieldWidth of its type. A
        // record without a description gives an empty set, which the caller rejects.
        const int width = n.type == FT_TEXT ? kTextFieldSize : FieldWidth(n.type);
        for (int i = 0; i < width; ++i) bytes.insert(at + i);
    }
    return bytes;
}

TEST(ApplianceLayouts, UnnamedBytesAndTheBypassByteStayClear) {
    for (int type : {7, 8, 9}) {
        const CoreLayout& layout = *FindCoreLayout(type);
        // The bypass offset comes from the core's UI entry, not from the layout.
        const int bypass = FindCoreUi(type)->bypassOffset;
        const std::set<int> namedPreset =
            NamedBytes(type, kDescribePreset, SlotSize(type, kSlotPreset));
        const std::set<int> namedGlobal =
            NamedBytes(type, kDescribeGlobal, SlotSize(type, kSlotGlobal));
        ASSERT_FALSE(namedPreset.empty());
        ASSERT_FALSE(namedGlobal.empty());
        // The window's "Bypass" button owns its byte: no named setting shares it.
        EXPECT_EQ(namedGlobal.count(bypass), 0u) << type;
        for (const PageSpec& p : layout.pages) {
            for (const ControlSpec& c : p.controls) {
                const std::string what = std::to_string(type) + " " + p.name + " " + TextOf(c);
                // No global control may edit the bypass byte, keyed or not.
                if (c.record == FieldRecord::Global) {
                    EXPECT_NE(c.offset, bypass) << what;
                }
                if (c.record == FieldRecord::None || !c.key.empty()) continue;
                // A control without a key uses a byte no named field covers, and never
                // the programs' enable bytes and names.
                const std::set<int>& named =
                    c.record == FieldRecord::Preset ? namedPreset : namedGlobal;
                EXPECT_EQ(named.count(c.offset), 0u) << what;
                // The range covers 1036 to 1050 before the names, then 1051 to 1230 for the
                // fifteen 12-byte names. Type 8's keyless "Local Input Upmix" at 283 is one
                // control this loop checks.
                EXPECT_FALSE(c.offset >= 1036 && c.offset < 1051 + 12 * 15) << what;
            }
        }
    }
}

// One run of adjacent meter bars: the group's caption, the bar caption prefix numbered from 1, the
// meter byte of its first bar, the bar count, the expected reverse flag and the main colour.
struct GroupCase {
    const char* caption;
    const char* barPrefix;
    int firstByte;
    int count;
    bool reverse;
    Pixel primary;
};

// Each group's bytes follow straight after the previous group's: 16, 26, 36, 46 for ten channels,
// and 16, 24, 32 for type 9's eight. Only the limiter groups are reversed and red.
const std::vector<GroupCase>& ExpectedGroups(int type) {
    static const std::vector<GroupCase> tenChannels = {
        {"Inputs", "IN", 16, 10, false, kAmber},
        {"Audio Link", "MID", 26, 10, false, kAmber},
        {"Limiters", "FINALLIM", 36, 10, true, kMeterRed},
        {"Outputs", "OUT", 46, 10, false, kAmber},
    };
    static const std::vector<GroupCase> eightChannels = {
        {"Inputs", "IN", 16, 8, false, kAmber},
        {"Limiters", "FINALLIM", 24, 8, true, kMeterRed},
        {"Outputs", "OUT", 32, 8, false, kAmber},
    };
    return type == 9 ? eightChannels : tenChannels;
}

// Checks that the bars and captions of a meter layout are the expected groups, left to
// right, and returns the bars.
std::vector<ControlSpec> CheckGroups(int type, const std::string& where,
                                     const std::vector<ControlSpec>& controls) {
    // Bars and captions are taken in control order, which must also be their left-to-right order.
    std::vector<ControlSpec> bars;
    std::vector<std::string> captions;
    for (const ControlSpec& c : controls) {
        if (c.type == ControlType::MeterBar) bars.push_back(c);
        if (c.type == ControlType::Label) captions.push_back(c.caption);
    }
    std::vector<std::string> expectedCaptions;
    size_t i = 0;
    for (const GroupCase& g : ExpectedGroups(type)) {
        expectedCaptions.push_back(g.caption);
        // i counts bars across all groups, so bar n of a group is compared with the bar that
        // follows all earlier groups' bars.
        for (int n = 0; n < g.count; ++n, ++i) {
            const std::string what = where + " " + g.caption + " bar " + std::to_string(n);
            // Stops at the first missing bar so that bars[i] is never read past the end.
            if (i >= bars.size()) {
                ADD_FAILURE() << what << " missing";
                return bars;
            }
            const ControlSpec& b = bars[i];
            EXPECT_EQ(b.caption, g.barPrefix + std::to_string(n + 1)) << what;
            EXPECT_EQ(b.record, FieldRecord::Meter) << what;
            EXPECT_EQ(b.offset, g.firstByte + n) << what;
            EXPECT_EQ(b.secondaryOffset, -1) << what;
            EXPECT_EQ(b.reverse, g.reverse) << what;
            EXPECT_EQ(b.primary, g.primary) << what;
            EXPECT_EQ(b.min, 0) << what;
            EXPECT_EQ(b.max, 250) << what;
            EXPECT_EQ(b.action, kActionLargeMeters) << what;
            // Each bar must lie strictly to the right of the one before.
            if (i > 0) {
                EXPECT_GT(b.x, bars[i - 1].x) << what;
            }
        }
    }
    // There must be no bars beyond the expected ones, and the captions must be exactly the group
    // names, in order.
    EXPECT_EQ(bars.size(), i) << where;
    EXPECT_EQ(captions, expectedCaptions) << where;
    return bars;
}

// Coloured columns a bar shows: bars overlap their right-hand neighbour, which is
// drawn after them and covers them from its own left edge on.
int VisibleColouredColumns(const ControlSpec& bar, const ControlSpec* next) {
    // Only the bar's size and hidden edges feed ColouredArea; its position is handled below.
    BarStyle style;
    style.width = bar.w;
    style.height = bar.h;
    style.hiddenEdges = bar.hiddenEdges;
    const AreaRect area = ColouredArea(style);
    // With a hidden left edge the copy starts 2 columns into the bar's image, shifting the
    // coloured area left by 2.
    const int srcX = (bar.hiddenEdges & kHideLeft) ? 2 : 0;  // the copy skips a hidden edge
    const int shownRight = next != nullptr && next->x < bar.x + bar.w ? next->x - bar.x : bar.w;
    // Example: a bar at x 0, 20 wide, whose coloured area runs from 2 to 18, with its neighbour at
    // x 15, shows columns 2 to 15, 13 in all. With the left edge hidden, the area runs 0 to 16, is
    // cut at 15, and gives 15.
    const int left = std::max(area.left - srcX, 0);
    const int right = std::min(area.right - srcX, shownRight);
    return std::max(right - left, 0);
}

// The small panel's bars fill its top 80 pixels, fit its width, and each keeps at least 3 coloured
// columns. The captions sit just below, 9 pixels tall in the small font.
TEST(ApplianceLayouts, MeterPanelsReadTheirBytesAndShowEveryBar) {
    for (int type : {7, 8, 9}) {
        const CoreLayout& layout = *FindCoreLayout(type);
        const std::string where = "type " + std::to_string(type) + " panel";
        const std::vector<ControlSpec> bars = CheckGroups(type, where, layout.meterPanel);
        for (size_t i = 0; i < bars.size(); ++i) {
            const ControlSpec& b = bars[i];
            EXPECT_EQ(b.y, 0) << where;
            EXPECT_EQ(b.h, 80) << where;
            EXPECT_LE(b.x + b.w, kMeterPanelWidth) << where << " " << b.caption;
            const ControlSpec* next = i + 1 < bars.size() ? &bars[i + 1] : nullptr;
            EXPECT_GE(VisibleColouredColumns(b, next), 3) << where << " " << b.caption;
        }
        for (const ControlSpec& c : layout.meterPanel) {
            if (c.type != ControlType::Label) continue;
            EXPECT_EQ(c.y, 80) << where;
            EXPECT_EQ(c.h, 9) << where;
            EXPECT_TRUE(c.smallFont) << where;
        }
    }
    // Type 8 meters the same stages as type 7.
    EXPECT_EQ(FindCoreLayout(8)->meterPanel.size(), FindCoreLayout(7)->meterPanel.size());
}

// The Large Meters page draws the same groups 170 pixels tall from y 5, with captions at y 177 and
// one fixed scale per group.
TEST(ApplianceLayouts, LargeMetersRepeatThePanelOnTheWholePage) {
    for (int type : {7, 8, 9}) {
        const CoreLayout& layout = *FindCoreLayout(type);
        const std::string where = "type " + std::to_string(type) + " Large Meters";
        const std::vector<ControlSpec> bars = CheckGroups(type, where, layout.largeMeters);
        for (size_t i = 0; i < bars.size(); ++i) {
            const ControlSpec& b = bars[i];
            EXPECT_EQ(b.y, 5) << where;
            EXPECT_EQ(b.h, 170) << where;
            const ControlSpec* next = i + 1 < bars.size() ? &bars[i + 1] : nullptr;
            EXPECT_GE(VisibleColouredColumns(b, next), 3) << where << " " << b.caption;
        }
        int scales = 0;
        for (const ControlSpec& c : layout.largeMeters) {
            const std::string what = where + " '" + c.caption + "'";
            EXPECT_NE(c.type, ControlType::MovingScale) << what;  // no AGC to follow
            if (c.type == ControlType::Label) {
                EXPECT_EQ(c.y, 177) << what;
                EXPECT_EQ(c.h, 14) << what;
            }
            if (c.type == ControlType::FixedScale) {
                ++scales;
                // A level scale (set 0) or the limiters' (set 2), clear of every bar.
                EXPECT_TRUE(c.scaleKind == 0 || c.scaleKind == 2) << what;
                // Two spans overlap when each starts before the other ends, so a scale that only
                // touches a bar's edge passes.
                for (const ControlSpec& b : bars)
                    EXPECT_FALSE(c.x < b.x + b.w && b.x < c.x + c.w) << what << " " << b.caption;
                continue;
            }
            // Every control other than a fixed scale must lie within a 400 by 200 page.
            EXPECT_GE(c.x, 0) << what;
            EXPECT_LE(c.x + c.w, 400) << what;
            EXPECT_LE(c.y + c.h, 200) << what;
        }
        EXPECT_EQ(scales, static_cast<int>(ExpectedGroups(type).size())) << where;
        EXPECT_TRUE(layout.largeMetersStart.empty()) << where;
        // The torn-off copy is 366 pixels tall and holds as many controls as the page, while
        // largeMetersStart must stay empty for these cores.
        EXPECT_EQ(layout.largeMetersTornOffHeight, 366) << where;
        EXPECT_EQ(layout.largeMetersTornOff.size(), layout.largeMeters.size()) << where;
    }
}

}  // namespace
}  // namespace tessel::ui
