// The bundle as Linux audio tools see it: lv2apply renders what `tessel51 process`
// renders, lv2_validate finds no error, lv2info lists every port with its range.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <dlfcn.h>
#include <lv2/core/lv2.h>
#include <malloc.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/programme/programme.h"
#include "lv2/ports.h"

namespace tessel::lv2 {
namespace {

namespace fs = std::filesystem;

// Runs a shell command; returns its exit status and standard output.
int Shell(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        text.append(buffer.data(), n);
    const int status = pclose(pipe);
    if (output != nullptr) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Lv2Env() {
    return "LV2_PATH='" + std::string(TESSEL_LV2_PATH) + "' ";
}

class Lv2Tools : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tessel51-lv2-tools-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

bool WriteWav(const fs::path& path, const std::vector<int16_t>& samples, int channels, int rate) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) return false;
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    const bool ok = sf_writef_short(f, samples.data(), frames) == frames;
    sf_close(f);
    return ok;
}

std::vector<int16_t> ReadWav(const fs::path& path, int& channels) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return {};
    channels = info.channels;
    std::vector<int16_t> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_short(f, samples.data(), info.frames);
    sf_close(f);
    return samples;
}

// lv2apply runs the plug-in (one frame per run() call, its own way) over the same
// 16-bit file that `tessel51 process` processes; the plug-in's output is the
// native tool's, 576 frames later (its block), within one 16-bit step.
TEST_F(Lv2Tools, Lv2applyMatchesTheNativeTool) {
    for (int variant : {1, 2}) {
        const Variant& v = kVariants[variant];
        SCOPED_TRACE(v.key);
        ProgrammeOptions o;
        o.channels = v.channels;
        o.seconds = 6.0;
        o.sampleRate = 48000;
        const std::vector<int16_t> input = SynthesizeProgramme(o);
        const fs::path in = dir_ / "in.wav";
        const fs::path native = dir_ / "native.wav";
        const fs::path plugin = dir_ / "plugin.wav";
        ASSERT_TRUE(WriteWav(in, input, v.channels, o.sampleRate));
        ASSERT_EQ(Shell(std::string(TESSEL51_EXE) + " process -q '" + in.string() + "' '" +
                        native.string() + "'"),
                  0);
        std::string log;
        ASSERT_EQ(Shell(Lv2Env() + "lv2apply -i '" + in.string() + "' -o '" + plugin.string() +
                            "' " + PluginUri(v) + " 2>&1",
                        &log),
                  0)
            << log;
        int nativeChannels = 0;
        int pluginChannels = 0;
        const auto a = ReadWav(native, nativeChannels);
        const auto b = ReadWav(plugin, pluginChannels);
        ASSERT_EQ(nativeChannels, v.channels);
        ASSERT_EQ(pluginChannels, v.channels);
        ASSERT_EQ(a.size(), input.size());
        ASSERT_EQ(b.size(), input.size());
        const size_t shift = static_cast<size_t>(kEngineBlockFrames * v.channels);
        size_t equal = 0;
        int worst = 0;
        int changed = 0;  // the tool did process: output differs from input
        for (size_t i = 0; i + shift < b.size(); ++i) {
            const int d = std::abs(static_cast<int>(b[i + shift]) - static_cast<int>(a[i]));
            worst = std::max(worst, d);
            equal += d == 0 ? 1 : 0;
            changed += a[i] != input[i] ? 1 : 0;
        }
        EXPECT_LE(worst, 1);
        EXPECT_GT(changed, static_cast<int>(a.size() / 2));
        // Only samples of 0.5 full scale and more can differ (the file writer scales
        // floats by 32767): most samples are identical.
        EXPECT_GT(equal, (b.size() - shift) * 8 / 10);
        std::printf("%s: %zu of %zu samples identical, the rest within %d step\n", v.key, equal,
                    b.size() - shift, worst);
    }
}

