/*
 * Runs blocks through a processor on a thread of its own, in a ring of slots whose input and
 * output planes share one zeroed float buffer made at Start. Exchange, on the real-time thread,
 * copies out the block handed over at the previous call once completed_ has passed it, copies the
 * new block into slot handed_ % capacity and releases the semaphore once. Run takes one release
 * per block, processes slot job % capacity in order and publishes completed_ with release.
 * Scheduling travels the other way: FollowCaller publishes a policy, a priority and a request
 * count, which Run checks before each block.
 */
#include "live/block_worker.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace tessel::live {

int CapacityFor(int sampleRate, int frames, double seconds) {
    // Non-positive input falls back to the smallest ring Start accepts. Example: 48000 Hz, 576
    // frames, 0.2 s gives ceil(16.67) = 17, plus 1 = 18; the 1e6 cap keeps the int cast in range.
    if (sampleRate <= 0 || frames <= 0 || seconds <= 0.0) return 2;
    // The blocks that fall due while the worker stands still, plus the one it
    // was busy with when it stopped.
    const double blocks = std::ceil(seconds * sampleRate / frames);
    return static_cast<int>(std::min(blocks, 1e6)) + 1;
}

BlockWorker::~BlockWorker() {
    Stop();
}

bool BlockWorker::Start(const BlockWorkerConfig& config, BlockProcessor* processor) {
    // Joins any running worker before its ring is replaced.
    Stop();
    if (processor == nullptr || config.channels < 1 || config.channels > kMaxChannels ||
        config.frames < 1 || config.capacity < 2) {
        return false;
    }
    config_ = config;
    processor_ = processor;
    capacity_ = config.capacity;
    // Input planes first, then output planes; 2 channels of 576 frames make 2304 floats per slot.
    const size_t perSlot = 2 * static_cast<size_t>(config.channels) * static_cast<size_t>(config.frames);
    slots_.reset(new (std::nothrow) Slot[static_cast<size_t>(capacity_)]);
    samples_.reset(new (std::nothrow) float[perSlot * static_cast<size_t>(capacity_)]());
    if (!slots_ || !samples_) {
        slots_.reset();
        samples_.reset();
        return false;
    }
    for (int s = 0; s < capacity_; ++s) {
        float* base = samples_.get() + perSlot * static_cast<size_t>(s);
        for (int c = 0; c < config.channels; ++c) {
            slots_[static_cast<size_t>(s)].in[c] = base + static_cast<size_t>(c) * static_cast<size_t>(config.frames);
            slots_[static_cast<size_t>(s)].out[c] =
                base + static_cast<size_t>(config.channels + c) * static_cast<size_t>(config.frames);
        }
    }
    stopping_.store(false, std::memory_order_relaxed);
    completed_.store(0, std::memory_order_relaxed);
    epoch_.store(0, std::memory_order_relaxed);
    handed_ = 0;
    pending_ = 0;
    hasPending_ = false;
    first_ = true;
    askScheduling_ = true;
    late_ = 0;
    skipped_ = 0;
    // std::thread throws std::system_error when no thread can be made; Start then reports false.
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (...) {
        return false;
    }
    return true;
}

void BlockWorker::Stop() {
    if (!thread_.joinable()) return;
    // Set before the release, so the worker woken from acquire sees it; Unblock frees a worker
    // held in BeforeBlock.
    stopping_.store(true, std::memory_order_release);
    if (config_.gate != nullptr) config_.gate->Unblock();
    work_.release();
    thread_.join();
    // Releases the worker did not take stay behind: take them back.
    while (work_.try_acquire()) {
    }
}

Result BlockWorker::Exchange(const float* const* in, float* const* out) {
    if (askScheduling_) {
        askScheduling_ = false;
        FollowCaller();
    }
    // Acquire pairs with the worker's release store, so the finished slot's out planes are
    // visible.
    const uint32_t completed = completed_.load(std::memory_order_acquire);
    const int channels = config_.channels;
    const size_t bytes = static_cast<size_t>(config_.frames) * sizeof(float);
    Result result = Result::kLate;
    if (first_) {
        for (int c = 0; c < channels; ++c) std::memset(out[c], 0, bytes);
        result = Result::kSilence;
    } else if (hasPending_ && static_cast<int32_t>(completed - pending_) > 0) {
        const Slot& slot = slots_[pending_ % static_cast<uint32_t>(capacity_)];
        for (int c = 0; c < channels; ++c) std::memcpy(out[c], slot.out[c], bytes);
        result = Result::kProcessed;
    } else {
        ++late_;
    }
    first_ = false;
    // Blocks in flight; with capacity 4, handed_ 9 and completed 5 give 4, no free slot, so the
    // block is skipped and the next call is late.
    hasPending_ = handed_ - completed < static_cast<uint32_t>(capacity_);
    if (hasPending_) {
        Slot& slot = slots_[handed_ % static_cast<uint32_t>(capacity_)];
        for (int c = 0; c < channels; ++c) std::memcpy(slot.in[c], in[c], bytes);
        slot.epoch = epoch_.load(std::memory_order_relaxed);
        pending_ = handed_;
        ++handed_;
        // After the copy and epoch write, so the worker sees both.
        work_.release();
    } else {
        ++skipped_;
    }
    return result;
}

