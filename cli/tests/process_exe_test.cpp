// tessel51 process as a program: pipes, signals, the JSON summary and the
// settings path, seen from outside as a user's shell sees them.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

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

// The program as a child process: standard input from a file or from a pipe the
// test writes to, standard output and error into files, in a given directory.
class Tool {
public:
    Tool(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& input,
         const fs::path& out, const fs::path& err, bool pipeInput = false) {
        int p[2] = {-1, -1};
        if (pipeInput && ::pipe(p) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(cwd.c_str()) != 0) ::_exit(126);
            const int in =
                pipeInput ? p[0] : ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || o < 0 || e < 0) ::_exit(126);
            ::dup2(in, STDIN_FILENO);
            ::dup2(o, STDOUT_FILENO);
            ::dup2(e, STDERR_FILENO);
            if (pipeInput) ::close(p[1]);
            std::string exe = TESSEL51_EXE;
            std::vector<std::string> copy = args;
            std::vector<char*> argv{exe.data()};
            for (std::string& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
        if (pipeInput) {
            ::close(p[0]);
            in_ = p[1];
        }
    }
    ~Tool() {
        CloseInput();
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool Feed(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(in_, bytes.data(), bytes.size());
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }
    void CloseInput() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    int Wait() {
        if (status_ < 0) ::waitpid(pid_, &status_, 0);
        return status_;
    }
    void Signal(int sig) const { ::kill(pid_, sig); }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int status_ = -1;
};

int ExitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ProcessExe : public ::testing::Test {
protected:
    void SetUp() override {
        // A child that ends early must fail a test, not kill it with SIGPIPE.
        ::signal(SIGPIPE, SIG_IGN);
        dir = fs::temp_directory_path() /
              ("tessel51-exe-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "io");
        // The child's standard output and error, beside the folder and removed with it.
        out = dir.string() + ".out";
        err = dir.string() + ".err";
        // Input: the demo programme passed through (8 s of stereo).
        ASSERT_EQ(Run({"demo", "in.wav", "--bypass", "-q"}), 0) << Slurp(err);
    }
    void TearDown() override {
        fs::remove_all(dir);
        fs::remove(out);
        fs::remove(err);
    }

    int Run(const std::vector<std::string>& args, const fs::path& input = {}) {
        Tool tool(args, dir, input, out, err);
        return ExitCode(tool.Wait());
    }

    fs::path dir;
    fs::path out;
    fs::path err;
};

TEST_F(ProcessExe, StandardInputAndOutputCarryTheSameBytesAsFiles) {
    ASSERT_EQ(Run({"process", "in.wav", "ref.wav", "-q"}), 0) << Slurp(err);
    const std::string ref = Slurp(dir / "ref.wav");
    // A file on standard input, WAV on standard output; the report goes to
    // standard error so that the audio stays clean.
    ASSERT_EQ(Run({"process", "-", "-"}, dir / "in.wav"), 0) << Slurp(err);
    EXPECT_EQ(Slurp(out), ref);
    EXPECT_NE(Slurp(err).find("LUFS"), std::string::npos);
    // A real pipe (no seeking, no length known in advance to the reader).
    {
        Tool tool({"process", "-", "-", "-q"}, dir, {}, out, err, true);
        std::thread feeder([&] {
            tool.Feed(Slurp(dir / "in.wav"));
            tool.CloseInput();
        });
        const int status = tool.Wait();
        feeder.join();
        ASSERT_EQ(ExitCode(status), 0) << Slurp(err);
    }
    EXPECT_EQ(Slurp(out), ref);
    // A stream that announces no length (ffmpeg writes 0xFFFFFFFF as both sizes):
    // the file gets its true sizes, standard output the same stream form.
    std::string unsized = Slurp(dir / "in.wav");
    unsized.replace(4, 4, "\xFF\xFF\xFF\xFF");
    unsized.replace(40, 4, "\xFF\xFF\xFF\xFF");
    for (const char* target : {"sized.wav", "-"}) {
        Tool tool({"process", "-", target, "-q"}, dir, {}, out, err, true);
        std::thread feeder([&] {
            tool.Feed(unsized);
            tool.CloseInput();
        });
        const int status = tool.Wait();
        feeder.join();
        ASSERT_EQ(ExitCode(status), 0) << target << Slurp(err);
    }
    EXPECT_EQ(Slurp(dir / "sized.wav"), ref);
    std::string streamed = Slurp(out);
    ASSERT_EQ(streamed.size(), ref.size());
    EXPECT_EQ(streamed.substr(4, 4), "\xFF\xFF\xFF\xFF");
    EXPECT_EQ(streamed.substr(44), ref.substr(44));
    // Standard input into a FLAC file.
    ASSERT_EQ(Run({"process", "-", "out.flac", "-q"}, dir / "in.wav"), 0) << Slurp(err);
    EXPECT_TRUE(fs::exists(dir / "out.flac"));
    // FLAC and RF64 on standard input: from a file they read as the file does; a
    // pipe cannot carry them (libsndfile loses sync or shifts the samples), which
    // the message says instead of writing short or shifted audio.
    ASSERT_EQ(Run({"process", "in.wav", "in.rf64", "-q", "--bypass"}), 0) << Slurp(err);
    for (const char* name : {"out.flac", "in.rf64"}) {
        ASSERT_EQ(Run({"process", name, "direct.wav", "-q"}), 0) << Slurp(err);
        ASSERT_EQ(Run({"process", "-", "redirected.wav", "-q"}, dir / name), 0) << Slurp(err);
        EXPECT_EQ(Slurp(dir / "redirected.wav"), Slurp(dir / "direct.wav")) << name;
        std::ofstream(dir / "piped.wav") << "precious";
        Tool tool({"process", "-", "piped.wav", "-q"}, dir, {}, out, err, true);
        std::thread feeder([&] {
            tool.Feed(Slurp(dir / name));
            tool.CloseInput();
        });
        const int status = tool.Wait();
        feeder.join();
        EXPECT_EQ(ExitCode(status), 1) << name;
        EXPECT_NE(Slurp(err).find("from a pipe only"), std::string::npos) << Slurp(err);
        EXPECT_EQ(Slurp(dir / "piped.wav"), "precious") << name;
    }
    // Standard output carries WAV only.
    EXPECT_EQ(Run({"process", "in.wav", "-", "--format", "flac"}), 1);
    EXPECT_NE(Slurp(err).find("WAV only"), std::string::npos);
}

TEST_F(ProcessExe, AnInterruptedRunLeavesNoPartialOrTemporaryFile) {
    const std::string input = Slurp(dir / "in.wav");
    for (int sig : {SIGINT, SIGTERM}) {
        std::ofstream(dir / "io" / "out.wav") << "precious";
        Tool tool({"process", "-", "io/out.wav", "-q"}, dir, {}, out, err, true);
        // The header and a part of the audio; the rest never comes, so the run is
        // caught in the middle, with its temporary file written to.
        ASSERT_TRUE(tool.Feed(std::string_view(input).substr(0, input.size() / 2)));
        bool started = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!started && std::chrono::steady_clock::now() < end) {
            for (const std::string& name : Names(dir / "io")) {
                std::error_code ec;
                if (name.find(".tessel51-") != std::string::npos &&
                    fs::file_size(dir / "io" / name, ec) > 44 && !ec) {
                    started = true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(started);
        tool.Signal(sig);
        const int status = tool.Wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
        EXPECT_EQ(Names(dir / "io"), std::vector<std::string>{"out.wav"}) << sig;
        EXPECT_EQ(Slurp(dir / "io" / "out.wav"), "precious") << sig;
    }
}

TEST_F(ProcessExe, TheJsonSummaryParses) {
    ASSERT_EQ(Run({"process", "in.wav", "out.wav", "--json"}), 0) << Slurp(err);
    const nlohmann::json j = nlohmann::json::parse(Slurp(out));
    EXPECT_EQ(j["channels"], 2);
    EXPECT_EQ(j["sample_rate"], 44100);
    EXPECT_EQ(j["frames"], 8 * 44100);
    EXPECT_EQ(j["in"]["sample_peak_dbfs"].size(), 2u);
    for (const char* side : {"in", "out"}) {
        EXPECT_TRUE(j[side]["integrated_lufs"].is_number()) << side;
        EXPECT_TRUE(j[side]["loudness_range_lu"].is_number()) << side;
        EXPECT_TRUE(j[side]["true_peak_dbtp"].is_number()) << side;
    }
    // Processing makes the programme louder; true peaks read at or above sample peaks.
    EXPECT_GT(j["out"]["integrated_lufs"].get<double>(), j["in"]["integrated_lufs"].get<double>());
    for (const char* side : {"in", "out"}) {
        EXPECT_GE(j[side]["true_peak_dbtp"].get<double>() + 0.01,
                  j[side]["sample_peak_dbfs"][0].get<double>())
            << side;
    }

    // A batch with a bad file: one object, the failure in it, exit status 1.
    std::ofstream(dir / "bad.wav") << "nonsense";
    ASSERT_EQ(Run({"process", "in.wav", "bad.wav", "--output-dir", "io", "--json", "-j", "2"}), 1);
    const nlohmann::json b = nlohmann::json::parse(Slurp(out));
    EXPECT_EQ(b["failed"], 1);
    ASSERT_EQ(b["files"].size(), 2u);
    EXPECT_EQ(b["files"][0]["output"], "io/in.wav");
    EXPECT_TRUE(b["files"][1]["error"].is_string());
    EXPECT_EQ(Names(dir / "io"), std::vector<std::string>{"in.wav"});

    // A single file that fails: still one object, with the error.
    ASSERT_EQ(Run({"process", "bad.wav", "out2.wav", "--json"}), 1);
    const nlohmann::json e = nlohmann::json::parse(Slurp(out));
    EXPECT_EQ(e["input"], "bad.wav");
    EXPECT_TRUE(e["error"].is_string());
    EXPECT_FALSE(fs::exists(dir / "out2.wav"));

    // With the audio on standard output, the JSON goes to standard error.
    ASSERT_EQ(Run({"process", "-", "-", "--json"}, dir / "in.wav"), 0);
    EXPECT_EQ(nlohmann::json::parse(Slurp(err))["output"], "-");
}

TEST_F(ProcessExe, SettingsPathIsTakenFromTheCurrentDirectory) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"process", "in.wav", "out.wav"},
          std::vector<std::string>{"demo", "demo.wav"}}) {
        fs::remove(dir / "mine.ini");
        std::vector<std::string> all = args;
        all.insert(all.end(), {"-q", "--settings", "mine.ini", "--save-state"});
        ASSERT_EQ(Run(all), 0) << args[0] << Slurp(err);
        EXPECT_NE(Slurp(dir / "mine.ini").find("[Dravena_state]"), std::string::npos) << args[0];
        EXPECT_FALSE(fs::exists(fs::path(TESSEL51_EXE).parent_path() / "mine.ini")) << args[0];
    }
}

