/*
 * Tests the Dravena layout tables against the record structs. Each test finds a page by name with
 * Page and a control by caption with Find, then compares that control's fields with hard-coded
 * expectations. Record offsets come from offsetof on Preset, GlobalData and dravenaMeterData, so
 * moving a struct member moves the expectation with it. Positions, sizes, ranges and a few
 * absolute meter bytes are literals, so any layout change needs a matching change here. The checks
 * cover page order, slider and check-button bindings, selector items, band-count visibility,
 * buttons, the meter panel and both Large Meters variants.
 */
#include "ui/dravena_layout.h"

#include "params/records.h"
#include "ui/field.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <utility>

namespace tessel::ui {
namespace {

// Linear search by page name. On a miss it records a non-fatal failure and returns the first page
// instead of null, so callers keep running and their own lookups then fail. DravenaPages must not
// be empty.
const PageSpec& Page(const char* name) {
    for (const PageSpec& p : DravenaPages())
        if (p.name == name) return p;
    ADD_FAILURE() << "no page " << name;
    return DravenaPages().front();
}

// Returns the first control whose caption matches exactly, or null. Where a bar and a label share
// a caption, whichever comes first in the list is the one found.
const ControlSpec* Find(const std::vector<ControlSpec>& controls, const std::string& caption) {
    for (const ControlSpec& c : controls)
        if (c.caption == caption) return &c;
    return nullptr;
}

// Besides the names, pins content kinds by index: 0 is system info, 1 is Large Meters with
// container kind 4, 11 is load and 12 is save. It also requires container kind 5 on the three
// processing pages.
TEST(DravenaPages, FifteenPagesInSelectorOrder) {
    const char* const names[] = {"System Info",        "Large Meters",    "Input AGC",
                                 "Spatial Enhancer",   "Noise Reduction", "Downward Exp",
                                 "Multiband Settings", "Multiband Rates", "Multiband Levels",
                                 "Multiband Limiters", "Output Mix",      "Load Preset",
                                 "Save Preset",        "Global Settings", "Misc Settings"};
    const auto& pages = DravenaPages();
    ASSERT_EQ(pages.size(), 15u);
    for (size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(pages[i].name, names[i]);
    EXPECT_EQ(pages[0].content, PageContent::SystemInfo);
    EXPECT_EQ(pages[1].content, PageContent::LargeMeters);
    EXPECT_EQ(pages[1].containerKind, 4);
    EXPECT_EQ(pages[11].content, PageContent::LoadPreset);
    EXPECT_EQ(pages[12].content, PageContent::SavePreset);
    for (const char* kind5 : {"Spatial Enhancer", "Noise Reduction", "Downward Exp"})
        EXPECT_EQ(Page(kind5).containerKind, 5) << kind5;
}

// Controls against the record layouts: each caption names its field by offsetof.
struct Expect {
    const char* page;
    // Matched literally, printf format included, since Find compares whole captions.
    const char* caption;
    FieldRecord record;
    // Byte offset within the record, from offsetof in the table rows.
    size_t offset;
    // Compared with labelKind, and only by the slider test.
    int kind;
    int x, y, w, h;
    // Slider range. The check-button test ignores this field, as it does kind and field.
    int min, max;
    // Compared with the type decoded from the control's flags.
    FieldType field;
};

// Each macro fills two Expect fields, the record kind and the member offset, which keeps the table
// rows short. Both are undefined after the check-button tests.
#define P(f) FieldRecord::Preset, offsetof(Preset, f)
#define G(f) FieldRecord::Global, offsetof(GlobalData, f)

const Expect kSliders[] = {
    {"Input AGC", "Gating Thresh: %.0f dB", P(gating_threshold), 0, 5, 5, 190, 28, -90, 0,
     FieldType::kInt8},
    {"Input AGC", "Freeze Thresh: %.0f dB", P(freeze_threshold), 0, 5, 45, 190, 28, -90, 0,
     FieldType::kInt8},
    {"Input AGC", "Range: %.02f dB", P(inagc_range), 6, 205, 5, 190, 28, 0, 100, FieldType::kUint8},
    {"Input AGC", "Ratio", P(inagc_ratio), 39, 205, 45, 190, 28, 0, 100, FieldType::kUint8},
    {"Input AGC", "Attack: %.0f", P(inagc_atk), 0, 5, 125, 190, 28, 0, 150, FieldType::kUint8},
    {"Input AGC", "Release: %.0f", P(inagc_rel), 0, 205, 125, 190, 28, 0, 150, FieldType::kUint8},
    {"Input AGC", "Progressive Release: %.0f", P(inagc_progressive), 0, 5, 167, 190, 28, 0, 100,
     FieldType::kUint8},
    {"Input AGC", "Threshold: %.02f dB", P(inagc_threshold), 14, 205, 167, 190, 28, 0, 100,
     FieldType::kUint8},
    {"Spatial Enhancer", "Desired L+R/L-R ratio: %.02f dB", P(spatial_desired), 7, 5, 32, 390, 28,
     0, 100, FieldType::kUint8},
    {"Spatial Enhancer", "Maximum Enhancement: %.02f dB", P(spatial_maximum), 8, 5, 72, 390, 28, 0,
     100, FieldType::kUint8},
    {"Spatial Enhancer", "Adjustment Rate: %.0f", P(spatial_speed), 0, 5, 112, 390, 28, 0, 100,
     FieldType::kUint8},
    {"Noise Reduction", "Highpass", P(highpass_filter_cutoff), 44, 10, 120, 380, 26, 0, 100,
     FieldType::kUint8},
    {"Noise Reduction", "Low-pass", P(lowpass_filter_cutoff), 45, 10, 160, 380, 26, 0, 100,
     FieldType::kUint8},
    {"Multiband Settings", "Range: %.02f dB", P(mbrange), 5, 5, 5, 390, 28, 0, 100,
     FieldType::kUint8},
    {"Multiband Settings", "Ratio", P(mbratio), 39, 5, 45, 390, 28, 0, 100, FieldType::kUint8},
    {"Multiband Settings", "Progressive Release: %.0f", P(mbagc_progressive), 0, 5, 118, 390, 28, 0,
     100, FieldType::kUint8},
    {"Multiband Rates", "B1 attack: %.0f", P(mbagc_b1_atk), 0, 5, 5, 190, 28, 0, 150,
     FieldType::kUint8},
    {"Multiband Rates", "B3 release: %.0f", P(mbagc_b3_rel), 0, 205, 85, 190, 28, 0, 150,
     FieldType::kUint8},
    {"Multiband Rates", "B5 attack: %.0f", P(mbagc_b5_atk), 0, 5, 165, 190, 28, 0, 150,
     FieldType::kUint8},
    {"Multiband Rates", "B5 release: %.0f", P(mbagc_b5_rel), 0, 205, 165, 190, 28, 0, 150,
     FieldType::kUint8},
    {"Multiband Levels", "B1 agc drive: %+.02f dB", P(mbagc_b1_drv), 1, 5, 5, 190, 28, 0, 100,
     FieldType::kUint8},
    {"Multiband Levels", "B4 agc thresh: %+.02f dB", P(mbagc_b4_threshold), 2, 205, 125, 190, 28, 0,
     100, FieldType::kUint8},
    {"Multiband Levels", "B5 agc drive: %+.02f dB", P(mbagc_b5_drv), 1, 5, 165, 190, 28, 0, 100,
     FieldType::kUint8},
    {"Multiband Limiters", "B1 lim thresh: %+.02f dB", P(mblim_b1_threshold), 7, 5, 5, 190, 28, 0,
     100, FieldType::kUint8},
    {"Multiband Limiters", "B5 lim thresh: %+.02f dB", P(mblim_b5_threshold), 7, 5, 165, 190, 28, 0,
     100, FieldType::kUint8},
    {"Multiband Limiters", "B1 soft clip thresh: %+.02f dB", P(mbclip_b1_threshold), 7, 205, 5, 190,
     28, 0, 100, FieldType::kUint8},
    {"Output Mix", "B1 out mix: %+.02f dB", P(outmix1), 1, 5, 5, 190, 28, 0, 100,
     FieldType::kUint8},
    {"Output Mix", "B5 out mix: %+.02f dB", P(outmix5), 1, 5, 165, 190, 28, 0, 100,
     FieldType::kUint8},
    {"Output Mix", "Final limiter drive: %+.02f dB", P(lim_drive), 3, 205, 5, 190, 28, 0, 100,
     FieldType::kUint8},
    {"Output Mix", "Bass enh mix level: %.02f dB", P(bassenhancement_mixlevel), 14, 205, 85, 190,
     28, 0, 100, FieldType::kUint8},
    {"Output Mix", "Output level: %+.0f dB", P(output_level), 0, 205, 125, 190, 28, -36, 6,
     FieldType::kInt8},
    {"Global Settings", "LS out level: %+.02f dB", G(outlevel_ls), 1, 5, 2, 190, 28, 0, 100,
     FieldType::kUint8},
    {"Global Settings", "LF out level: %+.02f dB", G(outlevel_lf), 1, 5, 36, 190, 28, 0, 100,
     FieldType::kUint8},
    {"Global Settings", "SW out level: %+.02f dB", G(outlevel_sw), 1, 5, 172, 190, 28, 0, 100,
     FieldType::kUint8},
    {"Global Settings", "B1 out mix: %+.02f dB", G(outmix1), 1, 205, 2, 190, 28, 0, 100,
     FieldType::kUint8},
    {"Global Settings", "B5 out mix: %+.02f dB", G(outmix5), 1, 205, 138, 190, 28, 0, 100,
     FieldType::kUint8},
    {"Global Settings", "Master out level: %+.02f dB", G(outlevel_master), 27, 205, 172, 190, 28, 0,
     100, FieldType::kUint8},
    {"Misc Settings", "Meter Delay: %.0f", G(meterdelay), 0, 5, 160, 120, 28, 0, 3000,
     FieldType::kUint16},
};

// Beyond the table fields, action must be 1 for preset fields and 2 for global fields.
TEST(DravenaPages, SlidersBindTheirFieldsAtTheirPlaces) {
    for (const Expect& e : kSliders) {
        const ControlSpec* c = Find(Page(e.page).controls, e.caption);
        ASSERT_NE(c, nullptr) << e.page << ": " << e.caption;
        EXPECT_EQ(c->type, ControlType::Slider) << e.caption;
        EXPECT_EQ(c->record, e.record) << e.caption;
        // offsetof yields size_t, so it is cast to match the control's int offset.
        EXPECT_EQ(c->offset, static_cast<int>(e.offset)) << e.caption;
        EXPECT_EQ(c->labelKind, e.kind) << e.caption;
        EXPECT_EQ(c->x, e.x) << e.caption;
        EXPECT_EQ(c->y, e.y) << e.caption;
        EXPECT_EQ(c->w, e.w) << e.caption;
        EXPECT_EQ(c->h, e.h) << e.caption;
        EXPECT_EQ(c->min, e.min) << e.caption;
        EXPECT_EQ(c->max, e.max) << e.caption;
        EXPECT_EQ(FieldTypeFromFlags(c->flags), e.field) << e.caption;
        EXPECT_EQ(c->action, e.record == FieldRecord::Global ? 2 : 1) << e.caption;
    }
}

// Kill LF and Kill SW bind bytes 1 and 5 past output_mute, and Kill B5 binds byte 4 past
// band_mute. These are spelled as offsetof plus an index because the P and G macros take only a
// member name.
const Expect kChecks[] = {
    {"Spatial Enhancer", "Spatial Enhancer (2.0 stereo only)", P(spatial_enabled), 0, 5, 5, 390, 16,
     0, 1, FieldType::kUint8},
    {"Downward Exp", "Downward Expansion", P(ng_enabled_maxch), 0, 10, 5, 380, 21, 0, 1,
     FieldType::kUint8},
    {"Multiband Settings", "B1", P(inf_ratio_above_threshold_1), 0, 135, 85, 45, 20, 0, 1,
     FieldType::kUint8},
    {"Multiband Settings", "B5", P(inf_ratio_above_threshold_5), 0, 315, 85, 45, 20, 0, 1,
     FieldType::kUint8},
    {"Misc Settings", "Bypass", G(bypass), 0, 5, 12, 120, 16, 0, 1, FieldType::kUint8},
    {"Misc Settings", "Bypass Dynamics", G(alt_output_routing), 0, 5, 35, 120, 16, 0, 1,
     FieldType::kUint8},
    {"Misc Settings", "Bass Enhancement", G(bassenhancement), 0, 5, 58, 120, 16, 0, 1,
     FieldType::kUint8},
    {"Misc Settings", "Multiband Limiters", G(band_limiters_enabled), 0, 5, 81, 120, 16, 0, 1,
     FieldType::kUint8},
    {"Misc Settings", "Kill LS", G(output_mute), 0, 140, 12, 120, 16, 0, 1, FieldType::kUint8},
    {"Misc Settings", "Kill LF", FieldRecord::Global, offsetof(GlobalData, output_mute) + 1, 0, 140,
     35, 120, 16, 0, 1, FieldType::kUint8},
    {"Misc Settings", "Kill SW", FieldRecord::Global, offsetof(GlobalData, output_mute) + 5, 0, 140,
     127, 120, 16, 0, 1, FieldType::kUint8},
    {"Misc Settings", "Kill B1", G(band_mute), 0, 275, 12, 120, 16, 0, 1, FieldType::kUint8},
    {"Misc Settings", "Kill B5", FieldRecord::Global, offsetof(GlobalData, band_mute) + 4, 0, 275,
     104, 120, 16, 0, 1, FieldType::kUint8},
};

// Checks type, binding, geometry and action. The table's kind, range and field columns are not
// used here.
TEST(DravenaPages, CheckButtonsBindTheirFields) {
    for (const Expect& e : kChecks) {
        const ControlSpec* c = Find(Page(e.page).controls, e.caption);
        ASSERT_NE(c, nullptr) << e.page << ": " << e.caption;
        EXPECT_EQ(c->type, ControlType::CheckButton) << e.caption;
        EXPECT_EQ(c->record, e.record) << e.caption;
        EXPECT_EQ(c->offset, static_cast<int>(e.offset)) << e.caption;
        EXPECT_EQ(c->x, e.x) << e.caption;
        EXPECT_EQ(c->y, e.y) << e.caption;
        EXPECT_EQ(c->w, e.w) << e.caption;
        EXPECT_EQ(c->h, e.h) << e.caption;
        EXPECT_EQ(c->action, e.record == FieldRecord::Global ? 2 : 1) << e.caption;
    }
    // B1 is known to exist because the ASSERT in the loop would have ended the test otherwise. It
    // must carry its text on the left and be right-aligned.
    const ControlSpec* b1 = Find(Page("Multiband Settings").controls, "B1");
    EXPECT_TRUE(b1->flags & kFlagTextLeft);
    EXPECT_EQ(b1->align, Align::Right);
}

#undef P
#undef G

TEST(DravenaPages, SelectorsWithTheirItems) {
    // Finds the first selector on a page bound at the given offset. The size_t offsetof arguments
    // convert to int on the call.
    const auto selector = [](const char* page, int offset) -> const ControlSpec* {
        for (const ControlSpec& c : Page(page).controls)
            if (c.type == ControlType::Selector && c.offset == offset) return &c;
        return nullptr;
    };
    const ControlSpec* hiss =
        selector("Noise Reduction", offsetof(Preset, hiss_reduction_aggressiveness));
    ASSERT_NE(hiss, nullptr);
    EXPECT_EQ(hiss->items.size(), 4u);
    EXPECT_EQ(hiss->items[3], "Adaptive Hiss Reduction Enabled - Level 3");
    EXPECT_EQ(hiss->listHeight, 100);
    const ControlSpec* bands = selector("Multiband Settings", offsetof(Preset, bands_enum));
    ASSERT_NE(bands, nullptr);
    EXPECT_EQ(bands->items,
              (std::vector<std::string>{"Four Bands", "Five Bands", "Five Bands FIR"}));
    EXPECT_EQ(bands->x, 5);
    EXPECT_EQ(bands->y, 158);
    const ControlSpec* lim = selector("Output Mix", offsetof(Preset, lim_smoothrelease));
    ASSERT_NE(lim, nullptr);
    EXPECT_EQ(lim->x, 205);
    EXPECT_EQ(lim->y, 45);
    EXPECT_EQ(lim->w, 190);
    EXPECT_EQ(lim->items[1], "Minimize Intermodulation");
}

// When five bands are off, B5 hides and exactly one empty label at B5's spot (315, 85) shows in
// its place. That FiveBands/FourBands pair is the one the core placement check exempts from
// overlap.
TEST(DravenaPages, FifthBandControlsFollowTheFiveBandFlag) {
    const auto& settings = Page("Multiband Settings").controls;
    EXPECT_EQ(Find(settings, "B5")->visibility, Visibility::FiveBands);
    EXPECT_EQ(Find(settings, "B4")->visibility, Visibility::Always);
    int emptyInPlace = 0;
    for (const ControlSpec& c : settings)
        if (c.type == ControlType::Label && c.caption.empty() && c.x == 315 && c.y == 85)
            emptyInPlace += c.visibility == Visibility::FourBands ? 1 : 0;
    EXPECT_EQ(emptyInPlace, 1);
    EXPECT_EQ(Find(Page("Output Mix").controls, "B5 out mix: %+.02f dB")->visibility,
              Visibility::FiveBands);
    EXPECT_EQ(Find(Page("Output Mix").controls, "B4 out mix: %+.02f dB")->visibility,
              Visibility::Always);
}

// Ping must not report presses. Pong must report presses, have a client edge and sit at x 202 with
// width 58.
TEST(DravenaPages, PingPongAndMeterBars) {
    const auto& misc = Page("Misc Settings").controls;
    const ControlSpec* ping = Find(misc, "Ping");
    const ControlSpec* pong = Find(misc, "Pong");
    ASSERT_NE(ping, nullptr);
    ASSERT_NE(pong, nullptr);
    EXPECT_EQ(ping->action, kActionPing);
    EXPECT_FALSE(ping->pressReport);
    EXPECT_EQ(pong->action, kActionPong);
    EXPECT_TRUE(pong->pressReport);
    EXPECT_TRUE(pong->clientEdge);
    EXPECT_EQ(pong->x, 202);
    EXPECT_EQ(pong->w, 58);

    // A label also has this caption, so for Find to return the bar, the bar must come before its
    // label in the page's list.
    const ControlSpec* spatial = Find(Page("Spatial Enhancer").controls, "Spatial Enhancement");
    ASSERT_NE(spatial, nullptr);
    EXPECT_EQ(spatial->type, ControlType::MeterBar);
    EXPECT_TRUE(spatial->horizontal);
    EXPECT_EQ(spatial->offset, static_cast<int>(offsetof(dravenaMeterData, spatial_activity)));
    const ControlSpec* hiss = Find(Page("Noise Reduction").controls, "Hiss Reduction");
    ASSERT_NE(hiss, nullptr);
    EXPECT_EQ(hiss->offset, static_cast<int>(offsetof(dravenaMeterData, hiss_activity)));
    EXPECT_EQ(hiss->x, 10);
    EXPECT_EQ(hiss->w, 380);
    // The labels under the two bars are 10 pixels tall: they use the 10-pixel font,
    // in which the words are whole.
    for (const auto& [page, caption] : {std::pair{"Spatial Enhancer", "Spatial Enhancement"},
                                        std::pair{"Noise Reduction", "Hiss Reduction"}}) {
        // Exactly one label must share the bar's caption, 10 pixels tall and in the small font.
        int labels = 0;
        for (const ControlSpec& c : Page(page).controls) {
            if (c.caption != caption || c.type != ControlType::Label) continue;
            ++labels;
            EXPECT_EQ(c.h, 10) << caption;
            EXPECT_TRUE(c.smallFont) << caption;
        }
        EXPECT_EQ(labels, 1) << caption;
    }
}

// Unlike the core placement check, this one includes fixed scales and does not look at overlap.
// Large Meters controls are given no lower bound, because one fixed scale sits at x -3.
TEST(DravenaPages, ControlsStayInsideTheirPage) {
    for (const PageSpec& p : DravenaPages())
        for (const ControlSpec& c : p.controls) {
            EXPECT_GE(c.x, 0) << p.name << " " << c.caption;
            EXPECT_GE(c.y, 0) << p.name << " " << c.caption;
            EXPECT_LE(c.x + c.w, p.width) << p.name << " " << c.caption;
            EXPECT_LE(c.y + c.h, p.height) << p.name << " " << c.caption;
        }
    for (bool torn : {false, true})
        for (const ControlSpec& c : LargeMetersControls(torn)) {
            EXPECT_LE(c.x + c.w, 400) << c.caption;
            EXPECT_LE(c.y + c.h, torn ? kLargeMetersTornOffHeight : 200) << c.caption;
        }
}

// Controls are split by list order into meter bars and everything else, and everything else must
// be the 5 group captions.
TEST(MeterPanel, GroupsLaidOutAsOneFramedBlockEach) {
    const auto& controls = MeterPanelControls();
    std::vector<const ControlSpec*> bars, captions;
    for (const ControlSpec& c : controls)
        (c.type == ControlType::MeterBar ? bars : captions).push_back(&c);
    ASSERT_EQ(bars.size(), 24u);
    ASSERT_EQ(captions.size(), 5u);
    // Hand-worked positions: pitch 8 (9 for multiband), 13 after the single AGC bar,
    // groups 10 apart.
    const int xs[24] = {0,   8,   16,  24,  32,  40,  58,  81,  90,  99,  108, 117,
                        136, 144, 152, 160, 168, 176, 194, 202, 210, 218, 226, 234};
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(bars[i]->x, xs[i]) << i;
        EXPECT_EQ(bars[i]->y, 0);
        EXPECT_EQ(bars[i]->h, 80);
        EXPECT_EQ(bars[i]->w, i == 6 ? 18 : 14) << i;
        EXPECT_EQ(bars[i]->action, kActionLargeMeters);
    }
    // 234 + 14 = 248, which fixes the panel width the last bar must reach.
    EXPECT_EQ(bars[23]->x + bars[23]->w, kMeterPanelWidth);
    // Edges: first hides right, middle both, last left; the single bar none.
    EXPECT_EQ(bars[0]->hiddenEdges, unsigned{kHideRight});
    EXPECT_EQ(bars[1]->hiddenEdges, unsigned{kHideLeft | kHideRight});
    EXPECT_EQ(bars[5]->hiddenEdges, unsigned{kHideLeft});
    EXPECT_EQ(bars[6]->hiddenEdges, 0u);
    // Bytes, directions, colours.
    EXPECT_EQ(bars[0]->offset, static_cast<int>(offsetof(dravenaMeterData, input_peak)));
    EXPECT_EQ(bars[0]->caption, "LS Input");
    EXPECT_EQ(bars[5]->caption, "SW Input");
    EXPECT_FALSE(bars[0]->reverse);
    EXPECT_EQ(bars[6]->offset, static_cast<int>(offsetof(dravenaMeterData, inagc_gain)));
    EXPECT_TRUE(bars[6]->reverse);
    // A multiband bar reads gain as its main value and reduction as its second value. The limiter
    // bar reads state and gain, shown in red and amber.
    EXPECT_EQ(bars[7]->offset, static_cast<int>(offsetof(dravenaMeterData, band_agc_gain)));
    EXPECT_EQ(bars[7]->secondaryOffset,
              static_cast<int>(offsetof(dravenaMeterData, band_reduction)));
    EXPECT_EQ(bars[11]->caption, "Multiband 5");
    EXPECT_EQ(bars[12]->offset, static_cast<int>(offsetof(dravenaMeterData, final_limiter_state)));
    EXPECT_EQ(bars[12]->secondaryOffset,
              static_cast<int>(offsetof(dravenaMeterData, final_limiter_gain)));
    EXPECT_EQ(bars[12]->primary, kMeterRed);
    EXPECT_EQ(bars[12]->secondary, kAmber);
    EXPECT_EQ(bars[18]->offset, static_cast<int>(offsetof(dravenaMeterData, output_peak)));
    EXPECT_EQ(bars[23]->caption, "SW Output");
    // Captions under the groups, from the group's first x to the advanced position + 4.
    const struct {
        const char* text;
        int x, w;
    } expected[5] = {{"Input", 0, 52},
                     {"AGC", 58, 17},
                     {"Multiband", 81, 49},
                     {"Limiters", 136, 52},
                     {"Output", 194, 52}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(captions[i]->caption, expected[i].text);
        EXPECT_EQ(captions[i]->x, expected[i].x) << expected[i].text;
        EXPECT_EQ(captions[i]->w, expected[i].w) << expected[i].text;
        EXPECT_EQ(captions[i]->y, 80);
        EXPECT_EQ(captions[i]->h, 9);
    }
}

// In the docked view, bars step 10 apart within a group and 11 apart in Multiband, all 170 tall
// from y 5.
TEST(LargeMeters, PositionsOfBarsAndScales) {
    const auto& controls = LargeMetersControls(false);
    std::vector<int> barX;
    for (const ControlSpec& c : controls)
        if (c.type == ControlType::MeterBar) {
            barX.push_back(c.x);
            EXPECT_EQ(c.y, 5);
            EXPECT_EQ(c.h, 170);
        }
    const std::vector<int> expected = {18,  28,  38,  48,  58,  68,  104, 145, 156, 167, 178, 189,
                                       226, 236, 246, 256, 266, 276, 314, 324, 334, 344, 354, 364};
    EXPECT_EQ(barX, expected);
    const ControlSpec* agcScale = Find(controls, "Input AGC text labels");
    ASSERT_NE(agcScale, nullptr);
    EXPECT_EQ(agcScale->type, ControlType::MovingScale);
    EXPECT_EQ(agcScale->x, 83);
    EXPECT_EQ(agcScale->offset, static_cast<int>(offsetof(dravenaMeterData, inagc_max_gain)));
    EXPECT_EQ(agcScale->scaleKind, 4);
    const ControlSpec* mbScale = Find(controls, "Multiband text labels");
    ASSERT_NE(mbScale, nullptr);
    EXPECT_EQ(mbScale->x, 124);
    EXPECT_EQ(mbScale->offset, static_cast<int>(offsetof(dravenaMeterData, band1_agc_max_gain)));
    EXPECT_EQ(mbScale->scaleKind, 5);
    std::vector<std::pair<int, int>> fixed;
    for (const ControlSpec& c : controls)
        if (c.type == ControlType::FixedScale) fixed.emplace_back(c.scaleKind, c.x);
    // Pairs of scale kind and x, in list order. The first scale starts left of the page edge.
    EXPECT_EQ(fixed, (std::vector<std::pair<int, int>>{{0, -3}, {2, 205}, {0, 293}}));
    // Limiter bars read the final limiter gain and have no secondary value here.
    const ControlSpec* lim = Find(controls, "LS Limiter");
    ASSERT_NE(lim, nullptr);
    EXPECT_EQ(lim->offset, static_cast<int>(offsetof(dravenaMeterData, final_limiter_gain)));
    // -1 marks no second value.
    EXPECT_EQ(lim->secondaryOffset, -1);
    EXPECT_TRUE(lim->reverse);
    // The downward expander groups appear only in the torn-off view.
    EXPECT_EQ(Find(LargeMetersControls(false), "Dwn Exp B1"), nullptr);
}

TEST(LargeMeters, TornOffAddsTheDownwardExpanderAndSpatialBar) {
    const auto& controls = LargeMetersControls(true);
    int sliders = 0;
    std::set<int> gateBytes;
    for (const ControlSpec& c : controls) {
        if (c.type == ControlType::Slider) {
            // The five sliders edit consecutive threshold bytes from ngthresh1, in list order.
            EXPECT_EQ(c.offset, static_cast<int>(offsetof(Preset, ngthresh1)) + sliders);
            EXPECT_EQ(c.caption, "%.02f dB");
            EXPECT_EQ(c.w, 71);
            EXPECT_EQ(c.h, 24);
            EXPECT_EQ(c.min, -90);
            EXPECT_EQ(c.max, 0);
            EXPECT_EQ(FieldTypeFromFlags(c.flags), FieldType::kInt8);
            ++sliders;
        }
        // Vertical bars below y 200 are taken to be the gate meters.
        if (c.type == ControlType::MeterBar && c.y > 200 && !c.horizontal) {
            EXPECT_TRUE(c.reverse);
            gateBytes.insert(c.offset);
        }
    }
    EXPECT_EQ(sliders, 5);
    // Twenty-five distinct bytes whose lowest is gate_gain and highest is gate_gain + 24 must
    // cover every byte in that range exactly once.
    EXPECT_EQ(gateBytes.size(), 25u);
    EXPECT_EQ(*gateBytes.begin(), static_cast<int>(offsetof(dravenaMeterData, gate_gain)));
    EXPECT_EQ(*gateBytes.rbegin(), static_cast<int>(offsetof(dravenaMeterData, gate_gain)) + 24);
    // Band 2's group reads bytes 78, 83, 88, 93, 98.
    const ControlSpec* b2 = Find(controls, "Dwn Exp B2 LS");
    ASSERT_NE(b2, nullptr);
    // These are absolute bytes, not offsetof values, so moving gate_gain within dravenaMeterData
    // breaks them. Going from LS to RS in band 2 steps 5 bytes per channel.
    EXPECT_EQ(b2->offset, 78);
    EXPECT_EQ(Find(controls, "Dwn Exp B2 RS")->offset, 98);
    for (int b = 1; b <= 5; ++b)
        EXPECT_NE(Find(controls, "Dwn Exp B" + std::to_string(b)), nullptr) << b;
    // Exactly two controls carry this caption: a horizontal bar at absolute byte 113 and a
    // full-width label 10 pixels tall.
    int spatial = 0;
    for (const ControlSpec& c : controls)
        if (c.caption == "Spatial Enhancement") {
            ++spatial;
            if (c.type == ControlType::MeterBar) {
                EXPECT_TRUE(c.horizontal);
                EXPECT_EQ(c.offset, 113);
            } else {
                EXPECT_EQ(c.x, 5);
                EXPECT_EQ(c.w, 390);
                EXPECT_EQ(c.h, 10);
            }
        }
    EXPECT_EQ(spatial, 2);
}

}  // namespace
}  // namespace tessel::ui

