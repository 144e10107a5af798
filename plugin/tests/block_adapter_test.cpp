#include "plugin/block_adapter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessel {
namespace {

// Records every call and optionally changes the work buffers (work format: int32 at
// 16-bit scale), the channel count or the skip flag.
class SpyProcessor : public AudioProcessor {
public:
    using Transform = std::function<void(int32_t* samples, int32_t length, int32_t ch)>;

    void Process(void* const* workBuffers, int32_t length, int32_t* channelCount,
                 int32_t sampleRate, int32_t* skipWriteBack) override {
        lengths.push_back(length);
        channels.push_back(*channelCount);
        rates.push_back(sampleRate);
        skipSeen.push_back(*skipWriteBack);
        firstWorkSample.push_back(*static_cast<int32_t*>(workBuffers[0]));
        if (transform) {
            for (int32_t ch = 0; ch < *channelCount; ++ch) {
                transform(static_cast<int32_t*>(workBuffers[ch]), length, ch);
            }
        }
        if (skip) *skipWriteBack = 1;
        if (channelsOut >= 0) *channelCount = channelsOut;
    }
    void AfterProcess(BlockAdapter& adapter, void* const*, int32_t length, int32_t* channelCount,
                      int32_t, int32_t* skipWriteBack) override {
        afterAdapters.push_back(&adapter);
        afterArgs.push_back({length, *channelCount, *skipWriteBack});
    }

    Transform transform;
    bool skip = false;
    int32_t channelsOut = -1;

    std::vector<int32_t> lengths;
    std::vector<int32_t> channels;
    std::vector<int32_t> rates;
    std::vector<int32_t> skipSeen;
    std::vector<int32_t> firstWorkSample;
    std::vector<BlockAdapter*> afterAdapters;
    std::vector<std::vector<int32_t>> afterArgs;
};

// Host samples that differ per frame and channel and stay well inside 16 bits.
int16_t Pattern(int32_t frame, int32_t ch) {
    return static_cast<int16_t>((frame * 7 + ch * 1013) % 20000 - 10000);
}

std::vector<int16_t> Interleaved(int32_t frames, int32_t channels) {
    std::vector<int16_t> v(static_cast<std::size_t>(frames) * channels);
    for (int32_t f = 0; f < frames; ++f) {
        for (int32_t ch = 0; ch < channels; ++ch) v[f * channels + ch] = Pattern(f, ch);
    }
    return v;
}

// Channel-dependent offset, so that a swapped channel or a misplaced sub-block shows.
void AddChannelOffset(int32_t* s, int32_t length, int32_t ch) {
    for (int32_t i = 0; i < length; ++i) s[i] += 100 + ch;
}

class BlockAdapterTest : public ::testing::Test {
protected:
    void Configure(int32_t minBlock, int32_t maxBlock, int32_t headroom, int32_t buffers,
                   int32_t clip) {
        ASSERT_TRUE(adapter.Configure({1, minBlock, maxBlock, headroom, buffers, clip}, &spy));
    }
    void ConfigurePlugin() { Configure(80, 2048, 100, 6, 0); }

