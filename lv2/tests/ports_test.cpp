// The port model and the Turtle text made from it.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <set>

#include "lv2/ports.h"
#include "lv2/ttl.h"
#include "lv2/window_scale.h"
#include "params/fields.h"
#include "params/reference.h"

namespace tessel::lv2 {
namespace {

const ControlPort& Port(const std::string& symbol) {
    for (const ControlPort& p : ControlPorts()) {
        if (p.symbol == symbol) return p;
    }
    throw std::runtime_error("no port " + symbol);
}

TEST(Lv2Ports, EveryNumericFieldOfBothTablesIsAPortWithAUniqueSymbol) {
    EXPECT_TRUE(ModelProblems().empty());
    // The tables as the settings file writes them.
    Preset preset{};
    GlobalData global{};
    auto p = DescribeRecord(kDravenaCoreType, kDescribePreset, "p", &preset, sizeof preset);
    auto g = DescribeRecord(kDravenaCoreType, kDescribeGlobal, "g", &global, sizeof global);
    ASSERT_TRUE(p && g);
    std::set<std::pair<int, int>> bound;  // (record, offset)
    std::set<std::string> symbols;
    const std::regex lv2Symbol("[_a-zA-Z][_a-zA-Z0-9]*");
    for (const ControlPort& port : ControlPorts()) {
        EXPECT_TRUE(symbols.insert(port.symbol).second) << port.symbol;
        EXPECT_TRUE(std::regex_match(port.symbol, lv2Symbol)) << port.symbol;
        EXPECT_TRUE(bound.insert({static_cast<int>(port.record), port.offset}).second)
            << port.symbol;
    }
    for (const FieldNode& n : p->nodes) {
        if (n.type == FT_TEXT) continue;
        const int offset = static_cast<int>(n.address - reinterpret_cast<unsigned char*>(&preset));
        EXPECT_EQ(bound.count({0, offset}), 1u) << n.key;
        EXPECT_EQ(Port(n.key).offset, offset);
    }
    for (const FieldNode& n : g->nodes) {
        const int offset = static_cast<int>(n.address - reinterpret_cast<unsigned char*>(&global));
        EXPECT_EQ(bound.count({1, offset}), 1u) << n.key;
    }
    // The live bytes without text names: bypass .. band mutes (bytes 24 .. 39).
    for (int offset = 24; offset <= 39; ++offset) {
        if (offset == 26) continue;  // bassenhancement has a name
        EXPECT_EQ(bound.count({1, offset}), 1u) << offset;
    }
    EXPECT_EQ(ControlPorts().size(), 65u + 15u + 15u);
    // Global fields that share a preset field's name are told apart.
    EXPECT_EQ(Port("global_outmix3").record, RecordId::kGlobal);
    EXPECT_EQ(Port("outmix3").record, RecordId::kPreset);
    EXPECT_EQ(Port("global_bassenhancement_mixlevel").offset, 23);
}

TEST(Lv2Ports, DefaultsRangesAndPropertiesFollowTheRecords) {
    struct Expect {
        const char* symbol;
        int def, lo, hi;
        bool toggle, enumeration;
    };
    const Expect table[] = {
        {"mbrange", 58, 0, 100, false, false},
        {"mbagc_b3_atk", 88, 0, 150, false, false},
        {"ngthresh5", -60, -90, 0, false, false},
        {"output_level", 0, -36, 6, false, false},
        {"bands_enum", 1, 0, 2, false, true},
        {"ng_enabled_maxch", 6, 0, 6, false, true},
        {"spatial_enabled", 1, 0, 1, true, false},
        {"lowpass_filter_cutoff", 100, 0, 100, false, false},
        {"meterdelay", 2, 0, 3000, false, false},
        {"outlevel_master", 100, 0, 100, false, false},
        {"band_limiters_enabled", 1, 0, 1, true, false},
        {"bypass", 0, 0, 1, true, false},
        {"reserved_is_not_a_port", 0, 0, 0, false, false},
    };
    for (const Expect& e : table) {
        SCOPED_TRACE(e.symbol);
        if (std::strcmp(e.symbol, "reserved_is_not_a_port") == 0) {
            EXPECT_THROW(Port(e.symbol), std::runtime_error);
            continue;
        }
        const ControlPort& p = Port(e.symbol);
        EXPECT_EQ(p.defaultValue, e.def);
        EXPECT_EQ(p.minimum, e.lo);
        EXPECT_EQ(p.maximum, e.hi);
        EXPECT_EQ(p.toggle, e.toggle);
        EXPECT_EQ(p.enumeration, e.enumeration);
    }
    EXPECT_EQ(Port("bands_enum").points.back().label, "Five bands FIR");
    EXPECT_THROW(Port("presetname"), std::runtime_error);  // text: in the state instead
}

// A host that sees scale points offers the control as a choice among them only
// (GStreamer makes an enumeration of it), so only true choices carry any; the
// ends that switch a filter off are ends of the range.
TEST(Lv2Ports, OnlyChoicesCarryScalePoints) {
    std::set<std::string> choices;
    for (const ControlPort& p : ControlPorts()) {
        if (!p.points.empty()) choices.insert(p.symbol);
        EXPECT_EQ(p.enumeration, !p.points.empty()) << p.symbol;
    }
    EXPECT_EQ(choices, (std::set<std::string>{"bands_enum", "lim_smoothrelease",
                                              "hiss_reduction_aggressiveness",
                                              "ng_enabled_maxch"}));
    EXPECT_EQ(Port("highpass_filter_cutoff").minimum, 0);  // 0: off
    EXPECT_EQ(Port("lowpass_filter_cutoff").maximum, 100);  // 100: off
    EXPECT_TRUE(ModelProblems().empty());
}

// A unit only where the port's own number is that quantity (one step a dB), and
// then no unit in brackets in the name.
TEST(Lv2Ports, UnitsWhereThePortsValueIsInThem) {
    std::set<std::string> decibels;
    for (const ControlPort& p : ControlPorts()) {
        if (p.unit == Unit::kDecibel) decibels.insert(p.symbol);
        EXPECT_EQ(p.name.find("(dB"), std::string::npos) << p.name;
    }
    EXPECT_EQ(decibels,
              (std::set<std::string>{"ngthresh1", "ngthresh2", "ngthresh3", "ngthresh4",
                                     "ngthresh5", "gating_threshold", "freeze_threshold",
                                     "output_level"}));
    EXPECT_EQ(Port("output_level").name, "Output level");
    EXPECT_EQ(Port("mbagc_b1_drv").unit, Unit::kNone);  // a step of an exponential law
    for (const Variant& v : kVariants) {
        for (const MeterPort& m : MeterPorts(v)) {
            EXPECT_EQ(m.name.find("(dB"), std::string::npos) << m.name;
        }
    }
}

// Which controls each plug-in offers: those that can change its audio, named for
// its own channels. Symbols never change, so presets and sessions keep working.
TEST(Lv2Ports, EachPluginOffersItsOwnChannelsControls) {
    auto find = [](int variant, const std::string& symbol) -> const ControlPort* {
        for (const ControlPort& p : ControlPorts(kVariants[variant])) {
            if (p.symbol == symbol) return &p;
        }
        return nullptr;
    };
    const struct {
        const char* symbol;
        const char* mono;  // name, or null where not offered
        const char* stereo;
        const char* surround;
    } table[] = {
        {"outlevel_cc", "Channel output level", nullptr, "C output level"},
        {"outlevel_lf", nullptr, "Left output level", "L output level"},
        {"outlevel_rf", nullptr, "Right output level", "R output level"},
        {"outlevel_ls", nullptr, nullptr, "Ls output level"},
        {"outlevel_rs", nullptr, nullptr, "Rs output level"},
        {"outlevel_sw", nullptr, nullptr, "LFE output level"},
        {"output_mute_cc", "Kill output", nullptr, "Kill C"},
        {"output_mute_lf", nullptr, "Kill left", "Kill L"},
        {"output_mute_rf", nullptr, "Kill right", "Kill R"},
        {"output_mute_ls", nullptr, nullptr, "Kill Ls"},
        {"output_mute_sw", nullptr, nullptr, "Kill LFE"},
        {"spatial_enabled", nullptr, "Spatial enhancer", nullptr},
        {"spatial_speed", nullptr, "Spatial adjustment rate", nullptr},
        {"hiss_reduction_aggressiveness", "Adaptive hiss reduction", "Adaptive hiss reduction",
         nullptr},
        {"bassenhancement", nullptr, nullptr, "Bass enhancement"},
        {"bassenhancement_mixlevel", nullptr, nullptr, "Bass enhancement mix level"},
        {"global_bassenhancement_mixlevel", nullptr, nullptr,
         "Bass enhancement mix level (global)"},
        {"outlevel_master", "Master output level", "Master output level", "Master output level"},
        {"band_mute_5", "Kill band 5", "Kill band 5", "Kill band 5"},
        {"alt_output_routing", "Bypass dynamics", "Bypass dynamics", "Bypass dynamics"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.symbol);
        const char* names[3] = {row.mono, row.stereo, row.surround};
        for (int v = 0; v < 3; ++v) {
            const ControlPort* p = find(v, row.symbol);
            if (names[v] == nullptr) {
                EXPECT_EQ(p, nullptr) << kVariants[v].key;
            } else {
                ASSERT_NE(p, nullptr) << kVariants[v].key;
                EXPECT_EQ(p->name, names[v]);
            }
        }
    }
    EXPECT_EQ(ControlPorts(kVariants[0]).size(), 95u - 4 - 3 - 5 * 2);
    EXPECT_EQ(ControlPorts(kVariants[1]).size(), 95u - 3 - 4 * 2);
    EXPECT_EQ(ControlPorts(kVariants[2]).size(), 95u - 4 - 1);
    // No name of the mono or stereo plug-in speaks of a channel it lacks (the
    // stereo plug-in's L+R and L-R are sums of its own two).
    const std::regex otherChannel[2] = {
        std::regex(R"(\b(LS|LF|RF|RS|SW|CC|Ls|Rs|LFE|C|L|R)\b)"),
        std::regex(R"(\b(LS|LF|RF|RS|SW|CC|Ls|Rs|LFE|C)\b)")};
    for (int v = 0; v < 2; ++v) {
        for (const ControlPort& p : ControlPorts(kVariants[v])) {
            EXPECT_FALSE(std::regex_search(p.name, otherChannel[v])) << p.name;
        }
        for (const MeterPort& m : MeterPorts(kVariants[v])) {
            EXPECT_FALSE(std::regex_search(m.name, otherChannel[v])) << m.name;
        }
    }
}

TEST(Lv2Ports, PortValuesBecomeFieldBytes) {
    Preset p{};
    GlobalData g{};
    auto* pb = reinterpret_cast<unsigned char*>(&p);
    auto* gb = reinterpret_cast<unsigned char*>(&g);
    WriteField(Port("gating_threshold"), pb, -90.0f);
    EXPECT_EQ(static_cast<uint8_t>(p.gating_threshold), 0xA6);
    WriteField(Port("mbrange"), pb, 57.5f);  // nearest, halves away from zero
    EXPECT_EQ(p.mbrange, 58);
    WriteField(Port("mbrange"), pb, 1e9f);  // held at the range's top
    EXPECT_EQ(p.mbrange, 100);
    WriteField(Port("mbrange"), pb, std::nanf(""));  // not a number: the default
    EXPECT_EQ(p.mbrange, 58);
    WriteField(Port("meterdelay"), gb, 2500.0f);
    EXPECT_EQ(g.meterdelay, 2500);
    WriteField(Port("output_mute_sw"), gb, 0.7f);
    EXPECT_EQ(g.output_mute[kOutLfe], 1);
    g.bassenhancement = 9;  // any non-zero byte is on
    EXPECT_EQ(ReadField(Port("bassenhancement"), gb), 1);
    EXPECT_EQ(ReadField(Port("gating_threshold"), pb), -90);
}

TEST(Lv2Ports, MeterCodesInDecibels) {
    // Level: 80 log10(x) + 249 is 4 codes per dB; AGC: 140 log10 is 7 per dB;
    // final limiter: 830 log10 is 41.5 per dB.
    EXPECT_FLOAT_EQ(MeterDecibels(MeterScale::kLevel, 249), 0.0f);
    EXPECT_FLOAT_EQ(MeterDecibels(MeterScale::kLevel, 225), -6.0f);
    EXPECT_FLOAT_EQ(MeterDecibels(MeterScale::kAgcReduction, 70), 10.0f);
    EXPECT_FLOAT_EQ(MeterDecibels(MeterScale::kLimiterFinal, 83), 2.0f);
}

TEST(Lv2Ports, MetersFollowTheVariantsChannels) {
    auto symbols = [](int variant) {
        std::set<std::string> s;
        for (const MeterPort& m : MeterPorts(kVariants[variant])) s.insert(m.symbol);
        return s;
    };
    const auto mono = symbols(0);
    const auto stereo = symbols(1);
    const auto surround = symbols(2);
    EXPECT_TRUE(mono.count("level_in_cc") && !mono.count("level_in_lf"));
    EXPECT_TRUE(stereo.count("level_out_rf") && !stereo.count("limiter_cc"));
    EXPECT_TRUE(surround.count("limiter_state_sw") && surround.count("level_in_ls"));
    EXPECT_TRUE(mono.count("band5_agc_reduction") && mono.count("agc_reduction"));
    EXPECT_EQ(surround.size(), 6u * 4u + 1u + 10u);
    auto names = [](int variant) {
        std::set<std::string> s;
        for (const MeterPort& m : MeterPorts(kVariants[variant])) s.insert(m.name);
        return s;
    };
    EXPECT_TRUE(names(0).count("Input peak") && names(0).count("Final limiter state"));
    EXPECT_TRUE(names(1).count("Left input peak") && names(1).count("Right output peak"));
    EXPECT_TRUE(names(2).count("LFE final limiter gain reduction") &&
                names(2).count("Rs input peak"));
    const PortLayout l = LayoutOf(kVariants[2]);
    EXPECT_EQ(l.control, 12);
    EXPECT_EQ(l.firstControl, 15);
    EXPECT_EQ(l.truePeak, 15 + 90 + 35);
    EXPECT_EQ(l.enabled, 15 + 90 + 35 + 1);  // the host's switch after the ceiling
    EXPECT_EQ(l.lateBlocks, 15 + 90 + 35 + 2);
    EXPECT_EQ(l.total, 15 + 90 + 35 + 3);
    EXPECT_EQ(LayoutOf(kVariants[1]).controlCount, 84);
}

// The description's comments give the control window's reading of a byte: a band
// drive is 0.24 dB a step from -12 dB (37: -3.12, shown to the quarter dB), a
// ratio 1.04^x (35: 3.95, shown as 4.0:1, 100: infinite).
TEST(Lv2Turtle, CommentsGiveTheWindowsReadingOfTheBytes) {
    EXPECT_EQ(WindowScale(Port("mbagc_b1_drv")),
              "The control window reads 0 as -12.00 dB, 37 (the default) as -3.00 dB, and 100 "
              "as +12.00 dB.");
    EXPECT_EQ(WindowScale(Port("inagc_ratio")),
              "The control window reads 0 as 1.0:1, 35 (the default) as 4.0:1, and 100 as "
              "Inf:1.");
    EXPECT_EQ(WindowScale(Port("outlevel_sw")),  // a global field: 0.24 dB a step, 50 unity
              "The control window reads 0 as -12.00 dB, 50 (the default) as +0.00 dB, and 100 "
              "as +12.00 dB.");
    EXPECT_EQ(WindowScale(Port("inagc_atk")), "");         // the window shows the number
    EXPECT_EQ(WindowScale(Port("output_level")), "");      // in dB already
    EXPECT_EQ(WindowScale(Port("meterdelay")), "");        // no slider
    EXPECT_EQ(WindowScale(Port("bands_enum")), "");        // a choice
    const std::string ttl = PluginDescription(WindowScale);
    EXPECT_NE(ttl.find("rdfs:comment \"The control window reads 0 as 1.0:1"), std::string::npos);
    EXPECT_EQ(PluginDescription().find("The control window reads"), std::string::npos);
}

TEST(Lv2Turtle, PresetsCarryEveryPresetFieldAndAQuotedName) {
    Preset p{};
    LoadReferenceSettings(p);
    const std::string ttl = PresetTurtle(p, kVariants[1]);
    EXPECT_NE(ttl.find("lv2:appliesTo <urn:tessel51:stereo> ;"), std::string::npos);
    EXPECT_EQ(ttl.find("urn:tessel51:mono"), std::string::npos);
    EXPECT_NE(ttl.find("rdfs:label \"REFERENCE SETTINGS\""), std::string::npos);
    EXPECT_NE(ttl.find("[ lv2:symbol \"mbrange\" ; pset:value 58.0000 ]"), std::string::npos);
    EXPECT_NE(ttl.find("[ lv2:symbol \"ngthresh3\" ; pset:value -50.0000 ]"), std::string::npos);
    EXPECT_EQ(ttl.find("outlevel_lf"), std::string::npos);  // global settings are not a preset's
    EXPECT_NE(ttl.find("\"spatial_desired\""), std::string::npos);
    // Only the ports the plug-in has: no spatial enhancer on mono.
    EXPECT_EQ(PresetTurtle(p, kVariants[0]).find("spatial_desired"), std::string::npos);
    std::strcpy(p.presetname, "Say \"hi\"\\now");
    EXPECT_NE(PresetTurtle(p, kVariants[0]).find("rdfs:label \"Say \\\"hi\\\"\\\\now\""), std::string::npos);
}

// Turtle is UTF-8. A name that is UTF-8 stays as it is; any other byte (a name
// written in the Windows code page) is written as the \u escape of its
// Windows-1252 character, so the file always parses; checked with iconv.
TEST(Lv2Turtle, NamesThatAreNotUtf8BecomeEscapes) {
    const struct {
        const char* name;
        const char* label;
    } cases[] = {
        {"Caf\xE9", "Caf\\u00E9"},
        {"\xFF\xFE", "\\u00FF\\u00FE"},
        {"Euro \x80 \x81", "Euro \\u20AC \\uFFFD"},
        {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
        {"cut \xE2\x82", "cut \\u00E2\\u201A"},    // a sequence cut short
        {"long \xC0\xAF", "long \\u00C0\\u00AF"},  // an overlong form of '/'
        {"surrogate \xED\xA0\x80", "surrogate \\u00ED\\u00A0\\u20AC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Preset p{};
        LoadReferenceSettings(p);
        std::memset(p.presetname, 0, sizeof p.presetname);
        std::strncpy(p.presetname, c.name, sizeof p.presetname - 1);
        std::string ttl = PresetTurtle(p, kVariants[1]);
        EXPECT_NE(ttl.find(std::string("rdfs:label \"") + c.label + "\""), std::string::npos);
        iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
        ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
        std::vector<char> out(ttl.size() * 4 + 4);
        char* in = ttl.data();
        size_t inLeft = ttl.size();
        char* to = out.data();
        size_t outLeft = out.size();
        EXPECT_NE(iconv(cd, &in, &inLeft, &to, &outLeft), static_cast<size_t>(-1));
        EXPECT_EQ(inLeft, 0u);
        iconv_close(cd);
    }
}

TEST(Lv2Turtle, PresetSlugsAreNeverPaths) {
    EXPECT_EQ(PresetSlug("Loud Rock"), "loud-rock");
    EXPECT_EQ(PresetSlug("../../etc/passwd"), "etc-passwd");
    EXPECT_EQ(PresetSlug("C:\\Presets\\X"), "c-presets-x");
    EXPECT_EQ(PresetSlug("..."), "preset");
    EXPECT_EQ(PresetSlug(""), "preset");
}

}  // namespace
}  // namespace tessel::lv2