TEST_F(ProcessExe, UsageErrorsExitWithTwo) {
    for (const std::vector<std::string>& args : {
             std::vector<std::string>{"process", "in.wav", "a.wav", "b.wav"},
             std::vector<std::string>{"process", "in.wav", "out.wav", "--format", "mp3"},
             std::vector<std::string>{"process", "in.wav", "--output-dir", "io", "--settings",
                                      "x.ini", "--save-state"},
             std::vector<std::string>{"process", "-", "--output-dir", "io"},
         }) {
        EXPECT_EQ(Run(args), 2) << args.back();
        EXPECT_FALSE(Slurp(err).empty());
    }
    EXPECT_EQ(Names(dir / "io"), std::vector<std::string>{});
}


// Every file a run writes differs from every file it reads and from the others,
// whatever the path looks like (./, a link, a hard link, standard input).
TEST_F(ProcessExe, WritesNeverLandOnFilesTheRunReadsOrWrites) {
    const std::string input = Slurp(dir / "in.wav");
    fs::create_symlink("in.wav", dir / "link.wav");
    fs::create_hard_link(dir / "in.wav", dir / "hard.wav");
    const struct {
        std::vector<std::string> args;
        bool stdinIsInput;
    } kCases[] = {
        {{"process", "in.wav", "out.wav", "--plot", "in.wav"}, false},
        {{"process", "in.wav", "out.wav", "--plot", "./link.wav"}, false},
        {{"process", "in.wav", "out.wav", "--plot", "hard.wav"}, false},
        {{"process", "in.wav", "out.wav", "--plot", "out.wav"}, false},
        {{"process", "in.wav", "out.wav", "--plot", "keep.ini", "--settings", "keep.ini"}, false},
        {{"process", "in.wav", "out.wav", "--settings", "in.wav", "--save-state"}, false},
        {{"process", "in.wav", "out.wav", "--settings", "out.wav", "--save-state"}, false},
        {{"process", "in.wav", "keep.ini", "--settings", "keep.ini"}, false},
        {{"process", "in.wav", "keep.brn", "--preset", "keep.brn"}, false},
        {{"process", "in.wav", "out.wav", "--plot", "plot.svg", "--settings", "plot.svg",
          "--save-state"},
         false},
        {{"demo", "out.wav", "--settings", "./out.wav", "--save-state"}, false},
        {{"process", "-", "in.wav"}, true},
        {{"process", "-", "link.wav"}, true},
    };
    for (const auto& c : kCases) {
        std::ofstream(dir / "out.wav") << "precious output";
        std::ofstream(dir / "keep.ini") << "[keep]\nvalue=1\n";
        std::ofstream(dir / "keep.brn") << "precious preset";
        std::ofstream(dir / "plot.svg") << "precious plot";
        std::vector<std::string> args = c.args;
        args.push_back("-q");
        EXPECT_EQ(Run(args, c.stdinIsInput ? dir / "in.wav" : fs::path()), 1)
            << args[1] << " " << args.back();
        EXPECT_NE(Slurp(err).find("refusing"), std::string::npos) << Slurp(err);
        EXPECT_EQ(Slurp(dir / "in.wav"), input);
        EXPECT_EQ(Slurp(dir / "out.wav"), "precious output");
        EXPECT_EQ(Slurp(dir / "keep.ini"), "[keep]\nvalue=1\n");
        EXPECT_EQ(Slurp(dir / "keep.brn"), "precious preset");
        EXPECT_EQ(Slurp(dir / "plot.svg"), "precious plot");
    }
    // The settings file read and written back with --save-state is one file by design.
    ASSERT_EQ(Run({"process", "in.wav", "out.wav", "-q", "--settings", "keep.ini",
                   "--save-state", "--plot", "plot.svg"}),
              0)
        << Slurp(err);
    EXPECT_NE(Slurp(dir / "keep.ini").find("[Dravena_state]"), std::string::npos);
}

