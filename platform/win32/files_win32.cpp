// Win32 files: a temporary file plus MoveFileEx for the atomic replace,
// FindFirstFile for listings, the module file name for the host directory and the
// local-machine registry for the machine setting.
#include "platform/files.h"

#include "platform/ascii.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace tessel::platform {
namespace {

// Keeps the trailing separator, so "C:\p\a.ini" gives "C:\p\"; a bare name gives ".", which
// GetTempFileNameA takes as the current directory.
std::string DirectoryOf(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return ".";
    return path.substr(0, slash + 1);
}

}  // namespace

bool HasDirectoryPart(std::string_view path) {
    // A drive prefix ("C:name") names a directory too.
    return std::any_of(path.begin(), path.end(), IsPathSeparator) ||
           path.find(':') != std::string_view::npos;
}

std::string AbsolutePath(const std::string& path) {
    const char* source = path.empty() ? "." : path.c_str();
    // With no buffer the call returns the size needed, terminator included; the second call
    // returns the length without it.
    DWORD needed = GetFullPathNameA(source, 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::string buffer(needed, '\0');
    DWORD got = GetFullPathNameA(source, needed, buffer.data(), nullptr);
    // A result at least as large as the buffer means the path grew between the two calls, for
    // example when the current directory changed; the path then comes back as given.
    if (got == 0 || got >= needed) return path;
    buffer.resize(got);
    return buffer;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
    out.clear();
    // The sharing flags let other processes read and write the file while it is read here.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char chunk[16384];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
            CloseHandle(file);
            out.clear();
            return false;
        }
        // ReadFile succeeding with zero bytes marks the end of the file.
        if (got == 0) break;
        out.append(chunk, got);
    }
    CloseHandle(file);
    return true;
}

ReadStatus ReadSmallFile(const std::string& path, size_t maxBytes, std::string& out, Links) {
    out.clear();
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return ReadStatus::kMissing;
        }
        // A folder cannot be opened as a file.
        const DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return ReadStatus::kNotRegular;
        }
        return ReadStatus::kFailed;
    }
    ReadStatus status = ReadStatus::kOk;
    LARGE_INTEGER size{};
    // The type is checked before the size, so a device or pipe is never read from.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        status = ReadStatus::kNotRegular;  // a device, a pipe or the console
    } else if (!GetFileSizeEx(file, &size)) {
        status = ReadStatus::kFailed;
    } else if (static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
        status = ReadStatus::kTooLarge;
    }
    if (status == ReadStatus::kOk) {
        // Room for the file as it stands and one byte more (see the POSIX reader).
        out.resize(static_cast<size_t>(size.QuadPart) + 1);
        size_t have = 0;
        for (;;) {
            if (have == out.size()) {
                if (out.size() > maxBytes) break;
                out.resize(std::min(out.size() * 2, maxBytes + 1));
            }
            // ReadFile takes a DWORD count, so each call asks for at most 1 MiB.
            const size_t want = std::min<size_t>(out.size() - have, 1u << 20);
            DWORD got = 0;
            if (!ReadFile(file, out.data() + have, static_cast<DWORD>(want), &got, nullptr)) {
                status = ReadStatus::kFailed;
                break;
            }
            if (got == 0) break;
            have += got;
        }
        if (status == ReadStatus::kOk && have > maxBytes) status = ReadStatus::kTooLarge;
        out.resize(status == ReadStatus::kOk ? have : 0);
    }
    CloseHandle(file);
    return status;
}

// MoveFileEx replaces the name itself (a link there is replaced, not followed), so
// both link policies come to the same here.
bool ReplaceFileContents(const std::string& path, std::string_view text, Links) {
    char temp[MAX_PATH + 1] = {};
    std::string dir = DirectoryOf(path);
    // With 0 as the unique number, GetTempFileNameA makes a new empty file with a unique name in
    // the target's directory, so the later move stays on the same volume.
    if (GetTempFileNameA(dir.c_str(), "tsl", 0, temp) == 0) return false;
    HANDLE file =
        CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DeleteFileA(temp);
        return false;
    }
    bool ok = true;
    while (ok && !text.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 20));
        DWORD written = 0;
        // A short write counts as a failure; the bytes written so far are dropped from text either
        // way.
        ok = WriteFile(file, text.data(), chunk, &written, nullptr) && written == chunk;
        text.remove_prefix(written);
    }
    // The contents reach the disk before the name changes, so a crash cannot leave the new name on
    // an unflushed file.
    ok = ok && FlushFileBuffers(file);
    ok = CloseHandle(file) && ok;
    // MOVEFILE_WRITE_THROUGH makes the move return only once it is flushed to the disk.
    ok = ok && MoveFileExA(temp, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    // On any failure the temporary file goes and the old file keeps its name and contents.
    if (!ok) DeleteFileA(temp);
    return ok;
}

std::string FollowLinks(const std::string& path) {
    return path;
}

bool RemoveFile(const std::string& path) {
    return DeleteFileA(path.c_str()) != 0;
}

// Anything that is not a directory counts, a device included.
bool FileExists(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::string> ListFiles(const std::string& dir, std::string_view suffix) {
    std::vector<std::string> names;
    // For "C:\p\" and ".brn" the pattern is "C:\p\*.brn"; an empty dir searches the current
    // directory.
    std::string pattern = dir + "*" + std::string(suffix);
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        // Inside a do-while, continue jumps to the condition, so FindNextFileA still moves to the
        // next entry.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        // The pattern also matches through 8.3 short names ("x.brnx" as "X~1.BRN");
        // keep only real matches.
        if (!EndsWithNoCase(found.cFileName, suffix)) continue;
        names.emplace_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

std::string HostDirectory() {
    std::string buffer(MAX_PATH, '\0');
    for (;;) {
        DWORD got = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (got == 0) return ".\\";
        // A result equal to the buffer size means the name was cut, so the buffer doubles and the
        // call is repeated.
        if (got < buffer.size()) {
            buffer.resize(got);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    size_t slash = buffer.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".\\") : buffer.substr(0, slash + 1);
}

std::optional<std::string> ReadPresetDirSetting(const std::string& location) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, location.c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    char value[257] = {};  // 256 bytes from the registry plus room for a terminator
    // Asking for only 256 bytes leaves value[256] zero whatever the registry returns.
    DWORD size = 256;
    DWORD type = 0;
    LONG status =
        RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    // A REG_EXPAND_SZ value is taken as it stands; its variables are not expanded.
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
    // A registry string need not carry its terminator.
    std::string text(value, strnlen(value, size));
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace tessel::platform
