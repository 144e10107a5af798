// The block hand-over, driven block by block through a gate on the worker's
// thread: late blocks, a full hand-over and catching up are made on purpose.
#include "live/block_worker.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "live/tests/stepped_gate.h"

namespace tessel::live {
namespace {

constexpr int kChannels = 2;
constexpr int kFrames = 8;
using Block = std::array<std::array<float, kFrames>, kChannels>;

// Output depends on every block before it: each sample is the input plus the
// sum of the first samples of all earlier blocks since the last reset. A block
// left out, or a reset, changes everything after it.
class RunningSum final : public BlockProcessor {
public:
    void ProcessBlock(const float* const* in, float* const* out) override {
        for (int c = 0; c < kChannels; ++c) {
            for (int i = 0; i < kFrames; ++i) out[c][i] = in[c][i] + sum_;
        }
        sum_ += in[0][0];
        ++blocks;
    }
    void ResetHistory() override {
        sum_ = 0.0f;
        ++resets;
    }
    int blocks = 0;
    int resets = 0;

private:
    float sum_ = 0.0f;
};

Block InputBlock(int k) {
    Block b{};
    for (int c = 0; c < kChannels; ++c) {
        for (int i = 0; i < kFrames; ++i) b[c][i] = static_cast<float>(k * 100 + c * 10 + i);
    }
    return b;
}

// What processing these blocks in place, in this order, gives.
std::vector<Block> Direct(const std::vector<int>& blocks) {
    RunningSum p;
    std::vector<Block> out;
    for (int k : blocks) {
        const Block in = InputBlock(k);
        Block o{};
        const float* i[kChannels] = {in[0].data(), in[1].data()};
        float* op[kChannels] = {o[0].data(), o[1].data()};
        p.ProcessBlock(i, op);
        out.push_back(o);
    }
    return out;
}

struct Driven {
    RunningSum processor;
    test::SteppedGate gate;
    BlockWorker worker;
    explicit Driven(int capacity) {
        BlockWorkerConfig config;
        config.channels = kChannels;
        config.frames = kFrames;
        config.capacity = capacity;
        config.gate = &gate;
        EXPECT_TRUE(worker.Start(config, &processor));
    }
    // Hands block k over; returns what came back.
    Result Exchange(int k, Block& out) {
        const Block in = InputBlock(k);
        const float* i[kChannels] = {in[0].data(), in[1].data()};
        float* o[kChannels] = {out[0].data(), out[1].data()};
        return worker.Exchange(i, o);
    }
};

// The worker holds still for `hold` blocks from block `from` on (it processes
// nothing while they fall due), then catches up and keeps up again. Every result
// is either the processed block handed over one call earlier or late; returns
// the blocks the worker processed, in order, and checks each processed result
// against processing exactly those blocks in place.
struct StallOutcome {
    std::vector<int> processed;
    std::vector<int> late;  // calls whose result was late
};
StallOutcome Stall(int capacity, int from, int hold, int total) {
    Driven d(capacity);
    StallOutcome o;
    std::vector<int> handed;
    std::vector<Block> results(static_cast<size_t>(total));
    std::vector<Result> kinds(static_cast<size_t>(total));
    for (int k = 0; k < total; ++k) {
        const uint32_t skippedBefore = d.worker.skippedBlocks();
        kinds[static_cast<size_t>(k)] = d.Exchange(k, results[static_cast<size_t>(k)]);
        if (d.worker.skippedBlocks() == skippedBefore) handed.push_back(k);
        if (k < from || k >= from + hold - 1) {
            EXPECT_TRUE(d.gate.RunUntil(static_cast<uint32_t>(handed.size())))
                << "the worker did not process block " << k << " within a minute";
        }
    }
    const std::vector<Block> direct = Direct(handed);
    for (int k = 0; k < total; ++k) {
        const Result r = kinds[static_cast<size_t>(k)];
        if (k == 0) {
            EXPECT_EQ(r, Result::kSilence);
            continue;
        }
        if (r == Result::kLate) {
            o.late.push_back(k);
            continue;
        }
        EXPECT_EQ(r, Result::kProcessed) << k;
        // The block handed over at the previous call, as processed in order.
        size_t index = 0;
        while (index < handed.size() && handed[index] != k - 1) ++index;
        if (index == handed.size()) {
            ADD_FAILURE() << "call " << k << " gave back a block never handed over";
            continue;
        }
        EXPECT_EQ(results[static_cast<size_t>(k)], direct[index]) << "call " << k;
    }
    EXPECT_EQ(d.worker.lateBlocks(), o.late.size());
    EXPECT_EQ(d.processor.resets, 0);
    o.processed = handed;
    EXPECT_EQ(d.processor.blocks, static_cast<int>(handed.size()));
    return o;
}

std::vector<int> Range(int from, int to) {
    std::vector<int> r;
    for (int k = from; k < to; ++k) r.push_back(k);
    return r;
}

TEST(LiveBlockWorker, AWorkerThatKeepsUpGivesEveryBlockBackOneCallLater) {
    const StallOutcome o = Stall(4, 0, 0, 30);
    EXPECT_TRUE(o.late.empty());
    EXPECT_EQ(o.processed, Range(0, 30));
}

TEST(LiveBlockWorker, AStallWithinTheHandOverIsLateButLeavesNoBlockOut) {
    // Held while `hold` blocks fall due: the calls in between are late, every
    // block is still processed, and after catching up the results are exactly
    // the in-place ones again (checked inside Stall).
    for (const auto& [capacity, hold] : std::vector<std::pair<int, int>>{{4, 2}, {4, 4}, {18, 15}, {18, 18}}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity) + " hold " + std::to_string(hold));
        const StallOutcome o = Stall(capacity, 5, hold, 40);
        EXPECT_EQ(o.processed, Range(0, 40));
        EXPECT_EQ(o.late, Range(6, 5 + hold));
    }
}