    SpyProcessor spy;
    BlockAdapter adapter;
};

TEST_F(BlockAdapterTest, ConfigureAllocatesTheRequestedBuffersOnly) {
    ConfigurePlugin();
    EXPECT_EQ(adapter.workFormat(), kSampleInt32);
    EXPECT_EQ(adapter.maxBlock(), 2048);
    EXPECT_EQ(adapter.headroom(), 100);
    EXPECT_EQ(adapter.processor(), &spy);
    EXPECT_EQ(adapter.allocatedBuffers(), 6);
    for (int32_t ch = 0; ch < kMaxWorkBuffers; ++ch) {
        EXPECT_EQ(adapter.workBuffer(ch) != nullptr, ch < 6) << ch;
    }
    // Each buffer holds maxBlock + headroom samples: the last one is writable.
    static_cast<int32_t*>(adapter.workBuffer(5))[2147] = 1;
    Configure(80, 2048, 100, 2, 0);
    EXPECT_EQ(adapter.allocatedBuffers(), 2);
    EXPECT_EQ(adapter.workBuffer(2), nullptr);
}

// Sub-block lengths for the plug-in's configuration and for fixed-length blocks. Every
// processed sample gets a channel offset; an unprocessed buffer must come back as it was.
TEST_F(BlockAdapterTest, SplitsHostBlocksIntoNearlyEqualSubBlocks) {
    struct Case {
        int32_t minBlock;
        int32_t maxBlock;
        int32_t frames;
        std::vector<int32_t> lengths;  // empty: the call is skipped
    };
    const Case cases[] = {
        {80, 2048, 0, {0}},
        {80, 2048, 1, {1}},
        {80, 2048, 2048, {2048}},
        {80, 2048, 2049, {1024, 1025}},
        {80, 2048, 1152, {1152}},
        {80, 2048, 4096, {1365, 1365, 1366}},
        {80, 2048, 4097, {1365, 1366, 1366}},
        {256, 256, 768, {256, 256, 256}},
        {256, 256, 701, {}},  // fixed length, uneven
        // An even split into fewer, longer blocks is still valid (within the headroom).
        {256, 256, 600, {300, 300}},
        {256, 256, 100, {}},  // fixed length, shorter than one block
        {256, 256, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.minBlock) + "/" + std::to_string(c.maxBlock) + ", " +
                     std::to_string(c.frames) + " frames");
        spy = SpyProcessor{};
        spy.transform = AddChannelOffset;
        spy.skip = false;
        Configure(c.minBlock, c.maxBlock, 100, 6, 0);
        std::vector<int16_t> host = Interleaved(c.frames, 2);
        const int32_t result =
            adapter.ProcessInterleaved(host.data(), 2, kSampleInt16, c.frames, 44100);
        EXPECT_EQ(spy.lengths, c.lengths);
        EXPECT_EQ(result, c.lengths.empty() ? 0 : 1);
        EXPECT_EQ(adapter.lastBlockCount(), static_cast<int32_t>(c.lengths.size()));
        const int32_t offset = c.lengths.empty() ? 0 : 100;
        for (int32_t f = 0; f < c.frames; ++f) {
            for (int32_t ch = 0; ch < 2; ++ch) {
                ASSERT_EQ(host[f * 2 + ch], Pattern(f, ch) + (offset ? offset + ch : 0))
                    << "frame " << f << " channel " << ch;
            }
        }
    }
}

TEST_F(BlockAdapterTest, ZeroFramesPassOneEmptySubBlockAndConvertNothing) {
    ConfigurePlugin();
    // A first block leaves a mark in work buffer 0 (and skips the write-back).
    spy.transform = [](int32_t* s, int32_t, int32_t ch) {
        if (ch == 0) s[0] = 777;
    };
    spy.skip = true;
    int16_t one[2] = {5, 6};
    ASSERT_EQ(adapter.ProcessInterleaved(one, 2, kSampleInt16, 1, 48000), 1);
    spy.transform = nullptr;
    int16_t none[1] = {0};
    EXPECT_EQ(adapter.ProcessInterleaved(none, 2, kSampleInt16, 0, 48000), 1);
    ASSERT_EQ(spy.lengths.size(), 2u);
    EXPECT_EQ(spy.lengths[1], 0);
    EXPECT_EQ(spy.firstWorkSample[1], 777);  // not overwritten by a conversion
    EXPECT_EQ(adapter.lastBlockCount(), 1);
}

// The sub-blocks tile the buffer exactly, are at most maxBlock long and differ by at
// most one frame. Blocks of at most 100 frames over 1004 frames is the case where
// 11 × (1004 / 11) falls short of 1004 in floating point.
TEST(BlockSplitter, SubBlocksTileEveryBufferExactly) {
    for (int32_t maxBlock : {80, 100, 1000, 2048}) {
        for (int32_t total = 0; total <= 6000; ++total) {
            BlockSplitter s;
            ASSERT_TRUE(s.Begin(total, 80 + (maxBlock == 80), maxBlock));
            int32_t next = 0;
            int32_t shortest = total;
            int32_t longest = 0;
            int32_t blocks = 0;
            while (s.Next()) {
                ASSERT_EQ(s.start, next) << maxBlock << " " << total;
                next += s.length;
                shortest = std::min(shortest, s.length);
                longest = std::max(longest, s.length);
                ++blocks;
            }
            ASSERT_EQ(next, total) << "max " << maxBlock << ", total " << total;
            ASSERT_EQ(blocks, total <= maxBlock ? 1 : total / maxBlock + 1);
            ASSERT_LE(longest, maxBlock);
            ASSERT_LE(longest - shortest, 1);
            ASSERT_LE(longest, s.LongestBlock());
        }
    }
}

