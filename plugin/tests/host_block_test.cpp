// Host blocks of 8, 16, 24 and 32 bits: which are processed and how, and that
// nothing outside the block is ever written.
#include "plugin/host_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "plugin/block_adapter.h"

namespace tessel {
namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 64;

// A block of frames × channels samples of width bits, followed by a guard region.
struct GuardedBlock {
    GuardedBlock(int frames, int channels, int bits)
        : size(static_cast<size_t>(frames) * static_cast<size_t>(channels) *
               static_cast<size_t>(bits / 8)),
          // Held in 32-bit words, so that a 32-bit block is aligned.
          words((size + kGuardBytes + 3) / 4) {
        auto* b = Bytes();
        uint32_t state = 12345u + static_cast<uint32_t>(bits);
        for (size_t i = 0; i < size; ++i) {
            state = state * 1664525u + 1013904223u;
            b[i] = static_cast<uint8_t>(state >> 24);
        }
        std::memset(b + size, kGuard, kGuardBytes);
        original.assign(b, b + size);
    }
    uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(words.data()); }
    bool GuardIntact() {
        for (size_t i = 0; i < kGuardBytes; ++i) {
            if (Bytes()[size + i] != kGuard) return false;
        }
        return true;
    }
    bool Untouched() { return std::memcmp(Bytes(), original.data(), size) == 0 && GuardIntact(); }

    size_t size;
    std::vector<uint32_t> words;
    std::vector<uint8_t> original;
};

// A stand-in for the engine: a recognisable change inside the 16-bit range.
int16_t Change(int16_t v) {
    return static_cast<int16_t>(v / 2 + 1000);
}

TEST(HostBlockTest, WidthDecidesTheHandling) {
    const struct {
        int bits;
        HostBlockHandling want;
    } table[] = {{16, HostBlockHandling::kInPlace},     {24, HostBlockHandling::kConverted},
                 {32, HostBlockHandling::kConverted},   {8, HostBlockHandling::kPassThrough},
                 {0, HostBlockHandling::kPassThrough},  {12, HostBlockHandling::kPassThrough},
                 {20, HostBlockHandling::kPassThrough}, {64, HostBlockHandling::kPassThrough},
                 {-16, HostBlockHandling::kPassThrough}};
    for (const auto& row : table) {
        EXPECT_EQ(HostBlockHandlingFor(row.bits), row.want) << row.bits;
    }
}

TEST(HostBlockTest, Packed24TopSixteenBitsAndBack) {
    // Hand-worked little-endian samples and their top 16 bits.
    const struct {
        uint8_t bytes[3];
        int16_t top;
    } table[] = {{{0x56, 0x34, 0x12}, 0x1234},  {{0xFF, 0xFF, 0xFF}, -1},
                 {{0x00, 0x00, 0x80}, -32768},  {{0xFF, 0xFF, 0x7F}, 32767},
                 {{0x80, 0x00, 0x00}, 0},       {{0x00, 0xFF, 0xFF}, -1},
                 {{0x7F, 0x01, 0xFE}, -511}};
    for (const auto& row : table) {
        int16_t top = 0;
        Packed24ToInt16(row.bytes, &top, 1);
        EXPECT_EQ(top, row.top);
        uint8_t back[4] = {9, 9, 9, 9};
        Int16ToPacked24(&top, back, 1);
        EXPECT_EQ(back[0], 0);
        EXPECT_EQ(back[1], row.bytes[1]);
        EXPECT_EQ(back[2], row.bytes[2]);
        EXPECT_EQ(back[3], 9);  // the next sample's byte stays
    }
}

TEST(HostBlockTest, WideBlocksAreProcessedAtTheirTopSixteenBitsInsideTheirBuffer) {
    HostBlockConverter converter;
    // Short and long blocks; the long ones need several pieces of the scratch buffer.
    const struct {
        int frames;
        int channels;
    } shapes[] = {{1, 1}, {576, 2}, {4096, 6}, {3001, 8}, {9000, 3}};
    for (int bits : {24, 32}) {
        for (const auto& shape : shapes) {
            SCOPED_TRACE(testing::Message() << bits << " bits, " << shape.frames << " x "
                                            << shape.channels);
            GuardedBlock block(shape.frames, shape.channels, bits);
            int framesSeen = 0;
            int pieces = 0;
            const bool ran = converter.Run(
                block.Bytes(), shape.frames, bits, shape.channels, [&](int16_t* s, int frames) {
                    ++pieces;
                    framesSeen += frames;
                    EXPECT_LE(static_cast<size_t>(frames) * static_cast<size_t>(shape.channels),
                              HostBlockConverter::kScratchSamples);
                    for (size_t i = 0; i < static_cast<size_t>(frames) * shape.channels; ++i) {
                        s[i] = Change(s[i]);
                    }
                });
            ASSERT_TRUE(ran);
            EXPECT_EQ(framesSeen, shape.frames);
            EXPECT_GE(pieces, 1);
            EXPECT_TRUE(block.GuardIntact());
            const size_t width = static_cast<size_t>(bits / 8);
            size_t wrong = 0;
            for (size_t at = 0; at < block.size; at += width) {
                // Top 16 bits in, changed, back exactly with the low bytes zero;
                // a sample the change leaves alone keeps its low bytes.
                const uint8_t* in = block.original.data() + at;
                const uint8_t* out = block.Bytes() + at;
                const auto top = static_cast<int16_t>(
                    static_cast<uint16_t>(in[width - 2] | (in[width - 1] << 8)));
                const auto want = static_cast<uint16_t>(Change(top));
                bool ok = out[width - 2] == (want & 0xFF) && out[width - 1] == (want >> 8);
                for (size_t low = 0; low + 2 < width; ++low) {
                    ok = ok && out[low] == (want == static_cast<uint16_t>(top) ? in[low] : 0);
                }
                wrong += ok ? 0 : 1;
            }
            EXPECT_EQ(wrong, 0u);
        }
    }
}

