// Message handling for tests and tools that drive windows on their own thread.
#pragma once

#include <windows.h>

namespace tessel::wintest {

// Handles the messages that are waiting, then waits for more, for about ms
// milliseconds (timers fire only while messages are handled).
inline void PumpFor(DWORD ms) {
    const DWORD start = GetTickCount();
    do {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    } while (GetTickCount() - start < ms);
}

// Puts the mouse pointer at x, y and waits (bounded) until the system reports it
// there (the first move of a process may take a moment to arrive).
inline void MoveCursor(int x, int y) {
    // The display driver takes the pointer once the program has a window.
    static HWND anchor = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 1, 1, nullptr, nullptr,
                                         GetModuleHandleA(nullptr), nullptr);
    (void)anchor;
    for (int attempt = 0; attempt < 100; ++attempt) {
        SetCursorPos(x, y);
        PumpFor(10);
        POINT point{};
        GetCursorPos(&point);
        if (point.x == x && point.y == y) return;
    }
}

}  // namespace tessel::wintest