// A link is written through and stays a link; a pipe or a device is written in
// place; a replaced output keeps its mode and owner.
TEST_F(ProcessExe, OutputsKeepWhatTheyAre) {
    ASSERT_EQ(Run({"process", "in.wav", "ref.wav", "-q"}), 0) << Slurp(err);
    const std::string ref = Slurp(dir / "ref.wav");
    // Output and settings file through links (one of them relative, into a folder).
    std::ofstream(dir / "io" / "real.wav") << "old";
    fs::create_symlink("io/real.wav", dir / "link.wav");
    fs::create_symlink(dir / "io" / "real.ini", dir / "link.ini");
    ASSERT_EQ(Run({"process", "in.wav", "link.wav", "-q", "--settings", "link.ini",
                   "--save-state"}),
              0)
        << Slurp(err);
    EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.ini"));
    EXPECT_EQ(Slurp(dir / "io" / "real.wav"), ref);
    EXPECT_NE(Slurp(dir / "io" / "real.ini").find("[Dravena_state]"), std::string::npos);

    // A named pipe: its reader gets the audio, and it stays a pipe. The test holds
    // a writer of its own so that the reader sees the end only after the run.
    const fs::path fifo = dir / "out.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int holder = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(holder, 0);
    ::fcntl(reader, F_SETFL, 0);
    std::string piped;
    std::thread drain([&] {
        char chunk[65536];
        for (ssize_t n; (n = ::read(reader, chunk, sizeof chunk)) > 0;) {
            piped.append(chunk, static_cast<size_t>(n));
        }
    });
    const int rc = Run({"process", "in.wav", "out.fifo", "-q"});
    ::close(holder);
    drain.join();
    ::close(reader);
    EXPECT_EQ(rc, 0) << Slurp(err);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(piped, ref);
    // Only root could replace a device: a node of its own for the null device,
    // never the system's /dev/null, which a faulty run would turn into a file.
    if (::geteuid() == 0 && ::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        EXPECT_EQ(Run({"process", "in.wav", "null", "-q"}), 0) << Slurp(err);
        EXPECT_TRUE(fs::is_character_file(dir / "null"));
        fs::remove(dir / "null");
    }
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"in.wav", "io", "link.ini", "link.wav",
                                                    "out.fifo", "ref.wav"}));

    // Mode (and owner, where the test may set one).
    for (mode_t mode : {0600, 0640, 0664}) {
        std::ofstream(dir / "io" / "mine.wav") << "old";
        ASSERT_EQ(::chmod((dir / "io" / "mine.wav").c_str(), mode), 0);
        const bool root = ::geteuid() == 0;
        if (root) {
            ASSERT_EQ(::chown((dir / "io" / "mine.wav").c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(Run({"process", "in.wav", "io/mine.wav", "-q"}), 0) << Slurp(err);
        struct stat st {};
        ASSERT_EQ(::stat((dir / "io" / "mine.wav").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
        if (root) {
            EXPECT_EQ(st.st_uid, 65534u);
        }
        EXPECT_EQ(Slurp(dir / "io" / "mine.wav"), ref);
    }
}

// An input that ends before the length it announced fails and keeps the
// existing output: a FLAC with a damaged middle, a stream cut short.
TEST_F(ProcessExe, AnInputThatEndsEarlyFailsAndKeepsTheOutput) {
    ASSERT_EQ(Run({"process", "in.wav", "whole.flac", "-q", "--bypass"}), 0) << Slurp(err);
    std::string flac = Slurp(dir / "whole.flac");
    ASSERT_GT(flac.size(), 20000u);
    for (size_t i = flac.size() / 3; i < flac.size() / 3 + 4000; ++i) flac[i] = '\0';
    std::ofstream(dir / "damaged.flac", std::ios::binary) << flac;
    std::ofstream(dir / "out.wav") << "precious";
    EXPECT_EQ(Run({"process", "damaged.flac", "out.wav", "-q"}), 1);
    EXPECT_NE(Slurp(err).find("ended after"), std::string::npos) << Slurp(err);
    EXPECT_EQ(Slurp(dir / "out.wav"), "precious");

    const std::string wav = Slurp(dir / "in.wav");
    Tool tool({"process", "-", "out.wav", "-q"}, dir, {}, out, err, true);
    std::thread feeder([&] {
        tool.Feed(std::string_view(wav).substr(0, wav.size() / 2));
        tool.CloseInput();
    });
    const int status = tool.Wait();
    feeder.join();
    EXPECT_EQ(ExitCode(status), 1);
    EXPECT_NE(Slurp(err).find("ended after"), std::string::npos) << Slurp(err);
    EXPECT_EQ(Slurp(dir / "out.wav"), "precious");
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"damaged.flac", "in.wav", "io", "out.wav",
                                                    "whole.flac"}));
}

TEST_F(ProcessExe, ACutFileOfEveryFormatThatAnnouncesItsLengthFails) {
    // Each container's header says how long the audio is; cut at half its size,
    // the file holds half of that (libsndfile reads what is there without a word).
    ASSERT_EQ(Run({"process", "in.wav", "whole.aiff", "-q", "--bypass"}), 0) << Slurp(err);
    ASSERT_EQ(Run({"process", "in.wav", "whole.w64", "-q", "--bypass"}), 0) << Slurp(err);
    // AU by hand: 24-byte header, 16-bit big-endian samples.
    const std::string wav = Slurp(dir / "in.wav");
    ASSERT_EQ(wav.substr(36, 4), "data");
    const std::string pcm = wav.substr(44);
    std::string au = ".snd";
    for (uint32_t word : {24u, static_cast<uint32_t>(pcm.size()), 3u, 44100u, 2u}) {
        for (int shift = 24; shift >= 0; shift -= 8) au += static_cast<char>((word >> shift) & 0xFF);
    }
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        au += pcm[i + 1];
        au += pcm[i];
    }
    std::ofstream(dir / "whole.au", std::ios::binary) << au;
    for (const char* name : {"in.wav", "whole.aiff", "whole.w64", "whole.au"}) {
        SCOPED_TRACE(name);
        // The whole file goes through.
        ASSERT_EQ(Run({"process", name, "check.wav", "-q"}), 0) << Slurp(err);
        const std::string whole = Slurp(dir / name);
        std::ofstream(dir / "cut", std::ios::binary) << whole.substr(0, whole.size() / 2);
        const std::string cut = std::string("cut") + fs::path(name).extension().string();
        fs::rename(dir / "cut", dir / cut);
        std::ofstream(dir / "out.wav") << "precious";
        EXPECT_EQ(Run({"process", cut, "out.wav", "-q"}), 1);
        EXPECT_NE(Slurp(err).find("ended after"), std::string::npos) << Slurp(err);
        EXPECT_NE(Slurp(err).find("out.wav was not written"), std::string::npos) << Slurp(err);
        EXPECT_EQ(Slurp(dir / "out.wav"), "precious");
        fs::remove(dir / cut);
    }
}

