// CLoadTimer: a performance-counter stopwatch that expresses the time between
// Start and Stop as a percentage load, with an exponentially smoothed companion.
//
// load = elapsed / frequency * rate * 100, so with rate = (blocks per second) the
// load is the share of real time the measured code took.
#pragma once

#include <cstdint>

namespace tessel {

class CLoadTimer {
public:
    using CounterFn = int64_t (*)();

    // Reads the platform's high-resolution counter.
    CLoadTimer();
    // Reads the given counter, which runs at `frequency` ticks per second.
    CLoadTimer(CounterFn counter, int64_t frequency);
    virtual ~CLoadTimer();

    void Start();
    void Stop();
    double GetLoad() const { return load_; }
    double GetSmoothedLoad() const { return smoothedLoad_; }
    int64_t GetFrequency() const { return frequency_; }
    void SetRate(double rate) { rate_ = rate; }
    // Logs "Last count: %.05f\n" with the microseconds since Start.
    void LogElapsed();
    // Logs format with the ticks since Start as one signed 64-bit argument
    // (format must take exactly one "%lld"-style conversion).
    void LogElapsedWith(const char* format);

private:
    CounterFn counter_;
    int64_t start_ = 0;
    int64_t now_ = 0;
    int64_t frequency_ = 0;
    double ticksPerMicrosecond_ = 0.0;
    int64_t elapsed_ = 0;
    double frequencyAsFloat_ = 0.0;
    double load_ = 0.0;
    double smoothedLoad_ = 0.0;
    double smoothing_ = 0.02;
    int32_t started_ = 0;
    double rate_ = 1.0;
};

}  // namespace tessel
