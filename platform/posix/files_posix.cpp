// POSIX files: write + fsync + rename for the atomic replace, readdir for listings,
// /proc/self/exe for the host directory, a file in /etc for the machine setting.
#include "platform/files.h"

#include "platform/ascii.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tessel::platform {
namespace {

std::string CurrentDirectory() {
    std::string buffer(PATH_MAX, '\0');
    if (getcwd(buffer.data(), buffer.size()) == nullptr) return ".";
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

bool HasDirectoryPart(std::string_view path) {
    return std::any_of(path.begin(), path.end(), IsPathSeparator);
}

std::string AbsolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    std::string cwd = CurrentDirectory();
    if (path.empty()) return cwd;
    if (cwd.empty() || cwd.back() != '/') cwd += '/';
    return cwd + path;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
    out.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return false;
    }
    char chunk[16384];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            close(fd);
            out.clear();
            return false;
        }
        if (got == 0) break;
        out.append(chunk, static_cast<size_t>(got));
    }
    close(fd);
    return true;
}

std::string FollowLinks(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::string target(PATH_MAX, '\0');
        const ssize_t got = readlink(current.c_str(), target.data(), target.size());
        if (got <= 0 || static_cast<size_t>(got) >= target.size()) return current;
        target.resize(static_cast<size_t>(got));
        if (target[0] != '/' && current.find('/') != std::string::npos) {
            target = DirectoryOf(current) + "/" + target;
        }
        current = target;
    }
    return current;
}

bool KeepModeAndOwner(int fd, unsigned mode, unsigned uid, unsigned gid) {
    // Changing the owner may clear set-id bits, so the mode comes last; a failed
    // change of owner (another user's file, not root) leaves the new file ours,
    // with the old mode, which is no wider than it was.
    if (fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
        (void)fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(gid));
    }
    return fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0;
}

ReadStatus ReadSmallFile(const std::string& path, size_t maxBytes, std::string& out, Links links) {
    out.clear();
    // O_NONBLOCK: opening a named pipe must not wait for a writer; the file is
    // checked before anything is read from it.
    const int noFollow = links == Links::kReplace ? O_NOFOLLOW : 0;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | noFollow);
    if (fd < 0) {
        if (errno == ELOOP && noFollow != 0) return ReadStatus::kNotRegular;
        return errno == ENOENT || errno == ENOTDIR ? ReadStatus::kMissing : ReadStatus::kFailed;
    }
    struct stat st {};
    ReadStatus status = ReadStatus::kOk;
    if (fstat(fd, &st) != 0) {
        status = ReadStatus::kFailed;
    } else if (!S_ISREG(st.st_mode)) {
        status = ReadStatus::kNotRegular;
    } else if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        status = ReadStatus::kTooLarge;
    }
    if (status == ReadStatus::kOk) {
        // Room for the file as it stands and one byte more, so that a file that
        // grew while it is read is seen; a file that keeps growing gets more room
        // up to one byte past the cap, which tells it apart from one that fits.
        out.resize(std::min(static_cast<size_t>(st.st_size), maxBytes) + 1);
        size_t have = 0;
        for (;;) {
            if (have == out.size()) {
                if (out.size() > maxBytes) break;
                out.resize(std::min(out.size() * 2, maxBytes + 1));
            }
            ssize_t got = read(fd, out.data() + have, out.size() - have);
            if (got < 0) {
                if (errno == EINTR) continue;
                status = ReadStatus::kFailed;
                break;
            }
            if (got == 0) break;
            have += static_cast<size_t>(got);
        }
        if (status == ReadStatus::kOk && have > maxBytes) status = ReadStatus::kTooLarge;
        out.resize(status == ReadStatus::kOk ? have : 0);
    }
    close(fd);
    return status;
}

bool ReplaceFileContents(const std::string& path, std::string_view text, Links links) {
    const bool follow = links == Links::kFollow;
    const std::string target = follow ? FollowLinks(path) : path;
    struct stat st {};
    bool exists = (follow ? stat(target.c_str(), &st) : lstat(target.c_str(), &st)) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    // Replacing the name: whatever is not a regular file there goes, unopened.
    if (!follow && exists && !S_ISREG(st.st_mode)) exists = false;
    // stat follows what FollowLinks cannot: /dev/stdout on a pipe ends in "pipe:[...]".
    struct stat direct {};
    if (follow && stat(path.c_str(), &direct) == 0 && !S_ISREG(direct.st_mode) &&
        !S_ISDIR(direct.st_mode)) {
        // A device or a pipe: nothing to replace, and no name to give a temporary file.
        int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        bool ok = WriteAll(fd, text);
        const int code = errno;
        ok = (close(fd) == 0) && ok;
        if (!ok) errno = code;
        return ok;
    }
    std::string temp = target + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    // mkstemp creates the file 0600; keep the mode and owner of the file we
    // replace, or give a new file the usual 0644.
    bool ok = exists ? KeepModeAndOwner(fd, st.st_mode, st.st_uid, st.st_gid)
                     : fchmod(fd, 0644) == 0;
    ok = ok && WriteAll(fd, text) && fsync(fd) == 0;
    int code = errno;
    ok = (close(fd) == 0) && ok;
    if (ok) {
        ok = rename(temp.c_str(), target.c_str()) == 0;
        code = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        errno = code;
        return false;
    }
    // Make the rename itself durable.
    int dirfd = open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd >= 0) {
        fsync(dirfd);
        close(dirfd);
    }
    return true;
}

bool RemoveFile(const std::string& path) {
    return unlink(path.c_str()) == 0;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> ListFiles(const std::string& dir, std::string_view suffix) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return names;
    while (dirent* entry = readdir(d)) {
        std::string_view name = entry->d_name;
        if (!EndsWithNoCase(name, suffix)) continue;
        if (!FileExists(dir + std::string(name))) continue;
        names.emplace_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string HostDirectory() {
    std::string buffer(PATH_MAX, '\0');
    ssize_t got = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    std::string exe =
        got > 0 ? buffer.substr(0, static_cast<size_t>(got)) : CurrentDirectory() + "/";
    size_t slash = exe.find_last_of('/');
    return slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
}

std::optional<std::string> ReadPresetDirSetting(const std::string& location) {
    std::string text;
    if (ReadSmallFile(location, 4096, text) != ReadStatus::kOk) return std::nullopt;
    std::string line = text.substr(0, text.find_first_of("\r\n"));
    if (line.empty() || line.size() > 255) return std::nullopt;
    return line;
}

}  // namespace tessel::platform
