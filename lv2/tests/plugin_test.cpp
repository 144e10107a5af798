// The plug-in through its LV2 interface, in a test host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <algorithm>
#include <cstring>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "engine/programme/programme.h"
#include "live/tests/stepped_gate.h"
#include "lv2/tests/test_host.h"
#include "params/records.h"
#include "plugin/controller.h"

namespace tessel::lv2 {
namespace {

using test::HostOptions;
using test::SavedState;
using test::TestInstance;
using Planar = std::vector<std::vector<float>>;

constexpr int kMono = 0;
constexpr int kStereo = 1;
constexpr int kSurround = 2;

// The programme as 16-bit interleaved samples and as host floats (x / 32768).
struct Programme {
    std::vector<int16_t> interleaved;
    Planar planar;
};
Programme MakeProgramme(int channels, double seconds, double gainDb = 0.0) {
    ProgrammeOptions o;
    o.channels = channels;
    o.seconds = seconds;
    o.gainDb = gainDb;
    Programme p;
    p.interleaved = SynthesizeProgramme(o);
    const size_t frames = p.interleaved.size() / static_cast<size_t>(channels);
    p.planar.assign(static_cast<size_t>(channels), std::vector<float>(frames));
    for (size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            p.planar[static_cast<size_t>(c)][f] =
                static_cast<float>(
                    p.interleaved[f * static_cast<size_t>(channels) + static_cast<size_t>(c)]) /
                32768.0f;
        }
    }
    return p;
}

// The controller on 576-frame 16-bit blocks, as the Winamp plug-in and the native
// tool run it.
std::vector<int16_t> ControllerReference(std::vector<int16_t> samples, int channels, int rate) {
    DravenaController c;
    EXPECT_EQ(c.Open("reference", "", nullptr, 0), 1);
    const int64_t frames = static_cast<int64_t>(samples.size()) / channels;
    for (int64_t done = 0; done < frames; done += kEngineBlockFrames) {
        const int n = static_cast<int>(std::min<int64_t>(kEngineBlockFrames, frames - done));
        c.ProcessHostBlock(samples.data() + done * channels, nullptr, nullptr, nullptr, n, channels,
                           rate);
    }
    return samples;
}

std::vector<unsigned char> StateValue(TestInstance& t, SavedState& s, const char* key) {
    const auto id = t.urids().Map((std::string(kUriBase) + key).c_str());
    auto it = s.values.find(id);
    return it == s.values.end() ? std::vector<unsigned char>{} : it->second.second;
}

Preset LivePreset(TestInstance& t) {
    SavedState s;
    EXPECT_EQ(t.Save(s), LV2_STATE_SUCCESS);
    Preset p{};
    const auto bytes = StateValue(t, s, "live_preset");
    EXPECT_EQ(bytes.size(), sizeof p);
    if (bytes.size() == sizeof p) std::memcpy(&p, bytes.data(), sizeof p);
    return p;
}

bool Offers(int variant, const std::string& symbol) {
    for (const ControlPort& p : ControlPorts(kVariants[variant])) {
        if (p.symbol == symbol) return true;
    }
    return false;
}

// Writes a field into the instance's records through its state, as a session
// holds a field the plug-in offers no port for (saved by another version, or
// set in the records by a .brn file).
void SetRecordField(TestInstance& t, const std::string& symbol, float value) {
    SavedState s;
    ASSERT_EQ(t.Save(s), LV2_STATE_SUCCESS);
    for (const ControlPort& p : ControlPorts()) {
        if (p.symbol != symbol) continue;
        const char* key = p.record == RecordId::kPreset ? "live_preset" : "global_record";
        auto& bytes = s.values[t.urids().Map((std::string(kUriBase) + key).c_str())].second;
        ASSERT_FALSE(bytes.empty());
        WriteField(p, bytes.data(), value);
        ASSERT_EQ(t.Restore(s), LV2_STATE_SUCCESS);
        return;
    }
    FAIL() << "no field " << symbol;
}

TEST(Lv2Plugin, RendersWhatTheControllerRendersOnPlayerBlocksWhateverTheHostBlock) {
    // Every host block size gives the same output, and that output is the
    // controller's on 576-frame blocks, 576 frames later, sample for sample.
    for (int variant : {kMono, kStereo, kSurround}) {
        const int channels = kVariants[variant].channels;
        const Programme in = MakeProgramme(channels, 3.0);
        const std::vector<int16_t> reference = ControllerReference(in.interleaved, channels, 44100);
        const size_t frames = in.planar[0].size();
        Planar first;
        for (int block : {1, 64, 576, 1000, 4096}) {
            SCOPED_TRACE("variant " + std::to_string(variant) + " block " + std::to_string(block));
            TestInstance t(variant, 44100.0);
            ASSERT_TRUE(t.ok());
            const Planar out = t.Process(in.planar, block);
            if (first.empty()) {
                first = out;
                int mismatches = 0;
                for (size_t f = kEngineBlockFrames; f < frames; ++f) {
                    for (int c = 0; c < channels; ++c) {
                        const float expected =
                            static_cast<float>(reference[(f - kEngineBlockFrames) * channels + c]) /
                            32768.0f;
                        if (out[static_cast<size_t>(c)][f] != expected) ++mismatches;
                    }
                }
                EXPECT_EQ(mismatches, 0);
                for (int c = 0; c < channels; ++c) {
                    for (size_t f = 0; f < kEngineBlockFrames; ++f) {
                        ASSERT_EQ(out[static_cast<size_t>(c)][f], 0.0f);
                    }
                }
            } else {
                EXPECT_EQ(out, first);
            }
        }
    }
}

TEST(Lv2Plugin, OutputStaysBelowFullScaleForHotAndBrokenInput) {
    TestInstance t(kStereo, 48000.0);
    ASSERT_TRUE(t.ok());
    Programme in = MakeProgramme(2, 2.0, 12.0);  // clipped 16-bit programme, then doubled
    for (auto& ch : in.planar) {
        for (float& v : ch) v *= 2.0f;
    }
    in.planar[0][3000] = std::nanf("");
    in.planar[1][3001] = INFINITY;
    in.planar[1][3002] = -INFINITY;
    const Planar out = t.Process(in.planar, 512);
    float peak = 0.0f;
    for (const auto& ch : out) {
        for (float v : ch) {
            ASSERT_TRUE(std::isfinite(v));
            peak = std::max(peak, std::fabs(v));
        }
    }
    EXPECT_LT(peak, 1.0f);
    EXPECT_GT(peak, 0.5f);  // and it is not silence
}

TEST(Lv2Plugin, PortEditsWaitForTheWorkerAndThenReachTheRecords) {
    TestInstance t(kStereo, 44100.0);
    ASSERT_TRUE(t.ok());
    t.Run(64);
    EXPECT_EQ(t.pendingJobs(), 0u);  // ports at their defaults: nothing to apply

    t.SetControl("output_level", -20.0f);
    t.SetControl("bands_enum", 2.0f);              // needs a crossover rebuild
    t.SetControl("lowpass_filter_cutoff", 80.0f);  // needs a low-pass design
    t.SetControl("outlevel_lf", 40.4f);            // global record, rounded
    t.SetControl("mbrange", 250.0f);               // above the port's range: held at 100
    t.Run(64);
    ASSERT_EQ(t.pendingJobs(), 1u);
    EXPECT_EQ(LivePreset(t).output_level, 0);  // run() itself changed nothing
    EXPECT_FLOAT_EQ(t.latency(), 576.0f + 90.0f);

    EXPECT_EQ(t.RunWorker(), 1);
    const Preset p = LivePreset(t);
    EXPECT_EQ(p.output_level, -20);
    EXPECT_EQ(p.bands_enum, 2);
    EXPECT_EQ(p.lowpass_filter_cutoff, 80);
    EXPECT_EQ(p.mbrange, 100);
    SavedState s;
    ASSERT_EQ(t.Save(s), LV2_STATE_SUCCESS);
    GlobalData g{};
    const auto bytes = StateValue(t, s, "global_record");
    ASSERT_EQ(bytes.size(), sizeof g);
    std::memcpy(&g, bytes.data(), sizeof g);
    EXPECT_EQ(g.outlevel_lf, 40);
    // The answer carried the new latency: 80 + 10 limiters, 169 linear-phase
    // crossover, 50 low-pass, plus the 576-frame block.
    t.Run(64);
    EXPECT_FLOAT_EQ(t.latency(), 576.0f + 309.0f);
    // Unchanged ports are not sent again.
    t.Run(64);
    EXPECT_EQ(t.pendingJobs(), 0u);
}

TEST(Lv2Plugin, WithoutAWorkerOrAUridMapEditsApplyInsideRun) {
    TestInstance t(kMono, 44100.0, HostOptions{false, false});
    ASSERT_TRUE(t.ok());
    t.SetControl("bands_enum", 0.0f);
    t.SetControl("lim_smoothrelease", 1.0f);
    t.Run(16);
    EXPECT_EQ(t.pendingJobs(), 0u);
    EXPECT_FLOAT_EQ(t.latency(), 576.0f + 80.0f + 80.0f);  // smooth release: a longer final limiter
    SavedState s;
    EXPECT_EQ(t.Save(s), LV2_STATE_ERR_NO_FEATURE);  // state needs URIDs
}

TEST(Lv2Plugin, StateRoundTripRendersIdentically) {
    TestInstance edited(kSurround, 48000.0);
    ASSERT_TRUE(edited.ok());
    edited.SetControl("bands_enum", 0.0f);
    edited.SetControl("output_level", -6.0f);
    edited.SetControl("ngthresh2", -70.0f);
    edited.SetControl("outlevel_sw", 60.0f);
    edited.SetControl("bassenhancement", 1.0f);
    edited.SetControl("output_mute_rs", 1.0f);
    edited.Run(0);
    edited.RunWorker();
    SavedState saved;
    ASSERT_EQ(edited.Save(saved), LV2_STATE_SUCCESS);

    TestInstance restored(kSurround, 48000.0);
    ASSERT_TRUE(restored.ok());
    ASSERT_EQ(restored.Restore(saved), LV2_STATE_SUCCESS);
    restored.CopyControlsFrom(edited);
    TestInstance untouched(kSurround, 48000.0);
    ASSERT_TRUE(untouched.ok());

    const Programme in = MakeProgramme(6, 2.0);
    const Planar a = edited.Process(in.planar, 256);
    const Planar b = restored.Process(in.planar, 300);
    const Planar c = untouched.Process(in.planar, 256);
    EXPECT_EQ(restored.pendingJobs(), 0u);  // the ports match the restored records
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // The muted right surround (host channel 5) is silent, the others are not.
    float rs = 0.0f;
    float l = 0.0f;
    for (size_t f = 0; f < a[0].size(); ++f) {
        rs = std::max(rs, std::fabs(a[5][f]));
        l = std::max(l, std::fabs(a[0][f]));
    }
    EXPECT_EQ(rs, 0.0f);
    EXPECT_GT(l, 0.1f);

    // A saved record of the wrong size is left out.
    SavedState broken = saved;
    const auto liveKey = restored.urids().Map((std::string(kUriBase) + "live_preset").c_str());
    broken.values[liveKey].second.resize(100);
    TestInstance partial(kSurround, 48000.0);
    ASSERT_EQ(partial.Restore(broken), LV2_STATE_SUCCESS);
    EXPECT_EQ(LivePreset(partial).output_level, 0);
}

// The latency port follows a restore: restored settings with the linear-phase
// crossover and the low-pass on delay more than the reference settings, and a
// restore of the reference settings brings the shorter latency back.
TEST(Lv2Plugin, ARestoreReportsTheLatencyOfTheRestoredSettings) {
    TestInstance longer(kStereo, 48000.0);
    ASSERT_TRUE(longer.ok());
    longer.SetControl("bands_enum", 2.0f);
    longer.SetControl("lowpass_filter_cutoff", 80.0f);
    longer.Run(0);
    ASSERT_EQ(longer.RunWorker(), 1);
    longer.Run(0);
    // 576-frame block, 80 + 10 limiters, 169 linear-phase crossover, 50 low-pass.
    ASSERT_EQ(longer.latency(), 576.0f + 309.0f);
    SavedState longerState;
    ASSERT_EQ(longer.Save(longerState), LV2_STATE_SUCCESS);
    TestInstance reference(kStereo, 48000.0);
    ASSERT_TRUE(reference.ok());
    reference.Run(0);
    ASSERT_EQ(reference.latency(), 576.0f + 90.0f);
    SavedState referenceState;
    ASSERT_EQ(reference.Save(referenceState), LV2_STATE_SUCCESS);

    TestInstance t(kStereo, 48000.0);
    ASSERT_TRUE(t.ok());
    t.Run(64);
    EXPECT_EQ(t.latency(), 576.0f + 90.0f);
    ASSERT_EQ(t.Restore(longerState), LV2_STATE_SUCCESS);
    t.CopyControlsFrom(longer);  // the host sets the ports it saved with the state
    t.Run(64);
    EXPECT_EQ(t.pendingJobs(), 0u);  // nothing left for the worker to change
    EXPECT_EQ(t.latency(), 576.0f + 309.0f);
    ASSERT_EQ(t.Restore(referenceState), LV2_STATE_SUCCESS);
    t.CopyControlsFrom(reference);
    t.Run(64);
    EXPECT_EQ(t.pendingJobs(), 0u);
    EXPECT_EQ(t.latency(), 576.0f + 90.0f);
}

// A session saved by the plug-ins of minor version 2, when every plug-in offered
// every control (lv2/tests/data): what the plug-in stored and the port values the
// host saved with it. The host sets the ports the plug-in still has by symbol and
// drops the others; the sound is that of the same settings made on the ports now,
// and the records keep the fields no port shows any more.
struct OldSession {
    SavedState state;
    std::vector<std::pair<std::string, float>> ports;
};
OldSession ReadOldSession(TestInstance& t, const std::string& file) {
    OldSession session;
    std::ifstream in(std::string(TESSEL_LV2_TEST_DATA) + "/" + file);
    EXPECT_TRUE(in.good()) << file;
    std::string kind;
    std::string name;
    while (in >> kind) {
        if (kind[0] == '#') {
            std::getline(in, name);
            continue;
        }
        in >> name;
        if (kind == "record") {
            std::string hex;
            in >> hex;
            std::vector<unsigned char> bytes;
            for (size_t i = 0; i + 1 < hex.size(); i += 2) {
                bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            }
            session.state.values[t.urids().Map((std::string(kUriBase) + name).c_str())] = {
                t.urids().Map(LV2_ATOM__Chunk), bytes};
        } else {
            float value = 0.0f;
            in >> value;
            session.ports.emplace_back(name, value);
        }
    }
    return session;
}

TEST(Lv2Plugin, ASessionSavedWhenEveryPluginHadEveryControlRestores) {
    const struct {
        int variant;
        const char* file;
        std::vector<std::pair<const char*, float>> settings;  // on ports it still has
        std::vector<std::pair<const char*, int>> kept;  // fields without a port now
    } cases[] = {
        {kStereo,
         "stereo-session-minor2.txt",
         {{"output_level", -4}, {"outlevel_lf", 40}, {"outlevel_rf", 56}, {"spatial_desired", 80},
          {"bands_enum", 0}, {"highpass_filter_cutoff", 30}, {"lowpass_filter_cutoff", 90},
          {"mbagc_b2_drv", 60}, {"hiss_reduction_aggressiveness", 2}},
         {{"outlevel_ls", 20}, {"output_mute_ls", 1}, {"bassenhancement", 1}}},
        {kMono,
         "mono-session-minor2.txt",
         {{"output_level", -3}, {"outlevel_cc", 44}, {"hiss_reduction_aggressiveness", 3},
          {"mbrange", 70}, {"band_limiters_enabled", 0}},
         {{"outlevel_lf", 10}, {"output_mute_rf", 1}, {"spatial_enabled", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TestInstance restored(c.variant, 48000.0);
        ASSERT_TRUE(restored.ok());
        OldSession session = ReadOldSession(restored, c.file);
        ASSERT_EQ(session.state.values.size(), 3u);
        ASSERT_EQ(restored.Restore(session.state), LV2_STATE_SUCCESS);
        int dropped = 0;
        for (const auto& [symbol, value] : session.ports) {
            if (Offers(c.variant, symbol)) {
                restored.SetControl(symbol, value);
            } else {
                ++dropped;
            }
        }
        EXPECT_GT(dropped, 0);
        restored.Run(0);
        EXPECT_EQ(restored.pendingJobs(), 0u);  // the ports match the restored records

        TestInstance set(c.variant, 48000.0);
        TestInstance untouched(c.variant, 48000.0);
        ASSERT_TRUE(set.ok() && untouched.ok());
        for (const auto& [symbol, value] : c.settings) set.SetControl(symbol, value);
        set.Run(0);
        set.RunWorker();

        const Programme in = MakeProgramme(kVariants[c.variant].channels, 2.0);
        const Planar a = restored.Process(in.planar, 256);
        const Planar b = set.Process(in.planar, 256);
        EXPECT_EQ(a, b);
        EXPECT_NE(a, untouched.Process(in.planar, 256));

        SavedState again;
        ASSERT_EQ(restored.Save(again), LV2_STATE_SUCCESS);
        const auto preset = StateValue(restored, again, "live_preset");
        const auto global = StateValue(restored, again, "global_record");
        ASSERT_FALSE(preset.empty() || global.empty());
        for (const auto& [symbol, value] : c.kept) {
            for (const ControlPort& p : ControlPorts()) {
                if (p.symbol != symbol) continue;
                const auto& record = p.record == RecordId::kPreset ? preset : global;
                EXPECT_EQ(ReadField(p, record.data()), value) << symbol;
            }
        }
    }
}

// The fields behind the controls a plug-in does not offer cannot change its audio
// (other channels' levels and kills, the spatial enhancer off stereo, the hiss
// reducer on 5.1, bass enhancement without an LFE); its own channels' kills can.
TEST(Lv2Plugin, FieldsWithoutAPortOnAPluginLeaveItsAudioAsItIs) {
    for (int v : {kMono, kStereo, kSurround}) {
        SCOPED_TRACE(kVariants[v].key);
        const Programme in = MakeProgramme(kVariants[v].channels, 1.0);
        TestInstance untouched(v, 48000.0);
        TestInstance changed(v, 48000.0);
        ASSERT_TRUE(untouched.ok() && changed.ok());
        int fields = 0;
        for (const ControlPort& p : ControlPorts()) {
            if (Offers(v, p.symbol)) continue;
            // The far end of the range from the default.
            const int value =
                p.defaultValue - p.minimum > p.maximum - p.defaultValue ? p.minimum : p.maximum;
            SetRecordField(changed, p.symbol, static_cast<float>(value));
            ++fields;
        }
        EXPECT_EQ(fields, v == kMono ? 17 : v == kStereo ? 11 : 5);
        const Planar reference = untouched.Process(in.planar, 512);
        EXPECT_EQ(changed.Process(in.planar, 512), reference);

        // Every kill the plug-in offers silences one of its channels.
        for (const ControlPort& p : ControlPorts(kVariants[v])) {
            if (p.symbol.rfind("output_mute_", 0) != 0) continue;
            TestInstance killed(v, 48000.0);
            ASSERT_TRUE(killed.ok());
            killed.SetControl(p.symbol, 1.0f);
            killed.Run(0);
            killed.RunWorker();
            const Planar out = killed.Process(in.planar, 512);
            int silent = 0;
            for (size_t c = 0; c < out.size(); ++c) {
                const bool quiet = std::all_of(out[c].begin() + kEngineBlockFrames * 2,
                                               out[c].end(), [](float x) { return x == 0.0f; });
                silent += quiet ? 1 : 0;
                if (!quiet) {
                    EXPECT_EQ(out[c], reference[c]) << p.symbol;
                }
            }
            EXPECT_EQ(silent, 1) << p.symbol;
        }
    }
}

// Writes a .brn file holding a preset section of this core.
std::string WriteBrn(const std::filesystem::path& dir, const std::string& text) {
    std::filesystem::create_directories(dir);
    const auto path = dir / "Loud Rock.brn";
    std::ofstream(path) << text;
    return path.string();
}

TEST(Lv2Plugin, LoadsABrnFileThroughThePathParameter) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("tessel51-lv2-brn-" + std::to_string(::getpid()));
    const std::string good =
        WriteBrn(dir, "[Dravena_preset]\npresetname=Loud Rock\noutput_level=-12\nbands_enum=0\n");
    TestInstance t(kStereo, 44100.0);
    ASSERT_TRUE(t.ok());
    t.SendBrnPath(good);
    t.Run(32);
    ASSERT_EQ(t.pendingJobs(), 1u);
    EXPECT_TRUE(t.NotifiedPaths().empty());
    t.RunWorker();
    Preset p = LivePreset(t);
    EXPECT_STREQ(p.presetname, "Loud Rock");
    EXPECT_EQ(p.output_level, -12);
    EXPECT_EQ(p.bands_enum, 0);
    EXPECT_EQ(p.mbrange, 58);  // keys the file lacks keep their values
    t.Run(32);
    EXPECT_EQ(t.NotifiedPaths(), std::vector<std::string>{good});
    // A later port edit changes only its own field of the loaded preset.
    t.SetControl("inagc_atk", 30.0f);
    t.Run(32);
    t.RunWorker();
    p = LivePreset(t);
    EXPECT_EQ(p.inagc_atk, 30);
    EXPECT_EQ(p.output_level, -12);

    // A missing file and a file of another kind change nothing and report nothing.
    const std::string other = (dir / "other.brn").string();
    std::ofstream(other) << "[Tessel_preset]\npresetname=Other\n";
    for (const std::string& path : {(dir / "missing.brn").string(), other}) {
        t.SendBrnPath(path);
        t.Run(32);
        t.RunWorker();
        t.Run(32);
        EXPECT_TRUE(t.NotifiedPaths().empty());
        EXPECT_STREQ(LivePreset(t).presetname, "Loud Rock");
    }
    std::filesystem::remove_all(dir);
}

// The delay of the output behind the input, measured by cross-correlating noise on
// the first channel.
int MeasuredDelay(const Planar& in, const Planar& out, int maxDelay) {
    const size_t frames = in[0].size();
    int best = -1;
    double bestValue = -1.0;
    for (int d = 0; d <= maxDelay; ++d) {
        double sum = 0.0;
        for (size_t f = frames / 2; f + static_cast<size_t>(maxDelay) < frames; ++f) {
            sum += static_cast<double>(in[0][f]) * out[0][f + static_cast<size_t>(d)];
        }
        if (sum > bestValue) {
            bestValue = sum;
            best = d;
        }
    }
    return best;
}

TEST(Lv2Plugin, ReportedLatencyMatchesTheMeasuredDelay) {
    struct Case {
        const char* name;
        int variant;
        std::vector<std::pair<const char*, float>> settings;
        int rate = 44100;
    };
    const std::vector<Case> cases = {
        {"reference", kStereo, {}},
        {"reference mono", kMono, {}},
        {"reference 5.1", kSurround, {}},
        {"linear-phase crossover", kStereo, {{"bands_enum", 2}}},
        {"four bands", kStereo, {{"bands_enum", 0}}},
        {"low-pass", kStereo, {{"lowpass_filter_cutoff", 80}}},
        {"smooth release", kStereo, {{"lim_smoothrelease", 1}}},
        {"hiss reduction", kMono, {{"hiss_reduction_aggressiveness", 2}}},
        {"hiss reduction 5.1 (not run)", kSurround, {{"hiss_reduction_aggressiveness", 2}}},
        {"skip multiband", kStereo, {{"skip_multiband", 1}, {"bands_enum", 2}}},
        {"no band limiters", kStereo, {{"band_limiters_enabled", 0}}},
        {"alternative routing 5.1",
         kSurround,
         {{"alt_output_routing", 1}, {"lowpass_filter_cutoff", 50}}},
        {"alternative routing stereo", kStereo, {{"alt_output_routing", 1}}},
        {"bypass", kStereo, {{"bypass", 1}, {"bands_enum", 2}}},
        {"skip multiband alone", kStereo, {{"skip_multiband", 1}}},
        {"skip multiband 5.1", kSurround, {{"skip_multiband", 1}}},
        {"skip multiband, low-pass", kMono, {{"skip_multiband", 1}, {"lowpass_filter_cutoff", 80}}},
        {"reference 22.05 kHz", kStereo, {}, 22050},
        {"reference 48 kHz", kStereo, {}, 48000},
        {"reference 96 kHz", kStereo, {}, 96000},
        {"reference 192 kHz", kStereo, {}, 192000},
        {"reference 5.1 192 kHz", kSurround, {}, 192000},
        {"linear-phase 192 kHz", kStereo, {{"bands_enum", 2}}, 192000},
        {"four bands 96 kHz", kStereo, {{"bands_enum", 0}}, 96000},
        {"skip multiband 192 kHz", kStereo, {{"skip_multiband", 1}}, 192000},
        {"low-pass 192 kHz", kStereo, {{"lowpass_filter_cutoff", 80}}, 192000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestInstance t(c.variant, static_cast<double>(c.rate));
        ASSERT_TRUE(t.ok());
        for (const auto& [symbol, value] : c.settings) {
            if (Offers(c.variant, symbol)) {
                t.SetControl(symbol, value);
            } else {
                SetRecordField(t, symbol, value);
            }
        }
        t.Run(0);
        t.RunWorker();
        t.Run(0);
        const int channels = kVariants[c.variant].channels;
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> noise(-0.12f, 0.12f);
        Planar in(static_cast<size_t>(channels), std::vector<float>(44100 * 3));
        for (auto& ch : in) {
            for (float& v : ch) v = noise(rng);
        }
        const Planar out = t.Process(in, 1024);
        EXPECT_EQ(MeasuredDelay(in, out, 576 + 600), static_cast<int>(t.latency()));
    }
}

// RMS level in dB of every channel together from frame `from` on.
double LevelDb(const Planar& p, size_t from) {
    double sum = 0.0;
    size_t n = 0;
    for (const auto& ch : p) {
        for (size_t f = from; f < ch.size(); ++f) sum += static_cast<double>(ch[f]) * ch[f];
        n += ch.size() - from;
    }
    return 10.0 * std::log10(sum / static_cast<double>(n) + 1e-30);
}

// jalv restores a state at every start (the plug-in's defaults: port values, no
// records), then sets the ports its options name; choosing a preset restores the
// preset's port values the same way. Each must be heard.
TEST(Lv2Plugin, PortValuesSetAroundARestoreReachTheSound) {
    const Programme in = MakeProgramme(2, 3.0);
    const size_t settled = 48000;  // the second second on
    auto started = [&](float outputLevel) {
        auto t = std::make_unique<TestInstance>(kStereo, 48000.0);
        EXPECT_TRUE(t->ok());
        SavedState defaults;  // no records: only the ports carry values
        t->Restore(defaults);
        t->SetControl("output_level", outputLevel);  // -c output_level=...
        t->Run(0);
        t->RunWorker();
        return t;
    };
    auto plain = started(0.0f);
    auto optioned = started(-6.0f);
    const double plainDb = LevelDb(plain->Process(in.planar, 256), settled);
    const double optionedDb = LevelDb(optioned->Process(in.planar, 256), settled);
    EXPECT_NEAR(optionedDb - plainDb, -6.0, 0.3);

    // A preset chosen later: the reference settings bring output_level back to 0.
    SavedState preset;
    optioned->Restore(preset);
    optioned->SetControl("output_level", 0.0f);
    optioned->Run(0);
    EXPECT_EQ(optioned->pendingJobs(), 1u);
    optioned->RunWorker();
    EXPECT_EQ(LivePreset(*optioned).output_level, 0);
    // Against the plain instance on its second pass too (the dynamics remember the first).
    const double presetDb = LevelDb(optioned->Process(in.planar, 256), settled);
    const double plainAgainDb = LevelDb(plain->Process(in.planar, 256), settled);
    EXPECT_NEAR(presetDb - plainAgainDb, 0.0, 0.3);
}

// In bypass (the bypass control or the host's own switch) the float input comes
// out untouched, as late as the processed audio: quiet signals keep their detail.
TEST(Lv2Plugin, BypassPassesTheFloatInputThroughAtTheReportedLatency) {
    for (const bool hostSwitch : {false, true}) {
        SCOPED_TRACE(hostSwitch ? "enabled port" : "bypass control");
        TestInstance t(kStereo, 44100.0);
        ASSERT_TRUE(t.ok());
        t.SetControl("bands_enum", 2.0f);  // the linear-phase crossover: a long delay
        t.Run(0);
        t.RunWorker();
        t.Run(0);
        const int latency = static_cast<int>(t.latency());
        ASSERT_GT(latency, 576 + 169);
        // -100 dBFS and -60 dBFS sines, and a sample beyond full scale.
        Planar in(2, std::vector<float>(44100));
        for (size_t f = 0; f < in[0].size(); ++f) {
            in[0][f] = 1e-5f * std::sin(0.05f * static_cast<float>(f));
            in[1][f] = 1e-3f * std::sin(0.031f * static_cast<float>(f));
        }
        in[1][20000] = 1.5f;
        // Processed for a while, then bypassed in the middle of a block.
        const Planar lead(2, std::vector<float>(10000, 0.0f));
        t.Process(lead, 333);
        if (hostSwitch) {
            t.SetEnabled(false);
        } else {
            t.SetControl("bypass", 1.0f);
        }
        const Planar out = t.Process(in, 333);
        t.RunWorker();
        t.Run(0);
        EXPECT_EQ(static_cast<int>(t.latency()), latency);  // the same in bypass
        for (size_t c = 0; c < 2; ++c) {
            for (size_t f = static_cast<size_t>(latency); f < out[c].size(); ++f) {
                ASSERT_EQ(out[c][f], in[c][f - static_cast<size_t>(latency)]) << c << " " << f;
            }
        }
    }
}

// Relative .brn paths and the link file are looked up in the user's data folder;
// a Presets folder beside the host's executable is never read.
TEST(Lv2Plugin, LooksForPresetsInTheUsersDataFolderNeverBesideTheHost) {
    namespace fs = std::filesystem;
    const fs::path scratch =
        fs::temp_directory_path() / ("tessel51-lv2-home-" + std::to_string(::getpid()));
    const fs::path beside = fs::read_symlink("/proc/self/exe").parent_path() / "Presets";
    const bool besideExisted = fs::exists(beside);
    fs::create_directories(beside);
    std::ofstream(beside / "Probe.brn") << "[Dravena_preset]\npresetname=Beside\noutput_level=-9\n";
    const fs::path xdg = scratch / "xdg" / "tessel51";
    const fs::path home = scratch / "home" / ".local" / "share" / "tessel51";
    fs::create_directories(xdg);
    fs::create_directories(home);
    std::ofstream(xdg / "Probe.brn") << "[Dravena_preset]\npresetname=Xdg\noutput_level=-4\n";
    std::ofstream(home / "Probe.brn") << "[Dravena_preset]\npresetname=Home\noutput_level=-5\n";
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    const char* oldHome = std::getenv("HOME");
    const std::string keptXdg = oldXdg != nullptr ? oldXdg : "";
    const std::string keptHome = oldHome != nullptr ? oldHome : "";

    auto loaded = [] {
        TestInstance t(kMono, 48000.0);
        EXPECT_TRUE(t.ok());
        t.SendBrnPath("Probe.brn");
        t.Run(0);
        t.RunWorker();
        return std::string(LivePreset(t).presetname);
    };
    ::setenv("XDG_DATA_HOME", (scratch / "xdg").c_str(), 1);
    EXPECT_EQ(loaded(), "Xdg");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", (scratch / "home").c_str(), 1);
    EXPECT_EQ(loaded(), "Home");
    ::setenv("XDG_DATA_HOME", "relative/is/ignored", 1);
    EXPECT_EQ(loaded(), "Home");
    // A link file in the user's folder moves the folder, as in the player.
    const fs::path linked = scratch / "linked";
    fs::create_directories(linked);
    std::ofstream(linked / "Probe.brn") << "[Dravena_preset]\npresetname=Linked\n";
    std::ofstream(home / "link") << "[link]\nlink=" << linked.string() << "/\n";
    EXPECT_EQ(loaded(), "Linked");

    if (keptXdg.empty()) {
        ::unsetenv("XDG_DATA_HOME");
    } else {
        ::setenv("XDG_DATA_HOME", keptXdg.c_str(), 1);
    }
    if (!keptHome.empty()) ::setenv("HOME", keptHome.c_str(), 1);
    fs::remove_all(scratch);
    if (besideExisted) {
        fs::remove(beside / "Probe.brn");
    } else {
        fs::remove_all(beside);
    }
}

// Hosts whose periods are shorter than a block get the block worker: each block is
// processed on the plug-in's own thread while the next one is collected. Here a
// gate on that thread decides when it works: after every run() the worker
// processes every block handed over so far, except while the blocks
// [from, from + hold) are handed over: it stands still for those and catches up
// once the last of them is in. Blocks it had not finished when they were due
// come out as the input of the same frames, in time (as in bypass), and the
// late_blocks port counts them.
struct WorkerCase {
    int variant = kSurround;
    int period = 64;
    int from = 0;
    int hold = 0;
    int skipped = 0;  // blocks expected to find the hand-over full
};
constexpr int kCapacity48k = 18;  // blocks the hand-over holds at 48 kHz

Planar Settled(TestInstance& t, const Planar& in, int period) {
    t.SetControl("bands_enum", 2.0f);
    t.Run(0);
    t.RunWorker();
    t.Run(0);
    return t.Process(in, period);
}

// The programme without the input blocks [first, first + count).
Planar WithoutBlocks(const Planar& in, size_t first, size_t count) {
    Planar cut = in;
    for (auto& ch : cut) {
        ch.erase(ch.begin() + static_cast<long>(first * kEngineBlockFrames),
                 ch.begin() + static_cast<long>((first + count) * kEngineBlockFrames));
    }
    return cut;
}

void ExpectBlockWorkerOutput(const WorkerCase& w) {
    SCOPED_TRACE("variant " + std::to_string(w.variant) + " period " + std::to_string(w.period) +
                 " hold " + std::to_string(w.hold) + " from block " + std::to_string(w.from));
    const int channels = kVariants[w.variant].channels;
    // Not a whole number of blocks: the output of the last hand-over is seen too.
    const Programme in = MakeProgramme(channels, 1.51);
    const size_t frames = in.planar[0].size();
    const size_t block = kEngineBlockFrames;
    // The engine sees every block handed over, in order: the direct path on the
    // programme without the blocks that found no room.
    const size_t firstSkipped = static_cast<size_t>(w.from + kCapacity48k);
    TestInstance direct(w.variant, 48000.0);
    ASSERT_TRUE(direct.ok());
    const Planar expected = Settled(
        direct, w.skipped > 0 ? WithoutBlocks(in.planar, firstSkipped, static_cast<size_t>(w.skipped)) : in.planar,
        w.period);

    live::test::SteppedGate gate;
    TestInstance ahead(w.variant, 48000.0, HostOptions{true, true, w.period, &gate});
    ASSERT_TRUE(ahead.ok());
    Settled(ahead, Planar(static_cast<size_t>(channels)), w.period);
    const int latency = static_cast<int>(ahead.latency());
    EXPECT_EQ(latency, static_cast<int>(direct.latency()) + kEngineBlockFrames);
    Planar out(static_cast<size_t>(channels), std::vector<float>(frames));
    Planar chunk(static_cast<size_t>(channels));
    for (size_t done = 0; done < frames; done += static_cast<size_t>(w.period)) {
        const size_t n = std::min<size_t>(static_cast<size_t>(w.period), frames - done);
        for (int c = 0; c < channels; ++c) {
            const auto& src = in.planar[static_cast<size_t>(c)];
            chunk[static_cast<size_t>(c)].assign(src.begin() + static_cast<long>(done),
                                                 src.begin() + static_cast<long>(done + n));
        }
        const Planar o = ahead.Process(chunk, w.period);
        for (int c = 0; c < channels; ++c) {
            std::copy(o[static_cast<size_t>(c)].begin(), o[static_cast<size_t>(c)].end(),
                      out[static_cast<size_t>(c)].begin() + static_cast<long>(done));
        }
        // Blocks handed over so far (the last one is block handed - 1).
        const int handed = static_cast<int>((done + n) / block);
        if (handed > 0 && handed - 1 >= w.from && handed - 1 < w.from + w.hold - 1) continue;
        const int skippedSoFar = std::clamp(handed - w.from - kCapacity48k, 0, w.skipped);
        ASSERT_TRUE(gate.RunUntil(static_cast<uint32_t>(handed - skippedSoFar)))
            << "the block worker did not get through " << handed << " blocks within a minute";
    }
    // Output block b (b >= 2) is input block b - 2 processed; the direct path
    // plays input block j processed as its output block j + 1.
    std::vector<int> dryBlocks;
    for (size_t b = 1; b * block < frames; ++b) {
        const size_t j = b - 1;  // the direct path's block that holds the same audio
        size_t shown = j;        // ... in the direct run without the skipped blocks
        const bool skippedBlock = w.skipped > 0 && b >= 2 && b - 2 >= firstSkipped &&
                                  b - 2 < firstSkipped + static_cast<size_t>(w.skipped);
        if (w.skipped > 0 && b >= 2 && b - 2 >= firstSkipped + static_cast<size_t>(w.skipped)) {
            shown = j - static_cast<size_t>(w.skipped);
        }
        bool processed = !skippedBlock;
        bool dry = true;
        for (size_t c = 0; c < static_cast<size_t>(channels); ++c) {
            for (size_t f = b * block; f < std::min((b + 1) * block, frames); ++f) {
                const size_t at = shown * block + (f - b * block);
                processed = processed && at < expected[c].size() && out[c][f] == expected[c][at];
                const float input = f >= static_cast<size_t>(latency)
                                        ? in.planar[c][f - static_cast<size_t>(latency)]
                                        : 0.0f;
                dry = dry && out[c][f] == input;
            }
        }
        EXPECT_TRUE(processed || dry) << "output block " << b << " is neither the processed nor the input block";
        if (!processed) dryBlocks.push_back(static_cast<int>(b));
    }
    EXPECT_EQ(static_cast<size_t>(ahead.lateBlocks()), dryBlocks.size());
    // Late: the results due while the worker stood still (and, past the
    // hand-over, the one after the last block that found no room).
    std::vector<int> late;
    const int lastLate = w.from + w.hold + (w.skipped > 0 ? 1 : 0);
    for (int b = w.from + 2; b <= lastLate; ++b) late.push_back(b);
    if (w.hold == 0) late.clear();
    EXPECT_EQ(dryBlocks, late);
}

TEST(Lv2Plugin, TheBlockWorkerRendersTheDirectOutputOneBlockLater) {
    for (const auto& [variant, period] :
         std::vector<std::pair<int, int>>{{kSurround, 64}, {kStereo, 32}, {kSurround, 256}, {kMono, 500}}) {
        ExpectBlockWorkerOutput(WorkerCase{variant, period, 0, 0, 0});
    }
    // A host that keeps its own periods of 576 frames or more runs blocks in run().
    TestInstance big(kStereo, 48000.0, HostOptions{true, true, 1024});
    big.Run(0);
    EXPECT_EQ(static_cast<int>(big.latency()), 576 + 90);
    // So does a host without a worker (an offline tool).
    TestInstance offline(kStereo, 48000.0, HostOptions{true, false, 64});
    offline.Run(0);
    EXPECT_EQ(static_cast<int>(offline.latency()), 576 + 90);
}

// The worker stands still while 15 blocks fall due (180 ms at 48 kHz), or as many
// as its hand-over holds (about 200 ms): the results due meanwhile come out as the
// input in time, every block is still processed, and once the worker has caught
// up the output is the direct path's again, sample for sample.
TEST(Lv2Plugin, TheBlockWorkerCatchesUpAfterAStallAndMatchesTheDirectOutputAgain) {
    ExpectBlockWorkerOutput(WorkerCase{kStereo, 32, 20, 15, 0});
    ExpectBlockWorkerOutput(WorkerCase{kSurround, 64, 30, kCapacity48k, 0});
}

// Past its hand-over: the blocks that find no room never reach the engine, and
// afterwards the output is what the direct path gives for the programme without
// them, one block later.
TEST(Lv2Plugin, PastItsHandOverTheBlockWorkerLeavesBlocksOutAndGoesOn) {
    ExpectBlockWorkerOutput(WorkerCase{kStereo, 64, 10, kCapacity48k + 3, 3});
}

// Runs `in` in periods; with a gate, the block worker processes every block
// handed over after each run() (`before` blocks went through it earlier).
Planar ProcessStepped(TestInstance& t, live::test::SteppedGate* gate, const Planar& in, int period,
                      uint32_t before) {
    Planar out(in.size(), std::vector<float>(in[0].size()));
    Planar chunk(in.size());
    for (size_t done = 0; done < in[0].size(); done += static_cast<size_t>(period)) {
        const size_t n = std::min<size_t>(static_cast<size_t>(period), in[0].size() - done);
        for (size_t c = 0; c < in.size(); ++c) {
            chunk[c].assign(in[c].begin() + static_cast<long>(done), in[c].begin() + static_cast<long>(done + n));
        }
        const Planar o = t.Process(chunk, period);
        for (size_t c = 0; c < in.size(); ++c) {
            std::copy(o[c].begin(), o[c].end(), out[c].begin() + static_cast<long>(done));
        }
        if (gate != nullptr) {
            const auto handed = static_cast<uint32_t>((done + n) / kEngineBlockFrames);
            EXPECT_TRUE(gate->RunUntil(before + handed)) << "the block worker did not get through within a minute";
        }
    }
    return out;
}

// Music, then activate() again (after a deactivate()), then digital silence and
// the music again: exactly what a new instance gives for the same, which begins
// with silence (nothing of the earlier programme comes back).
TEST(Lv2Plugin, ReactivationForgetsThePastWithAndWithoutTheBlockWorker) {
    const Programme music = MakeProgramme(2, 2.0);
    constexpr size_t kSilent = 24000;
    Planar after(2, std::vector<float>(kSilent, 0.0f));
    for (size_t c = 0; c < 2; ++c) {
        after[c].insert(after[c].end(), music.planar[c].begin(), music.planar[c].end());
    }
    for (const bool worker : {false, true}) {
        SCOPED_TRACE(worker ? "block worker" : "in run()");
        live::test::SteppedGate freshGate;
        live::test::SteppedGate gate;
        TestInstance fresh(kStereo, 48000.0,
                           HostOptions{true, true, worker ? 64 : 0, worker ? &freshGate : nullptr});
        ASSERT_TRUE(fresh.ok());
        Settled(fresh, Planar(2), 64);
        const Planar expected = ProcessStepped(fresh, worker ? &freshGate : nullptr, after, 64, 0);
        TestInstance t(kStereo, 48000.0, HostOptions{true, true, worker ? 64 : 0, worker ? &gate : nullptr});
        ASSERT_TRUE(t.ok());
        Settled(t, Planar(2), 64);
        ProcessStepped(t, worker ? &gate : nullptr, music.planar, 64, 0);
        t.Activate();
        const auto before = static_cast<uint32_t>(music.planar[0].size() / kEngineBlockFrames);
        const Planar out = ProcessStepped(t, worker ? &gate : nullptr, after, 64, before);
        float loudest = 0.0f;
        for (const auto& ch : out) {
            for (size_t f = 0; f < kSilent; ++f) loudest = std::max(loudest, std::fabs(ch[f]));
        }
        EXPECT_EQ(loudest, 0.0f);
        EXPECT_EQ(out, expected);
        EXPECT_EQ(t.lateBlocks(), 0.0f);
    }
}

// The worker takes the policy of the thread that calls run(), one priority step
// below it.
TEST(Lv2Plugin, TheBlockWorkerTakesTheHostsRealTimePolicyOneStepBelow) {
    sched_param fifo{};
    fifo.sched_priority = 30;
    live::test::SteppedGate gate;
    TestInstance t(kStereo, 48000.0, HostOptions{true, true, 64, &gate});
    ASSERT_TRUE(t.ok());
    const int refused = pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo);
    if (refused != 0) {
        GTEST_SKIP() << "this test needs SCHED_FIFO for its own thread, which the system refused ("
                     << std::strerror(refused) << ")";
    }
    const Programme in = MakeProgramme(2, 0.1);
    t.Process(in.planar, 64);
    const bool ran = gate.RunUntil(1);
    sched_param normal{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    ASSERT_TRUE(ran);
    EXPECT_EQ(gate.policy(), SCHED_FIFO);
    EXPECT_EQ(gate.priority(), 29);
}

TEST(Lv2Plugin, MetersShowLevelsAndGainReductionInDecibels) {
    TestInstance t(kStereo, 44100.0);
    ASSERT_TRUE(t.ok());
    // A -6 dBFS sine on the left, silence on the right.
    Planar in(2, std::vector<float>(44100 * 2, 0.0f));
    for (size_t f = 0; f < in[0].size(); ++f) {
        in[0][f] = 0.5f * static_cast<float>(
                              std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(f) / 44100.0));
    }
    t.Process(in, 441);
    EXPECT_NEAR(t.Meter("level_in_lf"), -6.0f, 0.3f);
    EXPECT_LE(t.Meter("level_in_rf"), -60.0f);
    // A steady sine this loud is pulled well down by the input AGC; the 1 kHz band
    // works, band 1 (the lowest) has nothing to do.
    EXPECT_GT(t.Meter("agc_reduction"), 10.0f);
    EXPECT_GT(t.Meter("band3_agc_reduction"), 3.0f);
    EXPECT_EQ(t.Meter("band1_agc_reduction"), 0.0f);
    EXPECT_LT(t.Meter("level_out_lf"), -6.0f);
    EXPECT_GT(t.Meter("level_out_lf"), -20.0f);
}

TEST(Lv2Plugin, InstantiatesAtCommonRatesAndRefusesNoRate) {
    for (double rate : {22050.0, 32000.0, 48000.0, 88200.0, 96000.0}) {
        TestInstance t(kStereo, rate);
        ASSERT_TRUE(t.ok()) << rate;
        const Programme in = MakeProgramme(2, 0.5);
        const Planar out = t.Process(in.planar, 333);
        float peak = 0.0f;
        for (float v : out[0]) peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.01f) << rate;
    }
    TestInstance none(kStereo, 0.0);
    EXPECT_FALSE(none.ok());
}

}  // namespace
}  // namespace tessel::lv2
