/*
 * Exercises the per-core field tables: the core identity lookups, the cases where DescribeRecord
 * returns null, the exact type 4 preset and global tables, layout and text round-trip checks for
 * every described core, and the conversion rules of FromText and ToText. DescribeRecord yields a
 * group of nodes, each holding a type, a size, a key and an address into the caller's record.
 * Every test therefore keeps that record alive while it uses the nodes, and measures positions
 * back from those addresses.
 */
#include "params/core_types.h"
#include "params/fields.h"
#include "params/records.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace tessel {
namespace {

// Valid only for a node described over this same record; the pointer difference is then the
// field's byte offset.
size_t OffsetOf(const FieldNode& node, const void* record) {
    return static_cast<size_t>(node.address - static_cast<const unsigned char*>(record));
}

// ---- Core identity table ---------------------------------------------------------

TEST(CoreTypes, ShortNamesAndDescriptionAvailability) {
    struct Case {
        int code;
        const char* name;
        bool described;
    };
    // Codes 2 and 5 have names but no description, and 5 shares its name with 3. Anything outside
    // 0..10, including negatives and INT_MAX, falls back to UnknownCore.
    const Case cases[] = {
        {0, "Tessel", true},        {1, "Vardo", true},
        {2, "Kestan", false},       {3, "Morlin", true},
        {4, "Dravena", true},       {5, "Morlin", false},
        {6, "Quellan", true},       {7, "Tessel51APP", true},
        {8, "Corvan", true},        {9, "Wendel", true},
        {10, "TesselHDAPP", true},  {11, "UnknownCore", false},
        {-1, "UnknownCore", false}, {INT_MAX, "UnknownCore", false},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(CoreTypeName(c.code), c.name) << c.code;
        EXPECT_EQ(CoreTypeDescribed(c.code), c.described) << c.code;
    }
    // Type 4's sizes must equal the constants in records.h. A type without a described global
    // record reports size 0.
    EXPECT_EQ(CoreGlobalRecordSize(4), kGlobalDataSize);
    EXPECT_EQ(CorePresetRecordSize(4), kPresetSize);
    EXPECT_EQ(CorePresetRecordSize(7), 1320);
    EXPECT_EQ(CoreGlobalRecordSize(2), 0);
}

// ---- DescribeRecord refusals -------------------------------------------------------

TEST(DescribeRecord, RefusesWhatCannotBeDescribed) {
    // 2048 zeroed bytes, larger than any size offered below.
    alignas(4) unsigned char buffer[2048] = {};
    struct Case {
        const char* what;
        int core;
        int kind;
        void* address;
        int size;
    };
    // A record is accepted only when the core type is described, the kind is one of the two
    // describe kinds and the size equals that core's record size exactly. Core 0 is refused at 152
    // because its preset size differs.
    const Case cases[] = {
        {"null address", 4, kDescribePreset, nullptr, kPresetSize},
        {"preset one byte short", 4, kDescribePreset, buffer, 151},
        {"preset one byte long", 4, kDescribePreset, buffer, 153},
        {"global one byte short", 4, kDescribeGlobal, buffer, 59},
        {"preset kind with the global size", 4, kDescribePreset, buffer, kGlobalDataSize},
        {"global kind with the preset size", 4, kDescribeGlobal, buffer, kPresetSize},
        {"kind 2", 4, 2, buffer, kPresetSize},
        {"kind -1", 4, -1, buffer, kPresetSize},
        {"type 2 has no description", 2, kDescribePreset, buffer, kPresetSize},
        {"type 5 has no description", 5, kDescribeGlobal, buffer, kGlobalDataSize},
        {"type 11 is unknown", 11, kDescribePreset, buffer, kPresetSize},
        {"negative type", -1, kDescribeGlobal, buffer, kGlobalDataSize},
        {"another core's size", 0, kDescribePreset, buffer, kPresetSize},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DescribeRecord(c.core, c.kind, "x", c.address, c.size), nullptr) << c.what;
    }
    // Types 2 and 5 give nothing whatever size is offered.
    for (int size = 0; size <= 2048; ++size) {
        ASSERT_EQ(DescribeRecord(2, kDescribePreset, "x", buffer, size), nullptr) << size;
        ASSERT_EQ(DescribeRecord(5, kDescribeGlobal, "x", buffer, size), nullptr) << size;
    }
}

