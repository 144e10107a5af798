// tessel51 process with a loudness target and a true-peak ceiling, run as a
// program: the outputs measured with libebur128 and with a plain oversampled
// true-peak measurement of the tests' own.
#include <ebur128.h>
#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "delivery/tests/reference_true_peak.h"

namespace tessel {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

struct Audio {
    int channels = 0;
    int rate = 0;
    std::vector<int16_t> samples;
};

Audio Load(const fs::path& path) {
    Audio a;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return a;
    a.channels = info.channels;
    a.rate = info.samplerate;
    a.samples.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    sf_readf_short(f, a.samples.data(), info.frames);
    sf_close(f);
    return a;
}

void Save(const fs::path& path, const Audio& a) {
    SF_INFO info{};
    info.channels = a.channels;
    info.samplerate = a.rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_short(f, a.samples.data(),
                    static_cast<sf_count_t>(a.samples.size()) / a.channels);
    sf_close(f);
}

struct Measured {
    double lufs = 0.0;
    double truePeakDb = 0.0;  // libebur128
};

Measured Measure(const Audio& a) {
    ebur128_state* st =
        ebur128_init(static_cast<unsigned>(a.channels), static_cast<unsigned long>(a.rate),
                     EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_short(st, a.samples.data(), a.samples.size() / a.channels);
    Measured m;
    ebur128_loudness_global(st, &m.lufs);
    double peak = 0.0;
    for (int c = 0; c < a.channels; ++c) {
        double p = 0.0;
        ebur128_true_peak(st, static_cast<unsigned>(c), &p);
        peak = std::max(peak, p);
    }
    m.truePeakDb = 20.0 * std::log10(peak);
    ebur128_destroy(&st);
    return m;
}

class DeliverExe : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("tessel51-deliver-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "io");
        // Music: the built-in programme passed through (8 s of stereo, 44.1 kHz).
        ASSERT_EQ(Run("demo music.wav --bypass -q"), 0) << Slurp(dir / "err.txt");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the tool in dir with a shell command line of fixed words.
    int Run(const std::string& args) {
        const std::string cmd = "cd '" + dir.string() + "' && '" + TESSEL51_EXE + "' " + args +
                                " 2> err.txt";
        const int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path dir;
};

TEST_F(DeliverExe, NamedTargetsAreMetOnSpeechAndMusic20LuApart) {
    // Speech from espeak-ng at 22.05 kHz mono, brought 20 LU under the music.
    const std::string speak = "espeak-ng -w '" + (dir / "raw.wav").string() +
                              "' 'The quick brown fox jumps over the lazy dog. Tessel is a "
                              "broadcast processor; this sentence is read for a loudness test, "
                              "and then another one follows it, slowly and clearly.'";
    ASSERT_EQ(std::system(speak.c_str()), 0) << "espeak-ng is in scripts/setup.sh";
    Audio speech = Load(dir / "raw.wav");
    ASSERT_GT(speech.samples.size(), 0u);
    const double music = Measure(Load(dir / "music.wav")).lufs;
    const double gain = std::pow(10.0, (music - 20.0 - Measure(speech).lufs) / 20.0);
    for (int16_t& s : speech.samples) s = static_cast<int16_t>(std::lrint(s * gain));
    Save(dir / "speech.wav", speech);
    ASSERT_NEAR(Measure(speech).lufs, music - 20.0, 0.2);

    struct Target {
        const char* name;
        double lufs, dbtp;
    };
    for (const Target t : {Target{"ebu-r128", -23, -1}, Target{"atsc", -24, -2},
                           Target{"podcast", -16, -1}, Target{"streaming", -14, -1}}) {
        for (const char* input : {"speech.wav", "music.wav"}) {
            SCOPED_TRACE(std::string(t.name) + " " + input);
            ASSERT_EQ(Run(std::string("process ") + input + " io/out.wav --json --deliver " +
                          t.name + " > report.json"),
                      0)
                << Slurp(dir / "err.txt");
            const Audio out = Load(dir / "io" / "out.wav");
            const Measured m = Measure(out);
            EXPECT_NEAR(m.lufs, t.lufs, 0.5);
            EXPECT_LE(m.truePeakDb, t.dbtp + 0.05);
            EXPECT_LE(testing::ToDb(testing::ReferenceTruePeak(out.samples, out.channels, out.rate)),
                      t.dbtp + 0.05);
            // The report says what was done.
            const nlohmann::json j = nlohmann::json::parse(Slurp(dir / "report.json"));
            EXPECT_EQ(j["delivery"]["target_lufs"].get<double>(), t.lufs);
            EXPECT_EQ(j["delivery"]["ceiling_dbtp"].get<double>(), t.dbtp);
            EXPECT_TRUE(j["delivery"]["target_reached"].get<bool>());
            EXPECT_TRUE(j["delivery"]["target_shortfall"].is_null());
            // The gain brings the processed loudness to the target, and makes up
            // for what the limiter takes where it works.
            const double naive = t.lufs - j["delivery"]["processed_lufs"].get<double>();
            EXPECT_GE(j["delivery"]["gain_db"].get<double>(), naive - 0.05);
            if (j["delivery"]["limiting_db"].get<double>() == 0.0) {
                EXPECT_NEAR(j["delivery"]["gain_db"].get<double>(), naive, 0.05);
            }
            EXPECT_NEAR(j["delivery"]["true_peak_dbtp"].get<double>(), m.truePeakDb, 0.05);
            EXPECT_NEAR(j["out"]["integrated_lufs"].get<double>(), m.lufs, 0.05);
            EXPECT_EQ(j["frames"].get<size_t>(), Load(dir / input).samples.size() / out.channels);
            EXPECT_EQ(out.samples.size(), Load(dir / input).samples.size());
            // Nothing but the output is left beside it.
            EXPECT_EQ(Names(dir / "io"), std::vector<std::string>{"out.wav"});
        }
    }
}

TEST_F(DeliverExe, ACeilingAloneLimitsTheProcessedFileInOnePass) {
    ASSERT_EQ(Run("process music.wav plain.wav -q"), 0) << Slurp(dir / "err.txt");
    ASSERT_EQ(Run("process music.wav io/limited.wav --json --true-peak -1.5 > report.json"), 0)
        << Slurp(dir / "err.txt");
    const Audio plain = Load(dir / "plain.wav");
    const Audio limited = Load(dir / "io" / "limited.wav");
    ASSERT_EQ(limited.samples.size(), plain.samples.size());
    EXPECT_GT(testing::ToDb(testing::ReferenceTruePeak(plain.samples, 2, 44100)), -1.5);
    EXPECT_LE(testing::ToDb(testing::ReferenceTruePeak(limited.samples, 2, 44100)), -1.45);
    // The same audio, lined up: only the peaks are touched, and not by much.
    const Measured a = Measure(plain), b = Measure(limited);
    EXPECT_NEAR(a.lufs, b.lufs, 1.0);
    const nlohmann::json j = nlohmann::json::parse(Slurp(dir / "report.json"));
    EXPECT_TRUE(j["delivery"]["target_lufs"].is_null());
    EXPECT_EQ(j["delivery"]["ceiling_dbtp"].get<double>(), -1.5);
    EXPECT_GT(j["delivery"]["limiting_db"].get<double>(), 0.0);
    EXPECT_GT(j["delivery"]["latency_frames"].get<int>(), 0);
    EXPECT_EQ(Names(dir / "io"), std::vector<std::string>{"limited.wav"});
}

TEST_F(DeliverExe, PipesAndBatchesTakeTheTarget) {
    ASSERT_EQ(Run("process music.wav io/file.wav -q --deliver podcast"), 0);
    // Standard output: buffered in a temporary file first, and said so.
    ASSERT_EQ(Run("process - - --deliver podcast < music.wav > piped.wav"), 0)
        << Slurp(dir / "err.txt");
    EXPECT_NE(Slurp(dir / "err.txt").find("buffered in a temporary file"), std::string::npos);
    const std::string file = Slurp(dir / "io" / "file.wav");
    const std::string piped = Slurp(dir / "piped.wav");
    ASSERT_EQ(piped.size(), file.size());
    EXPECT_EQ(piped.substr(44), file.substr(44));
    // A batch: every output at the target.
    fs::copy_file(dir / "music.wav", dir / "second.wav");
    fs::create_directories(dir / "batch");
    ASSERT_EQ(Run("process music.wav second.wav --output-dir batch -j 2 -q --target-lufs -20 "
                  "--true-peak -2"),
              0)
        << Slurp(dir / "err.txt");
    EXPECT_EQ(Names(dir / "batch"), (std::vector<std::string>{"music.wav", "second.wav"}));
    for (const char* name : {"music.wav", "second.wav"}) {
        const Measured m = Measure(Load(dir / "batch" / name));
        EXPECT_NEAR(m.lufs, -20.0, 0.5) << name;
        EXPECT_LE(m.truePeakDb, -2.0 + 0.05) << name;
    }
}

TEST_F(DeliverExe, ATargetThatNeedsHeavyLimitingSaysSo) {
    ASSERT_EQ(Run("process music.wav io/loud.wav --target-lufs -9 > report.txt"), 0)
        << Slurp(dir / "err.txt");
    const std::string report = Slurp(dir / "report.txt");
    EXPECT_NE(report.find("warning: this needs"), std::string::npos) << report;
    EXPECT_NE(report.find("loudness target: -9.0 LUFS, ceiling -1.0 dBTP"), std::string::npos)
        << report;
    EXPECT_NEAR(Measure(Load(dir / "io" / "loud.wav")).lufs, -9.0, 0.5);
    EXPECT_LE(Measure(Load(dir / "io" / "loud.wav")).truePeakDb, -1.0 + 0.05);
    // A reachable target gives no warning.
    ASSERT_EQ(Run("process music.wav io/ok.wav --deliver ebu-r128 > report.txt"), 0);
    EXPECT_EQ(Slurp(dir / "report.txt").find("warning"), std::string::npos);
    // No limiting reads 0.0, not -0.0.
    EXPECT_NE(Slurp(dir / "report.txt").find("true-peak limiting up to 0.0 dB\n"), std::string::npos)
        << Slurp(dir / "report.txt");
}

// The level (dBFS, RMS) below which the given share of the 100 ms windows of a
// programme lie: 0.1 gives its pauses, 0.9 its loud parts.
double WindowLevelDb(const Audio& a, double share) {
    const size_t window = static_cast<size_t>(a.rate / 10) * static_cast<size_t>(a.channels);
    std::vector<double> levels;
    for (size_t at = 0; at + window <= a.samples.size(); at += window) {
        double sum = 0.0;
        for (size_t i = at; i < at + window; ++i) sum += double(a.samples[i]) * a.samples[i];
        levels.push_back(10.0 * std::log10(sum / double(window) / (32768.0 * 32768.0) + 1e-20));
    }
    std::sort(levels.begin(), levels.end());
    return levels[static_cast<size_t>(share * double(levels.size() - 1))];
}

// A target the programme cannot reach under the ceiling: the gain stops where
// more of it would only add limiting, the output is what was reported, and the
// report says plainly that the target was missed (exit status 0: a warning).
// The processed demo, and speech at two levels 22 dB apart: the old search ran
// the gain up by 48 to 84 dB and lifted the pauses to the level of the speech.
TEST_F(DeliverExe, AnUnreachableTargetStopsWhereMoreGainOnlyLimits) {
    ASSERT_EQ(Run("demo demo.wav -q"), 0) << Slurp(dir / "err.txt");
    const std::string speak = "espeak-ng -w '" + (dir / "raw.wav").string() +
                              "' 'This is the news. A broadcast processor was tested today; "
                              "the result was read out slowly, with pauses between sentences. "
                              "More news follows after the break.'";
    ASSERT_EQ(std::system(speak.c_str()), 0) << "espeak-ng is in scripts/setup.sh";
    const Audio raw = Load(dir / "raw.wav");
    Audio quiet = raw;
    for (int16_t& s : quiet.samples) s = static_cast<int16_t>(std::lrint(s * std::pow(10.0, -22.0 / 20)));
    Save(dir / "loud-speech.wav", raw);
    Save(dir / "quiet-speech.wav", quiet);
    const struct {
        const char* input;
        double target;
    } cases[] = {{"demo.wav", -5.0}, {"loud-speech.wav", -8.0}, {"quiet-speech.wav", -8.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string target = std::to_string(static_cast<int>(c.target));
        ASSERT_EQ(Run(std::string("process ") + c.input + " io/processed.wav -q"), 0);
        ASSERT_EQ(Run(std::string("process ") + c.input + " io/out.wav --json --target-lufs " +
                      target + " > report.json"),
                  0)
            << Slurp(dir / "err.txt");
        const nlohmann::json j = nlohmann::json::parse(Slurp(dir / "report.json"));
        const nlohmann::json& d = j["delivery"];
        const Audio processed = Load(dir / "io" / "processed.wav");
        const Audio out = Load(dir / "io" / "out.wav");
        const Measured m = Measure(out);
        // Missed, said so, and the output is what the report says.
        EXPECT_FALSE(d["target_reached"].get<bool>());
        EXPECT_EQ(d["target_shortfall"], "limiting");
        EXPECT_LT(m.lufs, c.target - 0.5);
        EXPECT_NEAR(j["out"]["integrated_lufs"].get<double>(), m.lufs, 0.05);
        EXPECT_LE(m.truePeakDb, -1.0 + 0.05);
        // More gain gave too little: the gain stays within reach of what a plain
        // normaliser would give, and the limiter within the same bound.
        const double naive = c.target - Measure(processed).lufs;
        EXPECT_LE(d["gain_db"].get<double>(), naive + 12.0);
        // The pauses stay well under the speech (the old search brought them
        // within a few dB of it), lifted by no more than the gain.
        const double gap = WindowLevelDb(out, 0.9) - WindowLevelDb(out, 0.1);
        EXPECT_GT(gap, 0.4 * (WindowLevelDb(processed, 0.9) - WindowLevelDb(processed, 0.1)));
        EXPECT_LE(WindowLevelDb(out, 0.1), WindowLevelDb(processed, 0.1) + d["gain_db"].get<double>() + 0.5);
    }
    // The text says what was reached, and where it stopped.
    ASSERT_EQ(Run("process demo.wav io/out.wav --target-lufs -5 > report.txt"), 0);
    const std::string report = Slurp(dir / "report.txt");
    EXPECT_NE(report.find("warning: target -5.0 LUFS not reached: "), std::string::npos) << report;
    EXPECT_NE(report.find(" LUFS at the ceiling with "), std::string::npos) << report;
}

// A quiet recording far from the target: the gain stops at its limit (the
// noise floor rises by no more than that) and the report says so.
TEST_F(DeliverExe, TheGainOfATargetHasALimit) {
    Audio music = Load(dir / "music.wav");
    const double before = Measure(music).lufs;
    const double cut = std::pow(10.0, (-62.0 - before) / 20.0);
    for (int16_t& s : music.samples) s = static_cast<int16_t>(std::lrint(s * cut));
    Save(dir / "faint.wav", music);
    const double faint = Measure(music).lufs;
    ASSERT_NEAR(faint, -62.0, 1.0);
    ASSERT_EQ(Run("process faint.wav io/out.wav --bypass --json --deliver ebu-r128 > report.json"),
              0)
        << Slurp(dir / "err.txt");
    const nlohmann::json j = nlohmann::json::parse(Slurp(dir / "report.json"));
    EXPECT_EQ(j["delivery"]["gain_db"].get<double>(), 30.0);
    EXPECT_FALSE(j["delivery"]["target_reached"].get<bool>());
    EXPECT_EQ(j["delivery"]["target_shortfall"], "gain_limit");
    // 30 dB more, sample for sample (to the rounding of the output).
    const Audio out = Load(dir / "io" / "out.wav");
    ASSERT_EQ(out.samples.size(), music.samples.size());
    const double factor = std::pow(10.0, 30.0 / 20.0);
    double worst = 0.0;
    for (size_t i = 0; i < out.samples.size(); ++i) {
        worst = std::max(worst, std::fabs(out.samples[i] - music.samples[i] * factor));
    }
    EXPECT_LE(worst, 1.0);
    ASSERT_EQ(Run("process faint.wav io/out.wav --bypass --deliver ebu-r128 > report.txt"), 0);
    const std::string report = Slurp(dir / "report.txt");
    EXPECT_NE(report.find("warning: target -23.0 LUFS not reached: "), std::string::npos) << report;
    EXPECT_NE(report.find(" LUFS with the largest gain a target applies, +30 dB"), std::string::npos)
        << report;
}

// Audio that is all below the absolute gate has no loudness to correct: ±1 LSB
// noise and digital silence, processed and passed through, come out as they
// would without the target, and the report says that the loudness could not be
// measured (no infinite gain, and JSON that parses with numbers).
TEST_F(DeliverExe, ATargetOnAudioBelowTheGateLeavesItAsItWas) {
    Audio noise{2, 44100, {}};
    uint32_t seed = 12345;
    for (int i = 0; i < 3 * 44100 * 2; ++i) {
        seed = seed * 1664525u + 1013904223u;
        noise.samples.push_back(static_cast<int16_t>(static_cast<int>(seed >> 30) % 3 - 1));
    }
    Save(dir / "noise.wav", noise);
    Save(dir / "silence.wav", Audio{2, 44100, std::vector<int16_t>(3 * 44100 * 2, 0)});
    // (Processed, the noise is raised by the input AGC above the gate.)
    const struct {
        const char* input;
        const char* bypass;
    } cases[] = {{"noise.wav", " --bypass"}, {"silence.wav", " --bypass"}, {"silence.wav", ""}};
    for (const auto& [input, bypass] : cases) {
        {
            SCOPED_TRACE(std::string(input) + bypass);
            ASSERT_EQ(Run(std::string("process ") + input + " io/plain.wav -q" + bypass), 0);
            ASSERT_EQ(Run(std::string("process ") + input + " io/out.wav --json --target-lufs -23" +
                          bypass + " > report.json"),
                      0)
                << Slurp(dir / "err.txt");
            EXPECT_EQ(Load(dir / "io" / "out.wav").samples, Load(dir / "io" / "plain.wav").samples);
            if (*bypass != 0) {
                EXPECT_EQ(Load(dir / "io" / "out.wav").samples, Load(dir / input).samples);
            }
            const std::string text = Slurp(dir / "report.json");
            nlohmann::json j;
            ASSERT_NO_THROW(j = nlohmann::json::parse(text)) << text;
            const nlohmann::json& d = j["delivery"];
            ASSERT_TRUE(d["gain_db"].is_number()) << text;
            EXPECT_EQ(d["gain_db"].get<double>(), 0.0);
            EXPECT_EQ(d["target_shortfall"], "unmeasurable");
            EXPECT_FALSE(d["target_reached"].get<bool>());
            ASSERT_EQ(Run(std::string("process ") + input + " io/out.wav --target-lufs -23" + bypass +
                          " > report.txt"),
                      0);
            const std::string report = Slurp(dir / "report.txt");
            EXPECT_NE(report.find("the loudness could not be measured"), std::string::npos) << report;
            EXPECT_EQ(report.find("gain inf"), std::string::npos) << report;
            EXPECT_EQ(report.find("gain +inf"), std::string::npos) << report;
        }
    }
}

TEST_F(DeliverExe, AnInterruptedTargetRunLeavesNothing) {
    // Both passes: interrupted while the processed audio is still coming in
    // (the input pipe held open) and, for a long input, possibly in the second.
    const std::string input = Slurp(dir / "music.wav");
    for (int sig : {SIGINT, SIGTERM}) {
        std::ofstream(dir / "io" / "out.wav") << "precious";
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            ::dup2(p[0], STDIN_FILENO);
            ::close(p[1]);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::execl(TESSEL51_EXE, TESSEL51_EXE, "process", "-", "io/out.wav", "-q", "--deliver",
                    "podcast", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(p[0]);
        ASSERT_EQ(::write(p[1], input.data(), input.size() / 2),
                  static_cast<ssize_t>(input.size() / 2));
        bool started = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!started && std::chrono::steady_clock::now() < end) {
            for (const std::string& name : Names(dir / "io")) {
                std::error_code ec;
                if (name.find(".tessel51-") != std::string::npos &&
                    fs::file_size(dir / "io" / name, ec) > 1000 && !ec) {
                    started = true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(started);
        ::kill(pid, sig);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(p[1]);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
        EXPECT_EQ(Names(dir / "io"), std::vector<std::string>{"out.wav"}) << sig;
        EXPECT_EQ(Slurp(dir / "io" / "out.wav"), "precious") << sig;
    }
}

TEST_F(DeliverExe, ServePcmLimitsLikeProcessAfterItsLatency) {
    const std::string wav = Slurp(dir / "music.wav");
    std::ofstream(dir / "music.raw", std::ios::binary) << wav.substr(44);
    ASSERT_EQ(Run("process music.wav plain.wav -q"), 0);
    ASSERT_EQ(Run("process music.wav limited.wav -q --true-peak -1"), 0);
    const std::string port = std::to_string(41000 + getpid() % 1000);
    const std::string pcm = "serve --port " + port + " --pcm --channels 2 --rate 44100";
    // Without the option: the processed bytes, as before.
    ASSERT_EQ(Run(pcm + " < music.raw > served.raw"), 0) << Slurp(dir / "err.txt");
    EXPECT_EQ(Slurp(dir / "served.raw"), Slurp(dir / "plain.wav").substr(44));
    // With it: the limited bytes, later by the latency it reports.
    ASSERT_EQ(Run(pcm + " --true-peak -1 < music.raw > served.raw"), 0) << Slurp(dir / "err.txt");
    const std::string err = Slurp(dir / "err.txt");
    const size_t at = err.find("output ");
    ASSERT_NE(at, std::string::npos) << err;
    const int latency = std::stoi(err.substr(at + 7));
    EXPECT_NE(err.find("true-peak ceiling -1.0 dBTP"), std::string::npos) << err;
    const std::string served = Slurp(dir / "served.raw");
    const std::string limited = Slurp(dir / "limited.wav").substr(44);
    ASSERT_EQ(served.size(), limited.size() + static_cast<size_t>(latency) * 4);
    EXPECT_EQ(served.substr(static_cast<size_t>(latency) * 4), limited);
    EXPECT_EQ(served.substr(0, static_cast<size_t>(latency) * 4),
              std::string(static_cast<size_t>(latency) * 4, '\0'));
    // The option belongs to live audio.
    EXPECT_NE(Run("serve --port " + port + " --true-peak -1 < /dev/null"), 0);
}

TEST_F(DeliverExe, BadDeliveryOptionsAreUsageErrors) {
    for (const char* args :
         {"process music.wav io/x.wav --deliver radio", "process music.wav io/x.wav --true-peak 1",
          "process music.wav io/x.wav --target-lufs -80",
          "process music.wav io/x.wav --deliver podcast --target-lufs -16"}) {
        EXPECT_EQ(Run(args), 2) << args;
        EXPECT_FALSE(Slurp(dir / "err.txt").empty()) << args;
    }
    EXPECT_EQ(Names(dir / "io"), std::vector<std::string>{});
}

// The buffer of a target on standard output goes to the temporary folder under a
// fresh name: whatever another user planted there under a name (a link to a
// file of theirs, a named pipe, a folder) is neither followed, opened nor in the
// way, and nothing is left behind.
TEST_F(DeliverExe, TheBufferInTheTemporaryFolderTakesNoPlantedName) {
    fs::create_directories(dir / "tmp");
    std::ofstream(dir / "victim.w64") << "theirs";
    const std::string planted = "tessel51-stdout.w64";
    const struct {
        const char* what;
        std::string make;
    } kCases[] = {
        {"a link", "ln -s '" + (dir / "victim.w64").string() + "' tmp/" + planted},
        {"a named pipe", "mkfifo tmp/" + planted},
        {"a folder", "mkdir tmp/" + planted},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir / "tmp" / planted);
        ASSERT_EQ(std::system(("cd '" + dir.string() + "' && " + c.make).c_str()), 0);
        // A run that waits on the pipe is ended after a generous time and fails.
        const std::string run = "cd '" + dir.string() + "' && TMPDIR=tmp timeout 120 '" +
                                TESSEL51_EXE +
                                "' process music.wav - --deliver podcast -q > out.wav 2> err.txt";
        const int status = std::system(run.c_str());
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << Slurp(dir / "err.txt");
        EXPECT_GT(Load(dir / "out.wav").samples.size(), 44100u * 2 * 7);
        EXPECT_EQ(Names(dir / "tmp"), std::vector<std::string>{planted});
        EXPECT_EQ(Slurp(dir / "victim.w64"), "theirs");
    }
}

// A closed pipe ends the run with one clear line and leaves nothing; a device, a
// named pipe and /dev/stdout on a pipe are written like any output.
TEST_F(DeliverExe, PipesAndDevicesAsOutputs) {
    fs::create_directories(dir / "tmp");
    const std::string exe = "TMPDIR=tmp '" + std::string(TESSEL51_EXE) + "'";
    const auto bash = [&](const std::string& line) {
        std::ofstream(dir / "run.sh") << line << "\n";
        const std::string cmd = "cd '" + dir.string() + "' && bash run.sh";
        const int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // Into head: the reader goes away after a kilobyte.
    EXPECT_EQ(bash(exe + " process music.wav - --deliver podcast -q 2>err.txt | head -c 1000 "
                         ">/dev/null; exit ${PIPESTATUS[0]}"),
              1);
    const std::string message = Slurp(dir / "err.txt");
    EXPECT_NE(message.find("went away"), std::string::npos) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    EXPECT_EQ(Names(dir / "tmp"), std::vector<std::string>{});

    // /dev/stdout as the output and as the plot, with standard output a pipe.
    EXPECT_EQ(bash(exe + " process music.wav /dev/stdout -q 2>err.txt | cat > piped.wav; "
                         "exit ${PIPESTATUS[0]}"),
              0)
        << Slurp(dir / "err.txt");
    EXPECT_GT(Load(dir / "piped.wav").samples.size(), 44100u * 2 * 7);
    EXPECT_EQ(bash(exe + " process music.wav plotted.wav --plot /dev/stdout -q 2>err.txt | "
                         "cat > plot.svg; exit ${PIPESTATUS[0]}"),
              0)
        << Slurp(dir / "err.txt");
    EXPECT_NE(Slurp(dir / "plot.svg").find("<svg"), std::string::npos);

    // A target to a device and to a named pipe: measured first, then written.
    EXPECT_EQ(Run("process music.wav /dev/null --deliver podcast -q"), 0) << Slurp(dir / "err.txt");
    ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    EXPECT_EQ(bash("cat pipe.wav > fromfifo.wav & " + exe +
                   " process music.wav pipe.wav --deliver podcast -q 2>err.txt; rc=$?; wait; "
                   "exit $rc"),
              0)
        << Slurp(dir / "err.txt");
    EXPECT_GT(Slurp(dir / "fromfifo.wav").size(), 44100u * 4 * 7);
    EXPECT_EQ(Names(dir / "tmp"), std::vector<std::string>{});
}

}  // namespace
}  // namespace tessel