TEST(BlockSplitter, FixedLengthIsValidOnlyForEvenSplits) {
    for (int32_t total = 0; total <= 1000; ++total) {
        BlockSplitter s;
        const bool valid = s.Begin(total, 100, 100);
        int32_t covered = 0;
        std::vector<int32_t> lengths;
        while (s.Next()) {
            lengths.push_back(s.length);
            covered += s.length;
        }
        if (total % 100 == 0 && total > 0) {
            EXPECT_TRUE(valid) << total;
        }
        if (valid) {
            EXPECT_EQ(covered, total);
            EXPECT_EQ(std::count(lengths.begin(), lengths.end(), lengths[0]),
                      static_cast<std::ptrdiff_t>(lengths.size()));
        } else {
            EXPECT_TRUE(lengths.empty()) << total;
            EXPECT_EQ(s.valid, 0);
        }
    }
}

TEST(BlockSplitter, RefusesImpossibleSplits) {
    BlockSplitter s;
    EXPECT_FALSE(s.Begin(100, 0, 0));   // never configured
    EXPECT_FALSE(s.Begin(100, 80, 0));  // no room at all
    EXPECT_FALSE(s.Begin(-1, 80, 2048));
    EXPECT_FALSE(s.Next());
}

TEST_F(BlockAdapterTest, PassesChannelsRateAndAdapterToBothOperations) {
    ConfigurePlugin();
    std::vector<int16_t> host = Interleaved(4096, 2);
    adapter.ProcessInterleaved(host.data(), 2, kSampleInt16, 4096, 32000);
    ASSERT_EQ(spy.lengths.size(), 3u);
    EXPECT_EQ(spy.channels, std::vector<int32_t>(3, 2));
    EXPECT_EQ(spy.rates, std::vector<int32_t>(3, 32000));
    EXPECT_EQ(spy.skipSeen, std::vector<int32_t>(3, 0));
    EXPECT_EQ(spy.afterAdapters, std::vector<BlockAdapter*>(3, &adapter));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(spy.afterArgs[i], (std::vector<int32_t>{spy.lengths[i], 2, 0}));
    }
}

// With clipOnOutput 0 the write-back into 16-bit keeps the low 16 bits of the work
// sample; with 1 it clips.
TEST_F(BlockAdapterTest, WriteBackClipsOnlyWhenAsked) {
    struct Case {
        int32_t clip;
        int32_t work;
        int16_t host;
    };
    const Case cases[] = {{0, 40000, -25536}, {0, -40000, 25536},  {0, 32767, 32767},
                          {1, 40000, 32767},  {1, -40000, -32768}, {1, -32769, -32768}};
    for (const Case& c : cases) {
        Configure(80, 2048, 100, 6, c.clip);
        spy.transform = [&](int32_t* s, int32_t length, int32_t) {
            std::fill(s, s + length, c.work);
        };
        int16_t host[4] = {1, 2, 3, 4};
        ASSERT_EQ(adapter.ProcessInterleaved(host, 2, kSampleInt16, 2, 44100), 1);
        for (int16_t h : host) EXPECT_EQ(h, c.host) << "clip " << c.clip << ", " << c.work;
    }
}