// ---- Core type 4 tables ------------------------------------------------------------

class DravenaTables : public ::testing::Test {
protected:
    // Value-initialised, so every byte is zero. The tables store addresses into these members,
    // which is why the tests compare node addresses with field addresses.
    Preset preset{};
    GlobalData global{};
};

// 66 nodes are the name followed by the 65 one-byte settings. crc and the reserved tail have no
// node.
TEST_F(DravenaTables, PresetTableNamesEveryFieldInOffsetOrder) {
    auto group = DescribeRecord(4, kDescribePreset, "Dravena_preset", &preset, kPresetSize);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->name, "Dravena_preset");
    ASSERT_EQ(group->nodes.size(), 66u);

    const FieldNode& first = group->nodes.front();
    EXPECT_EQ(first.key, "presetname");
    EXPECT_EQ(first.type, FT_TEXT);
    EXPECT_EQ(first.size, 64);
    EXPECT_EQ(first.address, reinterpret_cast<unsigned char*>(&preset.presetname[0]));
    EXPECT_EQ(group->nodes.back().key, "lowpass_filter_cutoff");

    // The 65 settings cover bytes 76..140 one byte each, in offset order.
    const std::set<std::string> signedKeys = {"ngthresh1",        "ngthresh2",   "ngthresh3",
                                              "ngthresh4",        "ngthresh5",   "gating_threshold",
                                              "freeze_threshold", "output_level"};
    std::set<std::string> keys;
    for (size_t i = 1; i < group->nodes.size(); ++i) {
        const FieldNode& n = group->nodes[i];
        // Node i sits at byte 75 + i: node 1 is mbrange at 76 and node 65 is lowpass_filter_cutoff
        // at 140.
        EXPECT_EQ(OffsetOf(n, &preset), 75 + i) << n.key;
        EXPECT_EQ(n.size, 256) << n.key;
        // Exactly the int8_t fields of Preset are FT_INT8; every other setting is FT_UINT8.
        EXPECT_EQ(n.type, signedKeys.count(n.key) != 0 ? FT_INT8 : FT_UINT8) << n.key;
        keys.insert(n.key);
    }
    // Sixty-five distinct keys over 65 nodes rule out duplicates that Find would resolve to only
    // one of.
    EXPECT_EQ(keys.size(), 65u) << "keys must be unique";
}

TEST_F(DravenaTables, PresetKeysReachTheirNamedFields) {
    auto group = DescribeRecord(4, kDescribePreset, "p", &preset, kPresetSize);
    ASSERT_NE(group, nullptr);
    struct Case {
        const char* key;
        const void* field;
    };
    const Case cases[] = {
        {"mbrange", &preset.mbrange},
        {"mbratio", &preset.mbratio},
        {"mbagc_b1_atk", &preset.mbagc_b1_atk},
        {"mbagc_b3_drv", &preset.mbagc_b3_drv},
        {"mbagc_b5_threshold", &preset.mbagc_b5_threshold},
        {"mblim_b4_threshold", &preset.mblim_b4_threshold},
        {"mbclip_b1_threshold", &preset.mbclip_b1_threshold},
        {"ngthresh5", &preset.ngthresh5},
        {"ng_enabled_maxch", &preset.ng_enabled_maxch},
        {"inagc_threshold", &preset.inagc_threshold},
        {"outmix3", &preset.outmix3},
        {"bassenhancement_mixlevel", &preset.bassenhancement_mixlevel},
        {"output_level", &preset.output_level},
        {"bands_enum", &preset.bands_enum},
        {"mbagc_progressive", &preset.mbagc_progressive},
        {"inf_ratio_above_threshold_5", &preset.inf_ratio_above_threshold_5},
        {"highpass_filter_cutoff", &preset.highpass_filter_cutoff},
    };
    for (const Case& c : cases) {
        const FieldNode* n = group->Find(c.key);
        ASSERT_NE(n, nullptr) << c.key;
        EXPECT_EQ(static_cast<const void*>(n->address), c.field) << c.key;
    }
    // Neither the check word nor the reserved bytes can be reached by key, so text input cannot
    // set them.
    EXPECT_EQ(group->Find("crc"), nullptr);
    EXPECT_EQ(group->Find("reserved"), nullptr);
}

