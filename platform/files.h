// Files and directories as the settings store and the preset directory need them.
//
// Paths are plain 8-bit strings in the system's code page. kPathSeparator is the
// separator this platform writes; IsPathSeparator also accepts '/' on Windows,
// where both work.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr std::string_view kLineEnd = "\r\n";
constexpr bool IsPathSeparator(char c) {
    return c == '\\' || c == '/';
}
#else
inline constexpr char kPathSeparator = '/';
inline constexpr std::string_view kLineEnd = "\n";
constexpr bool IsPathSeparator(char c) {
    return c == '/';
}
#endif

// True if the text holds a separator (a name with a directory part).
bool HasDirectoryPart(std::string_view path);

// The path made absolute against the current directory (not resolved against
// links, need not exist). An empty path gives the current directory.
std::string AbsolutePath(const std::string& path);

// Reads the whole file as bytes. False (and out empty) if it cannot be opened.
bool ReadWholeFile(const std::string& path, std::string& out);

// What came of reading a small text file (a settings or preset file).
enum class ReadStatus {
    kOk,
    kMissing,     // no such file (or a folder on the way is missing)
    kNotRegular,  // a folder, a device, a pipe, a socket: nothing is read from it
    kTooLarge,    // more than the cap
    kFailed,      // cannot be opened or read (permissions, I/O error)
};

// What a read or a replace does with a symbolic link at the path's last part.
enum class Links {
    kFollow,   // the file the link names is read or written (the link stays)
    kReplace,  // the name itself: a link is not read (kNotRegular) and a replace
               // puts a new regular file in the link's place
};

// Reads a regular file of at most maxBytes bytes whole. Anything else is refused
// before a byte is read (out then stays empty): a device such as /dev/zero or a
// pipe is never read, and a file larger than the cap is not taken in part.
ReadStatus ReadSmallFile(const std::string& path, size_t maxBytes, std::string& out,
                         Links links = Links::kFollow);

// "no such file", "not a regular file", ... for a status other than kOk.
inline const char* ReadStatusText(ReadStatus status) {
    switch (status) {
        case ReadStatus::kOk: return "read";
        case ReadStatus::kMissing: return "no such file";
        case ReadStatus::kNotRegular: return "not a regular file";
        case ReadStatus::kTooLarge: return "file too large";
        case ReadStatus::kFailed: return "cannot be read";
    }
    return "cannot be read";
}

// Replaces the file's contents with text so that a crash or power loss leaves
// either the old or the new file, never a partial one: the text goes to a new
// temporary file in the same directory, is flushed to the disk, and that file then
// takes the old one's name in one step. The new file keeps the old one's mode (and
// its owner where the process may set it). A symbolic link is written through to
// the file it names and stays a link; a device or pipe is written directly. False
// if anything failed (errno says why); the old file is then untouched and no
// temporary file is left.
// With Links::kReplace the name itself gets the new file: a link, a pipe, a
// device or a socket standing there is replaced, never opened or written through
// (a folder is refused), and a new file is 0644 whatever a link pointed at.
bool ReplaceFileContents(const std::string& path, std::string_view text,
                         Links links = Links::kFollow);

// The file a path finally names after following symbolic links (the last part
// only, up to 40 links; a dangling link gives the path it points to). A path that
// is not a link comes back as it is; so does every path on Windows.
std::string FollowLinks(const std::string& path);

// Gives a new file the mode and owner of the file it replaces (st describes the
// old file): the owner where the process may set it, else the group where it may,
// then the mode, so that a private file stays private. POSIX only.
#ifndef _WIN32
bool KeepModeAndOwner(int fd, unsigned mode, unsigned uid, unsigned gid);
#endif

// Deletes a file. False if it did not exist or could not be deleted.
bool RemoveFile(const std::string& path);

bool FileExists(const std::string& path);

// Names (without directory) of the regular files in dir whose names end with
// suffix, compared without regard to letter case. dir ends with a separator or is
// empty (the current directory). Order: the system's directory search order on
// Windows, sorted by bytes elsewhere (readdir has no useful order).
std::vector<std::string> ListFiles(const std::string& dir, std::string_view suffix);

// Directory of the running executable (the host program), with a trailing
// separator.
std::string HostDirectory();

// The machine-wide preset directory setting. On Windows `location` is a key under
// HKEY_LOCAL_MACHINE and its default value is read (at most 255 characters); on
// other systems `location` is a file and its first line is read. Nothing when the
// key/file or value is missing, unreadable, too long or empty.
std::optional<std::string> ReadPresetDirSetting(const std::string& location);

// Where ReadPresetDirSetting looks by default.
#ifdef _WIN32
inline constexpr const char* kPresetDirSettingLocation = "SOFTWARE\\Brenlo\\Tessel51\\Presetdir";
#else
inline constexpr const char* kPresetDirSettingLocation = "/etc/tessel51/presetdir";
#endif

}  // namespace tessel::platform