// What cannot be written is found before the audio is; what fails afterwards
// leaves the audio written and says so.
TEST_F(ProcessExe, AFailureAfterTheAudioSaysWhatWasWritten) {
    EXPECT_EQ(Run({"process", "in.wav", "out.wav", "-q", "--plot", "nofolder/plot.svg"}), 1);
    EXPECT_NE(Slurp(err).find("no folder"), std::string::npos) << Slurp(err);
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
    // A settings link into a missing folder passes the checks but cannot be written.
    fs::create_symlink("gone/s.ini", dir / "s.ini");
    EXPECT_EQ(Run({"process", "in.wav", "out.wav", "-q", "--settings", "s.ini", "--save-state"}),
              1);
    const std::string message = Slurp(err);
    EXPECT_NE(message.find("out.wav was written"), std::string::npos) << message;
    EXPECT_NE(message.find("cannot write the settings file"), std::string::npos) << message;
    EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
    EXPECT_TRUE(fs::exists(dir / "out.wav"));
}

// Settings paths: never cut, never silently ignored.
TEST_F(ProcessExe, SettingsPathsAreRefusedRatherThanCutOrIgnored) {
    const fs::path deep = dir / std::string(120, 'a') / std::string(120, 'b');
    fs::create_directories(deep);
    ASSERT_GT((deep / "s.ini").string().size(), 255u);
    std::ofstream(deep / "old.ini") << "[Dravena_state]\n";
    fs::create_directories(dir / "folder.ini");
    const struct {
        std::vector<std::string> extra;
        const char* message;
    } kCases[] = {
        {{"--settings", (deep / "s.ini").string(), "--save-state"}, "at most 255"},
        {{"--settings", (deep / "old.ini").string()}, "at most 255"},
        {{"--settings", "missing.ini"}, "not found"},
        {{"--settings", "folder.ini"}, "is a folder"},
        {{"--settings", "folder.ini", "--save-state"}, "is a folder"},
    };
    for (const auto& c : kCases) {
        std::vector<std::string> args{"process", "in.wav", "out.wav", "-q"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(Run(args), 1) << c.extra[1];
        EXPECT_NE(Slurp(err).find(c.message), std::string::npos) << Slurp(err);
        EXPECT_FALSE(fs::exists(dir / "out.wav")) << c.extra[1];
    }
    EXPECT_EQ(Names(deep), std::vector<std::string>{"old.ini"});
    EXPECT_EQ(Names(dir), (std::vector<std::string>{std::string(120, 'a'), "folder.ini", "in.wav",
                                                    "io"}));
}

TEST_F(ProcessExe, MessagesSayWhatIsWrong) {
    fs::create_directories(dir / "presets");
    const struct {
        std::vector<std::string> args;
        int code;
        const char* message;
    } kCases[] = {
        {{"process", "in.wav", "out.wav", "--preset", "nosuch.brn"}, 1, "not found"},
        {{"process", "in.wav", "out.wav", "--preset", "presets/nosuch.brn"}, 1, "not found"},
        {{"process", "in.wav", "out.wav", "--preset", "presets"}, 1, "is a folder"},
        {{"process", "io", "out.wav"}, 1, "is a folder, not an audio file"},
        {{"process", "/dev/zero", "out.wav"}, 1, "is a device, not an audio file"},
        {{"process", "in.wav", "outs/"}, 1, "is a folder; give a file name"},
        {{"process", "in.wav", "io"}, 1, "is a folder; give a file name"},
        {{"procss", "in.wav", "out.wav"}, 2, "unknown command \"procss\""},
        {{"process", "in.wav", "--output-dir", "io", "--jobs", "abc"}, 2, "whole number"},
        {{"process", "in.wav", "--output-dir", "io", "--jobs", "0"}, 2, "range 1 to 256"},
        {{"process", "in.wav", "out.wav", "--format", ""}, 2, "--format needs a name"},
        {{"demo", "out.wav", "--format", ""}, 2, "--format needs a name"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(Run(c.args), c.code) << c.args[1] << " " << c.args.back();
        EXPECT_NE(Slurp(err).find(c.message), std::string::npos) << Slurp(err);
    }
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"in.wav", "io", "presets"}));
    EXPECT_TRUE(Names(dir / "io").empty());
}

