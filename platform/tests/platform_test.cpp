// The thin OS layer: atomic replace, listings, paths and the machine-wide preset
// directory setting (the registry on Windows, a file elsewhere).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "transport/tests/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace tessel::platform {
namespace {

using testing_util::ReadBytes;
using testing_util::TempDir;
using testing_util::WriteBytes;

TEST(PlatformFiles, ReplaceCreatesOverwritesAndLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string path = dir.File("settings.ini");
    ASSERT_TRUE(ReplaceFileContents(path, "first\n"));
    EXPECT_EQ(ReadBytes(path), "first\n");
    ASSERT_TRUE(ReplaceFileContents(path, "second"));
    EXPECT_EQ(ReadBytes(path), "second");
    ASSERT_TRUE(ReplaceFileContents(path, ""));
    EXPECT_EQ(ReadBytes(path), "");
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Dir())) {
        EXPECT_EQ(entry.path().filename().string(), "settings.ini");
        ++count;
    }
    EXPECT_EQ(count, 1);
}

TEST(PlatformFiles, ReplaceFailureKeepsTheOldFile) {
    TempDir dir;
    EXPECT_FALSE(ReplaceFileContents(dir.File("missing/x.ini"), "text"));
    // The target is a directory: the new text cannot take its name.
    std::filesystem::create_directory(dir.File("taken"));
    EXPECT_FALSE(ReplaceFileContents(dir.File("taken"), "text"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("taken")));
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Dir())) {
        (void)entry;
        ++count;
    }
    EXPECT_EQ(count, 1);
}

TEST(PlatformFiles, ReadDeleteAndExists) {
    TempDir dir;
    const std::string path = dir.File("a.brn");
    std::string bytes;
    EXPECT_FALSE(ReadWholeFile(path, bytes));
    EXPECT_FALSE(FileExists(path));
    WriteBytes(path, std::string("x\0y\r\n", 5));
    EXPECT_TRUE(FileExists(path));
    EXPECT_TRUE(ReadWholeFile(path, bytes));
    EXPECT_EQ(bytes, std::string("x\0y\r\n", 5));
    EXPECT_TRUE(RemoveFile(path));
    EXPECT_FALSE(RemoveFile(path));
    EXPECT_FALSE(FileExists(dir.Dir()));  // a directory is not a file
}

TEST(PlatformFiles, ListFilesMatchesTheSuffixInAnyCaseAndSkipsDirectories) {
    TempDir dir;
    for (const char* name : {"b.brn", "A.BRN", "c.brnx", "d.txt", "brn"})
        WriteBytes(dir.File(name), "");
    std::filesystem::create_directory(dir.File("e.brn"));
    std::vector<std::string> names = ListFiles(dir.Dir(), ".brn");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A.BRN", "b.brn"}));
    EXPECT_TRUE(ListFiles(dir.File("nope") + kPathSeparator, ".brn").empty());
}

TEST(PlatformPaths, DirectoryPartsAndAbsolutePaths) {
    EXPECT_FALSE(HasDirectoryPart("Rock.brn"));
    EXPECT_TRUE(HasDirectoryPart(std::string("dir") + kPathSeparator + "Rock.brn"));
    EXPECT_TRUE(std::filesystem::path(AbsolutePath("x.ini")).is_absolute());
    const std::string host = HostDirectory();
    ASSERT_FALSE(host.empty());
    EXPECT_TRUE(IsPathSeparator(host.back()));
    EXPECT_TRUE(std::filesystem::is_directory(host));
}

TEST(PlatformClock, CounterRunsForwardAndSleepWaits) {
    EXPECT_GT(PerformanceFrequency(), 0);
    const int64_t before = PerformanceCounter();
    SleepMs(20);
    // A sleep waits at least about as long as asked (the counter is the precise clock).
    const int64_t elapsedMs = (PerformanceCounter() - before) * 1000 / PerformanceFrequency();
    EXPECT_GE(elapsedMs, 15);
    // The tick count is coarse (10 to 16 ms steps on Windows): it moves on within a second.
    const uint32_t tick = TickCount();
    bool moved = false;
    for (int i = 0; i < 100 && !moved; ++i) {
        SleepMs(10);
        moved = TickCount() != tick;
    }
    EXPECT_TRUE(moved);
}

#ifdef _WIN32
// Writes the default value of a key under HKEY_LOCAL_MACHINE (Wine's registry is
// writable), or deletes the key when value is null.
void SetMachineValue(const char* key, const char* value, DWORD type = REG_SZ) {
    if (value == nullptr) {
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, key);
        return;
    }
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE, nullptr, &handle,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(handle, nullptr, 0, type, reinterpret_cast<const BYTE*>(value),
                   static_cast<DWORD>(std::strlen(value) + 1));
    RegCloseKey(handle);
}

