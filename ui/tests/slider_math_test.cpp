#include "ui/slider_math.h"

#include "ui/field.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace tessel::ui {
namespace {

// Drags from the press point by `pixels` to the right with the given buttons, one
// pixel per mouse message as a real drag arrives (the cursor returns to the press
// point after each step).
int Drag(int p, int pixels, DragButtons buttons) {
    const int step = pixels >= 0 ? 1 : -1;
    for (int i = 0; i != pixels; i += step) p = MovePosition(p, DragDelta(step, 0, buttons));
    return p;
}

TEST(SliderMath, SignedSliderStoresTwosComplementByte) {
    uint8_t field = 0;
    const FieldRef ref{&field, FieldTypeFromFlags(kFlagSigned8)};
    EXPECT_EQ(ref.type, FieldType::kInt8);
    const int value = SliderValue(kSliderPositionMin, -90, 0);
    EXPECT_EQ(value, -90);
    ref.Write(value);
    EXPECT_EQ(field, 0xA6);
    EXPECT_EQ(ref.Read(), -90);
    // The other end of the range and the middle.
    ref.Write(SliderValue(kSliderPositionMax, -90, 0));
    EXPECT_EQ(field, 0x00);
    ref.Write(SliderValue(0, -90, 0));
    EXPECT_EQ(field, 0xD3);  // -45
}

TEST(SliderMath, FullRangeTravelPerButton) {
    struct {
        DragButtons buttons;
        int pixels;
    } const cases[] = {{{true, false}, 1024}, {{false, true}, 8192}, {{true, true}, 256}};
    for (const auto& c : cases) {
        const int almost = Drag(kSliderPositionMin, c.pixels - 1, c.buttons);
        EXPECT_LT(almost, kSliderPositionMax) << c.pixels;
        const int full = Drag(kSliderPositionMin, c.pixels, c.buttons);
        EXPECT_EQ(full, kSliderPositionMax) << c.pixels;
        EXPECT_EQ(SliderValue(full, 0, 100), 100);
        // Further travel stays at the end; the way back takes as long.
        EXPECT_EQ(Drag(full, 500, c.buttons), kSliderPositionMax);
        EXPECT_EQ(Drag(full, -c.pixels, c.buttons), kSliderPositionMin);
        EXPECT_EQ(SliderValue(Drag(full, -c.pixels - 300, c.buttons), 0, 100), 0);
    }
}

TEST(SliderMath, LargerMovementCountsAndUpRaises) {
    const DragButtons left{true, false};
    EXPECT_EQ(DragDelta(3, 1, left), 3 * 128);
    EXPECT_EQ(DragDelta(1, 3, left), 3 * 128);    // moved up 3
    EXPECT_EQ(DragDelta(1, -3, left), -3 * 128);  // moved down 3
    EXPECT_EQ(DragDelta(-2, 2, left), -2 * 128);  // equal: dx
    EXPECT_EQ(DragDelta(5, 0, DragButtons{}), 0);
}

TEST(SliderMath, RandomDragsNeverLeaveTheRange) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> move(-4000, 4000);
    std::uniform_int_distribution<int> button(1, 3);
    int p = 0;
    for (int i = 0; i < 5000; ++i) {
        const int b = button(rng);
        p = MovePosition(p, DragDelta(move(rng), move(rng), {(b & 1) != 0, (b & 2) != 0}));
        ASSERT_GE(p, kSliderPositionMin);
        ASSERT_LE(p, kSliderPositionMax);
        const int v = SliderValue(p, -36, 6);
        ASSERT_GE(v, -36);
        ASSERT_LE(v, 6);
    }
}

TEST(SliderMath, FieldValueRoundTripsThroughThePosition) {
    const struct { int min, max; } ranges[] = {{0, 100}, {-90, 0}, {-36, 6}, {0, 150}, {0, 3000}};
    for (const auto& r : ranges)
        for (int v = r.min; v <= r.max; ++v)
            ASSERT_EQ(SliderValue(SliderPositionFor(v, r.min, r.max), r.min, r.max), v)
                << r.min << ".." << r.max;
    // Values outside the range put the slider at its ends.
    EXPECT_EQ(SliderPositionFor(200, 0, 100), kSliderPositionMax);
    EXPECT_EQ(SliderPositionFor(-5, 0, 100), kSliderPositionMin);
    EXPECT_EQ(SliderPositionFor(3, 3, 3), kSliderPositionMin);
}

TEST(SliderMath, ValueRoundsHalvesAwayFromZero) {
    // 0..100: p = 0 is exactly 50; a quarter step past 50.5 rounds up.
    EXPECT_EQ(SliderValue(0, 0, 100), 50);
    EXPECT_EQ(SliderValue(655, 0, 100), 50);  // 50.4997
    EXPECT_EQ(SliderValue(656, 0, 100), 51);  // 50.5005
    // Exactly half way between two whole values: away from zero on both sides.
    EXPECT_EQ(SliderValue(0, -1, 0), -1);
    EXPECT_EQ(SliderValue(0, 0, 1), 1);
}

TEST(SliderMath, DrawnBarSpansTheInside) {
    EXPECT_EQ(SliderBarEnd(kSliderPositionMin, 190), 2);
    EXPECT_EQ(SliderBarEnd(kSliderPositionMax, 190), 188);
    EXPECT_EQ(SliderBarEnd(0, 190), 95);
}

}  // namespace
}  // namespace tessel::ui
