// DebugPrint: the one printf-style trace function, and its sinks.
//
// Every trace line of the system goes through DebugPrint. It formats the line once
// (at most 255 characters), translates the six Scandinavian letters of
// Windows-1252 into code page 437 and hands the text to the sinks that are on: the
// debug console (written directly, or through a writer thread), standard output
// and a log file. All sinks are off at start and nothing in the system switches
// one on by itself; with no console and no standard-output echo DebugPrint returns
// after two flag tests, without formatting.
//
// The sinks are set up once, before tracing starts, and only read afterwards.
// There is no operation that closes the console or stops the writer thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessel {

using DebugConsoleHandle = intptr_t;

void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Opens the debug console (see platform/console.h for what that is on each system)
// and returns its handle. A second call logs "## Superfluous console" and returns
// the first handle.
DebugConsoleHandle CreateDebugConsole(const char* title, int x, int y);

// As CreateDebugConsole, but console writes go through a queue and one writer
// thread, in order; more than 50 queued lines make DebugPrint wait in 10 ms steps.
DebugConsoleHandle CreateThreadedDebugConsole(const char* title, int x, int y);

// Switches the standard-output echo; returns the flag as stored (0 or 1).
int SetDebugStdout(int flag);

// Closes an open log file, then opens path truncated, in text mode. The log file
// alone does not switch output on.
void OpenDebugLog(const char* path);
void CloseDebugLog();

// The code page 437 translation DebugPrint applies, in place.
void TranslateToCodePage437(char* text, size_t length);

namespace debug_testing {
// Replaces the console write (direct and threaded) with fn, for tests that must
// see or hold up what reaches the console. Null restores the real console.
using ConsoleWriteHook = void (*)(const char* text, size_t length);
void SetConsoleWriteHook(ConsoleWriteHook fn);
// Lines queued for the writer thread and not yet taken.
int PendingLines();
}  // namespace debug_testing

}  // namespace tessel
