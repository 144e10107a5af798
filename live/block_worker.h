// The block hand-over between a real-time thread that only copies and a thread of
// our own that processes fixed blocks (the LV2 plug-ins' short periods; live
// audio on JACK).
//
// The real-time side calls Exchange() once per collected block: the block goes
// into the next free slot of a ring made at Start() and is processed on the
// worker's thread, and the block handed over at the previous call comes back if
// the worker has finished it. Nothing on that side waits, locks or allocates. A
// block that is not finished when it is due is reported late (the caller plays
// something else in its place, in time), but it is still processed: every block
// goes through the processor in order, so once the worker has caught up the
// output is again exactly what processing every block in place would give. Only
// when the worker has fallen behind by more blocks than the ring holds does a
// block find no free slot; that block never reaches the processor (counted as
// skipped), and the processor's history then lacks it.
//
// The worker takes the scheduling of the thread that calls Exchange(): the same
// policy one priority step below (where the policy has priorities), read once
// after each Start() or Restart() and applied by the worker to itself.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <semaphore>
#include <thread>

namespace tessel::live {

inline constexpr int kMaxChannels = 6;

// What the worker runs, on its own thread.
class BlockProcessor {
public:
    // channels planes of frames samples each way.
    virtual void ProcessBlock(const float* const* in, float* const* out) = 0;
    // Forgets everything earlier blocks left behind (delay lines, filters, gain
    // states); settings stay.
    virtual void ResetHistory() = 0;

protected:
    ~BlockProcessor() = default;
};

// A hand on the worker's thread, for tests: the worker asks it before each block
// it processes (it may hold the worker there) and tells it after the block's
// result is published. Both run on the worker's thread.
class WorkerGate {
public:
    virtual void BeforeBlock() = 0;
    virtual void AfterBlock() = 0;
    // The worker is stopping: BeforeBlock must return from now on.
    virtual void Unblock() = 0;

protected:
    ~WorkerGate() = default;
};

// Where the worker's own scheduling stands.
enum class Scheduling : int {
    kDefault = 0,    // nothing asked yet, or the calling thread is not real-time
    kFollowing = 1,  // the worker runs at the policy asked for
    kRefused = 2,    // the system refused it (no rights): the worker runs as before
};

struct BlockWorkerConfig {
    int channels = 2;    // 1 to kMaxChannels
    int frames = 576;    // frames per block
    int capacity = 0;    // blocks the hand-over holds (at least 2)
    WorkerGate* gate = nullptr;
    // Called once, on the worker's thread, when the system refuses the scheduling.
    void (*trace)(void* context, const char* line) = nullptr;
    void* traceContext = nullptr;
};

// Blocks the hand-over needs so that a worker stalled for `seconds` skips none.
int CapacityFor(int sampleRate, int frames, double seconds);

// What Exchange() gives back in out.
enum class Result {
    kSilence,    // the first block after a start: nothing was handed over before it
    kProcessed,  // the block handed over at the previous call, processed
    kLate,       // not finished in time (out untouched)
};

class BlockWorker {
public:
    BlockWorker() = default;
    ~BlockWorker();
    BlockWorker(const BlockWorker&) = delete;
    BlockWorker& operator=(const BlockWorker&) = delete;

    // Allocates the ring and starts the thread. False if either fails.
    bool Start(const BlockWorkerConfig& config, BlockProcessor* processor);
    // Ends and joins the thread (bounded: it never waits for anything but work).
    void Stop();
    bool running() const { return thread_.joinable(); }

    // Real-time thread, once per collected block (see above).
    Result Exchange(const float* const* in, float* const* out);

    // Not concurrently with Exchange() (an LV2 host's activate()): the next
    // Exchange() starts afresh (silence, then the blocks handed over from then
    // on), and the processor's history is reset on the worker's thread before the
    // first of those blocks. Blocks already handed over are still processed, but
    // their results never come back. Never waits.
    void Restart();

    // Real-time thread's counters since Start().
    uint32_t lateBlocks() const { return late_; }
    uint32_t skippedBlocks() const { return skipped_; }
    int capacity() const { return capacity_; }
    // Any thread.
    Scheduling scheduling() const {
        return static_cast<Scheduling>(scheduling_.load(std::memory_order_acquire));
    }

private:
    // One block each way and the restart count it was handed over in. The
    // real-time thread fills `in` and `epoch` of block n (slot n % capacity) only
    // after the worker has finished block n - capacity; the worker writes `out` of
    // block n only while block n is its job; the real-time thread reads `out` only
    // after the worker has published block n as finished.
    struct Slot {
        float* in[kMaxChannels] = {};
        float* out[kMaxChannels] = {};
        uint32_t epoch = 0;
    };
    void Run();
    void FollowCaller();
    void ApplyScheduling();

    BlockWorkerConfig config_{};
    BlockProcessor* processor_ = nullptr;
    int capacity_ = 0;
    std::unique_ptr<Slot[]> slots_;
    std::unique_ptr<float[]> samples_;
    std::thread thread_;
    std::counting_semaphore<1 << 30> work_{0};  // one release per block handed over
    std::atomic<bool> stopping_{false};
    std::atomic<uint32_t> completed_{0};  // blocks the worker has processed
    std::atomic<uint32_t> epoch_{0};      // Restart() count (real-time side's copy in the slots)

    // Real-time thread (and Restart()).
    uint32_t handed_ = 0;        // blocks handed over
    uint32_t pending_ = 0;       // the block to give back at the next call
    bool hasPending_ = false;
    bool first_ = true;
    bool askScheduling_ = true;  // read the caller's scheduling at the next call
    uint32_t late_ = 0;
    uint32_t skipped_ = 0;

    // Scheduling asked for by the real-time thread: a request count and the
    // policy with its priority, published with release.
    std::atomic<uint32_t> schedulingAsked_{0};
    std::atomic<int> askedPolicy_{SCHED_OTHER};
    std::atomic<int> askedPriority_{0};
    std::atomic<int> scheduling_{static_cast<int>(Scheduling::kDefault)};
};

}  // namespace tessel::live