TEST(HostBlockTest, SixteenBitBlocksAreProcessedInPlace) {
    HostBlockConverter converter;
    GuardedBlock block(1000, 2, 16);
    int16_t* seen = nullptr;
    ASSERT_TRUE(converter.Run(block.Bytes(), 1000, 16, 2, [&](int16_t* s, int frames) {
        seen = s;
        EXPECT_EQ(frames, 1000);
        s[0] = 7;
    }));
    EXPECT_EQ(seen, reinterpret_cast<int16_t*>(block.Bytes()));
    EXPECT_TRUE(block.GuardIntact());
}

TEST(HostBlockTest, OtherBlocksPassThroughUntouched) {
    HostBlockConverter converter;
    const struct {
        const char* what;
        int frames;
        int channels;
        int bits;
    } cases[] = {
        {"8-bit", 576, 2, 8},
        {"20-bit", 576, 2, 20},
        {"64-bit", 100, 2, 64},
        {"no frames", 0, 2, 24},
        {"negative frames", -5, 2, 32},
        {"no channels", 576, 0, 24},
        {"more channels than the scratch holds", 1, 20000, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GuardedBlock block(c.frames > 0 ? c.frames : 1, c.channels > 0 ? c.channels : 1,
                           c.bits > 0 ? c.bits : 8);
        bool called = false;
        EXPECT_FALSE(converter.Run(block.Bytes(), c.frames, c.bits, c.channels,
                                   [&](int16_t*, int) { called = true; }));
        EXPECT_FALSE(called);
        EXPECT_TRUE(block.Untouched());
    }
    // A 32-bit block that is not aligned to its samples is not read as such.
    GuardedBlock block(10, 2, 32);
    bool called = false;
    EXPECT_FALSE(converter.Run(block.Bytes() + 2, 9, 32, 2, [&](int16_t*, int) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_TRUE(block.Untouched());
}

// The same processor behind the block adapter: a 32-bit block through the 16-bit
// scratch gives what the adapter gives when it converts the left-justified format
// itself.
class HalvingProcessor : public AudioProcessor {
public:
    void Process(void* const* work, int32_t length, int32_t* channelCount, int32_t,
                 int32_t*) override {
        for (int32_t ch = 0; ch < *channelCount; ++ch) {
            auto* s = static_cast<int32_t*>(work[ch]);
            for (int32_t i = 0; i < length; ++i) s[i] = Change(static_cast<int16_t>(s[i]));
        }
    }
    void AfterProcess(BlockAdapter&, void* const*, int32_t, int32_t*, int32_t, int32_t*) override {}
};

TEST(HostBlockTest, ThirtyTwoBitBlocksMatchTheAdaptersLeftJustifiedConversion) {
    HalvingProcessor processor;
    BlockAdapter adapter;
    ASSERT_TRUE(adapter.Configure({kBlockConfigVersion, 80, 2048, 100, 6, 0}, &processor));
    HostBlockConverter converter;
    const int frames = 5000;
    const int channels = 6;
    GuardedBlock viaScratch(frames, channels, 32);
    GuardedBlock direct(frames, channels, 32);
    ASSERT_TRUE(converter.Run(viaScratch.Bytes(), frames, 32, channels, [&](int16_t* s, int n) {
        adapter.ProcessInterleaved(s, channels, kSampleInt16, n, 44100);
    }));
    ASSERT_EQ(adapter.ProcessInterleaved(direct.Bytes(), channels, kSampleInt32Left, frames, 44100),
              1);
    // Every sample the processing changed is the adapter's; the others are as they were.
    size_t changed = 0;
    size_t wrong = 0;
    for (size_t at = 0; at < viaScratch.size; at += 4) {
        const bool same = std::memcmp(viaScratch.Bytes() + at, viaScratch.original.data() + at, 4) == 0;
        if (same) {
            wrong += std::memcmp(direct.Bytes() + at + 2, viaScratch.original.data() + at + 2, 2) != 0;
        } else {
            ++changed;
            wrong += std::memcmp(viaScratch.Bytes() + at, direct.Bytes() + at, 4) != 0;
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(changed, viaScratch.size / 8);
}

// A processor that leaves its block alone (the engine in bypass) leaves a wide
// block bit for bit as it was, low bits included.
TEST(HostBlockTest, WideBlocksComeBackBitForBitWhenNothingChanges) {
    HostBlockConverter converter;
    for (int bits : {24, 32}) {
        SCOPED_TRACE(bits);
        GuardedBlock block(5000, 6, bits);
        ASSERT_TRUE(converter.Run(block.Bytes(), 5000, bits, 6, [](int16_t*, int) {}));
        EXPECT_TRUE(block.Untouched());
    }
}

}  // namespace
}  // namespace tessel