// A float host goes into the work format unclipped (value × 32767, truncated) and comes
// back as work / 32768.
TEST_F(BlockAdapterTest, FloatHostRoundTripScalesBy32767Over32768) {
    ConfigurePlugin();
    std::vector<int32_t> seen;
    spy.transform = [&](int32_t* s, int32_t length, int32_t) {
        seen.insert(seen.end(), s, s + length);
    };
    float host[3] = {0.5f, -1.0f, 1.5f};
    ASSERT_EQ(adapter.ProcessInterleaved(host, 1, kSampleFloat32, 3, 44100), 1);
    EXPECT_EQ(seen, (std::vector<int32_t>{16383, -32767, 49150}));
    EXPECT_EQ(host[0], 16383.0f / 32768.0f);
    EXPECT_EQ(host[1], -32767.0f / 32768.0f);
    EXPECT_EQ(host[2], 49150.0f / 32768.0f);  // float is wide: no clipping on the way back
}

TEST_F(BlockAdapterTest, SkipWriteBackLeavesAnInterleavedHostUntouched) {
    ConfigurePlugin();
    spy.transform = AddChannelOffset;
    spy.skip = true;
    std::vector<int16_t> host = Interleaved(3000, 2);
    const std::vector<int16_t> before = host;
    EXPECT_EQ(adapter.ProcessInterleaved(host.data(), 2, kSampleInt16, 3000, 44100), 1);
    EXPECT_EQ(adapter.lastBlockCount(), 2);
    EXPECT_EQ(host, before);
}

// Skipped blocks between separate input and output buffers are copied straight across,
// clipping unless the output format is wide; processed blocks go through the processor.
TEST_F(BlockAdapterTest, SeparateBuffersCopyThroughOnSkip) {
    struct Case {
        bool skip;
        int32_t outFormat;
        std::vector<double> expected;
    };
    const std::vector<int32_t> input = {40000, -40000, 1000, -32768};
    const Case cases[] = {
        {true, kSampleInt16, {32767, -32768, 1000, -32768}},  // narrow: clipped
        {true, kSampleInt32, {40000, -40000, 1000, -32768}},  // wide: as is
        {true, kSampleFloat64, {40000 / 32768.0, -40000 / 32768.0, 1000 / 32768.0, -1.0}},
        {true, kSampleInt32Left, {32767 * 65536.0, -2147483648.0, 1000 * 65536.0, -2147483648.0}},
        {false, kSampleInt32, {40100, -39900, 1100, -32668}},
        {false, kSampleInt16, {-25436, 25636, 1100, -32668}},  // clipOnOutput 0: low 16 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.skip ? "skip" : "process") + " into " +
                     std::to_string(c.outFormat));
        spy = SpyProcessor{};
        spy.transform = [](int32_t* s, int32_t length, int32_t) {
            for (int32_t i = 0; i < length; ++i) s[i] += 100;
        };
        spy.skip = c.skip;
        ConfigurePlugin();
        std::vector<int32_t> in0 = input;
        std::vector<int32_t> in1 = input;
        const void* ins[2] = {in0.data(), in1.data()};
        std::vector<double> out0(4, 7.0);
        std::vector<double> out1(4, 7.0);
        std::vector<int16_t> o16[2] = {std::vector<int16_t>(4, 7), std::vector<int16_t>(4, 7)};
        std::vector<int32_t> o32[2] = {std::vector<int32_t>(4, 7), std::vector<int32_t>(4, 7)};
        void* outs[2] = {nullptr, nullptr};
        for (int ch = 0; ch < 2; ++ch) {
            if (c.outFormat == kSampleInt16)
                outs[ch] = o16[ch].data();
            else if (c.outFormat == kSampleFloat64)
                outs[ch] = ch ? out1.data() : out0.data();
            else
                outs[ch] = o32[ch].data();
        }
        EXPECT_EQ(adapter.ProcessSeparate(ins, outs, 2, kSampleInt32, c.outFormat, 4, 44100), 1);
        for (int ch = 0; ch < 2; ++ch) {
            for (std::size_t i = 0; i < 4; ++i) {
                double got = 0;
                if (c.outFormat == kSampleInt16)
                    got = o16[ch][i];
                else if (c.outFormat == kSampleFloat64)
                    got = (ch ? out1 : out0)[i];
                else
                    got = o32[ch][i];
                EXPECT_EQ(got, c.expected[i]) << "channel " << ch << " sample " << i;
            }
        }
        EXPECT_EQ(in0, input);  // the input side is never written
        EXPECT_EQ(in1, input);
    }
}

