#include "cli/audio_job.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/programme/programme.h"

namespace tessel {
namespace {

namespace fs = std::filesystem;

class AudioJob : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("tessel51-job-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path WriteInput(const std::string& name, int channels, double seconds = 0.5) {
        ProgrammeOptions o;
        o.channels = channels;
        o.seconds = seconds;
        std::vector<int16_t> s = SynthesizeProgramme(o);
        fs::path p = dir / name;
        SF_INFO info{};
        info.channels = channels;
        info.samplerate = o.sampleRate;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
        EXPECT_NE(f, nullptr);
        sf_writef_short(f, s.data(),
                        static_cast<sf_count_t>(s.size() / static_cast<size_t>(channels)));
        sf_close(f);
        return p;
    }
    static std::vector<int16_t> Read(const fs::path& p, SF_INFO* info) {
        SNDFILE* f = sf_open(p.c_str(), SFM_READ, info);
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return {};
        std::vector<int16_t> s(static_cast<size_t>(info->frames * info->channels));
        sf_readf_short(f, s.data(), info->frames);
        sf_close(f);
        return s;
    }
    fs::path dir;
    JobOptions options;
    JobSummary summary;
    std::string error;
};

TEST_F(AudioJob, BypassWritesTheInputBackBitForBit) {
    for (int channels : {1, 2, 6}) {
        fs::path in = WriteInput("in.wav", channels);
        fs::path out = dir / "out.wav";
        options.bypass = true;
        ASSERT_EQ(ProcessFile(in, out, options, summary, error), 0) << error;
        SF_INFO a{}, b{};
        EXPECT_EQ(Read(in, &a), Read(out, &b)) << channels;
        EXPECT_EQ(b.channels, channels);
        EXPECT_EQ(b.samplerate, 44100);
        EXPECT_EQ(b.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    }
}

TEST_F(AudioJob, ProcessingChangesTheAudioAndKeepsItsShape) {
    fs::path in = WriteInput("in.wav", 2, 1.0);
    fs::path out = dir / "out.wav";
    ASSERT_EQ(ProcessFile(in, out, options, summary, error), 0) << error;
    SF_INFO a{}, b{};
    std::vector<int16_t> x = Read(in, &a);
    std::vector<int16_t> y = Read(out, &b);
    EXPECT_EQ(x.size(), y.size());
    EXPECT_NE(x, y);
    EXPECT_EQ(summary.frames, 44100);
    EXPECT_EQ(summary.outputPeak.size(), 2u);
}

TEST_F(AudioJob, RefusesToDestroyData) {
    fs::path in = WriteInput("in.wav", 2);
    // Output equal to input, also through another spelling of the path.
    EXPECT_NE(ProcessFile(in, in, options, summary, error), 0);
    EXPECT_NE(error.find("refusing"), std::string::npos);
    EXPECT_NE(ProcessFile(in, dir / "." / "in.wav", options, summary, error), 0);

    // An output in a directory that does not exist: error, nothing written.
    EXPECT_NE(ProcessFile(in, dir / "missing" / "out.wav", options, summary, error), 0);

    // Unreadable input leaves an existing output untouched.
    fs::path out = dir / "keep.wav";
    std::ofstream(out) << "precious";
    EXPECT_NE(ProcessFile(dir / "nope.wav", out, options, summary, error), 0);
    std::ifstream keep(out);
    std::string text;
    keep >> text;
    EXPECT_EQ(text, "precious");
}

TEST_F(AudioJob, MoreThanSixChannelsIsAClearError) {
    fs::path in = WriteInput("eight.wav", 8);
    fs::path out = dir / "out.wav";
    EXPECT_NE(ProcessFile(in, out, options, summary, error), 0);
    EXPECT_NE(error.find("1 to 6"), std::string::npos);
    EXPECT_FALSE(fs::exists(out));
}

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Peak(const std::vector<int16_t>& s) {
    int p = 0;
    for (int16_t v : s) p = std::max(p, v < 0 ? -static_cast<int>(v) : static_cast<int>(v));
    return p;
}

TEST_F(AudioJob, SettingsFileIsReadAndWrittenBackOnlyWhenAsked) {
    fs::path in = WriteInput("in.wav", 2, 1.0);
    ASSERT_EQ(ProcessFile(in, dir / "plain.wav", options, summary, error), 0) << error;

    const fs::path ini = dir / "Tessel51 test.ini";
    const std::string text = "; hand-written\n[Dravena_state]\noutlevel_master=40\n";
    std::ofstream(ini, std::ios::binary) << text;
    options.settingsPath = ini.string();
    ASSERT_EQ(ProcessFile(in, dir / "quiet.wav", options, summary, error), 0) << error;
    EXPECT_EQ(Slurp(ini), text);  // not written back
    SF_INFO a{}, b{};
    const std::vector<int16_t> plain = Read(dir / "plain.wav", &a);
    const std::vector<int16_t> quiet = Read(dir / "quiet.wav", &b);
    EXPECT_LT(Peak(quiet), Peak(plain));

    options.saveState = true;
    ASSERT_EQ(ProcessFile(in, dir / "again.wav", options, summary, error), 0) << error;
    const std::string saved = Slurp(ini);
    for (const char* part : {"; hand-written", "[Dravena_state]", "outlevel_master=40",
                             "[Dravena_saved_preset]", "[Dravena_backup_preset]"}) {
        EXPECT_NE(saved.find(part), std::string::npos) << part;
    }
    EXPECT_EQ(Slurp(dir / "again.wav"), Slurp(dir / "quiet.wav"));
}

TEST_F(AudioJob, PresetFileIsLoadedOverTheSettings) {
    fs::path in = WriteInput("in.wav", 2, 1.0);
    ASSERT_EQ(ProcessFile(in, dir / "plain.wav", options, summary, error), 0) << error;
    std::ofstream(dir / "Loud.brn") << "[Dravena_preset]\nPresetName=Loud\nlim_drive=0\n"
                                       "inagc_threshold=0\noutput_level=-100\n";
    options.presetPath = (dir / "Loud.brn").string();
    ASSERT_EQ(ProcessFile(in, dir / "loud.wav", options, summary, error), 0) << error;
    EXPECT_NE(Slurp(dir / "loud.wav"), Slurp(dir / "plain.wav"));

    std::ofstream(dir / "Other.brn") << "[Vardo_preset]\nPresetName=Other\n";
    options.presetPath = (dir / "Other.brn").string();
    EXPECT_NE(ProcessFile(in, dir / "other.wav", options, summary, error), 0);
    EXPECT_NE(error.find("Dravena_preset"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir / "other.wav"));
}

}  // namespace
}  // namespace tessel
