/*
 * Checks the byte layout of Preset and GlobalData: fields are written through the record types,
 * then the raw bytes are read back at fixed offsets.
 */
#include "params/records.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tessel {
namespace {

TEST(RecordLayout, BandViewsPointAtTheBandFields) {
    Preset p{};
    std::memset(&p, 0, sizeof p);
    // Index 2 of the band table is the third band, so this write must land in mbagc_b3_threshold
    // at byte 89.
    p.*kBandAgcThreshold[2] = 77;
    EXPECT_EQ(p.mbagc_b3_threshold, 77);
    unsigned char bytes[sizeof p];
    std::memcpy(bytes, &p, sizeof p);
    EXPECT_EQ(bytes[89], 77);
}

TEST(RecordLayout, GlobalMutesLieInOutputOrder) {
    GlobalData g{};
    g.output_mute[kOutLfe] = 1;
    g.band_mute[4] = 1;
    g.meterdelay = 0x1234;
    unsigned char bytes[sizeof g];
    std::memcpy(bytes, &g, sizeof g);
    EXPECT_EQ(bytes[34], 1);
    EXPECT_EQ(bytes[39], 1);
    // meterdelay is stored low byte first: 0x1234 puts 0x34 at byte 40 and 0x12 at byte 41.
    EXPECT_EQ(bytes[40], 0x34);
    EXPECT_EQ(bytes[41], 0x12);
}

}  // namespace
}  // namespace tessel
