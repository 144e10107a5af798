/*
 * Checks two small helpers: a press detector that reports a second press arriving less than 250
 * ticks after the first, and a user count whose Acquire and Release return true only for the first
 * user and the last release. The tick arithmetic is tested across the 32-bit wrap. The count is
 * also driven from four threads while one user stays held, so no thread should ever see either
 * transition.
 */
#include "ui/meter_shared.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tessel::ui {
namespace {

TEST(DoubleClick, OnlyPressesLessThan250MsApart) {
    DoubleClickDetector d;
    EXPECT_FALSE(d.Press(1000));
    EXPECT_FALSE(d.Press(1300));  // 300 ms: a new first press
    EXPECT_TRUE(d.Press(1500));   // 200 ms
    EXPECT_FALSE(d.Press(1600));  // a third quick press starts over
    EXPECT_FALSE(d.Press(1850));  // exactly 250: not less
    // 249 ticks after the press at 1850, which became the new first press because the gap of 250
    // did not count.
    EXPECT_TRUE(d.Press(2099));
}

TEST(DoubleClick, FirstPressNeverCountsAndTickWraps) {
    DoubleClickDetector d;
    EXPECT_FALSE(d.Press(10));  // even early after start-up
    DoubleClickDetector w;
    EXPECT_FALSE(w.Press(0xFFFFFFF0u));
    EXPECT_TRUE(w.Press(0x00000050u));  // 96 ms later across the wrap
}

TEST(SharedResourceCount, CreatedAgainAfterTheLastUserLeft) {
    SharedResourceCount count;
    int created = 0, released = 0;
    const auto acquire = [&] { created += count.Acquire() ? 1 : 0; };
    const auto release = [&] { released += count.Release() ? 1 : 0; };
    acquire();
    acquire();
    acquire();
    EXPECT_EQ(created, 1);
    release();
    release();
    EXPECT_EQ(released, 0);
    release();
    EXPECT_EQ(released, 1);
    EXPECT_EQ(count.Users(), 0);
    release();  // unmatched: ignored
    EXPECT_EQ(released, 1);
    acquire();
    EXPECT_EQ(created, 2);
    EXPECT_EQ(count.Users(), 1);
}

TEST(SharedResourceCount, CountSurvivesThreads) {
    SharedResourceCount count;
    ASSERT_TRUE(count.Acquire());  // held across the test
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                // The held user keeps the count above zero, so no thread's Acquire or Release may
                // report a first or last user.
                EXPECT_FALSE(count.Acquire());
                EXPECT_FALSE(count.Release());
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(count.Users(), 1);
    EXPECT_TRUE(count.Release());
}

}  // namespace
}  // namespace tessel::ui