void BlockWorker::Restart() {
    if (!thread_.joinable()) return;
    // Blocks already handed over still go through the worker (their results are
    // never given back); the processor's history is reset before the first block
    // handed over from now on.
    epoch_.fetch_add(1, std::memory_order_relaxed);
    hasPending_ = false;
    first_ = true;
    askScheduling_ = true;
}

// Real-time thread, once after a start: the policy and priority of the calling
// thread, for the worker to take.
void BlockWorker::FollowCaller() {
    int policy = SCHED_OTHER;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) return;
    int priority = 0;
    if (policy == SCHED_FIFO || policy == SCHED_RR) {
        // One step below the caller, never below the policy's lowest priority.
        priority = std::max(param.sched_priority - 1, sched_get_priority_min(policy));
    } else {
        policy = SCHED_OTHER;
    }
    // An unchanged request is not sent again, once any request has been made.
    if (policy == askedPolicy_.load(std::memory_order_relaxed) &&
        priority == askedPriority_.load(std::memory_order_relaxed) &&
        schedulingAsked_.load(std::memory_order_relaxed) != 0) {
        return;
    }
    askedPolicy_.store(policy, std::memory_order_relaxed);
    askedPriority_.store(priority, std::memory_order_relaxed);
    // Release publishes the relaxed stores above to Run's acquire load.
    schedulingAsked_.fetch_add(1, std::memory_order_release);
}

// Worker thread: applies what the real-time thread asked for.
void BlockWorker::ApplyScheduling() {
    const int policy = askedPolicy_.load(std::memory_order_relaxed);
    sched_param param{};
    param.sched_priority = askedPriority_.load(std::memory_order_relaxed);
    const bool realTime = policy == SCHED_FIFO || policy == SCHED_RR;
    int current = SCHED_OTHER;
    sched_param now{};
    pthread_getschedparam(pthread_self(), &current, &now);
    // Neither side real-time: no system call needed.
    if (!realTime && current != SCHED_FIFO && current != SCHED_RR) {
        scheduling_.store(static_cast<int>(Scheduling::kDefault), std::memory_order_release);
        return;
    }
    // Also takes a previously real-time worker back to SCHED_OTHER.
    if (pthread_setschedparam(pthread_self(), policy, &param) == 0) {
        scheduling_.store(static_cast<int>(realTime ? Scheduling::kFollowing : Scheduling::kDefault),
                          std::memory_order_release);
        return;
    }
    // Traces only when the previous state was not already kRefused.
    const bool traced = scheduling_.exchange(static_cast<int>(Scheduling::kRefused),
                                             std::memory_order_acq_rel) ==
                        static_cast<int>(Scheduling::kRefused);
    if (!traced && config_.trace != nullptr) {
        config_.trace(config_.traceContext,
                      "block worker: real-time scheduling refused; it runs at normal priority\n");
    }
}

void BlockWorker::Run() {
    // Blocks are handed over in order, one release each, so job % capacity is the slot of block
    // job; historyEpoch 0 matches the epoch Start sets.
    uint32_t job = 0;
    uint32_t appliedScheduling = 0;
    uint32_t historyEpoch = 0;
    for (;;) {
        work_.acquire();
        if (stopping_.load(std::memory_order_acquire)) return;
        const uint32_t asked = schedulingAsked_.load(std::memory_order_acquire);
        if (asked != appliedScheduling) {
            appliedScheduling = asked;
            ApplyScheduling();
        }
        if (config_.gate != nullptr) {
            config_.gate->BeforeBlock();
            // The gate may have held the worker until Stop.
            if (stopping_.load(std::memory_order_acquire)) return;
        }
        Slot& slot = slots_[job % static_cast<uint32_t>(capacity_)];
        if (slot.epoch != historyEpoch) {
            processor_->ResetHistory();
            historyEpoch = slot.epoch;
        }
        processor_->ProcessBlock(slot.in, slot.out);
        completed_.store(++job, std::memory_order_release);
        if (config_.gate != nullptr) config_.gate->AfterBlock();
    }
}

}  // namespace tessel::live
