// What the native tool reads as a settings or preset file: only a regular file of
// at most kIniMaxFileBytes; a device, a folder or a recording given by mistake is
// refused at once with the reason, and nothing is written.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "persistence/ini.h"
#include "transport/tests/temp_dir.h"

namespace tessel {
namespace {

namespace fs = std::filesystem;

// Runs the program with standard error into a file; the exit code and that text.
int RunTool(const std::vector<std::string>& args, const std::string& dir, std::string& err) {
    const std::string errPath = dir + "stderr.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        const int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int n = ::open("/dev/null", O_RDWR);
        if (e < 0 || n < 0) ::_exit(126);
        ::dup2(n, STDIN_FILENO);
        ::dup2(n, STDOUT_FILENO);
        ::dup2(e, STDERR_FILENO);
        std::string exe = TESSEL51_EXE;
        std::vector<std::string> copy = args;
        std::vector<char*> argv{exe.data()};
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::ifstream in(errPath, std::ios::binary);
    err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ReadLimits, SettingsAndPresetsThatCannotBeSuchFilesAreRefused) {
    testing_util::TempDir dir;
    // A recording given as a preset: 64 MiB (sparse, so it takes no room).
    const std::string recording = dir.File("recording.wav");
    testing_util::WriteBytes(recording, "RIFF");
    fs::resize_file(recording, 64u * 1024u * 1024u);
    fs::create_directory(dir.File("folder.brn"));
    const std::string tooLarge = "file too large (more than 1048576 bytes)";
    const struct {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"--settings", "/dev/zero"},
         "the settings file /dev/zero is not a regular file"},
        {{"--settings", recording}, "cannot read the settings file " + recording + ": " + tooLarge},
        {{"--settings", dir.Dir()},
         "the settings file " + dir.Dir() + " is a folder"},
        {{"--preset", "/dev/urandom"},
         "the preset file /dev/urandom is not a regular file"},
        {{"--preset", recording}, "cannot read the preset file " + recording + ": " + tooLarge},
        {{"--preset", dir.File("folder.brn")},
         "the preset file " + dir.File("folder.brn") + " is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = {"demo", "out.wav", "-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::string err;
        EXPECT_EQ(RunTool(args, dir.Dir(), err), 1);
        EXPECT_EQ(err, "tessel51: " + c.message + "\n");
        EXPECT_FALSE(fs::exists(dir.File("out.wav")));
    }
    // A settings file that does not exist yet is still made by --save-state.
    std::string err;
    EXPECT_EQ(
        RunTool({"demo", "out.wav", "-q", "--settings", "new.ini", "--save-state"}, dir.Dir(), err),
        0)
        << err;
    EXPECT_TRUE(fs::exists(dir.File("new.ini")));
}

}  // namespace
}  // namespace tessel