// The shipped presets are in the preset folder beside the program: a bare name,
// with or without its extension, loads the same file as its path in presets/.
TEST_F(ProcessExe, ShippedPresetsAreFoundByName) {
    ASSERT_EQ(Run({"process", "in.wav", "io/plain.wav", "-q"}), 0) << Slurp(err);
    for (const char* name : {"Speech", "Loud Broadcast"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(TESSEL_PRESETS_DIR) + "/" + name + ".brn";
        ASSERT_EQ(Run({"process", "in.wav", "io/by-path.wav", "-q", "--preset", path}), 0)
            << Slurp(err);
        for (const std::string& given : {std::string(name), std::string(name) + ".brn"}) {
            ASSERT_EQ(Run({"process", "in.wav", "io/by-name.wav", "-q", "--preset", given}), 0)
                << Slurp(err);
            EXPECT_EQ(Slurp(dir / "io" / "by-name.wav"), Slurp(dir / "io" / "by-path.wav"));
        }
        EXPECT_NE(Slurp(dir / "io" / "by-path.wav"), Slurp(dir / "io" / "plain.wav"));
    }
    // A name that is not there still says where it looked.
    EXPECT_EQ(Run({"process", "in.wav", "io/x.wav", "--preset", "Nosuch"}), 1);
    EXPECT_NE(Slurp(err).find("not found (looked here and in the preset folder"), std::string::npos)
        << Slurp(err);
}

// A settings file is read as it always was (a value that is no number counts as
// its leading digits, 0 without any; an unknown key is ignored), but process
// says so once per such line, with the line number; a file the tool wrote gets
// no warning.
TEST_F(ProcessExe, SettingsLinesTakenSilentlyAreWarnedAbout) {
    ASSERT_EQ(Run({"process", "in.wav", "io/x.wav", "-q", "--settings", "mine.ini", "--save-state"}), 0)
        << Slurp(err);
    ASSERT_EQ(Run({"process", "in.wav", "io/x.wav", "--settings", "mine.ini"}), 0) << Slurp(err);
    EXPECT_EQ(Slurp(err).find("warning"), std::string::npos) << Slurp(err);
    const std::string written = Slurp(dir / "mine.ini");
    // The live preset's lim_drive, and two lines of our own after its heading.
    const std::string heading = "[Dravena_saved_preset]\n";
    const size_t at = written.find(heading);
    ASSERT_NE(at, std::string::npos) << written;
    const size_t drive = written.find("lim_drive=", at);
    ASSERT_NE(drive, std::string::npos);
    const size_t driveEnd = written.find('\n', drive);
    auto withDrive = [&](const std::string& value, const std::string& extra) {
        std::string text = written.substr(0, drive) + "lim_drive=" + value + written.substr(driveEnd);
        text.insert(at + heading.size(), extra);
        return text;
    };
    const int headingLine =
        static_cast<int>(std::count(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(at), '\n')) + 1;
    std::ofstream(dir / "zero.ini") << withDrive("0", "");
    std::ofstream(dir / "odd.ini") << withDrive("banana", "colour=blue\nmbratio=12abc\n");
    ASSERT_EQ(Run({"process", "in.wav", "io/zero.wav", "-q", "--settings", "zero.ini"}), 0);
    ASSERT_EQ(Run({"process", "in.wav", "io/odd.wav", "--settings", "odd.ini"}), 0) << Slurp(err);
    const std::string messages = Slurp(err);
    EXPECT_NE(messages.find("odd.ini line " + std::to_string(headingLine + 1) +
                            ": unknown key \"colour\""),
              std::string::npos)
        << messages;
    EXPECT_NE(messages.find("odd.ini line " + std::to_string(headingLine + 2) +
                            ": mbratio=12abc is not a whole number (read as 12)"),
              std::string::npos)
        << messages;
    EXPECT_NE(messages.find(": lim_drive=banana is not a whole number (read as 0)"), std::string::npos)
        << messages;
    EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 3) << messages;
    // Read as before: banana is 0.
    std::ofstream(dir / "odd.ini") << withDrive("banana", "");
    ASSERT_EQ(Run({"process", "in.wav", "io/odd.wav", "-q", "--settings", "odd.ini"}), 0);
    EXPECT_EQ(Slurp(dir / "io" / "odd.wav"), Slurp(dir / "io" / "zero.wav"));
}