namespace tessel::ui {
namespace {

// Reopening the unnamed namespace in the same file gives the same namespace, so Page is visible
// here. This page needs 25 reversed gate bars inside gate_gain's 25 bytes, but unlike the torn-off
// test it allows repeated bytes.
TEST(DravenaPages, DownwardExpPageEditsEachBandThresholdBesideItsGateMeters) {
    const PageSpec& page = Page("Downward Exp");
    int band = 0;
    int gateBars = 0;
    for (const ControlSpec& c : page.controls) {
        if (c.type == ControlType::Slider) {
            // Thresholds are bound in list order, one byte per band starting at ngthresh1.
            EXPECT_EQ(c.offset, static_cast<int>(offsetof(Preset, ngthresh1)) + band);
            EXPECT_EQ(FieldTypeFromFlags(c.flags), FieldType::kInt8);
            EXPECT_EQ(c.min, -90);
            EXPECT_EQ(c.max, 0);
            ++band;
        }
        if (c.type == ControlType::MeterBar) {
            EXPECT_GE(c.offset, static_cast<int>(offsetof(dravenaMeterData, gate_gain)));
            EXPECT_LT(c.offset, static_cast<int>(offsetof(dravenaMeterData, gate_gain)) + 25);
            EXPECT_TRUE(c.reverse);
            ++gateBars;
        }
    }
    EXPECT_EQ(band, 5);
    EXPECT_EQ(gateBars, 25);
}

}  // namespace
}  // namespace tessel::ui
