// Small pieces of meter behaviour that need no window: the double-click decision and
// the reference count of the pixel memory that every meter bar of the process shares.
#pragma once

#include <atomic>
#include <cstdint>

namespace tessel::ui {

// Two presses less than this many milliseconds apart are a double-click.
inline constexpr uint32_t kDoubleClickMs = 250;

class DoubleClickDetector {
public:
    // A press at tick `nowMs` (a wrapping millisecond counter); true when it completes a
    // double-click. A detected double-click starts over, so a third quick press is a
    // first press again.
    bool Press(uint32_t nowMs) {
        const bool dbl =
            havePrevious_ && static_cast<uint32_t>(nowMs - previousMs_) < kDoubleClickMs;
        havePrevious_ = !dbl;
        previousMs_ = nowMs;
        return dbl;
    }

private:
    bool havePrevious_ = false;
    uint32_t previousMs_ = 0;
};

// A resource made when its first user arrives and released when its last user leaves.
// The count changes atomically, so users may come and go on any thread; creation and
// release themselves run on the thread that moved the count from or to zero.
class SharedResourceCount {
public:
    // True when the caller is the first user and must create the resource.
    bool Acquire() { return count_.fetch_add(1, std::memory_order_acq_rel) == 0; }
    // True when the caller was the last user and must release the resource. A release
    // without a matching acquire is ignored.
    bool Release() {
        int current = count_.load(std::memory_order_acquire);
        while (current > 0) {
            if (count_.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel))
                return current == 1;
        }
        return false;
    }
    int Users() const { return count_.load(std::memory_order_acquire); }

private:
    std::atomic<int> count_{0};
};

}  // namespace tessel::ui