// An output extension that names a format the tool does not write gets WAV, and
// a line saying so; an input it cannot read names the ffmpeg pipe.
TEST_F(ProcessExe, FormatsTheToolDoesNotHandleAreNamed) {
    ASSERT_EQ(Run({"process", "in.wav", "io/o.mp3"}), 0) << Slurp(err);
    EXPECT_NE(Slurp(err).find("io/o.mp3 was written as WAV: .mp3 is not a format this tool writes"),
              std::string::npos)
        << Slurp(err);
    EXPECT_EQ(Slurp(dir / "io" / "o.mp3").substr(0, 4), "RIFF");
    ASSERT_EQ(Run({"process", "in.wav", "io/o.wav"}), 0);
    EXPECT_EQ(Slurp(err).find("written as"), std::string::npos) << Slurp(err);
    std::ofstream(dir / "talk.m4a") << std::string(4096, 'x');
    EXPECT_EQ(Run({"process", "talk.m4a", "io/t.wav"}), 1);
    EXPECT_NE(Slurp(err).find("ffmpeg -loglevel error -i talk.m4a -f wav - | tessel51 process - OUTPUT"),
              std::string::npos)
        << Slurp(err);
}

// Output names up to the longest a file may have (the temporary name is cut to fit).
TEST_F(ProcessExe, LongOutputNamesWork) {
    for (size_t length : {200u, 233u, 255u}) {
        const std::string name = std::string(length - 4, 'n') + ".wav";
        ASSERT_EQ(Run({"process", "in.wav", "io/" + name, "-q"}), 0) << length << Slurp(err);
        EXPECT_EQ(Names(dir / "io"), std::vector<std::string>{name});
        fs::remove(dir / "io" / name);
    }
}