TEST_F(DravenaTables, PresetEdgeValuesFromText) {
    auto group = DescribeRecord(4, kDescribePreset, "p", &preset, kPresetSize);
    ASSERT_NE(group, nullptr);
    // Only the low eight bits are kept: 300 - 256 = 44.
    FromText(*group->Find("mbrange"), "300");
    EXPECT_EQ(preset.mbrange, 44);
    FromText(*group->Find("output_level"), "-1");
    EXPECT_EQ(preset.output_level, -1);
    EXPECT_EQ(ToText(*group->Find("output_level")), "-1");

    // 70 characters are cut to 63, and byte 63 holds the terminator, so the name always stays a C
    // string.
    const std::string longName(70, 'N');
    FromText(*group->Find("presetname"), longName);
    EXPECT_EQ(std::string(preset.presetname), longName.substr(0, 63));
    EXPECT_EQ(preset.presetname[63], '\0');
    EXPECT_EQ(ToText(*group->Find("presetname")), longName.substr(0, 63));
}

TEST_F(DravenaTables, GlobalTableOrderAndWidths) {
    // The global table is not in byte order. It starts at outmix1 (byte 18), puts the output
    // levels after the mixes, and leaves out bypass, alt_output_routing, skip_multiband,
    // band_limiters_enabled and both mute arrays.
    auto group = DescribeRecord(4, kDescribeGlobal, "Dravena_state", &global, kGlobalDataSize);
    ASSERT_NE(group, nullptr);
    struct Expected {
        const char* key;
        const void* field;
    };
    // The order in which the keys are written as text.
    const Expected expected[] = {
        {"outmix1", &global.outmix1},
        {"outmix2", &global.outmix2},
        {"outmix3", &global.outmix3},
        {"outmix4", &global.outmix4},
        {"outmix5", &global.outmix5},
        {"outlevel_ls", &global.outlevel_ls},
        {"outlevel_lf", &global.outlevel_lf},
        {"outlevel_cc", &global.outlevel_cc},
        {"outlevel_rf", &global.outlevel_rf},
        {"outlevel_rs", &global.outlevel_rs},
        {"outlevel_sw", &global.outlevel_sw},
        {"bassenhancement_mixlevel", &global.bassenhancement_mixlevel},
        {"bassenhancement", &global.bassenhancement},
        {"meterdelay", &global.meterdelay},
        {"outlevel_master", &global.outlevel_master},
    };
    ASSERT_EQ(group->nodes.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const FieldNode& n = group->nodes[i];
        EXPECT_EQ(n.key, expected[i].key) << i;
        EXPECT_EQ(static_cast<const void*>(n.address), expected[i].field) << n.key;
        EXPECT_EQ(n.type, n.key == "meterdelay" ? FT_UINT16 : FT_UINT8) << n.key;
    }
    // 513 needs both bytes (0x0201), which shows the node is read and written as a 16-bit value.
    FromText(*group->Find("meterdelay"), "513");
    EXPECT_EQ(global.meterdelay, 513);
    EXPECT_EQ(ToText(*group->Find("meterdelay")), "513");
}

// ---- Layouts of every described core -----------------------------------------------

struct LayoutCase {
    int core;
    int kind;
    size_t nodes;
    const char* firstKey;
    // Expected offset of the first node: 12 for a preset name, and for a global record wherever
    // that core's first key lies.
    size_t firstOffset;  // presetname at 12, meterdelay where each core puts it
};

// gtest calls this to name a parameter in failure messages instead of dumping its raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << "core " << c.core << (c.kind == kDescribePreset ? " preset" : " global");
}

// Builds test names such as Core4Preset. Any kind other than kDescribePreset is printed as Global.
std::string LayoutName(const ::testing::TestParamInfo<LayoutCase>& info) {
    return "Core" + std::to_string(info.param.core) +
           (info.param.kind == kDescribePreset ? "Preset" : "Global");
}

class CoreLayouts : public ::testing::TestWithParam<LayoutCase> {};

