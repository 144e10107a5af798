/*
 * Counts performance-counter ticks from Start to Stop and turns them into a load percentage and an
 * exponentially smoothed average of it. The logging methods read the same start stamp to report
 * the time since Start without ending the measurement.
 */
#include "transport/load_timer.h"

#include "platform/clock.h"
#include "transport/debug.h"

namespace tessel {

CLoadTimer::CLoadTimer()
    : CLoadTimer(&platform::PerformanceCounter, platform::PerformanceFrequency()) {}

CLoadTimer::CLoadTimer(CounterFn counter, int64_t frequency)
    : counter_(counter),
      frequency_(frequency),
      ticksPerMicrosecond_(static_cast<double>(frequency) * 0.000001),
      frequencyAsFloat_(static_cast<double>(frequency)) {}

CLoadTimer::~CLoadTimer() = default;

void CLoadTimer::Start() {
    start_ = counter_();
    started_ = 1;
}

void CLoadTimer::Stop() {
    now_ = counter_();
    elapsed_ = now_ - start_;
    // Ticks become seconds, then are scaled by rate and 100: with frequency 10000, 500 ticks and
    // rate 10, 0.05 s * 10 * 100 = 50.
    load_ = static_cast<double>(elapsed_) / frequencyAsFloat_ * rate_ * 100.0;
    if (started_) {
        // The first measurement seeds the average instead of creeping up from 0.
        if (smoothedLoad_ == 0.0 && start_ != 0) smoothedLoad_ = load_;
        // Each Stop moves the average a fiftieth of the way toward the new load: from 40 with a
        // load of 50 it becomes 40.2.
        smoothedLoad_ = smoothedLoad_ + (load_ - smoothedLoad_) * smoothing_;
    }
}

void CLoadTimer::LogElapsed() {
    now_ = counter_();
    elapsed_ = now_ - start_;
    DebugPrint("Last count: %.05f\n", static_cast<double>(elapsed_) / ticksPerMicrosecond_);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void CLoadTimer::LogElapsedWith(const char* format) {
    now_ = counter_();
    elapsed_ = now_ - start_;
    DebugPrint(format, static_cast<long long>(elapsed_));
}
#pragma GCC diagnostic pop

}  // namespace tessel