// The Turtle files of the plug-in bundle, quoted for a shell.
std::string BundleFiles() {
    const std::string bundle = std::string(TESSEL_LV2_PATH) + "/tessel51.lv2/";
    std::string files = "'" + bundle + "manifest.ttl' '" + bundle + "tessel51.ttl'";
    for (const Variant& v : kVariants) {
        files += " '" + bundle + "reference-settings-" + v.key + ".ttl'";
    }
    return files;
}

TEST(Lv2ToolsBundle, Lv2ValidateFindsNoError) {
    std::string log;
    const int rc = Shell("lv2_validate " + BundleFiles() + " 2>&1", &log);
    EXPECT_EQ(rc, 0) << log;
    EXPECT_NE(log.find("Found 0 errors"), std::string::npos) << log;
}

// The plug-in binary needs the C and C++ run-time libraries and nothing else: no
// network library (whose start-up code looks up the host name at load time), no
// audio file library (the plug-in reads no audio file).
TEST(Lv2ToolsBundle, TheBinaryNeedsOnlyTheCAndCxxRuntime) {
    const std::string binary = std::string(TESSEL_LV2_PATH) + "/tessel51.lv2/tessel51.so";
    std::string needed;
    ASSERT_EQ(Shell("objdump -p '" + binary + "' | awk '/NEEDED/ {print $2}'", &needed), 0);
    std::istringstream lines(needed);
    std::string library;
    int count = 0;
    const std::vector<std::string> allowed = {"libc.so.", "libstdc++.so.", "libm.so.",
                                              "libgcc_s.so."};
    while (std::getline(lines, library)) {
        ++count;
        bool ok = false;
        for (const std::string& prefix : allowed) ok = ok || library.rfind(prefix, 0) == 0;
        EXPECT_TRUE(ok) << library;
    }
    EXPECT_GE(count, 2) << needed;  // the C and C++ run-time at least
    // ldd resolves the whole tree: nothing of GNU Common C++ or libsndfile in it.
    std::string tree;
    ASSERT_EQ(Shell("ldd '" + binary + "'", &tree), 0);
    EXPECT_EQ(tree.find("commoncpp"), std::string::npos) << tree;
    EXPECT_EQ(tree.find("ucommon"), std::string::npos) << tree;
    EXPECT_EQ(tree.find("sndfile"), std::string::npos) << tree;
    EXPECT_EQ(tree.find("not found"), std::string::npos) << tree;
}

// Loading the binary, running an instance and unloading it again, as a host that
// scans and closes plug-ins does, leaves no memory behind (the trace state made
// at instantiate is freed with the module).
TEST(Lv2ToolsBundle, LoadInstantiateUnloadCyclesLeaveNoMemory) {
    const std::string binary = std::string(TESSEL_LV2_PATH) + "/tessel51.lv2/tessel51.so";
    auto cycle = [&] {
        void* module = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        auto* entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(module, "lv2_descriptor"));
        ASSERT_NE(entry, nullptr);
        const LV2_Descriptor* d = entry(1);
        ASSERT_NE(d, nullptr);
        const LV2_Feature* const features[] = {nullptr};
        LV2_Handle h = d->instantiate(d, 48000.0, "", features);
        ASSERT_NE(h, nullptr);
        d->cleanup(h);
        dlclose(module);
    };
    for (int i = 0; i < 3; ++i) cycle();  // the loader's own first-use allocations
    const size_t before = mallinfo2().uordblks;
    constexpr int kCycles = 120;
    for (int i = 0; i < kCycles; ++i) cycle();
    const size_t after = mallinfo2().uordblks;
    const long grown = static_cast<long>(after) - static_cast<long>(before);
    EXPECT_LT(grown, kCycles * 100L) << grown << " bytes kept after " << kCycles << " cycles";
}

