// The direct debug console. The console stays for the process's life, so this
// program holds one test.
#include <gtest/gtest.h>

#include <string>

#include "transport/debug.h"

namespace tessel {
namespace {

std::string g_console;
void Capture(const char* text, size_t length) {
    g_console.append(text, length);
}

TEST(DebugConsole, CreatedOnceLaterCallsReturnTheFirstHandle) {
    debug_testing::SetConsoleWriteHook(&Capture);
    DebugPrint("before\n");  // no sink yet
    EXPECT_EQ(g_console, "");

    DebugConsoleHandle first = CreateDebugConsole("Tessel trace", 10, 20);
    ASSERT_NE(first, 0);
    EXPECT_EQ(g_console, "## Console \"Tessel trace\" created.\n");

    g_console.clear();
    EXPECT_EQ(CreateDebugConsole("Second", 0, 0), first);
    EXPECT_EQ(CreateThreadedDebugConsole("Third", 0, 0), first);
    EXPECT_EQ(g_console,
              "## Superfluous console: \"Second\" - not created\n"
              "## Superfluous console: \"Third\" - not created\n");

    g_console.clear();
    DebugPrint("Malm\xf6 %d\n", 3);
    EXPECT_EQ(g_console, "Malm\x94 3\n");
    debug_testing::SetConsoleWriteHook(nullptr);
    DebugPrint("this line goes to the real console\n");
}

}  // namespace
}  // namespace tessel