TEST_F(BlockAdapterTest, SeparateInPlaceWritesBackOnlyWithoutSkip) {
    for (bool skip : {true, false}) {
        spy = SpyProcessor{};
        spy.transform = AddChannelOffset;
        spy.skip = skip;
        ConfigurePlugin();
        std::vector<int16_t> left(2500);
        std::vector<int16_t> right(2500);
        for (int32_t f = 0; f < 2500; ++f) {
            left[f] = Pattern(f, 0);
            right[f] = Pattern(f, 1);
        }
        void* buffers[2] = {left.data(), right.data()};
        EXPECT_EQ(adapter.ProcessSeparateInPlace(buffers, 2, kSampleInt16, 2500, 44100), 2);
        for (int32_t f = 0; f < 2500; ++f) {
            ASSERT_EQ(left[f], Pattern(f, 0) + (skip ? 0 : 100)) << f;
            ASSERT_EQ(right[f], Pattern(f, 1) + (skip ? 0 : 101)) << f;
        }
    }
}

// A host with more channels than work buffers: the allocated channels are processed and
// the rest of the host's samples are left as they were.
TEST_F(BlockAdapterTest, ExtraHostChannelsAreLeftUntouched) {
    ConfigurePlugin();
    spy.transform = AddChannelOffset;
    std::vector<int16_t> host = Interleaved(3000, 8);
    host.push_back(12345);  // guard after the buffer
    EXPECT_EQ(adapter.ProcessInterleaved(host.data(), 8, kSampleInt16, 3000, 44100), 1);
    EXPECT_EQ(spy.channels, std::vector<int32_t>(2, 6));
    for (int32_t f = 0; f < 3000; ++f) {
        for (int32_t ch = 0; ch < 8; ++ch) {
            ASSERT_EQ(host[f * 8 + ch], Pattern(f, ch) + (ch < 6 ? 100 + ch : 0))
                << "frame " << f << " channel " << ch;
        }
    }
    EXPECT_EQ(host.back(), 12345);

    // The same with separate buffers: outputs 6 and 7 are not written.
    std::vector<std::vector<int16_t>> in(8, std::vector<int16_t>(100, 3));
    std::vector<std::vector<int16_t>> out(8, std::vector<int16_t>(100, -1));
    const void* ins[8];
    void* outs[8];
    for (int ch = 0; ch < 8; ++ch) {
        ins[ch] = in[ch].data();
        outs[ch] = out[ch].data();
    }
    EXPECT_EQ(adapter.ProcessSeparate(ins, outs, 8, kSampleInt16, kSampleInt16, 100, 44100), 1);
    for (int ch = 0; ch < 8; ++ch) {
        const int16_t expected = ch < 6 ? static_cast<int16_t>(103 + ch) : -1;
        EXPECT_EQ(out[ch], std::vector<int16_t>(100, expected)) << ch;
    }
}

TEST_F(BlockAdapterTest, MoreThan32BuffersAreNeverAllocated) {
    Configure(80, 2048, 100, 40, 0);
    EXPECT_EQ(adapter.allocatedBuffers(), kMaxWorkBuffers);
    std::vector<int16_t> host = Interleaved(10, 40);
    EXPECT_EQ(adapter.ProcessInterleaved(host.data(), 40, kSampleInt16, 10, 44100), 1);
    EXPECT_EQ(spy.channels, std::vector<int32_t>{kMaxWorkBuffers});
}

// The processor may lower the channel count for the write-back but not raise it past the
// host's channels.
TEST_F(BlockAdapterTest, ProcessorChannelCountOnlyNarrowsTheWriteBack) {
    ConfigurePlugin();
    spy.transform = AddChannelOffset;
    for (int32_t channelsOut : {1, 6, 32}) {
        spy.channelsOut = channelsOut;
        std::vector<int16_t> host = Interleaved(50, 2);
        host.insert(host.end(), 4, 4242);  // guard
        ASSERT_EQ(adapter.ProcessInterleaved(host.data(), 2, kSampleInt16, 50, 44100), 1);
        for (int32_t f = 0; f < 50; ++f) {
            ASSERT_EQ(host[f * 2], Pattern(f, 0) + 100) << channelsOut;
            ASSERT_EQ(host[f * 2 + 1], Pattern(f, 1) + (channelsOut >= 2 ? 101 : 0)) << channelsOut;
        }
        EXPECT_EQ(std::vector<int16_t>(host.end() - 4, host.end()), std::vector<int16_t>(4, 4242));
    }
}