// Every preset of the bundle applies to one plug-in, and every plug-in has its own
// reference preset: a host that finds the plug-in from a preset finds the right one.
TEST(Lv2ToolsBundle, EachPluginHasItsOwnPresets) {
    const std::string manifest = std::string(TESSEL_LV2_PATH) + "/tessel51.lv2/manifest.ttl";
    std::string triples;
    ASSERT_EQ(Shell("sordi -i turtle -o ntriples 'file://" + manifest + "' | grep appliesTo",
                    &triples),
              0);
    std::map<std::string, std::vector<std::string>> plugins;  // preset file -> plug-ins
    std::istringstream lines(triples);
    std::string subject;
    std::string predicate;
    std::string object;
    while (lines >> subject >> predicate >> object) {
        std::string dot;
        lines >> dot;
        plugins[subject.substr(subject.rfind('/') + 1)].push_back(object);
    }
    ASSERT_EQ(plugins.size(), static_cast<size_t>(kVariantCount)) << triples;
    for (const Variant& v : kVariants) {
        const std::string file = std::string("reference-settings-") + v.key + ".ttl>";
        EXPECT_EQ(plugins[file], std::vector<std::string>{"<" + PluginUri(v) + ">"}) << triples;
    }
}

// `tessel51 lv2-preset` makes a bundle that validates with the plug-ins and that
// hosts list among the plug-ins' presets; a name that looks like a path stays a
// file name inside the output directory.
TEST_F(Lv2Tools, Lv2PresetTurnsABrnFileIntoAPresetBundle) {
    const fs::path brn = dir_ / "night.brn";
    std::ofstream(brn) << "[Dravena_preset]\npresetname=../../Night \"Talk\"\noutput_level=-12\n";
    const fs::path out = dir_ / "bundles";
    std::string printed;
    ASSERT_EQ(Shell(std::string(TESSEL51_EXE) + " lv2-preset '" + brn.string() + "' --output '" +
                        out.string() + "'",
                    &printed),
              0);
    const fs::path bundle = out / "tessel51-night-talk.lv2";
    EXPECT_EQ(printed, bundle.string() +
                           "\n  preset \"../../Night \"Talk\"\" for urn:tessel51:mono\n"
                           "  preset \"../../Night \"Talk\"\" for urn:tessel51:stereo\n"
                           "  preset \"../../Night \"Talk\"\" for urn:tessel51:surround51\n");
    ASSERT_TRUE(fs::exists(bundle / "manifest.ttl"));
    for (const Variant& v : kVariants) {
        ASSERT_TRUE(fs::exists(bundle / (std::string("night-talk-") + v.key + ".ttl")));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);

    std::string log;
    std::string presetFiles = "'" + bundle.string() + "/manifest.ttl'";
    for (const Variant& v : kVariants) {
        presetFiles += " '" + bundle.string() + "/night-talk-" + v.key + ".ttl'";
    }
    EXPECT_EQ(Shell("lv2_validate " + BundleFiles() + " " + presetFiles + " 2>&1", &log),
              0)
        << log;
    EXPECT_NE(log.find("Found 0 errors"), std::string::npos) << log;
    std::string info;
    ASSERT_EQ(Shell("LV2_PATH='" + std::string(TESSEL_LV2_PATH) + ":" + out.string() +
                        "' lv2info urn:tessel51:surround51",
                    &info),
              0);
    EXPECT_NE(info.find("../../Night \"Talk\""), std::string::npos);

    // --plugin writes for that plug-in only and says so.
    const fs::path one = dir_ / "one";
    ASSERT_EQ(Shell(std::string(TESSEL51_EXE) + " lv2-preset '" + brn.string() + "' -o '" +
                        one.string() + "' --plugin stereo",
                    &printed),
              0);
    EXPECT_NE(printed.find("for urn:tessel51:stereo\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("mono"), std::string::npos) << printed;
    EXPECT_TRUE(fs::exists(one / "tessel51-night-talk.lv2" / "night-talk-stereo.ttl"));
    EXPECT_FALSE(fs::exists(one / "tessel51-night-talk.lv2" / "night-talk-mono.ttl"));
    // Hosts list it under the stereo plug-in only.
    for (const Variant& v : kVariants) {
        ASSERT_EQ(Shell("LV2_PATH='" + std::string(TESSEL_LV2_PATH) + ":" + one.string() +
                            "' lv2info " + PluginUri(v),
                        &info),
                  0);
        EXPECT_EQ(info.find("Night \"Talk\"") != std::string::npos, v.channels == 2) << v.key;
    }
    EXPECT_EQ(Shell(std::string(TESSEL51_EXE) + " lv2-preset '" + brn.string() + "' -o '" +
                    (dir_ / "bad").string() + "' --plugin quad 2>/dev/null"),
              2);
    EXPECT_FALSE(fs::exists(dir_ / "bad"));
    std::ifstream presetText(bundle / "night-talk-surround51.ttl");
    const std::string text((std::istreambuf_iterator<char>(presetText)),
                           std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[ lv2:symbol \"output_level\" ; pset:value -12.0000 ]"),
              std::string::npos);
    EXPECT_NE(text.find("[ lv2:symbol \"mbrange\" ; pset:value 58.0000 ]"), std::string::npos);

    // A file without a preset of this core: a message and status 1, no bundle.
    const fs::path other = dir_ / "other.brn";
    std::ofstream(other) << "[Vardo_preset]\npresetname=x\n";
    EXPECT_EQ(Shell(std::string(TESSEL51_EXE) + " lv2-preset '" + other.string() + "' -o '" +
                    (dir_ / "none").string() + "' 2>/dev/null"),
              1);
    EXPECT_FALSE(fs::exists(dir_ / "none"));

    // What cannot be a preset file is refused unread, with the reason.
    const struct {
        std::string path;
        const char* reason;
    } refused[] = {
        {"/dev/zero", "not a regular file"},
        {dir_.string(), "not a regular file"},
        {(dir_ / "missing.brn").string(), "no such file"},
    };
    for (const auto& c : refused) {
        std::string message;
        EXPECT_EQ(Shell(std::string(TESSEL51_EXE) + " lv2-preset '" + c.path + "' -o '" +
                            (dir_ / "none").string() + "' 2>&1",
                        &message),
                  1);
        EXPECT_EQ(message, "tessel51: " + c.path + ": " + c.reason + "\n");
    }
    EXPECT_FALSE(fs::exists(dir_ / "none"));
}

// A write cut short (a file-size limit) leaves every file of the bundle as it was
// and says so; nothing truncated stays listed in the manifest.
TEST_F(Lv2Tools, Lv2PresetWritesNoTruncatedFile) {
    const fs::path brn = dir_ / "late.brn";
    std::ofstream(brn) << "[Dravena_preset]\npresetname=Late\noutput_level=-9\n";
    const fs::path out = dir_ / "bundles";
    const std::string command =
        std::string(TESSEL51_EXE) + " lv2-preset '" + brn.string() + "' -o '" + out.string() + "'";
    ASSERT_EQ(Shell(command + " >/dev/null"), 0);
    const fs::path bundle = out / "tessel51-late.lv2";
    std::map<std::string, std::string> before;
    for (const auto& entry : fs::directory_iterator(bundle)) {
        std::ifstream in(entry.path(), std::ios::binary);
        before[entry.path().filename().string()] =
            std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    ASSERT_EQ(before.size(), 4u);
    ASSERT_GT(before["late-stereo.ttl"].size(), 1024u);
    std::ofstream(brn) << "[Dravena_preset]\npresetname=Late\noutput_level=-3\n";
    std::string message;
    // 2 blocks of 512 bytes: every preset file is larger.
    EXPECT_EQ(Shell("sh -c 'ulimit -f 2; exec " + command + "' 2>&1", &message), 1);
    EXPECT_NE(message.find("cannot write"), std::string::npos) << message;
    std::map<std::string, std::string> after;
    for (const auto& entry : fs::directory_iterator(bundle)) {
        std::ifstream in(entry.path(), std::ios::binary);
        after[entry.path().filename().string()] =
            std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(after, before);
}

// A name written in the Windows code page (not UTF-8) still makes a bundle that
// validates; hosts show the name as it was meant.
TEST_F(Lv2Tools, Lv2PresetOfANameThatIsNotUtf8Validates) {
    const fs::path brn = dir_ / "cafe.brn";
    std::ofstream(brn) << "[Dravena_preset]\npresetname=Caf\xE9 \xFF\n";
    const fs::path out = dir_ / "bundles";
    ASSERT_EQ(Shell(std::string(TESSEL51_EXE) + " lv2-preset '" + brn.string() + "' --output '" +
                    out.string() + "' >/dev/null"),
              0);
    const fs::path bundle = out / "tessel51-caf.lv2";
    std::string files = BundleFiles() + " '" + bundle.string() + "/manifest.ttl'";
    for (const Variant& v : kVariants) {
        files += " '" + bundle.string() + "/caf-" + v.key + ".ttl'";
    }
    std::string log;
    EXPECT_EQ(Shell("lv2_validate " + files + " 2>&1", &log), 0) << log;
    EXPECT_NE(log.find("Found 0 errors"), std::string::npos) << log;
    std::string info;
    ASSERT_EQ(Shell("LV2_PATH='" + std::string(TESSEL_LV2_PATH) + ":" + out.string() +
                        "' lv2info urn:tessel51:stereo",
                    &info),
              0);
    EXPECT_NE(info.find("Caf\xC3\xA9 \xC3\xBF"), std::string::npos) << info;
}

// lv2info's blocks "Port N:" with their "Key: value" lines.
std::map<int, std::map<std::string, std::string>> ParsePorts(const std::string& text) {
    std::map<int, std::map<std::string, std::string>> ports;
    std::istringstream in(text);
    std::string line;
    int current = -1;
    while (std::getline(in, line)) {
        const size_t start = line.find_first_not_of("\t ");
        if (start == std::string::npos) continue;
        line = line.substr(start);
        if (line.rfind("Port ", 0) == 0 && line.back() == ':') {
            current = std::stoi(line.substr(5));
            ports[current];
            continue;
        }
        const size_t colon = line.find(':');
        if (current < 0 || colon == std::string::npos || line.rfind("http", 0) == 0) continue;
        const std::string key = line.substr(0, colon);
        const size_t value = line.find_first_not_of(' ', colon + 1);
        ports[current][key] = value == std::string::npos ? "" : line.substr(value);
    }
    return ports;
}

TEST(Lv2ToolsBundle, Lv2infoListsEveryPortWithItsRange) {
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.key);
        std::string text;
        ASSERT_EQ(Shell(Lv2Env() + "lv2info " + PluginUri(v), &text), 0);
        const auto ports = ParsePorts(text);
        const PortLayout layout = LayoutOf(v);
        ASSERT_EQ(static_cast<int>(ports.size()), layout.total);
        const auto& controls = ControlPorts(v);
        for (int i = 0; i < layout.controlCount; ++i) {
            const ControlPort& c = controls[static_cast<size_t>(i)];
            const auto& p = ports.at(layout.firstControl + i);
            EXPECT_EQ(p.at("Symbol"), c.symbol);
            EXPECT_EQ(std::stod(p.at("Minimum")), c.minimum) << c.symbol;
            EXPECT_EQ(std::stod(p.at("Maximum")), c.maximum) << c.symbol;
            EXPECT_EQ(std::stod(p.at("Default")), c.defaultValue) << c.symbol;
            // Scale points only on choices: GStreamer offers nothing else on such a port.
            EXPECT_EQ(p.count("Scale Points"), c.enumeration ? 1u : 0u) << c.symbol;
        }
        EXPECT_EQ(ports.at(layout.truePeak).count("Scale Points"), 0u);
        EXPECT_EQ(std::stod(ports.at(layout.truePeak).at("Maximum")), kTruePeakOff);
        const auto meters = MeterPorts(v);
        for (int i = 0; i < layout.meterCount; ++i) {
            const auto& p = ports.at(layout.firstMeter + i);
            EXPECT_EQ(p.at("Symbol"), meters[static_cast<size_t>(i)].symbol);
            EXPECT_TRUE(p.count("Minimum") && p.count("Maximum"));
        }
        EXPECT_EQ(ports.at(layout.latency).at("Symbol"), "latency");
        EXPECT_NE(text.find("Has latency:       yes"), std::string::npos);
        EXPECT_NE(text.find("REFERENCE SETTINGS"), std::string::npos);
    }
}

}  // namespace
}  // namespace tessel::lv2
