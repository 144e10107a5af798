// DebugPrint without a console: the standard-output echo and the log file.
#include <gtest/gtest.h>

#include <string>

#include "temp_dir.h"
#include "transport/debug.h"
#include "transport/load_timer.h"

namespace tessel {
namespace {

using testing_util::ReadBytes;
using testing_util::TempDir;

// DebugPrint's echo and log are set through free functions and outlast a test, so TearDown turns
// the echo off and closes the log, giving the next test the starting state.
class DebugDirect : public ::testing::Test {
protected:
    void TearDown() override {
        SetDebugStdout(0);
        CloseDebugLog();
    }
    TempDir dir_;
};

TEST_F(DebugDirect, SilentAtStartEvenWithALogFile) {
    std::string log = dir_.File("trace.log");
    // With the echo still off, an open log alone gets nothing: standard output and the file both
    // stay empty.
    OpenDebugLog(log.c_str());
    ::testing::internal::CaptureStdout();
    DebugPrint("numsamples: %i\n", 576);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    CloseDebugLog();
    EXPECT_EQ(ReadBytes(log), "");
}

TEST_F(DebugDirect, EchoAndLogGetTheSameTranslatedLine) {
    std::string log = dir_.File("trace.log");
    OpenDebugLog(log.c_str());
    // SetDebugStdout answers 1 for any nonzero level, here 7, and 0 for 0.
    EXPECT_EQ(SetDebugStdout(7), 1);
    ::testing::internal::CaptureStdout();
    // "G\xf6ran" is Windows-1252 for a name with o umlaut; the argument's "%d" is
    // text, not a format.
    DebugPrint("[CClientTCPSession::Initial] %X %s %d%%\n", 0xBEEFu, "G\xf6ran %d", 5);
    std::string echoed = ::testing::internal::GetCapturedStdout();
    CloseDebugLog();
    // %X gives upper-case hex and %% one percent sign; the string argument's own "%d" stays text,
    // and its high byte comes out translated.
    const std::string expected = "[CClientTCPSession::Initial] BEEF G\x94ran %d 5%\n";
    EXPECT_EQ(echoed, expected);
    std::string logged = ReadBytes(log);
#ifdef _WIN32
    EXPECT_EQ(logged, "[CClientTCPSession::Initial] BEEF G\x94ran %d 5%\r\n");  // text mode
#else
    EXPECT_EQ(logged, expected);
#endif
}

TEST_F(DebugDirect, LongLinesAreCutTo255Characters) {
    SetDebugStdout(1);
    std::string longText(400, 'x');
    ::testing::internal::CaptureStdout();
    // 400 x's and a bar make 401 characters; only the first 255 come out, so the bar is lost and
    // nothing is appended.
    DebugPrint("%s|", longText.c_str());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(255, 'x'));
}

TEST_F(DebugDirect, EchoOffSilencesAgain) {
    EXPECT_EQ(SetDebugStdout(1), 1);
    EXPECT_EQ(SetDebugStdout(0), 0);
    ::testing::internal::CaptureStdout();
    DebugPrint("quit\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// a.log gets "one"; opening b.log closes it, and reopening a.log truncates it so only "three" is
// left, while "four" after CloseDebugLog reaches neither file.
TEST_F(DebugDirect, ReopeningTheLogTruncatesAndClosingStopsIt) {
    std::string first = dir_.File("a.log");
    std::string second = dir_.File("b.log");
    SetDebugStdout(1);
    ::testing::internal::CaptureStdout();
    OpenDebugLog(first.c_str());
    DebugPrint("one\n");
    OpenDebugLog(second.c_str());  // closes a.log
    DebugPrint("two\n");
    OpenDebugLog(first.c_str());  // truncates a.log
    DebugPrint("three\n");
    CloseDebugLog();
    DebugPrint("four\n");
    ::testing::internal::GetCapturedStdout();
    // Drops every '\r' so the expectations also hold where the log has "\r\n" line ends.
    auto lines = [](const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c != '\r') out += c;
        }
        return out;
    };
    EXPECT_EQ(lines(ReadBytes(first)), "three\n");
    EXPECT_EQ(lines(ReadBytes(second)), "two\n");
}

TEST_F(DebugDirect, AFailedLogOpenLeavesNoLog) {
    std::string good = dir_.File("good.log");
    OpenDebugLog(good.c_str());
    // The failed open still ends logging to good.log: afterwards a line reaches the echo but not
    // that file.
    OpenDebugLog(dir_.File("missing_dir/x.log").c_str());  // cannot be created
    SetDebugStdout(1);
    ::testing::internal::CaptureStdout();
    DebugPrint("after\n");  // must not crash or reach good.log
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "after\n");
    EXPECT_EQ(ReadBytes(good), "");
}

