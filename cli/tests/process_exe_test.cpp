// tessel51 process as a program: pipes, signals, the JSON summary and the
// settings path, seen from outside as a user's shell sees them.
#include <fcntl.h>
#include <signal.h>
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
        // Input: the demo programme passed through (8 s of stereo).
        ASSERT_EQ(Run({"demo", "in.wav", "--bypass", "-q"}), 0) << Slurp(err);
    }
    void TearDown() override { fs::remove_all(dir); }

    int Run(const std::vector<std::string>& args, const fs::path& input = {}) {
        Tool tool(args, dir, input, out, err);
        return ExitCode(tool.Wait());
    }

    fs::path dir;
    fs::path out = fs::temp_directory_path() / ("tessel51-exe-out-" + std::to_string(getpid()));
    fs::path err = fs::temp_directory_path() / ("tessel51-exe-err-" + std::to_string(getpid()));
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

}  // namespace
}  // namespace tessel