// For each core and kind, builds a zeroed record of the reported size and describes it. It checks
// the node count and the first key and offset, then gives every byte at most one owner: no node
// may touch the header, run past the end or, if numeric, sit off its own width's alignment.
TEST_P(CoreLayouts, FitsTheRecordWithoutOverlap) {
    const LayoutCase c = GetParam();
    const int size =
        c.kind == kDescribePreset ? CorePresetRecordSize(c.core) : CoreGlobalRecordSize(c.core);
    std::vector<unsigned char> record(static_cast<size_t>(size));
    auto group = DescribeRecord(c.core, c.kind, "g", record.data(), size);
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->nodes.size(), c.nodes);

    const FieldNode& first = group->nodes.front();
    EXPECT_EQ(first.key, c.firstKey);
    if (c.kind == kDescribePreset) {
        EXPECT_EQ(first.type, FT_TEXT);
    } else {
        const FieldNode* meterdelay = group->Find("meterdelay");
        ASSERT_NE(meterdelay, nullptr);
        EXPECT_EQ(meterdelay->type, FT_UINT16);
    }
    EXPECT_EQ(OffsetOf(first, record.data()), c.firstOffset);

    // -1 marks a byte that no node has claimed yet.
    std::vector<int> owner(record.size(), -1);
    std::set<std::string> keys;
    for (size_t i = 0; i < group->nodes.size(); ++i) {
        const FieldNode& n = group->nodes[i];
        const size_t offset = OffsetOf(n, record.data());
        const size_t width = static_cast<size_t>(FieldWidth(n.type));
        EXPECT_TRUE(keys.insert(n.key).second) << "duplicate key " << n.key;
        EXPECT_EQ(n.size, n.type == FT_TEXT ? 64 : 256) << n.key;
        EXPECT_GE(offset, 8u) << n.key << " overlaps the packet header";
        ASSERT_LE(offset + width, record.size()) << n.key << " runs past the record";
        if (n.type != FT_TEXT) {
            // A two-byte field at an odd offset, or a four-byte field at 6, fails here. Text
            // fields are exempt.
            EXPECT_EQ(offset % width, 0u) << n.key << " misaligned";
        }
        for (size_t b = offset; b < offset + width; ++b) {
            // On overlap, owner[b] names the earlier node that already holds the byte.
            EXPECT_EQ(owner[b], -1) << n.key << " overlaps " << group->nodes[owner[b]].key;
            owner[b] = static_cast<int>(i);
        }
    }
}

// Node counts follow from each core's key list.
INSTANTIATE_TEST_SUITE_P(AllDescribed, CoreLayouts,
                         ::testing::Values(LayoutCase{0, kDescribeGlobal, 9, "meterdelay", 8},
                                           LayoutCase{0, kDescribePreset, 57, "presetname", 12},
                                           LayoutCase{1, kDescribeGlobal, 5, "meterdelay", 8},
                                           LayoutCase{1, kDescribePreset, 33, "presetname", 12},
                                           LayoutCase{3, kDescribeGlobal, 3, "meterdelay", 8},
                                           LayoutCase{3, kDescribePreset, 30, "presetname", 12},
                                           LayoutCase{4, kDescribeGlobal, 15, "outmix1", 18},
                                           LayoutCase{4, kDescribePreset, 66, "presetname", 12},
                                           LayoutCase{6, kDescribeGlobal, 5, "meterdelay", 14},
                                           LayoutCase{6, kDescribePreset, 17, "presetname", 12},
                                           LayoutCase{7, kDescribeGlobal, 12, "meterdelay", 12},
                                           LayoutCase{7, kDescribePreset, 37, "presetname", 12},
                                           LayoutCase{8, kDescribeGlobal, 3, "meterdelay", 12},
                                           LayoutCase{8, kDescribePreset, 79, "presetname", 12},
                                           LayoutCase{9, kDescribeGlobal, 9, "meterdelay", 12},
                                           LayoutCase{9, kDescribePreset, 10, "presetname", 12},
                                           LayoutCase{10, kDescribeGlobal, 5, "meterdelay", 12},
                                           LayoutCase{10, kDescribePreset, 10, "presetname", 12}),
                         LayoutName);

