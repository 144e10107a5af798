// The debug console on Windows: an allocated console with a screen buffer of its
// own, placed at (x, y) and brought to the front without staying on top.
#include "platform/console.h"

#include <windows.h>

namespace tessel::platform {

ConsoleHandle OpenDebugConsoleWindow(const char* title, int x, int y) {
    // A plug-in's host has no console, so AllocConsole gives the process one. When
    // the process has one already, a screen buffer of our own goes into that one;
    // if that console cannot hold one (Wine's console of a program started from a
    // pipe cannot), the process leaves it and allocates a real one.
    AllocConsole();
    HANDLE buffer =
        CreateConsoleScreenBuffer(GENERIC_WRITE, 0, nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (buffer == INVALID_HANDLE_VALUE) {
        FreeConsole();
        AllocConsole();
        buffer =
            CreateConsoleScreenBuffer(GENERIC_WRITE, 0, nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    }
    if (buffer == INVALID_HANDLE_VALUE) return 0;
    SetConsoleActiveScreenBuffer(buffer);
    SetConsoleScreenBufferSize(buffer, COORD{80, 600});
    SetConsoleTitleA(title);

    // The title reaches the window asynchronously. Wait for it in 50 ms steps, but
    // not forever: a console without a window of its own (a pseudo console, a
    // redirected Wine console) would otherwise hang the caller.
    HWND window = nullptr;
    for (int attempt = 0; attempt < 40 && window == nullptr; ++attempt) {
        window = FindWindowA(nullptr, title);
        if (window == nullptr) Sleep(50);
    }
    if (window == nullptr) window = GetConsoleWindow();
    if (window != nullptr) {
        const UINT flags = SWP_NOSIZE | SWP_NOACTIVATE;
        SetWindowPos(window, HWND_TOPMOST, x, y, 0, 0, flags);
        SetWindowPos(window, HWND_TOP, x, y, 0, 0, flags);
        SetWindowPos(window, HWND_NOTOPMOST, x, y, 0, 0, flags);
    }
    return reinterpret_cast<ConsoleHandle>(buffer);
}

void WriteDebugConsole(ConsoleHandle console, const char* text, size_t length) {
    if (console == 0) return;
    DWORD written = 0;
    WriteFile(reinterpret_cast<HANDLE>(console), text, static_cast<DWORD>(length), &written,
              nullptr);
}

}  // namespace tessel::platform