TEST(PresetDirSetting, ReadsTheRegistryDefaultValue) {
    const char* key = "SOFTWARE\\TesselTest\\Presetdir";
    SetMachineValue(key, nullptr);
    EXPECT_FALSE(ReadPresetDirSetting(key).has_value());
    SetMachineValue(key, "D:\\Shared\\Presets");
    EXPECT_EQ(ReadPresetDirSetting(key).value_or("none"), "D:\\Shared\\Presets");
    SetMachineValue(key, "");
    EXPECT_FALSE(ReadPresetDirSetting(key).has_value());
    SetMachineValue(key, std::string(300, 'x').c_str());  // longer than the 256-byte buffer
    EXPECT_FALSE(ReadPresetDirSetting(key).has_value());
    SetMachineValue(key, nullptr);
    SetMachineValue("SOFTWARE\\TesselTest", nullptr);
}
#else
// A replaced file keeps what the old one had: its mode (a private file stays
// private), its owner where the process may set it, and its place behind a link.
TEST(PlatformFiles, ReplaceKeepsModeOwnerAndLinks) {
    TempDir dir;
    const std::string path = dir.File("settings.ini");
    for (mode_t mode : {0600, 0640, 0604, 0755, 0444}) {
        WriteBytes(path, "old");
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        ASSERT_TRUE(ReplaceFileContents(path, "new"));
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
        EXPECT_EQ(ReadBytes(path), "new");
    }
    if (geteuid() == 0) {
        // Another user's file stays theirs.
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        ASSERT_TRUE(ReplaceFileContents(path, "theirs"));
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    // A link (relative, and one to a link) is written through and stays a link.
    WriteBytes(dir.File("real.ini"), "old");
    ASSERT_EQ(symlink("real.ini", dir.File("link.ini").c_str()), 0);
    ASSERT_EQ(symlink(dir.File("link.ini").c_str(), dir.File("link2.ini").c_str()), 0);
    ASSERT_TRUE(ReplaceFileContents(dir.File("link2.ini"), "through"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.ini")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link2.ini")));
    EXPECT_EQ(ReadBytes(dir.File("real.ini")), "through");
    // A dangling link makes the file it names.
    ASSERT_EQ(symlink("later.ini", dir.File("dangling.ini").c_str()), 0);
    ASSERT_TRUE(ReplaceFileContents(dir.File("dangling.ini"), "made"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("dangling.ini")));
    EXPECT_EQ(ReadBytes(dir.File("later.ini")), "made");
    EXPECT_EQ(FollowLinks(dir.File("link2.ini")), dir.File("real.ini"));
    EXPECT_EQ(FollowLinks(dir.File("plain")), dir.File("plain"));
}

// A pipe or a device is written directly: it stays what it was.
TEST(PlatformFiles, ReplaceWritesPipesAndDevicesDirectly) {
    TempDir dir;
    const std::string fifo = dir.File("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A reader that does not wait for a writer (the pipe holds the few bytes).
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(ReplaceFileContents(fifo, "through the pipe"));
    char got[64] = {};
    const ssize_t n = read(reader, got, sizeof got);
    close(reader);
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<size_t>(n) : 0), "through the pipe");
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    // A device: a node of its own for the null device (as root), never the
    // system's /dev/null, which a faulty replace would turn into a file.
    const std::string null = dir.File("null");
    if (geteuid() == 0 && mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        EXPECT_TRUE(ReplaceFileContents(null, "gone"));
        EXPECT_TRUE(std::filesystem::is_character_file(null));
        std::filesystem::remove(null);
    }
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Dir())) {
        (void)entry;
        ++count;
    }
    EXPECT_EQ(count, 1);
}

TEST(PresetDirSetting, ReadsTheFirstLineOfTheFile) {
    TempDir dir;
    const std::string file = dir.File("presetdir");
    EXPECT_FALSE(ReadPresetDirSetting(file).has_value());
    WriteBytes(file, "/srv/tessel/presets\r\nignored\n");
    EXPECT_EQ(ReadPresetDirSetting(file).value_or("none"), "/srv/tessel/presets");
    WriteBytes(file, "\nsecond line\n");
    EXPECT_FALSE(ReadPresetDirSetting(file).has_value());
    WriteBytes(file, std::string(300, 'x'));
    EXPECT_FALSE(ReadPresetDirSetting(file).has_value());
    EXPECT_STREQ(kPresetDirSettingLocation, "/etc/tessel51/presetdir");
}
#endif

}  // namespace
}  // namespace tessel::platform
