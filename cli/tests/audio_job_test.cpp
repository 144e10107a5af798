#include "cli/audio_job.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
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

// The channel peaks of interleaved frames against a plain scan: every channel
// count up to 8, lengths around the scan's rounds, the extreme at any position,
// full-scale negative samples.
TEST(ChannelPeaks, MatchAPlainScan) {
    for (int channels = 1; channels <= 8; ++channels) {
        for (int frames : {0, 1, 7, 8, 23, 64, 577}) {
            const size_t total = static_cast<size_t>(frames) * static_cast<size_t>(channels);
            for (size_t at = 0; at < std::min<size_t>(total, 40); at += 3) {
                std::vector<int16_t> s(total);
                for (size_t i = 0; i < total; ++i) {
                    s[i] = static_cast<int16_t>(static_cast<int>((i * 7919) % 2001) - 1000);
                }
                s[at] = (at % 2 == 0) ? int16_t{-32768} : int16_t{31000};
                s[total - 1 - at] = 20000;
                std::vector<int32_t> expected(static_cast<size_t>(channels), 5);
                for (size_t i = 0; i < total; ++i) {
                    int32_t& p = expected[i % static_cast<size_t>(channels)];
                    p = std::max(p, std::abs(static_cast<int32_t>(s[i])));
                }
                std::vector<int32_t> peak(static_cast<size_t>(channels), 5);
                UpdatePeaks(s.data(), frames, channels, peak);
                EXPECT_EQ(peak, expected) << channels << " channels, " << frames << " frames";
            }
        }
    }
}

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

// ---- Encodings, formats, batches and loudness ----

// Writes interleaved samples (1.0 full scale) with the given libsndfile format.
void WriteDoubles(const fs::path& p, const std::vector<double>& x, int channels, int rate,
                  int format) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    // Float data is stored as given, beyond full scale included.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_FALSE);
    sf_writef_double(f, x.data(),
                     static_cast<sf_count_t>(x.size() / static_cast<size_t>(channels)));
    sf_close(f);
}

// A stereo sine, both channels alike, amplitude in dBFS.
std::vector<double> Sine(double hz, double dbfs, double seconds, int rate = 44100,
                         double phase = 0.0) {
    const double a = std::pow(10.0, dbfs / 20.0);
    const auto n = static_cast<size_t>(seconds * rate);
    std::vector<double> x(2 * n);
    for (size_t i = 0; i < n; ++i) {
        const double v = a * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate + phase);
        x[2 * i] = x[2 * i + 1] = v;
    }
    return x;
}

// The 16-bit equivalent: each sample rounded to the nearest step, clipped.
std::vector<int16_t> SixteenBit(const std::vector<double>& x) {
    std::vector<int16_t> s(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        s[i] = static_cast<int16_t>(std::clamp(std::lrint(x[i] * 32768.0), -32768L, 32767L));
    }
    return s;
}

int MaxDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    EXPECT_EQ(a.size(), b.size());
    int d = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