// Names that are not UTF-8 still give JSON and an SVG that parse.
TEST_F(ProcessExe, NamesThatAreNotUtf8GiveValidJsonAndSvg) {
    const std::string latin1 = "caf\xE9.wav";
    fs::copy_file(dir / "in.wav", dir / latin1);
    ASSERT_EQ(Run({"process", latin1, "io/" + latin1, "--json", "--plot", "io/plot.svg"}), 0)
        << Slurp(err);
    const nlohmann::json j = nlohmann::json::parse(Slurp(out));  // throws on bad UTF-8
    EXPECT_EQ(j["input"], "caf\xEF\xBF\xBD.wav");
    const std::string svg = Slurp(dir / "io" / "plot.svg");
    EXPECT_EQ(svg.find("caf\xE9"), std::string::npos);
    EXPECT_NE(svg.find("caf\xEF\xBF\xBD.wav"), std::string::npos);
    // A batch likewise.
    ASSERT_EQ(Run({"process", latin1, "--output-dir", "batch", "--json"}), 0) << Slurp(err);
    EXPECT_EQ(nlohmann::json::parse(Slurp(out))["files"][0]["output"], "batch/caf\xEF\xBF\xBD.wav");
}

// Temporary files of killed runs are cleared beside the output at the next run;
// those of live runs, fresh ones, and other files are left alone.
TEST_F(ProcessExe, LeftOverTemporaryFilesAreCleared) {
    // A process number that is not running (the highest one the system hands out).
    pid_t dead = 4194304;
    while (dead > 1 && ::kill(dead, 0) == 0) --dead;
    const std::string stale = ".out.wav.tessel51-" + std::to_string(dead) + "-0.part";
    const std::string fresh = ".out.wav.tessel51-" + std::to_string(dead) + "-1.part";
    const std::string live = ".out.wav.tessel51-1-0.part";  // init is always running
    const std::string other = ".other.part";
    for (const std::string& name : {stale, fresh, live, other}) {
        std::ofstream(dir / "io" / name) << "left over";
    }
    for (const std::string& name : {stale, live, other}) {
        fs::last_write_time(dir / "io" / name,
                            fs::file_time_type::clock::now() - std::chrono::hours(2));
    }
    ASSERT_EQ(Run({"process", "in.wav", "io/out.wav", "-q"}), 0) << Slurp(err);
    std::vector<std::string> kept{live, fresh, other, "out.wav"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(Names(dir / "io"), kept);

    // Past a file-size limit the run fails through its error path, which removes
    // its temporary file (the limit's signal would kill it first and leave one).
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const int rc = Run({"process", "in.wav", "io/big.wav", "-q"});
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(rc, 1);
    EXPECT_NE(Slurp(err).find("File too large"), std::string::npos) << Slurp(err);
    EXPECT_EQ(Names(dir / "io"), kept);
}

// A batch makes its output folder, parents included.
TEST_F(ProcessExe, OutputDirIsMadeWithItsParents) {
    ASSERT_EQ(Run({"process", "in.wav", "--output-dir", "new/deeper", "-q"}), 0) << Slurp(err);
    EXPECT_EQ(Names(dir / "new" / "deeper"), std::vector<std::string>{"in.wav"});
    // A folder that cannot be made (a file is in the way): every file fails, with the reason.
    std::ofstream(dir / "file") << "x";
    EXPECT_EQ(Run({"process", "in.wav", "--output-dir", "file/sub", "-q"}), 1);
    EXPECT_NE(Slurp(err).find("cannot make the output folder file/sub"), std::string::npos)
        << Slurp(err);
}

}  // namespace
}  // namespace tessel