TEST(LiveBlockWorker, PastTheHandOverTheBlocksThatFindNoRoomAreLeftOut) {
    // capacity 4, held for 7 blocks from block 5: blocks 5 to 8 fill the
    // hand-over, 9 to 11 find it full and never reach the processor; the results
    // after catching up are those of the blocks without them, and the call that
    // follows the last one left out is late too (nothing was handed over then).
    const StallOutcome o = Stall(4, 5, 7, 30);
    std::vector<int> expected = Range(0, 9);
    for (int k = 12; k < 30; ++k) expected.push_back(k);
    EXPECT_EQ(o.processed, expected);
    EXPECT_EQ(o.late, Range(6, 13));
}

TEST(LiveBlockWorker, TheHandOverCoversTwoHundredMillisecondsAtEveryRate) {
    for (int rate : {8000, 22050, 44100, 48000, 96000, 192000}) {
        const int capacity = CapacityFor(rate, 576, 0.2);
        // A stall of 200 ms lets ceil(0.2 * rate / 576) blocks fall due while the
        // block being processed when it began is still held.
        EXPECT_GE((capacity - 1) * 576, rate / 5) << rate;
        EXPECT_LT((capacity - 2) * 576, rate / 5) << rate;
    }
    EXPECT_EQ(CapacityFor(48000, 576, 0.2), 18);
}

TEST(LiveBlockWorker, RestartGivesSilenceThenResetsTheHistoryBeforeTheNextBlock) {
    Driven d(4);
    Block out{};
    for (int k = 0; k < 5; ++k) {
        d.Exchange(k, out);
        ASSERT_TRUE(d.gate.RunUntil(static_cast<uint32_t>(k + 1)));
    }
    // One block still with the worker when the host restarts.
    d.Exchange(5, out);
    d.worker.Restart();
    EXPECT_EQ(d.Exchange(20, out), Result::kSilence);
    for (const auto& row : out) {
        for (float v : row) EXPECT_EQ(v, 0.0f);
    }
    ASSERT_TRUE(d.gate.RunUntil(7));
    EXPECT_EQ(d.Exchange(21, out), Result::kProcessed);
    EXPECT_EQ(d.processor.resets, 1);
    // Block 20 as a fresh processor gives it.
    EXPECT_EQ(out, Direct({20})[0]);
    ASSERT_TRUE(d.gate.RunUntil(8));
    EXPECT_EQ(d.Exchange(22, out), Result::kProcessed);
    EXPECT_EQ(out, Direct({20, 21})[1]);
}

TEST(LiveBlockWorker, TheWorkerTakesTheCallersRealTimePolicyOneStepBelow) {
    sched_param fifo{};
    fifo.sched_priority = 20;
    const int refused = pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo);
    if (refused != 0) {
        GTEST_SKIP() << "this test needs SCHED_FIFO for its own thread, which the system refused ("
                     << std::strerror(refused) << ")";
    }
    Driven d(4);
    Block out{};
    d.Exchange(0, out);
    const bool ran = d.gate.RunUntil(1);
    sched_param normal{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    ASSERT_TRUE(ran);
    EXPECT_EQ(d.gate.policy(), SCHED_FIFO);
    EXPECT_EQ(d.gate.priority(), 19);
    EXPECT_EQ(d.worker.scheduling(), Scheduling::kFollowing);
    // A caller at normal priority: the worker stays (or goes back) there.
    d.worker.Restart();
    d.Exchange(1, out);
    ASSERT_TRUE(d.gate.RunUntil(2));
    EXPECT_EQ(d.gate.policy(), SCHED_OTHER);
    EXPECT_EQ(d.worker.scheduling(), Scheduling::kDefault);
}

TEST(LiveBlockWorker, RefusesConfigurationsItCannotRun) {
    RunningSum p;
    BlockWorker w;
    BlockWorkerConfig c;
    c.capacity = 1;
    EXPECT_FALSE(w.Start(c, &p));
    c.capacity = 2;
    EXPECT_FALSE(w.Start(c, nullptr));
    c.channels = kMaxChannels + 1;
    EXPECT_FALSE(w.Start(c, &p));
    c.channels = 1;
    EXPECT_TRUE(w.Start(c, &p));
    EXPECT_TRUE(w.running());
    w.Stop();
    EXPECT_FALSE(w.running());
}

}  // namespace
}  // namespace tessel::live