// Spot-checks generated keys in the other cores' tables. An offset of -1 checks only the type.
TEST(CoreLayouts, GeneratedKeysOfTheSiblingCores) {
    struct Case {
        int core;
        int kind;
        const char* key;
        FieldType type;
        // corepreset[k] texts lie at 76 + 64k, so corepreset[14] starts at 972 and ends at 1035.
        long offset;  // -1: anywhere
    };
    const Case cases[] = {
        {0, kDescribePreset, "mbagc_b5_drv", FT_UINT8, -1},
        {0, kDescribePreset, "outmix5b", FT_UINT8, -1},
        {0, kDescribePreset, "ngthresh5", FT_INT8, -1},
        {0, kDescribePreset, "inagc_mode", FT_INT32, -1},
        {0, kDescribeGlobal, "noisegate", FT_INT32, -1},
        {0, kDescribeGlobal, "outlevelb", FT_UINT16, -1},
        {1, kDescribePreset, "mblim_b3_drive", FT_UINT8, -1},
        {1, kDescribePreset, "ngthresh3", FT_INT8, -1},
        {1, kDescribePreset, "bands_enum", FT_UINT8, 111},
        {3, kDescribePreset, "mbagc_b4_drv", FT_UINT8, -1},
        {3, kDescribeGlobal, "outlevel", FT_UINT16, -1},
        {6, kDescribePreset, "mbagc_b3_threshold", FT_UINT8, -1},
        // The input AGC's threshold lies after its release.
        {6, kDescribePreset, "inagc_ratio", FT_UINT8, 86},
        {6, kDescribePreset, "inagc_atk", FT_UINT8, 87},
        {6, kDescribePreset, "inagc_rel", FT_UINT8, 88},
        {6, kDescribePreset, "inagc_threshold", FT_UINT8, 89},
        {6, kDescribePreset, "lim_smoothrelease", FT_UINT8, 90},
        {6, kDescribePreset, "output_level", FT_INT8, 91},
        {7, kDescribePreset, "corepreset[0]", FT_TEXT, 76},
        {7, kDescribePreset, "corepreset[14]", FT_TEXT, 76 + 14 * 64},
        {7, kDescribePreset, "vo.md_enabled", FT_UINT8, -1},
        {7, kDescribePreset, "lfrf.md_centerwidth", FT_UINT8, -1},
        {7, kDescribePreset, "li_delay_ms", FT_UINT16, -1},
        {7, kDescribePreset, "program_config", FT_UINT8, 1231},
        {8, kDescribePreset, "corepreset[1]", FT_TEXT, 76 + 64},
        {8, kDescribePreset, "md.md_r2f_blend", FT_UINT8, -1},
        {8, kDescribePreset, "aux_12", FT_UINT8, -1},
        {8, kDescribePreset, "cc_eq_5", FT_UINT8, -1},
        {8, kDescribePreset, "fog_off_secs", FT_UINT16, -1},
        {10, kDescribePreset, "corepreset[2]", FT_TEXT, 76 + 128},
        {10, kDescribePreset, "main_analog_output_delay", FT_UINT16, -1},
    };
    for (const Case& c : cases) {
        const int size =
            c.kind == kDescribePreset ? CorePresetRecordSize(c.core) : CoreGlobalRecordSize(c.core);
        std::vector<unsigned char> record(static_cast<size_t>(size));
        auto group = DescribeRecord(c.core, c.kind, "g", record.data(), size);
        ASSERT_NE(group, nullptr) << c.core;
        const FieldNode* n = group->Find(c.key);
        ASSERT_NE(n, nullptr) << c.core << " " << c.key;
        EXPECT_EQ(n->type, c.type) << c.key;
        if (c.offset >= 0) {
            EXPECT_EQ(OffsetOf(*n, record.data()), static_cast<size_t>(c.offset)) << c.key;
        }
    }
    // The appliance cores keep their key order: corepreset texts come last in type 7.
    std::vector<unsigned char> record(1320);
    auto group = DescribeRecord(7, kDescribePreset, "g", record.data(), 1320);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->nodes[1].key, "program_config");
    EXPECT_EQ(group->nodes.back().key, "corepreset[14]");
    // Type 6 writes the input AGC's keys in the order ratio, threshold, attack, release,
    // whatever their bytes.
    std::vector<unsigned char> quellan(108);
    auto six = DescribeRecord(6, kDescribePreset, "g", quellan.data(), 108);
    ASSERT_NE(six, nullptr);
    std::vector<std::string> keys;
    for (const FieldNode& n : six->nodes) keys.push_back(n.key);
    const std::vector<std::string> tail = {"inagc_ratio", "inagc_threshold",   "inagc_atk",
                                           "inagc_rel",   "lim_smoothrelease", "output_level"};
    ASSERT_GE(keys.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(keys.end() - 6, keys.end()), tail);
}

