// Checks every core type's layout tables against the core's records: bound fields
// inside their record and equal to the field table's offset, controls inside their
// page and not on top of each other, page lists and "Core Presets" rows.
#include "ui/core_layout.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "params/fields.h"
#include "ui/core_table.h"
#include "ui/field.h"

namespace tessel::ui {
namespace {

// Core types that must have layouts. Every test in this file loops over this list, so adding a
// type here makes each test require a layout, a UI info entry and field tables for it. Type 2 is
// left out, and the first test requires it to have no layout.
constexpr int kSupported[] = {0, 1, 3, 4, 5, 6, 7, 8, 9};

// Bytes a bound control covers in its record, from the field type packed into its flags: 4 for
// either 32-bit type, 2 for either 16-bit type, and 1 for any other type. A text field is
// therefore counted as one byte here.
int FieldWidthOf(const ControlSpec& c) {
    switch (FieldTypeFromFlags(c.flags)) {
        case FieldType::kWord32:
        case FieldType::kWord32Alt: return 4;
        case FieldType::kInt16:
        case FieldType::kUint16: return 2;
        default: return 1;
    }
}

// Byte size of one record kind for a core type. None gives 0, but CheckBindings asserts a real
// record before it ever asks for a size.
int RecordSize(int type, FieldRecord record) {
    switch (record) {
        case FieldRecord::Preset: return SlotSize(type, kSlotPreset);
        case FieldRecord::Global: return SlotSize(type, kSlotGlobal);
        case FieldRecord::Meter: return SlotSize(type, kSlotMeter);
        case FieldRecord::None: break;
    }
    return 0;
}

// For every control that binds a field, checks that it names a record, that its field lies inside
// it and, when it has a key, that its offset is the field table's. For example, a 32-bit field at
// offset 40 in a 44-byte record passes (40 + 4 <= 44), but the same field at 41 fails.
void CheckBindings(int type, const std::string& where, const std::vector<ControlSpec>& controls) {
    for (const ControlSpec& c : controls) {
        const std::string what = where + " '" + c.caption + "'";
        if (c.type == ControlType::Label || c.type == ControlType::FixedScale ||
            c.type == ControlType::PushButton) {
            continue;
        }
        // ASSERT in a void helper only returns from the helper. The rest of this control list goes
        // unchecked, but the calling test carries on with its other lists.
        ASSERT_NE(c.record, FieldRecord::None) << what;
        ASSERT_GE(c.offset, 0) << what << " key " << c.key;
        // Meter bindings are checked as one byte wide, whatever width their flags give.
        const int width = c.record == FieldRecord::Meter ? 1 : FieldWidthOf(c);
        EXPECT_LE(c.offset + width, RecordSize(type, c.record)) << what;
        // A negative secondary offset means there is no second value; -1 is the value used for
        // that. Only the start byte of the second value is range-checked.
        if (c.secondaryOffset >= 0) {
            EXPECT_LT(c.secondaryOffset, RecordSize(type, c.record));
        }
        // An unknown key makes RecordFieldOffset return -1, so a misspelt or removed key fails
        // here instead of going unnoticed.
        if (!c.key.empty()) {
            EXPECT_EQ(c.offset, RecordFieldOffset(type, c.record, c.key)) << what;
        }
        // Preset fields are edited with action 1, global ones with action 2.
        if (c.record == FieldRecord::Preset) {
            EXPECT_EQ(c.action, kActionPresetEdited) << what;
        }
        if (c.record == FieldRecord::Global) {
            EXPECT_EQ(c.action, kActionGlobalEdited) << what;
        }
    }
}

// False only for the FiveBands/FourBands and ThreeBands/TwoBands pairs, in either order.
// CheckPlacement treats these pairs as never shown together, so controls that swap with band count
// may share a spot. Always pairs with anything.
bool BothVisible(Visibility a, Visibility b) {
    const auto opposite = [](Visibility x, Visibility y) {
        return (x == Visibility::FiveBands && y == Visibility::FourBands) ||
               (x == Visibility::ThreeBands && y == Visibility::TwoBands);
    };
    return !opposite(a, b) && !opposite(b, a);
}

// Half-open rectangle test, so edges that only touch do not overlap: a at x 0 with w 14 and b at x
// 14 gives 14 < 14, which is false.
bool Overlap(const ControlSpec& a, const ControlSpec& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Every control except fixed scales must lie inside the width-by-height box. Each pair is compared
// once (j > i), and fixed scales are skipped on both sides of the pair.
void CheckPlacement(const std::string& where, const std::vector<ControlSpec>& controls, int width,
                    int height) {
    for (size_t i = 0; i < controls.size(); ++i) {
        const ControlSpec& a = controls[i];
        if (a.type == ControlType::FixedScale) continue;
        const std::string what = where + " '" + a.caption + "'";
        EXPECT_GE(a.x, 0) << what;
        EXPECT_GE(a.y, 0) << what;
        EXPECT_LE(a.x + a.w, width) << what;
        EXPECT_LE(a.y + a.h, height) << what;
        for (size_t j = i + 1; j < controls.size(); ++j) {
            const ControlSpec& b = controls[j];
            // Neighbouring bars of a group share their frames.
            if (a.type == ControlType::MeterBar && b.type == ControlType::MeterBar) continue;
            if (b.type == ControlType::FixedScale || !BothVisible(a.visibility, b.visibility))
                continue;
            EXPECT_FALSE(Overlap(a, b)) << what << " overlaps '" << b.caption << "'";
        }
    }
}

// The ASSERT on null guards the dereference below. The later tests dereference FindCoreLayout
// without a check and rely on this test to report a missing layout. Page names must be unique
// because the set insert fails on a repeat.
TEST(CoreLayouts, SupportedTypesHaveLayoutsAndOthersNone) {
    for (int type : kSupported) {
        const CoreLayout* layout = FindCoreLayout(type);
        ASSERT_NE(layout, nullptr) << type;
        ASSERT_GE(layout->pages.size(), 3u) << type;
        EXPECT_EQ(layout->pages[0].name, "System Info") << type;
        std::set<std::string> names;
        for (const PageSpec& p : layout->pages) EXPECT_TRUE(names.insert(p.name).second) << p.name;
    }
    for (int type : {-1, 2, 10, 11, 200}) EXPECT_EQ(FindCoreLayout(type), nullptr) << type;
}

// Checks the meter panel, both Large Meters variants and every page, with a prefix in each failure
// message that names the core and the list.
TEST(CoreLayouts, EveryBoundControlLiesInItsRecord) {
    for (int type : kSupported) {
        const CoreLayout& layout = *FindCoreLayout(type);
        const std::string core = "type " + std::to_string(type);
        CheckBindings(type, core + " meter panel", layout.meterPanel);
        CheckBindings(type, core + " Large Meters", layout.largeMeters);
        CheckBindings(type, core + " Large Meters torn off", layout.largeMetersTornOff);
        for (const PageSpec& p : layout.pages) CheckBindings(type, core + " " + p.name, p.controls);
    }
}

// Only pages whose content is plain controls are placed on the page's own box. The meter panel
// uses the fixed panel size.
TEST(CoreLayouts, ControlsStayInsideTheirPageAndApart) {
    for (int type : kSupported) {
        const CoreLayout& layout = *FindCoreLayout(type);
        const std::string core = "type " + std::to_string(type);
        CheckPlacement(core + " meter panel", layout.meterPanel, kMeterPanelWidth,
                       kMeterPanelHeight);
        for (const PageSpec& p : layout.pages) {
            if (p.content != PageContent::Controls) continue;
            CheckPlacement(core + " " + p.name, p.controls, p.width, p.height);
        }
    }
}

// Fixed offsets pin the field tables. An unknown key, an unsupported type and a Meter record all
// give -1.
TEST(CoreLayouts, KeysResolveThroughTheFieldTables) {
    // Type 4's table against its record layout; types 3 and 5 share a table.
    EXPECT_EQ(RecordFieldOffset(4, FieldRecord::Preset, "presetname"), 12);
    EXPECT_EQ(RecordFieldOffset(4, FieldRecord::Global, "meterdelay"), 40);
    EXPECT_EQ(RecordFieldOffset(1, FieldRecord::Preset, "bands_enum"), 111);
    EXPECT_EQ(RecordFieldOffset(5, FieldRecord::Preset, "ngenabled"),
              RecordFieldOffset(3, FieldRecord::Preset, "ngenabled"));
    EXPECT_EQ(RecordFieldOffset(4, FieldRecord::Preset, "no_such_key"), -1);
    EXPECT_EQ(RecordFieldOffset(2, FieldRecord::Preset, "presetname"), -1);
    EXPECT_EQ(RecordFieldOffset(4, FieldRecord::Meter, "presetname"), -1);
    // Every global record starts its named fields with the meter delay where the
    // core fixes it.
    const std::pair<int, int> meterDelay[] = {{0, 8},  {1, 8},  {3, 8}, {6, 14},
                                              {7, 12}, {8, 12}, {9, 12}};
    for (const auto& [type, offset] : meterDelay)
        EXPECT_EQ(RecordFieldOffset(type, FieldRecord::Global, "meterdelay"), offset) << type;
}

// The window's "Bypass" button and its meter delay measurement write fixed bytes of
// the global record: the bypass byte is no other setting's, and the meter delay
// word is the field table's `meterdelay`.
TEST(CoreLayouts, BypassAndMeterDelayBytesOfEveryCore) {
    // FindCoreUi is dereferenced without a check, so a supported type with no UI info crashes here
    // instead of failing.
    for (int type : kSupported) {
        const CoreUiInfo& core = *FindCoreUi(type);
        EXPECT_EQ(core.meterDelayOffset, RecordFieldOffset(type, FieldRecord::Global, "meterdelay"))
            << type;
        const int size = SlotSize(type, kSlotGlobal);
        std::vector<unsigned char> record(static_cast<size_t>(size));
        // Type 5 is described through type 3's table because the two share one. The buffer is
        // zero-filled and serves only as an address base for the nodes.
        const auto group =
            DescribeRecord(type == 5 ? 3 : type, kDescribeGlobal, "", record.data(), size);
        ASSERT_NE(group, nullptr) << type;
        for (const FieldNode& node : group->nodes) {
            // A node's offset is its address minus the buffer start. Its width is the declared
            // size for text, and the field-type width otherwise.
            const int offset = static_cast<int>(node.address - record.data());
            const int width = node.type == FT_TEXT ? node.size : FieldWidth(node.type);
            // For example, a node at 10 with width 4 covers bypass byte 12 (10 <= 12 < 14). Such a
            // node must be the bypass field itself.
            const bool covers = offset <= core.bypassOffset && core.bypassOffset < offset + width;
            EXPECT_TRUE(!covers || node.key == "bypass") << type << " " << node.key;
        }
    }
}

// Type 7 has 15 rows and type 8 has 2. Type 4 has none, which CorePresetRows reports as an empty
// list.
TEST(CoreLayouts, CorePresetRowsOfTheApplianceCores) {
    const auto seven = CorePresetRows(7);
    ASSERT_EQ(seven.size(), 15u);
    // Program 0 top right, 1 and 2 on the next row, 14 bottom right.
    EXPECT_EQ(seven[0].x, 200);
    EXPECT_EQ(seven[0].y, 0);
    EXPECT_EQ(seven[1].x, 0);
    EXPECT_EQ(seven[1].y, 25);
    EXPECT_EQ(seven[2].x, 200);
    EXPECT_EQ(seven[2].y, 25);
    EXPECT_EQ(seven[14].y, 175);
    EXPECT_EQ(seven[12].list, 1);
    EXPECT_EQ(seven[13].list, 2);
    // Row i's preset name is at 76 + 64 * i, so row 14 is at 972. Its program name is at 1051 + 12
    // * i, so row 14 is at 1219. All rows share enable byte 1050.
    EXPECT_EQ(seven[14].presetNameOffset, 76 + 14 * 64);
    EXPECT_EQ(seven[14].nameOffset, 1051 + 14 * 12);
    EXPECT_EQ(seven[14].enableOffset, 1050);
    const auto eight = CorePresetRows(8);
    ASSERT_EQ(eight.size(), 2u);
    EXPECT_EQ(eight[0].y, 25);
    EXPECT_EQ(eight[1].y, 50);
    EXPECT_EQ(eight[1].list, 1);
    EXPECT_TRUE(CorePresetRows(4).empty());
    // The rows' fields lie in the record and clear of every named setting.
    for (int type : {7, 8}) {
        const int size = SlotSize(type, kSlotPreset);
        for (const CorePresetRow& r : CorePresetRows(type)) {
            EXPECT_LE(r.nameOffset + kCoreProgramNameSize, size);
            EXPECT_LE(r.presetNameOffset + kPresetNameFieldSize, size);
            EXPECT_LT(r.enableOffset, size);
        }
        // Keys missing from a type's table give -1 and are skipped. Any key that is present must
        // lie outside bytes 1036 to 1230, which end at 1051 + 12 * 15 = 1231.
        for (const char* key : {"program_config", "li_input_enabled", "strobe_chance"}) {
            const int offset = RecordFieldOffset(type, FieldRecord::Preset, key);
            if (offset < 0) continue;
            EXPECT_TRUE(offset < 1036 || offset >= 1051 + 12 * 15) << type << " " << key;
        }
    }
}

// Every supported type needs a Load Preset page. Only types 7, 8 and 9 have it without a backup
// button.
TEST(CoreLayouts, ApplianceCoresLoadWithoutBackupButton) {
    for (int type : kSupported) {
        const bool expected = type != 7 && type != 8 && type != 9;
        bool found = false;
        for (const PageSpec& p : FindCoreLayout(type)->pages) {
            if (p.content != PageContent::LoadPreset) continue;
            found = true;
            EXPECT_EQ(p.backupButton, expected) << type;
        }
        EXPECT_TRUE(found) << type;
    }
}

}  // namespace
}  // namespace tessel::ui
