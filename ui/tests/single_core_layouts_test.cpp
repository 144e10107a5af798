// The layouts of the single-processor cores (types 0, 1, 3/5 and 6): page lists,
// representative controls against hand-worked record offsets, the meter panels'
// bars, the large pages and the band visibility of type 1.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "ui/core_layout.h"
#include "ui/core_table.h"
#include "ui/field.h"

namespace tessel::ui {
namespace {

// Fails the current test when the type has no layout; the callers here only pass types 0, 1, 3, 5
// and 6.
const CoreLayout& Layout(int type) {
    const CoreLayout* layout = FindCoreLayout(type);
    EXPECT_NE(layout, nullptr) << type;
    return *layout;
}

// Returns the first page whose name matches exactly, or null.
const PageSpec* FindPage(const CoreLayout& layout, const std::string& name) {
    for (const PageSpec& p : layout.pages)
        if (p.name == name) return &p;
    return nullptr;
}

// The control with this caption bound at this offset (captions repeat on pages with
// two AGC bands), or null.
const ControlSpec* FindControl(const PageSpec& page, const std::string& caption, int offset) {
    for (const ControlSpec& c : page.controls)
        if (c.caption == caption && c.offset == offset) return &c;
    return nullptr;
}

// Returns the first control bound to this record at this offset, whatever its caption. Selectors
// are found this way because their captions are not checked.
const ControlSpec* FindByOffset(const PageSpec& page, FieldRecord record, int offset) {
    for (const ControlSpec& c : page.controls)
        if (c.record == record && c.offset == offset) return &c;
    return nullptr;
}

// Compares each type's page names in selector order. It then checks the content kinds of the four
// pages that every single-processor core shares.
TEST(SingleCoreLayouts, PagesInSelectorOrder) {
    // Type 5 is not listed here; its pages are compared with type 3's in a later test.
    const std::map<int, std::vector<std::string>> expected = {
        {0,
         {"System Info", "Large Meters", "Input Settings", "Noise Reduction", "Spatial Enhancer",
          "Input AGC", "Multiband Levels", "Multiband Rates", "Output Mix", "Load Preset",
          "Save Preset", "Global Settings"}},
        {1,
         {"System Info", "Large Meters", "Noise Reduction", "Filtering", "Input AGC", "Multiband",
          "Output Mix", "Load Preset", "Save Preset", "Global Settings"}},
        {3,
         {"System Info", "Large Meters", "Noise Reduction", "Input AGC", "Multiband", "Output Mix",
          "Load Preset", "Save Preset", "Global Settings"}},
        {6,
         {"System Info", "Large Meters", "Wideband Fading", "Tri-band Fading", "Output",
          "Load Preset", "Save Preset"}},
    };
    for (const auto& [type, names] : expected) {
        const CoreLayout& layout = Layout(type);
        std::vector<std::string> got;
        for (const PageSpec& p : layout.pages) got.push_back(p.name);
        EXPECT_EQ(got, names) << type;
        // These lookups dereference without a null check, so each listed type must contain all
        // four pages.
        EXPECT_EQ(FindPage(layout, "System Info")->content, PageContent::SystemInfo);
        EXPECT_EQ(FindPage(layout, "Large Meters")->content, PageContent::LargeMeters);
        EXPECT_EQ(FindPage(layout, "Large Meters")->containerKind, kContainerLargeMeters);
        EXPECT_EQ(FindPage(layout, "Load Preset")->content, PageContent::LoadPreset);
        EXPECT_TRUE(FindPage(layout, "Load Preset")->backupButton);
        EXPECT_EQ(FindPage(layout, "Save Preset")->content, PageContent::SavePreset);
    }
    // Pages that show meter bars are refreshed with the meter records.
    EXPECT_EQ(FindPage(Layout(0), "Noise Reduction")->containerKind, kContainerMeterPage);
    EXPECT_EQ(FindPage(Layout(0), "Spatial Enhancer")->containerKind, kContainerMeterPage);
}

TEST(SingleCoreLayouts, MeterPanelNames) {
    // Type 5 shares type 3's panel name, and type 6 shares type 0's.
    EXPECT_EQ(Layout(0).meterPanelName, "TesselMeters");
    EXPECT_EQ(Layout(1).meterPanelName, "VardoMeters");
    EXPECT_EQ(Layout(3).meterPanelName, "MorlinMeters");
    EXPECT_EQ(Layout(5).meterPanelName, "MorlinMeters");
    EXPECT_EQ(Layout(6).meterPanelName, "TesselMeters");
}

// Offsets worked out by hand from each core's key order (natural alignment, settings
// from byte 76, global fields from the meter delay on).
struct ControlCase {
    int type;
    const char* page;
    const char* caption;
    FieldRecord record;
    int offset;
    // Compared with the control's labelKind.
    int kind;
    // Compared for equality, so no extra flag may be set.
    unsigned flags;
    // The control's range, e.g. -90 to 0 for the signed 8-bit thresholds.
    int min, max;
};

// Each row picks a control by page, caption and offset, then checks its record, label kind, flags,
// range and edit action.
TEST(SingleCoreLayouts, RepresentativeControls) {
    constexpr FieldRecord P = FieldRecord::Preset;
    constexpr FieldRecord G = FieldRecord::Global;
    constexpr unsigned S8 = kFlagSigned8;
    constexpr unsigned GA = kFlagGlobalAction;
    constexpr unsigned U16 = kFlagUnsigned16;
    const ControlCase cases[] = {
        // Type 0.
        {0, "Input Settings", "Input Gain: %.0f dB", P, 125, 37, 0, 0, 100},
        {0, "Input Settings", "Low-pass Cutoff: %.0f %%", P, 126, 0, 0, 0, 100},
        {0, "Input Settings", "High-pass Cutoff: %.0f %%", P, 127, 0, 0, 0, 100},
        {0, "Input Settings", "Monitor AGC Filter", G, 22, 0, GA, 0, 1},
        {0, "Noise Reduction", "Downward Expansion", P, 124, 0, 0, 0, 1},
        {0, "Noise Reduction", "B1 Threshold: %.02f", P, 114, 0, S8, -90, 0},
        {0, "Noise Reduction", "B5 Threshold: %.02f", P, 118, 0, S8, -90, 0},
        {0, "Spatial Enhancer", "Desired L+R/L-R ratio: %.02f dB", P, 131, 7, 0, 0, 100},
        {0, "Input AGC", "Input AGC Range: %.0f dB", P, 97, 6, 0, 0, 100},
        {0, "Input AGC", "Master Threshold: %.02f", P, 129, 16, 0, 0, 90},
        {0, "Input AGC", "Treble Threshold: %.02f", P, 134, 16, 0, 0, 90},
        {0, "Input AGC", "Attack: %.0f", P, 98, 0, 0, 0, 150},
        {0, "Input AGC", "Release: %.0f", P, 101, 0, 0, 0, 150},
        {0, "Multiband Levels", "B5 Drive: %.02f dB", P, 91, 8, 0, 0, 100},
        {0, "Multiband Levels", "B5 Lim Thresh: %.02f dB", P, 96, 7, 0, 0, 100},
        {0, "Multiband Levels", "Multiband Range: %.02f dB", P, 76, 5, 0, 0, 100},
        {0, "Multiband Rates", "B1 Attack Rate: %.0f", P, 77, 0, 0, 0, 150},
        {0, "Multiband Rates", "B3 Release Rate: %.0f", P, 84, 0, 0, 0, 150},
        {0, "Output Mix", "B1 Out Mix A: %+.02f dB", P, 102, 1, 0, 0, 100},
        {0, "Output Mix", "B5 Out Mix B: %+.02f dB", P, 112, 1, 0, 0, 100},
        {0, "Output Mix", "Final Limiter Drive A: %+.02f dB", P, 107, 3, 0, 0, 100},
        {0, "Output Mix", "Final Limiter Drive B: %+.02f dB", P, 113, 3, 0, 0, 100},
        {0, "Global Settings", "Bass Boost: %.02f", G, 23, 0, GA, 0, 100},
        {0, "Global Settings", "Output Level: %.02f dB", G, 18, 27, GA | U16, 0, 100},
        {0, "Global Settings", "Output Level B: %.02f dB", G, 20, 27, GA | U16, 0, 100},
        {0, "Global Settings", "Meter Delay: %.0f", G, 8, 0, GA | U16, 0, 3000},
        // Type 1.
        {1, "Noise Reduction", "Auto Detect Thresholds", P, 103, 0, 0, 0, 1},
        {1, "Noise Reduction", "Adjust: %.02f dB", P, 104, 11, 0, 0, 100},
        {1, "Noise Reduction", "B3 Threshold: %.02f", P, 98, 0, S8, -90, 0},
        {1, "Filtering", "Highpass Filter", P, 105, 0, 0, 0, 1},
        {1, "Filtering", "De-Rustler", P, 112, 0, 0, 0, 1},
        {1, "Input AGC", "Gating Thresh: %.0f dB", P, 102, 16, 0, 0, 90},
        {1, "Input AGC", "Input AGC Range: %.0f dB", P, 89, 6, 0, 0, 100},
        {1, "Input AGC", "Attack: %.0f", P, 90, 0, 0, 0, 150},
        {1, "Input AGC", "Input Gain: %.0f dB", P, 101, 37, 0, 0, 100},
        {1, "Multiband", "Multiband Range: %.02f dB", P, 76, 5, 0, 0, 100},
        {1, "Multiband", "B3 Drive: %.02f dB", P, 85, 8, 0, 0, 100},
        {1, "Multiband", "B2 Release Rate: %.0f", P, 81, 0, 0, 0, 150},
        {1, "Multiband", "B3 Lim Thresh: %.02f dB", P, 88, 7, 0, 0, 100},
        {1, "Output Mix", "B3 Out Mix: %+.02f dB", P, 94, 1, 0, 0, 100},
        {1, "Output Mix", "Final Limiter Drive: %+.02f dB", P, 95, 3, 0, 0, 100},
        {1, "Global Settings", "Meter Delay: %.0f", G, 8, 0, GA | U16, 0, 3000},
        // Types 3 and 5.
        {3, "Noise Reduction", "B2 Threshold: %.02f", P, 100, 0, S8, -90, 0},
        {3, "Input AGC", "Input Gain: %.0f dB", P, 104, 37, 0, 0, 100},
        {3, "Input AGC", "Treble Threshold: %.02f", P, 103, 16, 0, 0, 90},
        {3, "Input AGC", "Release: %.0f", P, 93, 0, 0, 0, 150},
        {3, "Multiband", "B4 Release Rate: %.0f", P, 87, 0, 0, 0, 150},
        {3, "Multiband", "B4 Drive: %.02f dB", P, 88, 8, 0, 0, 100},
        {3, "Output Mix", "B4 Out Mix: %+.02f dB", P, 97, 1, 0, 0, 100},
        {3, "Output Mix", "Final Limiter Drive: %+.02f dB", P, 98, 3, 0, 0, 100},
        {3, "Global Settings", "Meter Delay: %.0f", G, 8, 0, GA | U16, 0, 3000},
        // Type 6.
        {6, "Wideband Fading", "Ratio", P, 86, 39, 0, 0, 100},
        {6, "Wideband Fading", "Threshold: %.02f dB", P, 89, 14, 0, 0, 100},
        {6, "Wideband Fading", "Release: %.0f", P, 88, 0, 0, 0, 150},
        {6, "Tri-band Fading", "Ratio", P, 76, 39, 0, 0, 100},
        {6, "Tri-band Fading", "B1 attack: %.0f", P, 77, 0, 0, 0, 150},
        {6, "Tri-band Fading", "B3 release: %.0f", P, 84, 0, 0, 0, 150},
        {6, "Tri-band Fading", "B3 agc thresh: %+.02f dB", P, 85, 2, 0, 0, 100},
        {6, "Output", "Master Output level: %.0f dB", P, 91, 0, S8, -36, 6},
        {6, "Output", "Bypass", G, 12, 0, GA, 0, 1},
        {6, "Output", "Meter Delay: %.0f", G, 14, 0, GA | U16, 0, 3000},
    };
    // Rows whose page or caption-and-offset pair is missing stop the test at the first miss,
    // through the ASSERTs.
    for (const ControlCase& k : cases) {
        const std::string what = std::to_string(k.type) + " " + k.page + " '" + k.caption + "'";
        const PageSpec* page = FindPage(Layout(k.type), k.page);
        ASSERT_NE(page, nullptr) << what;
        const ControlSpec* c = FindControl(*page, k.caption, k.offset);
        ASSERT_NE(c, nullptr) << what << " at " << k.offset;
        EXPECT_EQ(c->record, k.record) << what;
        EXPECT_EQ(c->labelKind, k.kind) << what;
        EXPECT_EQ(c->flags, k.flags) << what;
        EXPECT_EQ(c->min, k.min) << what;
        EXPECT_EQ(c->max, k.max) << what;
        // Controls on the global record report a global edit; all others report a preset edit.
        EXPECT_EQ(c->action, k.record == G ? kActionGlobalEdited : kActionPresetEdited) << what;
    }
}

struct SelectorCase {
    int type;
    const char* page;
    FieldRecord record;
    int offset;
    unsigned flags;
    // The entries in the order the selector offers them.
    std::vector<std::string> items;
};

TEST(SingleCoreLayouts, SelectorsOfferTheirItemsInOrder) {
    constexpr FieldRecord P = FieldRecord::Preset;
    constexpr FieldRecord G = FieldRecord::Global;
    // The same three choices appear on the global pages of types 0, 1 and 3, each stored as a
    // 32-bit word with the global action flag.
    const std::vector<std::string> downExp = {
        "Downward Expansion: If Preset", "Downward Expansion: Always", "Downward Expansion: Never"};
    const SelectorCase cases[] = {
        {0,
         "Input Settings",
         P,
         128,
         0,
         {"Filter Disabled", "First Order Filter", "Second Order Filter", "Third Order Filter"}},
        {0,
         "Noise Reduction",
         P,
         135,
         0,
         {"Hiss Reduction Disabled", "Hiss Reduction Level 1", "Hiss Reduction Level 2",
          "Hiss Reduction Level 3", "Hiss Reduction Bypass"}},
        {0,
         "Input AGC",
         P,
         120,
         kFlagWord32,
         {"AGC Mode: Dual Band", "AGC Mode: Wideband", "AGC Mode: Brick Wall",
          "AGC Mode: Dual Brick Wall"}},
        {0,
         "Global Settings",
         G,
         16,
         0,
         {"Solo Disabled", "Solo Band 1", "Solo Band 2", "Solo Band 3", "Solo Band 4",
          "Solo Band 5"}},
        {0, "Global Settings", G, 12, kFlagWord32 | kFlagGlobalAction, downExp},
        {1, "Multiband", P, 111, 0, {"Two Bands", "Three Bands"}},
        {1,
         "Global Settings",
         G,
         16,
         0,
         {"Solo Disabled", "Solo Band 1", "Solo Band 2", "Solo Band 3"}},
        {1, "Global Settings", G, 12, kFlagWord32 | kFlagGlobalAction, downExp},
        // Type 3 keeps its solo choice in the spare byte after the named fields.
        {3,
         "Global Settings",
         G,
         20,
         0,
         {"Solo Disabled", "Solo Band 1", "Solo Band 2", "Solo Band 3", "Solo Band 4"}},
        {3, "Global Settings", G, 16, kFlagWord32 | kFlagGlobalAction, downExp},
        {6,
         "Output",
         P,
         90,
         0,
         {"Final Limiter: Punchy Response", "Final Limiter: Minimize Intermodulation"}},
        {6, "Output", G, 16, 0, {"Input mode: A", "Input mode: Auto", "Input mode: B"}},
        {6, "Output", G, 17, 0, {"Very Slow", "Slow", "Medium", "Quick", "Very Quick", "Instant"}},
    };
    // Each selector is found by record and offset, then checked for type, items, flags, range and
    // edit action.
    for (const SelectorCase& k : cases) {
        const std::string what =
            std::to_string(k.type) + " " + k.page + " at " + std::to_string(k.offset);
        const PageSpec* page = FindPage(Layout(k.type), k.page);
        ASSERT_NE(page, nullptr) << what;
        const ControlSpec* c = FindByOffset(*page, k.record, k.offset);
        ASSERT_NE(c, nullptr) << what;
        EXPECT_EQ(c->type, ControlType::Selector) << what;
        EXPECT_EQ(c->items, k.items) << what;
        EXPECT_EQ(c->flags, k.flags) << what;
        // A selector's max is its last item index, so a four-item selector ranges from 0 to 3.
        EXPECT_EQ(c->max, static_cast<int>(k.items.size()) - 1) << what;
        EXPECT_EQ(c->action, k.record == G ? kActionGlobalEdited : kActionPresetEdited) << what;
    }
}

// Each checked page (Output for type 6, Global Settings otherwise) must hold exactly one Ping and
// one Pong push button. Only Pong reports presses.
TEST(SingleCoreLayouts, PingAndPongBesideTheMeterDelay) {
    const std::pair<int, const char*> pages[] = {
        {0, "Global Settings"}, {1, "Global Settings"}, {3, "Global Settings"}, {6, "Output"}};
    for (const auto& [type, name] : pages) {
        const PageSpec* page = FindPage(Layout(type), name);
        ASSERT_NE(page, nullptr) << type;
        int found = 0;
        for (const ControlSpec& c : page->controls) {
            if (c.type != ControlType::PushButton) continue;
            if (c.caption == "Ping") {
                EXPECT_EQ(c.action, kActionPing) << type;
                EXPECT_FALSE(c.pressReport) << type;
                ++found;
            } else if (c.caption == "Pong") {
                EXPECT_EQ(c.action, kActionPong) << type;
                EXPECT_TRUE(c.pressReport) << type;
                ++found;
            }
            // This check runs for every push button on the page, not only Ping and Pong.
            EXPECT_TRUE(c.clientEdge) << type;
        }
        EXPECT_EQ(found, 2) << type;
    }
}

// One group of a meter panel: its caption, its bars' primary bytes left to right and
// whether they fill from the top.
struct PanelGroupCase {
    const char* caption;
    // Offsets read by the group's vertical bars, left to right.
    std::vector<int> bytes;
    // True when the group's bars are expected to fill from the top, matched against each bar's
    // reverse flag.
    bool down;
};

// Keeps the panel's vertical meter bars in declaration order; horizontal bars are checked in
// another test.
std::vector<const ControlSpec*> VerticalBars(const std::vector<ControlSpec>& controls) {
    std::vector<const ControlSpec*> bars;
    for (const ControlSpec& c : controls)
        if (c.type == ControlType::MeterBar && !c.horizontal) bars.push_back(&c);
    return bars;
}

// Flattens the expected groups into one list of offsets and fill directions and compares it with
// the panel's vertical bars. Then it checks the geometry: bars strictly left to right, at y 0 and
// 80 tall, 18 wide when alone in a group and 14 otherwise. Each captioned group needs a label at y
// 80 under its own bars.
void CheckPanel(int type, const std::vector<PanelGroupCase>& groups) {
    const std::vector<ControlSpec>& panel = Layout(type).meterPanel;
    const auto bars = VerticalBars(panel);
    std::vector<int> bytes;
    std::vector<bool> down;
    for (const ControlSpec* b : bars) {
        bytes.push_back(b->offset);
        down.push_back(b->reverse);
    }
    std::vector<int> wantBytes;
    std::vector<bool> wantDown;
    for (const PanelGroupCase& g : groups) {
        for (int byte : g.bytes) {
            wantBytes.push_back(byte);
            wantDown.push_back(g.down);
        }
    }
    // An ASSERT, because the loops below index bars by the group sizes and would run past the end
    // on a count mismatch.
    ASSERT_EQ(bytes, wantBytes) << type;
    EXPECT_EQ(down, wantDown) << type;
    // Left to right, every bar 80 tall at the top; each group's caption under it.
    for (size_t i = 1; i < bars.size(); ++i) EXPECT_LT(bars[i - 1]->x, bars[i]->x) << type;
    size_t first = 0;
    for (const PanelGroupCase& g : groups) {
        for (size_t i = first; i < first + g.bytes.size(); ++i) {
            EXPECT_EQ(bars[i]->y, 0);
            EXPECT_EQ(bars[i]->h, 80);
            EXPECT_EQ(bars[i]->w, g.bytes.size() == 1 ? 18 : 14);
            EXPECT_EQ(bars[i]->action, kActionLargeMeters);
        }
        // A group without a caption has no label to check, but first must still advance so that
        // later groups index their own bars.
        if (g.caption[0] == '\0') {
            first += g.bytes.size();
            continue;
        }
        const ControlSpec* label = nullptr;
        for (const ControlSpec& c : panel)
            if (c.type == ControlType::Label && c.caption == g.caption && c.y == 80) label = &c;
        ASSERT_NE(label, nullptr) << type << " '" << g.caption << "'";
        const ControlSpec& left = *bars[first];
        const ControlSpec& right = *bars[first + g.bytes.size() - 1];
        // The label may start at most 4 pixels right of its first bar's left edge and must end at
        // least 4 pixels right of its last bar's left edge.
        EXPECT_LE(label->x, left.x + 4) << type << " '" << g.caption << "'";
        EXPECT_GE(label->x + label->w, right.x + 4) << type << " '" << g.caption << "'";
        // ... and under no other group's bars, so that no bar seems to belong to it.
        for (size_t i = 0; i < bars.size(); ++i) {
            if (i >= first && i < first + g.bytes.size()) continue;
            // Two spans overlap when each starts before the other ends, so a label that only
            // touches a neighbouring bar's edge passes.
            EXPECT_FALSE(label->x < bars[i]->x + bars[i]->w && bars[i]->x < label->x + label->w)
                << type << " '" << g.caption << "' lies under " << bars[i]->caption;
        }
        first += g.bytes.size();
    }
    // Groups without a caption leave no empty label behind.
    for (const ControlSpec& c : panel) {
        if (c.type == ControlType::Label) {
            EXPECT_FALSE(c.caption.empty()) << type;
        }
    }
}

// Scans the meter panel, the large meters page and every page of each type.
TEST(SingleCoreLayouts, LabelsTenPixelsTallUseTheTenPixelFont) {
    // The dialog font does not fit a 10-pixel box ("Spatial" would lose its "p").
    for (int type : {0, 1, 3, 6}) {
        const CoreLayout& layout = Layout(type);
        for (const auto* controls : {&layout.meterPanel, &layout.largeMeters})
            for (const ControlSpec& c : *controls)
                if (c.type == ControlType::Label && c.h <= 10) {
                    EXPECT_TRUE(c.smallFont) << type << " '" << c.caption << "'";
                }
        for (const PageSpec& page : layout.pages)
            for (const ControlSpec& c : page.controls)
                if (c.type == ControlType::Label && c.h <= 10) {
                    EXPECT_TRUE(c.smallFont) << type << " " << page.name << " '" << c.caption << "'";
                }
    }
}

TEST(SingleCoreLayouts, MeterPanelsReadTheirBytesInOrder) {
    // Input and output groups fill from the bottom and the rest from the top. Bytes follow the
    // panel's left-to-right order rather than record order: type 0 reads 21 to 25 before 14 to 18.
    CheckPanel(0, {{"Input", {10, 11}, false},
                   {"", {12, 13}, true},
                   {"Downward Exp", {21, 22, 23, 24, 25}, true},
                   {"Multiband", {14, 15, 16, 17, 18}, true},
                   {"Limiter", {19, 20}, true},
                   {"Output", {8, 9}, false}});
    CheckPanel(1, {{"In", {9}, false},
                   {"AGC", {10}, true},
                   {"Down exp.", {15, 16, 17}, true},
                   {"Multiband", {11, 12, 13}, true},
                   {"Lim", {14}, true},
                   {"Out", {8}, false}});
    // Types 3 and 5 are checked against one shared expectation.
    const std::vector<PanelGroupCase> morlin = {
        {"Input", {12, 13}, false},  {"Dwnexp", {22, 23}, true},
        {"", {14, 15}, true},        {"Multiband", {16, 17, 18, 19}, true},
        {"Limiter", {20, 21}, true}, {"Output", {10, 11}, false}};
    CheckPanel(3, morlin);
    CheckPanel(5, morlin);
    CheckPanel(6, {{"Input A", {8, 9, 10, 11, 12, 13}, false},
                   {"Input B", {14, 15, 16, 17, 18, 19}, false},
                   {"WB", {39}, true},
                   {"Tri-band", {41, 42, 43}, true},
                   {"Limiters", {32, 33, 34, 35, 36, 37}, true},
                   {"Output", {20, 21, 22, 23, 24, 25}, false}});
}

TEST(SingleCoreLayouts, PanelColoursSecondaryBytesAndHorizontalBars) {
    // Limiter bars swap the colours; type 6's carry a second value like type 4's.
    for (int type : {0, 1, 3, 6}) {
        for (const ControlSpec& c : Layout(type).meterPanel) {
            if (c.type != ControlType::MeterBar) continue;
            // A bar counts as a limiter bar when its caption contains "Limiter"; such bars use the
            // red primary colour, and all others use amber.
            const bool limiter = c.caption.find("Limiter") != std::string::npos;
            EXPECT_EQ(c.primary, limiter ? kMeterRed : kAmber) << type << " " << c.caption;
            if (type == 6 && limiter) {
                // Type 6's limiter bars read a second value 6 bytes before their own, e.g. the bar
                // at 32 pairs with byte 26.
                EXPECT_EQ(c.secondaryOffset, c.offset - 6) << c.caption;
            } else {
                // -1 marks a bar with no second value.
                EXPECT_EQ(c.secondaryOffset, -1) << type << " " << c.caption;
            }
        }
    }
    std::map<std::string, int> horizontal;
    for (const ControlSpec& c : Layout(0).meterPanel)
        if (c.type == ControlType::MeterBar && c.horizontal) horizontal[c.caption] = c.offset;
    // Type 0 has exactly these two horizontal bars, keyed by caption.
    const std::map<std::string, int> expected = {{"Hiss Reduction", 81},
                                                 {"Spatial Enhancement", 78}};
    EXPECT_EQ(horizontal, expected);
}

TEST(SingleCoreLayouts, LargeMetersFitTheirPageAndScalesStartWhereTheyRead) {
    for (int type : {0, 1, 3, 6}) {
        const CoreLayout& layout = Layout(type);
        std::set<int> barBytes;
        std::set<std::pair<int, int>> barPairs;  // primary and second value
        std::set<int> scaleBytes;
        std::set<std::string> scaleCaptions;
        // Everything except fixed scales must lie within 400 by 200 pixels.
        for (const ControlSpec& c : layout.largeMeters) {
            if (c.type != ControlType::FixedScale) {
                EXPECT_GE(c.x, 0) << type << " " << c.caption;
                EXPECT_LE(c.x + c.w, 400) << type << " " << c.caption;
                EXPECT_LE(c.y + c.h, 200) << type << " " << c.caption;
            }
            if (c.type == ControlType::MeterBar) {
                barBytes.insert(c.offset);
                barPairs.insert({c.offset, c.secondaryOffset});
                if (!c.horizontal) {
                    // Vertical bars on the large page start at y 5 and are 170 tall.
                    EXPECT_EQ(c.y, 5) << type;
                    EXPECT_EQ(c.h, 170) << type;
                }
            }
            if (c.type == ControlType::MovingScale) {
                scaleBytes.insert(c.offset);
                scaleCaptions.insert(c.caption);
                // A moving scale's byte lies inside the meter record, e.g. below 96 for type 0 and
                // below 60 for type 3.
                EXPECT_LT(c.offset, SlotSize(type, kSlotMeter)) << type;
            }
        }
        // Every type has exactly two moving scales, told apart by these captions.
        EXPECT_EQ(scaleCaptions,
                  (std::set<std::string>{"Input AGC text labels", "Multiband text labels"}))
            << type;
        // The scales follow bytes no bar reads, and the page gives them a start.
        std::set<int> started;
        // Every start entry has the same value, and its keys must equal the scale bytes exactly,
        // with none missing and none extra.
        for (const auto& [byte, value] : layout.largeMetersStart) {
            started.insert(byte);
            EXPECT_EQ(value, kScaleStartValue);
        }
        EXPECT_EQ(started, scaleBytes) << type;
        // No bar on the large page reads a byte that a scale follows.
        for (int byte : scaleBytes) EXPECT_EQ(barBytes.count(byte), 0u) << type << " " << byte;
        // Every bar of the compact panel is on the large page too, with the same
        // second value.
        for (const ControlSpec& c : layout.meterPanel)
            if (c.type == ControlType::MeterBar) {
                // Pairs compare the offset and the second value together, so a bar with the right
                // offset but a different second value fails.
                EXPECT_EQ(barPairs.count({c.offset, c.secondaryOffset}), 1u)
                    << type << " " << c.caption;
            }
        // The torn-off page is 366 tall and holds as many controls as the large page.
        EXPECT_EQ(layout.largeMetersTornOffHeight, 366) << type;
        EXPECT_EQ(layout.largeMetersTornOff.size(), layout.largeMeters.size()) << type;
    }
}

// Types 3 and 5 are separate layouts, each with its own coreType. Their pages have matching names
// and, control by control in the same order, matching captions, offsets and flags. Their meter
// panels match in offsets and x positions.
TEST(SingleCoreLayouts, TypesThreeAndFiveShareOneLayout) {
    const CoreLayout& three = Layout(3);
    const CoreLayout& five = Layout(5);
    EXPECT_EQ(three.coreType, 3);
    EXPECT_EQ(five.coreType, 5);
    ASSERT_EQ(three.pages.size(), five.pages.size());
    for (size_t i = 0; i < three.pages.size(); ++i) {
        const PageSpec& a = three.pages[i];
        const PageSpec& b = five.pages[i];
        EXPECT_EQ(a.name, b.name);
        ASSERT_EQ(a.controls.size(), b.controls.size()) << a.name;
        for (size_t j = 0; j < a.controls.size(); ++j) {
            EXPECT_EQ(a.controls[j].caption, b.controls[j].caption) << a.name;
            EXPECT_EQ(a.controls[j].offset, b.controls[j].offset) << a.name;
            EXPECT_EQ(a.controls[j].flags, b.controls[j].flags) << a.name;
        }
    }
    ASSERT_EQ(three.meterPanel.size(), five.meterPanel.size());
    for (size_t i = 0; i < three.meterPanel.size(); ++i) {
        EXPECT_EQ(three.meterPanel[i].offset, five.meterPanel[i].offset);
        EXPECT_EQ(three.meterPanel[i].x, five.meterPanel[i].x);
    }
}

// On type 1, exactly the controls whose caption starts with "B3 " show only in three-band mode;
// rfind at position 0 acts as a prefix test.
TEST(SingleCoreLayouts, TypeOneThirdBandShowsOnlyWithThreeBands) {
    int third = 0;
    for (const PageSpec& p : Layout(1).pages) {
        for (const ControlSpec& c : p.controls) {
            const bool band3 = c.caption.rfind("B3 ", 0) == 0;
            EXPECT_EQ(c.visibility, band3 ? Visibility::ThreeBands : Visibility::Always)
                << p.name << " '" << c.caption << "'";
            if (band3) ++third;
        }
    }
    // Threshold, drive, attack, release, limiter threshold and output mix.
    EXPECT_EQ(third, 6);
    // Every other core shows all its controls always.
    for (int type : {0, 3, 6})
        for (const PageSpec& p : Layout(type).pages)
            for (const ControlSpec& c : p.controls)
                EXPECT_EQ(c.visibility, Visibility::Always) << type << " " << c.caption;
}

// Bytes a control's field covers, from the field type its flags select: 4 for either 32-bit kind,
// 2 for the 16-bit kinds, 1 otherwise.
int Width(const ControlSpec& c) {
    switch (FieldTypeFromFlags(c.flags)) {
        case FieldType::kWord32:
        case FieldType::kWord32Alt: return 4;
        case FieldType::kInt16:
        case FieldType::kUint16: return 2;
        default: return 1;
    }
}

TEST(SingleCoreLayouts, NoTwoFieldsShareAByte) {
    // Within a core's pages two controls on the same bytes are the same field: same
    // offset, same key (or both unnamed) and the same width.
    for (int type : {0, 1, 3, 6}) {
        struct Owner {
            std::string key;
            int offset;
            int width;
        };
        // Maps each record byte to the first control that claimed it.
        std::map<std::pair<FieldRecord, int>, Owner> owners;
        for (const PageSpec& p : Layout(type).pages) {
            for (const ControlSpec& c : p.controls) {
                // Controls bound to neither the preset nor the global record hold no bytes to
                // check.
                if (c.record != FieldRecord::Preset && c.record != FieldRecord::Global) continue;
                const int width = Width(c);
                // Every byte the field covers is claimed. A later claim must come from the same
                // field, so a 32-bit field at 12 and a byte field at 13 on the same record would
                // fail.
                for (int byte = c.offset; byte < c.offset + width; ++byte) {
                    const auto [it, inserted] =
                        owners.insert({{c.record, byte}, {c.key, c.offset, width}});
                    if (inserted) continue;
                    EXPECT_EQ(it->second.key, c.key) << type << " " << c.caption;
                    EXPECT_EQ(it->second.offset, c.offset) << type << " " << c.caption;
                    EXPECT_EQ(it->second.width, width) << type << " " << c.caption;
                }
            }
        }
    }
    // The two unnamed bytes in use lie clear of the named fields: type 3's solo byte
    // after its global record's last named field, type 6's bypass byte before its
    // first.
    EXPECT_EQ(RecordFieldOffset(3, FieldRecord::Global, "noisegate") + 4, 20);
    // Type 6's bypass control at 12 lies before this first named field at 14.
    EXPECT_EQ(RecordFieldOffset(6, FieldRecord::Global, "meterdelay"), 14);
}

}  // namespace
}  // namespace tessel::ui
