// The debug console: a text sink of its own beside standard output.
//
// On Windows this allocates a console for the process (a plug-in's host has none),
// gives it an 80 x 600 screen buffer and a title, and moves its window to (x, y)
// without activating it. On Linux there is no console to allocate: the debug
// console is the process's standard error stream (a duplicate of descriptor 2),
// so it shows in the terminal the program runs in; title and position are not used.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessel::platform {

// Handle of an opened debug console, 0 if none could be opened.
using ConsoleHandle = intptr_t;

ConsoleHandle OpenDebugConsoleWindow(const char* title, int x, int y);

// Writes the bytes as they are (no translation, no line-end conversion).
void WriteDebugConsole(ConsoleHandle console, const char* text, size_t length);

}  // namespace tessel::platform
