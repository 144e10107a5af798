// A WorkerGate that a test drives: the worker processes a block only when the
// test has let it (RunUntil), and the test waits until it has (bounded: a stuck
// worker fails the test after a minute instead of hanging it).
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "live/block_worker.h"

namespace tessel::live::test {

class SteppedGate final : public WorkerGate {
public:
    // Lets the worker process blocks until `total` blocks have been processed
    // since the start, and waits for that. False after a minute without it.
    bool RunUntil(uint32_t total) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (total > permitted_) permitted_ = total;
        changed_.notify_all();
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return finished_ >= total; });
    }
    // Every block from now on runs without asking.
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    uint32_t finished() {
        std::lock_guard<std::mutex> lock(mutex_);
        return finished_;
    }
    // The worker thread's policy and priority when it last reached the gate.
    int policy() {
        std::lock_guard<std::mutex> lock(mutex_);
        return policy_;
    }
    int priority() {
        std::lock_guard<std::mutex> lock(mutex_);
        return priority_;
    }

    void BeforeBlock() override {
        int policy = 0;
        sched_param param{};
        pthread_getschedparam(pthread_self(), &policy, &param);
        std::unique_lock<std::mutex> lock(mutex_);
        policy_ = policy;
        priority_ = param.sched_priority;
        changed_.wait(lock, [&] { return open_ || unblocked_ || started_ < permitted_; });
        ++started_;
    }
    void AfterBlock() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++finished_;
        changed_.notify_all();
    }
    void Unblock() override {
        std::lock_guard<std::mutex> lock(mutex_);
        unblocked_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint32_t permitted_ = 0;
    uint32_t started_ = 0;
    uint32_t finished_ = 0;
    bool open_ = false;
    bool unblocked_ = false;
    int policy_ = -1;
    int priority_ = -1;
};

}  // namespace tessel::live::test