// Every node of every described core survives ToText -> FromText into a fresh record.
TEST(CoreLayouts, EveryNodeRoundTripsThroughText) {
    // Only the described cores among 0..10 are visited; the rest have no tables to round-trip.
    for (int core = 0; core <= 10; ++core) {
        if (!CoreTypeDescribed(core)) continue;
        for (int kind : {kDescribePreset, kDescribeGlobal}) {
            const int size =
                kind == kDescribePreset ? CorePresetRecordSize(core) : CoreGlobalRecordSize(core);
            std::vector<unsigned char> source(static_cast<size_t>(size));
            // The target starts as 0xEE, so a node that FromText fails to write shows up as a
            // mismatch rather than passing on equal zeros.
            std::vector<unsigned char> target(static_cast<size_t>(size), 0xEE);
            auto from = DescribeRecord(core, kind, "a", source.data(), size);
            auto to = DescribeRecord(core, kind, "b", target.data(), size);
            ASSERT_NE(from, nullptr);
            ASSERT_NE(to, nullptr);
            // The seed depends on the core and kind, so each table is filled with different bytes.
            uint32_t seed = 0x9E3779B9u * static_cast<uint32_t>(core * 2 + kind + 1);
            // Xorshift with shifts 13, 17 and 5; taking the top byte gives values across the full
            // 0..255 range, so signed fields see negatives.
            for (unsigned char& b : source) {  // xorshift fill: every sign and width exercised
                seed ^= seed << 13;
                seed ^= seed >> 17;
                seed ^= seed << 5;
                b = static_cast<unsigned char>(seed >> 24);
            }
            for (size_t i = 0; i < from->nodes.size(); ++i) {
                const FieldNode& a = from->nodes[i];
                // Random bytes would leave a text field with arbitrary zeros and no terminator.
                // ToText stops at the first zero, so such a field could not round-trip byte for
                // byte, and it is replaced with a readable string first.
                if (a.type == FT_TEXT) FromText(a, "name " + std::to_string(i) + " of " + a.key);
                FromText(to->nodes[i], ToText(a));
                const size_t width = static_cast<size_t>(FieldWidth(a.type));
                // Only the field's own width is compared; text fields compare all 64 bytes,
                // including the zeroed tail.
                EXPECT_EQ(std::memcmp(a.address, to->nodes[i].address, width), 0)
                    << "core " << core << " kind " << kind << " key " << a.key << " text "
                    << ToText(a);
            }
        }
    }
}

// ---- Text conversion ---------------------------------------------------------------

struct NumberCase {
    FieldType type;
    const char* text;
    int64_t stored;       // the field's value after FromText, in its own signedness
    const char* printed;  // ToText afterwards
};

void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << "type " << static_cast<int>(c.type) << " text \"" << c.text << "\"";
}

class NumericText : public ::testing::TestWithParam<NumberCase> {};

// Fills eight bytes with 0xCC and parses the text into the front of them. It then reads the field
// back with its own width and signedness, checks the printed form, and checks that the bytes
// behind the field still hold 0xCC.
TEST_P(NumericText, StoresLowOrderBitsAndPrintsWithSignedness) {
    const NumberCase c = GetParam();
    unsigned char field[8];
    std::memset(field, 0xCC, sizeof field);
    // The brace order is type, address, size and key.
    FieldNode node{c.type, field, kNumericFieldSize, "k"};
    FromText(node, c.text);
    int64_t value = 0;
    // Each width is read with memcpy in native order. FT_INT32B is read the same way as FT_INT32.
    switch (c.type) {
        case FT_INT32:
        case FT_INT32B: {
            int32_t v;
            std::memcpy(&v, field, 4);
            value = v;
            break;
        }
        case FT_INT16: {
            int16_t v;
            std::memcpy(&v, field, 2);
            value = v;
            break;
        }
        case FT_UINT16: {
            uint16_t v;
            std::memcpy(&v, field, 2);
            value = v;
            break;
        }
        case FT_INT8: value = static_cast<int8_t>(field[0]); break;
        // Covers FT_UINT8, the only other type in the case list.
        default: value = field[0]; break;
    }
    EXPECT_EQ(value, c.stored) << c.text;
    EXPECT_EQ(ToText(node), c.printed) << c.text;
    // Bytes behind the field are not touched.
    const size_t width = static_cast<size_t>(FieldWidth(c.type));
    for (size_t b = width; b < sizeof field; ++b) EXPECT_EQ(field[b], 0xCC) << c.text;
}