TEST_F(AudioJob, EveryEncodingGivesTheLevelOfItsSixteenBitEquivalent) {
    const std::vector<double> x = Sine(997.0, -6.0, 1.0);
    const std::vector<int16_t> expected = SixteenBit(x);
    struct Case {
        const char* name;
        int format;
        int tolerance;  // 16-bit steps
    } cases[] = {
        {"f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1},
        {"f64.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1},
        {"i24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1},
        {"i32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1},
        {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 256},
        {"i16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1},
        {"i24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1},
        {"f32.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 1},
    };
    options.bypass = true;
    for (const Case& c : cases) {
        WriteDoubles(dir / c.name, x, 2, 44100, c.format);
        const fs::path out = dir / (std::string(c.name) + ".out.wav");
        ASSERT_EQ(ProcessFile(dir / c.name, out, options, summary, error), 0) << c.name << error;
        SF_INFO info{};
        EXPECT_LE(MaxDifference(Read(out, &info), expected), c.tolerance) << c.name;
        // Peak of a -6 dBFS sine: 16423 steps, whatever the encoding.
        EXPECT_NEAR(summary.inputPeak[0], 16423, c.tolerance) << c.name;
    }
    // Processed, not only passed through: the float file and its 16-bit
    // equivalent come out alike.
    options.bypass = false;
    WriteDoubles(dir / "eq.wav", x, 2, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_EQ(ProcessFile(dir / "eq.wav", dir / "eq.out.wav", options, summary, error), 0);
    ASSERT_EQ(ProcessFile(dir / "f32.wav", dir / "f32.proc.wav", options, summary, error), 0);
    // Steps of one LSB may tip the engine's decisions differently at places, so
    // the comparison is of the level: the same RMS within 0.05 dB.
    auto rms = [](const std::vector<int16_t>& s) {
        double sum = 0;
        for (int16_t v : s) sum += static_cast<double>(v) * v;
        return 10.0 * std::log10(sum / static_cast<double>(s.size()));
    };
    SF_INFO a{}, b{};
    EXPECT_NEAR(rms(Read(dir / "eq.out.wav", &a)), rms(Read(dir / "f32.proc.wav", &b)), 0.05);
}

TEST_F(AudioJob, FloatOversAreClippedNeverWrapped) {
    // Hand-picked values around and beyond full scale, then a sine at +6 dBFS.
    std::vector<double> x = {1.5, -1.5, 1.0, -1.0, 0.9999, -2.0, 40000.0, -1e9, 0.5, -0.5};
    const std::vector<int16_t> expected = {32767,  -32768, 32767,  -32768, 32765,
                                           -32768, 32767,  -32768, 16384,  -16384};
    const std::vector<double> loud = Sine(441.0, 6.0, 0.2);
    x.insert(x.end(), loud.begin(), loud.end());
    WriteDoubles(dir / "overs.wav", x, 2, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    options.bypass = true;
    ASSERT_EQ(ProcessFile(dir / "overs.wav", dir / "out.wav", options, summary, error), 0) << error;
    SF_INFO info{};
    const std::vector<int16_t> y = Read(dir / "out.wav", &info);
    ASSERT_EQ(y.size(), x.size());
    EXPECT_EQ(std::vector<int16_t>(y.begin(), y.begin() + 10), expected);
    for (size_t i = 10; i < x.size(); ++i) {
        // Same sign as the input, and a full-scale flat top where the sine is over.
        if (x[i] > 0.01) {
            EXPECT_GT(y[i], 0) << i;
        }
        if (x[i] < -0.01) {
            EXPECT_LT(y[i], 0) << i;
        }
        if (x[i] >= 1.0) {
            EXPECT_EQ(y[i], 32767) << i;
        }
        if (x[i] <= -1.0) {
            EXPECT_EQ(y[i], -32768) << i;
        }
    }
}

TEST_F(AudioJob, OutputFormatFollowsTheExtensionOrTheOption) {
    fs::path in = WriteInput("in.wav", 2, 1.0);
    ASSERT_EQ(ProcessFile(in, dir / "ref.wav", options, summary, error), 0) << error;
    SF_INFO ref{};
    const std::vector<int16_t> expected = Read(dir / "ref.wav", &ref);
    struct Case {
        const char* name;
        const char* format;  // --format, or null
        int major;
    } cases[] = {
        {"out.flac", nullptr, SF_FORMAT_FLAC}, {"out.aiff", nullptr, SF_FORMAT_AIFF},
        {"out.W64", nullptr, SF_FORMAT_W64},   {"out.rf64", nullptr, SF_FORMAT_RF64},
        {"out.snd", "flac", SF_FORMAT_FLAC},   {"out.data", nullptr, SF_FORMAT_WAV},
    };
    for (const Case& c : cases) {
        JobOptions o = options;
        if (c.format != nullptr) {
            ASSERT_TRUE(ParseOutputFormat(c.format, o.format));
            o.haveFormat = true;
        }
        ASSERT_EQ(ProcessFile(in, dir / c.name, o, summary, error), 0) << c.name << error;
        SF_INFO info{};
        EXPECT_EQ(Read(dir / c.name, &info), expected) << c.name;  // lossless: the same samples
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.major) << c.name;
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16) << c.name;
    }
    // Ogg Vorbis is lossy: the right shape and about the right level.
    ASSERT_EQ(ProcessFile(in, dir / "out.ogg", options, summary, error), 0) << error;
    SF_INFO info{};
    const std::vector<int16_t> ogg = Read(dir / "out.ogg", &info);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_OGG);
    EXPECT_EQ(ogg.size(), expected.size());
    EXPECT_NEAR(Peak(ogg), Peak(expected), Peak(expected) / 8);

    OutputFormat f;
    EXPECT_FALSE(ParseOutputFormat("mp3", f));
}

TEST_F(AudioJob, NoTemporaryFileIsLeftAndAFailedRunKeepsTheOldOutput) {
    fs::path in = WriteInput("in.wav", 2, 1.0);
    const fs::path out = dir / "out.wav";
    ASSERT_EQ(ProcessFile(in, out, options, summary, error), 0) << error;
    const std::string first = Slurp(out);
    // A preset file without our section fails the job after the output was
    // chosen: the old output stays as it was.
    std::ofstream(dir / "Other.brn") << "[Vardo_preset]\nPresetName=Other\n";
    options.presetPath = (dir / "Other.brn").string();
    EXPECT_NE(ProcessFile(in, out, options, summary, error), 0);
    EXPECT_EQ(Slurp(out), first);
    // A WAV output that cannot hold the audio is refused before anything is written.
    options.presetPath.clear();
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Other.brn", "in.wav", "out.wav"}));
}

TEST_F(AudioJob, ABatchProcessesTheGoodFilesAndReportsTheBadOne) {
    fs::path a = WriteInput("a.wav", 2, 1.0);
    fs::path c = WriteInput("c.wav", 1, 1.0);
    std::ofstream(dir / "b.wav") << "not audio at all";
    fs::create_directories(dir / "out");
    std::vector<JobSummary> summaries;
    const std::vector<std::string> inputs = {a.string(), (dir / "b.wav").string(), c.string(),
                                             (dir / "missing.wav").string()};
    EXPECT_EQ(ProcessBatch(inputs, (dir / "out").string(), options, 2, summaries), 2);
    ASSERT_EQ(summaries.size(), 4u);
    EXPECT_TRUE(summaries[0].error.empty());
    EXPECT_NE(summaries[1].error.find("b.wav"), std::string::npos) << summaries[1].error;
    EXPECT_TRUE(summaries[2].error.empty());
    EXPECT_FALSE(summaries[3].error.empty());
    // Each good file as if processed alone, by its own controller.
    ASSERT_EQ(ProcessFile(a, dir / "a1.wav", options, summary, error), 0);
    ASSERT_EQ(ProcessFile(c, dir / "c1.wav", options, summary, error), 0);
    EXPECT_EQ(Slurp(dir / "out" / "a.wav"), Slurp(dir / "a1.wav"));
    EXPECT_EQ(Slurp(dir / "out" / "c.wav"), Slurp(dir / "c1.wav"));
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir / "out")) ++files;
    EXPECT_EQ(files, 2u);  // no output and no temporary file for the bad ones

    // Two inputs of one name would overwrite each other: the second one fails.
    fs::create_directories(dir / "sub");
    fs::copy_file(a, dir / "sub" / "a.wav");
    EXPECT_EQ(ProcessBatch({a.string(), (dir / "sub" / "a.wav").string()}, (dir / "out").string(),
                           options, 2, summaries),
              1);
    EXPECT_NE(summaries[1].error.find("already"), std::string::npos);
    // The batch output equal to its input is refused, and so is one that is
    // another input of the batch (it would be replaced while waiting its turn).
    EXPECT_EQ(ProcessBatch({a.string()}, dir.string(), options, 1, summaries), 1);
    EXPECT_NE(summaries[0].error.find("refusing"), std::string::npos);
    const std::string before = Slurp(dir / "sub" / "a.wav");
    EXPECT_EQ(ProcessBatch({c.string(), a.string(), (dir / "sub" / "a.wav").string()},
                           (dir / "sub").string(), options, 2, summaries),
              2);
    EXPECT_TRUE(summaries[0].error.empty());
    EXPECT_NE(summaries[1].error.find("refusing"), std::string::npos);
    EXPECT_EQ(Slurp(dir / "sub" / "a.wav"), before);
    // Names: the format's extension, else the input's own if we write it, else .wav.
    JobOptions flac;
    flac.haveFormat = true;
    flac.format = OutputFormat::kFlac;
    EXPECT_EQ(BatchOutputPath("/x/song.wav", "o", flac), "o/song.flac");
    EXPECT_EQ(BatchOutputPath("/x/song.aiff", "o", JobOptions{}), "o/song.aiff");
    EXPECT_EQ(BatchOutputPath("/x/song.mp3", "o", JobOptions{}), "o/song.wav");
}

// Reference loudness worked out by hand (ITU-R BS.1770): a 997 Hz sine at A dBFS
// in both channels of a stereo pair reads A LUFS (-3.01 dB for the mean square of
// a sine, +3.01 dB for two channels, the K-weighting is 0 dB there); a steady
// level has no loudness range; 20 s at -20 and 20 s at -30 LUFS give
// 10 log10((10^-2 + 10^-3) / 2) = -22.60 LUFS integrated (both above the
// relative gate at -32.6) and 10 LU of range (the 10th percentile of the
// short-term values lies in the quiet half, the 95th in the loud one). A sine at
// an eighth of the sample rate sampled 22.5 degrees off its crests has sample
// peaks 0.69 dB below its true peak.
TEST_F(AudioJob, LoudnessMatchesHandWorkedReferences) {
    std::vector<double> steps = Sine(997.0, -20.0, 20.0);
    const std::vector<double> quiet = Sine(997.0, -30.0, 20.0);
    steps.insert(steps.end(), quiet.begin(), quiet.end());
    struct Case {
        const char* name;
        std::vector<double> x;
        double integrated, range, truePeak;
    } cases[] = {
        {"sine.wav", Sine(997.0, -20.0, 20.0), -20.0, 0.0, -20.0},
        {"steps.wav", steps, -22.60, 10.0, -20.0},
        {"eighth.wav", Sine(5512.5, -6.0, 10.0, 44100, M_PI / 8), std::nan(""), 0.0, -6.0},
    };
    options.bypass = true;
    for (const Case& c : cases) {
        WriteDoubles(dir / c.name, c.x, 2, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        ASSERT_EQ(ProcessFile(dir / c.name, dir / "out.wav", options, summary, error), 0) << error;
        ASSERT_TRUE(summary.haveLoudness);
        for (const LoudnessFigures& f : {summary.inputLoudness, summary.outputLoudness}) {
            if (!std::isnan(c.integrated)) {
                EXPECT_NEAR(f.integratedLufs, c.integrated, 0.1) << c.name;
            }
            EXPECT_NEAR(f.rangeLu, c.range, 0.1) << c.name;
            EXPECT_NEAR(f.truePeakDbtp, c.truePeak, 0.1) << c.name;
        }
    }
    // The eighth-rate sine's sample peaks, for contrast: 20 log10(cos 22.5 degrees)
    // = 0.69 dB lower.
    EXPECT_NEAR(20.0 * std::log10(summary.inputPeak[0] / 32768.0), -6.69, 0.02);

    // Silence: no loudness, no peak.
    WriteDoubles(dir / "silence.wav", std::vector<double>(2 * 44100, 0.0), 2, 44100,
                 SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_EQ(ProcessFile(dir / "silence.wav", dir / "out.wav", options, summary, error), 0);
    EXPECT_TRUE(std::isinf(summary.inputLoudness.integratedLufs));
    EXPECT_TRUE(std::isinf(summary.inputLoudness.truePeakDbtp));
    EXPECT_EQ(FormatJson(summary).find("inf"), std::string::npos);  // null in JSON

    // A rate the loudness meter does not take (below 16 Hz): processed all the
    // same, without loudness figures.
    WriteDoubles(dir / "slow.wav", Sine(1.0, -6.0, 10.0, 8), 2, 8,
                 SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_EQ(ProcessFile(dir / "slow.wav", dir / "out.wav", options, summary, error), 0) << error;
    EXPECT_FALSE(summary.haveLoudness);
    EXPECT_EQ(summary.frames, 80);
}

}  // namespace
}  // namespace tessel
