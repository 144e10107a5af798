// The threaded debug console: lines reach the console in order through the
// writer thread, and more than 50 waiting lines hold the caller up.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "temp_dir.h"
#include "transport/debug.h"

namespace tessel {
namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
std::string g_console;
int g_written = 0;
bool g_hold = false;     // while set, the console write blocks
bool g_holding = false;  // the writer is blocked inside a write

void HoldableConsole(const char* text, size_t length) {
    std::unique_lock<std::mutex> lock(g_mutex);
    g_holding = true;
    g_changed.notify_all();
    g_changed.wait(lock, [] { return !g_hold; });
    g_holding = false;
    g_console.append(text, length);
    ++g_written;
    g_changed.notify_all();
}

void WaitForWritten(int count) {
    std::unique_lock<std::mutex> lock(g_mutex);
    ASSERT_TRUE(
        g_changed.wait_for(lock, std::chrono::seconds(20), [count] { return g_written >= count; }));
}

TEST(ThreadedDebugConsole, OrderBacklogAndLog) {
    testing_util::TempDir dir;
    std::string log = dir.File("trace.log");
    OpenDebugLog(log.c_str());
    debug_testing::SetConsoleWriteHook(&HoldableConsole);
    ASSERT_NE(CreateThreadedDebugConsole("Tessel threaded", 0, 0), 0);
    WaitForWritten(1);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        EXPECT_EQ(g_console, "## Threaded Console \"Tessel threaded\" created.\n");
        g_console.clear();
        g_written = 0;
    }

    // Lines come out whole and in order.
    for (int i = 0; i < 20; ++i) DebugPrint("line %d \xe5\n", i);
    WaitForWritten(20);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        std::string expected;
        for (int i = 0; i < 20; ++i) expected += "line " + std::to_string(i) + " \x86\n";
        EXPECT_EQ(g_console, expected);
        g_console.clear();
        g_written = 0;
        g_hold = true;
    }

    // Block the writer inside its first line, then queue 51 more.
    DebugPrint("held\n");
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        ASSERT_TRUE(g_changed.wait_for(lock, std::chrono::seconds(20), [] { return g_holding; }));
    }
    for (int i = 0; i < 51; ++i) DebugPrint("backlog %d\n", i);
    EXPECT_EQ(debug_testing::PendingLines(), 51);

    std::atomic<bool> returned{false};
    std::thread producer([&] {
        DebugPrint("waiting line\n");
        returned = true;
    });
    // The producer cannot get past the backlog limit while the writer is held: the
    // pending count stays at 51 however long we look.
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(returned.load());
        EXPECT_EQ(debug_testing::PendingLines(), 51);
    }
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_hold = false;
        g_changed.notify_all();
    }
    producer.join();
    EXPECT_TRUE(returned.load());
    WaitForWritten(53);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        EXPECT_EQ(g_console.substr(0, 5), "held\n");
        EXPECT_NE(g_console.find("backlog 50\nwaiting line\n"), std::string::npos);
    }
    EXPECT_EQ(debug_testing::PendingLines(), 0);

    // The writer thread also feeds the log file, right after the console: give
    // it a bounded moment to finish the last line before the log is closed.
    std::string logged;
    for (int i = 0; i < 500; ++i) {
        logged = testing_util::ReadBytes(log);
        if (logged.find("waiting line") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    CloseDebugLog();
    logged = testing_util::ReadBytes(log);
    EXPECT_NE(logged.find("line 19 \x86"), std::string::npos);
    EXPECT_NE(logged.find("waiting line"), std::string::npos);
}

}  // namespace
}  // namespace tessel