TEST(CodePage437, OnlyTheSixLettersChange) {
    const struct {
        unsigned char from, to;
    } table[] = {{0xC4, 0x8E}, {0xC5, 0x8F}, {0xD6, 0x99},
                 {0xE4, 0x84}, {0xE5, 0x86}, {0xF6, 0x94}};
    // Each of the 256 byte values is translated alone; the six bytes in the table must become
    // their listed values and every other byte must stay unchanged.
    for (int byte = 0; byte < 256; ++byte) {
        char c = static_cast<char>(byte);
        TranslateToCodePage437(&c, 1);
        unsigned char expected = static_cast<unsigned char>(byte);
        for (const auto& row : table) {
            if (row.from == byte) expected = row.to;
        }
        EXPECT_EQ(static_cast<unsigned char>(c), expected) << "byte " << byte;
    }
}

// A counter the tests move by hand.
int64_t g_fakeCounter = 0;
// Given to CLoadTimer as its counter, so a test fixes the elapsed ticks by assigning
// g_fakeCounter.
int64_t FakeCounter() {
    return g_fakeCounter;
}

TEST(LoadTimer, LoadIsElapsedOverFrequencyTimesRate) {
    g_fakeCounter = 1000;
    CLoadTimer timer(&FakeCounter, 10000);
    timer.Start();
    // The numbers fit load = 100 × elapsed ticks / frequency × rate with a rate of 1: 500 / 10000
    // × 100 = 5.
    g_fakeCounter = 1500;  // 500 ticks = 50 ms
    timer.Stop();
    EXPECT_DOUBLE_EQ(timer.GetLoad(), 5.0);
    timer.SetRate(20.0);  // 20 measurements per second
    // A second Stop without a new Start still measures from 1000, so only the rate changes: 0.05 s
    // × 20 × 100 = 100.
    timer.Stop();
    EXPECT_DOUBLE_EQ(timer.GetLoad(), 100.0);
}

TEST(LoadTimer, FirstStopSeedsTheSmoothedLoadThenItMovesTwoPercent) {
    g_fakeCounter = 100;
    CLoadTimer timer(&FakeCounter, 1000);
    timer.Start();
    g_fakeCounter = 300;
    timer.Stop();
    // 200 ticks at 1000 per second is 20 %, and the first Stop copies it into the smoothed load.
    EXPECT_DOUBLE_EQ(timer.GetLoad(), 20.0);
    EXPECT_DOUBLE_EQ(timer.GetSmoothedLoad(), 20.0);
    timer.Start();
    g_fakeCounter = 1300;  // 100 % this time
    timer.Stop();
    // The smoothed load moves 2 % of the gap to the new 100 %: 20 + 80 × 0.02 = 21.6.
    EXPECT_DOUBLE_EQ(timer.GetSmoothedLoad(), 20.0 + (100.0 - 20.0) * 0.02);
}

TEST(LoadTimer, StopWithoutStartLeavesTheAverageAlone) {
    g_fakeCounter = 500;
    CLoadTimer timer(&FakeCounter, 1000);
    timer.Stop();
    // Without Start, 500 ticks at 1000 per second give 50, as if counted from 0, but the smoothed
    // load is not seeded and stays 0.
    EXPECT_DOUBLE_EQ(timer.GetLoad(), 50.0);
    EXPECT_DOUBLE_EQ(timer.GetSmoothedLoad(), 0.0);
}

TEST(LoadTimer, RealCounterMeasuresSomething) {
    CLoadTimer timer;
    timer.Start();
    timer.Stop();
    EXPECT_GE(timer.GetLoad(), 0.0);
    EXPECT_EQ(timer.GetSmoothedLoad(), timer.GetLoad());
}

TEST_F(DebugDirect, LoadTimerLogsMicrosecondsAndTicks) {
    SetDebugStdout(1);
    g_fakeCounter = 2000;
    CLoadTimer timer(&FakeCounter, 2000000);  // 2 ticks per microsecond
    timer.Start();
    g_fakeCounter = 2005;
    ::testing::internal::CaptureStdout();
    timer.LogElapsed();
    timer.LogElapsedWith("ticks %lld\n");
    // 5 ticks at 2 per microsecond print as 2.5 µs; LogElapsedWith passes the raw tick count to
    // the given format.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Last count: 2.50000\nticks 5\n");
}

}  // namespace
}  // namespace tessel
