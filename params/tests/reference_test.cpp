/*
 * Checks that LoadReferenceSettings and LoadGlobalDefaults write only their own byte ranges and
 * the expected values there. It also checks that the reference preset reads back as text through
 * DescribeRecord. Each record is first filled with a marker byte, so any byte a loader leaves
 * alone still holds the marker afterwards.
 */
#include "params/fields.h"
#include "params/reference.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tessel {
namespace {

TEST(ReferenceSettings, MatchTheTableByOffsetAndLeaveTheRestAlone) {
    Preset p;
    // The 0xA5 marker must survive in the header (bytes 0 to 11) and the reserved tail (bytes 141
    // to 151).
    std::memset(&p, 0xA5, sizeof p);
    LoadReferenceSettings(p);
    unsigned char bytes[sizeof p];
    std::memcpy(bytes, &p, sizeof p);

    for (int i = 0; i < 12; ++i) EXPECT_EQ(bytes[i], 0xA5) << "header byte " << i;
    for (int i = 141; i < 152; ++i) EXPECT_EQ(bytes[i], 0xA5) << "reserved byte " << i;
    EXPECT_STREQ(p.presetname, "REFERENCE SETTINGS");
    // The name field starts at byte 12 and the 18-character name ends at byte 29, so bytes 30 to
    // 75 must be zero padding.
    for (int i = 12 + 18; i < 76; ++i) EXPECT_EQ(bytes[i], 0) << "name byte " << i;
    // No reference value is 0xA5, so every settings byte must have been written.
    for (int i = 76; i <= 140; ++i) EXPECT_NE(bytes[i], 0xA5) << "settings byte " << i;

    struct Case {
        int offset;
        int value;
    };
    // Negative values are compared as their unsigned byte, so -40 is expected as 216.
    const Case cases[] = {
        {76, 58},   {77, 35},   {78, 46},  {79, 50},  {80, 37},   {81, 50},   {82, 75},
        {83, 70},   {86, 88},   {88, 38},  {91, 75},  {93, 50},   {94, 92},   {97, 50},
        {98, 49},   {99, 58},   {100, 46}, {101, 26}, {102, 16},  {103, 75},  {104, -40},
        {106, -50}, {108, -60}, {109, 6},  {110, 35}, {111, 100}, {112, 21},  {113, 55},
        {114, 34},  {115, 50},  {119, 50}, {120, 63}, {121, 45},  {122, -30}, {123, -48},
        {124, 0},   {125, 1},   {126, 67}, {127, 49}, {128, 50},  {129, 1},   {130, 0},
        {131, 50},  {132, 85},  {133, 0},  {137, 0},  {138, 0},   {139, 0},   {140, 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bytes[c.offset], static_cast<unsigned char>(c.value)) << "offset " << c.offset;
    }
}

TEST(ReferenceSettings, ReadBackThroughTheTextTable) {
    Preset p{};
    LoadReferenceSettings(p);
    // The first argument is the core type; a null group means there is no description for this
    // kind.
    auto group = DescribeRecord(4, kDescribePreset, "ref", &p, sizeof p);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(ToText(*group->Find("presetname")), "REFERENCE SETTINGS");
    // Signed fields read back as negative text, not as their stored unsigned byte.
    EXPECT_EQ(ToText(*group->Find("ngthresh5")), "-60");
    EXPECT_EQ(ToText(*group->Find("freeze_threshold")), "-48");
    EXPECT_EQ(ToText(*group->Find("lowpass_filter_cutoff")), "100");
}

TEST(GlobalDefaults, FillBytes12To42Only) {
    GlobalData g;
    // The 0x5A marker must survive outside bytes 12 to 42, the only range LoadGlobalDefaults
    // writes.
    std::memset(&g, 0x5A, sizeof g);
    LoadGlobalDefaults(g);
    unsigned char bytes[sizeof g];
    std::memcpy(bytes, &g, sizeof g);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(bytes[i], 0x5A) << i;
    for (int i = 43; i < 60; ++i) EXPECT_EQ(bytes[i], 0x5A) << i;
    for (int i = 12; i <= 23; ++i) EXPECT_EQ(bytes[i], 50) << "level/mix byte " << i;
    for (int i = 24; i <= 39; ++i) {
        EXPECT_EQ(bytes[i], i == 28 ? 1 : 0) << "live byte " << i;  // 28: band limiters on
    }
    EXPECT_EQ(bytes[40], 2);  // meterdelay, little-endian
    EXPECT_EQ(bytes[41], 0);
    EXPECT_EQ(bytes[42], 100);
}

}  // namespace
}  // namespace tessel