// A fixed length that divides into blocks longer than maxBlock + headroom would overrun
// the work buffers: such a call is refused. Within the headroom it runs.
TEST_F(BlockAdapterTest, FixedLengthBlocksBeyondTheHeadroomAreRefused) {
    Configure(100, 100, 10, 2, 0);
    spy.transform = AddChannelOffset;
    std::vector<int16_t> tooLong = Interleaved(150, 2);  // one block of 150 > 110
    const std::vector<int16_t> before = tooLong;
    EXPECT_EQ(adapter.ProcessInterleaved(tooLong.data(), 2, kSampleInt16, 150, 44100), 0);
    EXPECT_EQ(tooLong, before);
    EXPECT_TRUE(spy.lengths.empty());
    EXPECT_EQ(adapter.lastBlockCount(), 0);

    std::vector<int16_t> fits = Interleaved(220, 2);  // two blocks of 110
    EXPECT_EQ(adapter.ProcessInterleaved(fits.data(), 2, kSampleInt16, 220, 44100), 1);
    EXPECT_EQ(spy.lengths, (std::vector<int32_t>{110, 110}));
}

// A failed work-buffer allocation (here a size that cannot be allocated) leaves no
// buffer behind and turns every process call into a no-op until a good Configure.
TEST_F(BlockAdapterTest, FailedAllocationProcessesNothing) {
    EXPECT_FALSE(adapter.Configure({1, 80, 2048, -3000, 6, 0}, &spy));
    EXPECT_EQ(adapter.allocatedBuffers(), 0);
    for (int32_t ch = 0; ch < kMaxWorkBuffers; ++ch) EXPECT_EQ(adapter.workBuffer(ch), nullptr);
    spy.transform = AddChannelOffset;
    std::vector<int16_t> host = Interleaved(100, 2);
    const std::vector<int16_t> before = host;
    EXPECT_EQ(adapter.ProcessInterleaved(host.data(), 2, kSampleInt16, 100, 44100), 0);
    void* buffers[2] = {host.data(), host.data() + 100};
    EXPECT_EQ(adapter.ProcessSeparateInPlace(buffers, 2, kSampleInt16, 100, 44100), 0);
    EXPECT_EQ(adapter.lastBlockCount(), 0);
    EXPECT_EQ(host, before);
    EXPECT_TRUE(spy.lengths.empty());

    ConfigurePlugin();
    EXPECT_EQ(adapter.ProcessInterleaved(host.data(), 2, kSampleInt16, 100, 44100), 1);
    EXPECT_EQ(host[0], before[0] + 100);
}

TEST_F(BlockAdapterTest, UnusableCallsProcessNothing) {
    std::vector<int16_t> host = Interleaved(100, 2);
    const std::vector<int16_t> before = host;
    // Never configured.
    EXPECT_EQ(adapter.ProcessInterleaved(host.data(), 2, kSampleInt16, 100, 44100), 0);
    // No processor.
    ASSERT_TRUE(adapter.Configure({1, 80, 2048, 100, 6, 0}, nullptr));
    EXPECT_EQ(adapter.ProcessInterleaved(host.data(), 2, kSampleInt16, 100, 44100), 0);
    // Unknown sample format, negative frame count.
    ConfigurePlugin();
    EXPECT_EQ(adapter.ProcessInterleaved(host.data(), 2, 7, 100, 44100), 0);
    EXPECT_EQ(adapter.ProcessInterleaved(host.data(), 2, kSampleInt16, -5, 44100), 0);
    EXPECT_EQ(adapter.lastBlockCount(), 0);
    EXPECT_EQ(host, before);
    EXPECT_TRUE(spy.lengths.empty());
}

}  // namespace
}  // namespace tessel
