// The loudness of serve's output: the ring the audio thread feeds, and the live
// figures and history against hand-worked values of steady tones (a stereo
// 1 kHz sine at -20 dBFS reads -20.0 LUFS and -20.0 dBTP: the K-weighting adds
// +0.69 dB at 1 kHz, which the -0.691 of the loudness formula takes back, and
// two channels of mean square a^2/2 sum to a^2).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <thread>
#include <vector>

#include "cli/live_loudness.h"

namespace tessel {
namespace {

// seconds of a 1 kHz sine, peak at dbfs, the same in every channel; phase
// carried on from the samples before (startFrame).
std::vector<int16_t> Sine(int channels, int rate, double seconds, double dbfs, int64_t startFrame = 0) {
    const auto frames = static_cast<size_t>(seconds * rate);
    const double a = 32768.0 * std::pow(10.0, dbfs / 20.0);
    std::vector<int16_t> s(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(static_cast<int64_t>(i) + startFrame) / rate;
        const auto v = static_cast<int16_t>(std::lrint(a * std::sin(2 * std::numbers::pi * 1000.0 * t)));
        for (int c = 0; c < channels; ++c) s[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = v;
    }
    return s;
}

// Added in blocks of serve's size, as the measuring thread adds them.
void AddInBlocks(LiveLoudness& l, const std::vector<int16_t>& s, int channels) {
    const int64_t frames = static_cast<int64_t>(s.size()) / channels;
    for (int64_t at = 0; at < frames; at += 576) {
        l.Add(s.data() + at * channels, std::min<int64_t>(576, frames - at));
    }
}

TEST(SampleRing, KeepsOrderAcrossTheWrapAndDropsWholeBlocksWhenFull) {
    SampleRing ring;
    ring.Open(2, 4);
    const int16_t a[] = {1, 2, 3, 4, 5, 6};
    const int16_t b[] = {7, 8, 9, 10};
    const int16_t c[] = {11, 12, 13, 14, 15, 16};
    int16_t out[16] = {};
    EXPECT_EQ(ring.Pop(out, 4), 0);  // empty
    EXPECT_TRUE(ring.Push(a, 3));
    EXPECT_FALSE(ring.Push(b, 2));   // one frame free: the block is dropped whole
    EXPECT_EQ(ring.DroppedFrames(), 2u);
    ASSERT_EQ(ring.Pop(out, 2), 2);
    EXPECT_EQ(std::vector<int16_t>(out, out + 4), (std::vector<int16_t>{1, 2, 3, 4}));
    EXPECT_TRUE(ring.Push(c, 3));    // frames 3..5 of the ring: wraps after one
    ASSERT_EQ(ring.Pop(out, 16), 4);
    EXPECT_EQ(std::vector<int16_t>(out, out + 8),
              (std::vector<int16_t>{5, 6, 11, 12, 13, 14, 15, 16}));
    EXPECT_EQ(ring.Pop(out, 16), 0);
    EXPECT_EQ(ring.DroppedFrames(), 2u);
}

// Two threads at whatever pace: every frame arrives once, in order, or is
// counted as dropped (the values are frame numbers, so a torn or repeated
// frame shows).
TEST(SampleRing, AcrossThreadsEveryFrameArrivesInOrderOrIsCounted) {
    SampleRing ring;
    ring.Open(2, 1000);
    constexpr int kBlocks = 3000, kFrames = 64;
    std::thread producer([&] {
        std::vector<int16_t> block(2 * kFrames);
        for (int b = 0; b < kBlocks; ++b) {
            for (int i = 0; i < kFrames; ++i) {
                const int frame = b * kFrames + i;  // as two 15-bit halves
                block[2 * static_cast<size_t>(i)] = static_cast<int16_t>(frame & 0x7FFF);
                block[2 * static_cast<size_t>(i) + 1] = static_cast<int16_t>(frame >> 15);
            }
            ring.Push(block.data(), kFrames);
        }
    });
    std::vector<int16_t> out(2 * 300);
    uint64_t received = 0;
    bool ordered = true;
    int last = -1;
    auto take = [&] {
        const int64_t n = ring.Pop(out.data(), 300);
        for (int64_t i = 0; i < n; ++i) {
            const int frame = out[2 * static_cast<size_t>(i)] | (out[2 * static_cast<size_t>(i) + 1] << 15);
            // The next frame, or after a gap the first of a later block.
            if (frame <= last || (frame != last + 1 && frame % kFrames != 0)) ordered = false;
            last = frame;
        }
        received += static_cast<uint64_t>(n);
        return n;
    };
    while (received + ring.DroppedFrames() < static_cast<uint64_t>(kBlocks) * kFrames) take();
    producer.join();
    while (take() > 0) {
    }
    EXPECT_TRUE(ordered);
    EXPECT_EQ(received + ring.DroppedFrames(), static_cast<uint64_t>(kBlocks) * kFrames);
    EXPECT_EQ(received % kFrames, 0u);  // whole blocks only
}

TEST(LiveLoudness, SteadyTonesReadTheirLevel) {
    struct Case {
        int channels, rate;
        double dbfs, lufs;  // one channel: 3 dB below the stereo reading
    } cases[] = {{2, 48000, -20.0, -20.0}, {2, 44100, -23.0, -23.0}, {1, 48000, -20.0, -23.01}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " ch " + std::to_string(c.rate) + " Hz");
        LiveLoudness l;
        ASSERT_TRUE(l.Open(c.channels, c.rate));
        AddInBlocks(l, Sine(c.channels, c.rate, 10.0, c.dbfs), c.channels);
        const LoudnessView v = l.View();
        EXPECT_NEAR(v.momentaryLufs, c.lufs, 0.1);
        EXPECT_NEAR(v.shortTermLufs, c.lufs, 0.1);
        EXPECT_NEAR(v.integratedLufs, c.lufs, 0.1);
        EXPECT_NEAR(v.rangeLu, 0.0, 0.1);
        EXPECT_NEAR(v.truePeakDbtp, c.dbfs, 0.1);
        EXPECT_DOUBLE_EQ(v.seconds, 10.0);
        ASSERT_EQ(v.history.size(), 10u);
        EXPECT_NEAR(v.history[9].shortTermLufs, c.lufs, 0.1);
        EXPECT_NEAR(v.history[0].truePeakDbtp, c.dbfs, 0.1);
    }
}

// 10 s at -20 then 10 s at -30: the two levels equally long average to
// 10 log10((0.01 + 0.001) / 2) = -22.60 LUFS (the relative gate, 10 LU below
// that, passes both), the range is the 10 LU between them.
TEST(LiveLoudness, AStepShowsInTheHistoryAndTheGatedFigures) {
    LiveLoudness l;
    ASSERT_TRUE(l.Open(2, 48000));
    AddInBlocks(l, Sine(2, 48000, 10.0, -20.0), 2);
    AddInBlocks(l, Sine(2, 48000, 10.0, -30.0, 480000), 2);
    const LoudnessView v = l.View();
    EXPECT_NEAR(v.integratedLufs, -22.60, 0.1);
    EXPECT_NEAR(v.rangeLu, 10.0, 0.3);
    EXPECT_NEAR(v.momentaryLufs, -30.0, 0.1);
    EXPECT_NEAR(v.truePeakDbtp, -20.0, 0.1);
    ASSERT_EQ(v.history.size(), 20u);
    for (size_t i = 2; i < 10; ++i) {  // 3 s windows wholly in the loud part
        EXPECT_NEAR(v.history[i].shortTermLufs, -20.0, 0.1) << i;
        EXPECT_NEAR(v.history[i].truePeakDbtp, -20.0, 0.1) << i;
    }
    for (size_t i = 13; i < 20; ++i) {  // wholly in the quiet part
        EXPECT_NEAR(v.history[i].shortTermLufs, -30.0, 0.1) << i;
        EXPECT_NEAR(v.history[i].truePeakDbtp, -30.0, 0.1) << i;
    }
}

// Ten minutes are kept, oldest first: a loud start is in the history until the
// 600 seconds after it have come, then gone from the plot (not from the totals).
TEST(LiveLoudness, TheHistoryHoldsTheLastTenMinutes) {
    constexpr int kRate = 8000;
    LiveLoudness l;
    ASSERT_TRUE(l.Open(1, kRate));
    AddInBlocks(l, Sine(1, kRate, 4.0, -10.0), 1);
    AddInBlocks(l, Sine(1, kRate, 596.0, -30.0, 4 * kRate), 1);
    LoudnessView v = l.View();
    ASSERT_EQ(v.history.size(), 600u);
    EXPECT_NEAR(v.history[0].truePeakDbtp, -10.0, 0.2);
    EXPECT_NEAR(v.history[599].truePeakDbtp, -30.0, 0.2);
    AddInBlocks(l, Sine(1, kRate, 5.0, -20.0, 600 * kRate), 1);
    v = l.View();
    ASSERT_EQ(v.history.size(), 600u);
    EXPECT_NEAR(v.history[0].truePeakDbtp, -30.0, 0.2);    // second 6, the first kept
    EXPECT_NEAR(v.history[593].truePeakDbtp, -30.0, 0.2);  // second 599
    for (size_t i = 595; i < 600; ++i) EXPECT_NEAR(v.history[i].truePeakDbtp, -20.0, 0.2) << i;
    EXPECT_NEAR(v.truePeakDbtp, -10.0, 0.2);
    EXPECT_DOUBLE_EQ(v.seconds, 605.0);
}

TEST(LiveLoudness, ResetStartsAfreshAndSilenceReadsNothing) {
    LiveLoudness l;
    ASSERT_TRUE(l.Open(2, 48000));
    AddInBlocks(l, Sine(2, 48000, 5.0, -10.0), 2);
    l.Reset();
    LoudnessView v = l.View();
    EXPECT_EQ(v.history.size(), 0u);
    EXPECT_EQ(v.seconds, 0.0);
    EXPECT_TRUE(std::isinf(v.integratedLufs) && v.integratedLufs < 0);
    EXPECT_TRUE(std::isinf(v.truePeakDbtp) && v.truePeakDbtp < 0);

    AddInBlocks(l, std::vector<int16_t>(2 * 48000 * 2, 0), 2);
    v = l.View();
    ASSERT_EQ(v.history.size(), 2u);
    EXPECT_TRUE(std::isinf(v.momentaryLufs) && v.momentaryLufs < 0);
    EXPECT_TRUE(std::isinf(v.history[1].shortTermLufs) && v.history[1].shortTermLufs < 0);
    EXPECT_TRUE(std::isinf(v.history[1].truePeakDbtp) && v.history[1].truePeakDbtp < 0);

    AddInBlocks(l, Sine(2, 48000, 5.0, -30.0), 2);
    v = l.View();
    EXPECT_NEAR(v.integratedLufs, -30.0, 0.1);
    EXPECT_NEAR(v.truePeakDbtp, -30.0, 0.1);
    EXPECT_EQ(v.history.size(), 7u);
}

}  // namespace
}  // namespace tessel