// Values wrap to the field's width: 300 gives 44 in a byte, 200 gives -56 as int8, 70000 gives
// 4464 and 40000 gives -25536 in 16 bits, 4294967297 gives 1 in 32 bits. Leading whitespace and
// one plus sign are accepted, and parsing stops at the first non-digit. Text with no leading
// digits ("abc", "", "-", "- 5", "+-3") stores 0, and "0x1F" also stores 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumericText,
    ::testing::Values(NumberCase{FT_UINT8, "300", 44, "44"}, NumberCase{FT_UINT8, "-1", 255, "255"},
                      NumberCase{FT_UINT8, "255", 255, "255"}, NumberCase{FT_INT8, "-1", -1, "-1"},
                      NumberCase{FT_INT8, "200", -56, "-56"},
                      NumberCase{FT_INT8, "-128", -128, "-128"},
                      NumberCase{FT_UINT16, "70000", 4464, "4464"},
                      NumberCase{FT_UINT16, "65535", 65535, "65535"},
                      NumberCase{FT_INT16, "40000", -25536, "-25536"},
                      NumberCase{FT_INT16, "-32768", -32768, "-32768"},
                      NumberCase{FT_INT32, "-2147483648", INT32_MIN, "-2147483648"},
                      NumberCase{FT_INT32, "2147483648", INT32_MIN, "-2147483648"},
                      NumberCase{FT_INT32, "4294967297", 1, "1"},
                      NumberCase{FT_INT32B, "-5", -5, "-5"},
                      NumberCase{FT_UINT8, "  \t+42xyz", 42, "42"},
                      NumberCase{FT_UINT8, "12 34", 12, "12"}, NumberCase{FT_UINT8, "007", 7, "7"},
                      NumberCase{FT_UINT8, "abc", 0, "0"}, NumberCase{FT_UINT8, "", 0, "0"},
                      NumberCase{FT_INT8, "-", 0, "0"}, NumberCase{FT_INT8, "- 5", 0, "0"},
                      NumberCase{FT_UINT8, "0x1F", 0, "0"}, NumberCase{FT_INT16, "+-3", 0, "0"}));

// The four extra bytes past the 64-byte field act as a guard that must stay 'Z'.
TEST(TextField, TruncatesTerminatesAndClearsTheTail) {
    char buffer[kTextFieldSize + 4];
    std::memset(buffer, 'Z', sizeof buffer);
    FieldNode node{FT_TEXT, reinterpret_cast<unsigned char*>(buffer), kTextFieldSize, "name"};

    FromText(node, std::string(70, 'a'));
    EXPECT_EQ(std::string(buffer), std::string(63, 'a'));
    EXPECT_EQ(buffer[kTextFieldSize], 'Z') << "wrote past the field";

    // Writing a shorter string zeroes every byte from 5 to 63, so nothing from the earlier
    // 63-character text is left behind.
    FromText(node, "short");
    EXPECT_EQ(ToText(node), "short");
    for (int i = 5; i < kTextFieldSize; ++i) EXPECT_EQ(buffer[i], '\0') << i;

    // An embedded zero ends the text, so only "ab" survives.
    FromText(node, std::string_view("ab\0cd", 5));
    EXPECT_EQ(ToText(node), "ab");
    EXPECT_EQ(buffer[3], '\0');

    // Exactly 63 characters fit with the terminator in the last byte.
    FromText(node, std::string(63, 'b'));
    EXPECT_EQ(ToText(node), std::string(63, 'b'));
}

// When all 64 bytes are non-zero, ToText reads no further than the field's size, so the 'X' at
// index 64 never appears.
TEST(TextField, UnterminatedBufferIsReadOnlyToItsSize) {
    char buffer[kTextFieldSize + 1];
    std::memset(buffer, 'q', sizeof buffer);
    buffer[kTextFieldSize] = 'X';  // must not appear in the text
    FieldNode node{FT_TEXT, reinterpret_cast<unsigned char*>(buffer), kTextFieldSize, "name"};
    EXPECT_EQ(ToText(node), std::string(kTextFieldSize, 'q'));
}

}  // namespace
}  // namespace tessel
