// Time sources: a high-resolution counter for load measurement, a millisecond tick
// for change stamps, and a plain sleep.
#pragma once

#include <cstdint>

namespace tessel::platform {

// Monotonic high-resolution counter and its ticks per second (the performance
// counter on Windows, CLOCK_MONOTONIC in nanoseconds elsewhere).
int64_t PerformanceCounter();
int64_t PerformanceFrequency();

// Milliseconds since an arbitrary start, wrapping at 2^32 (GetTickCount).
uint32_t TickCount();

void SleepMs(unsigned milliseconds);

}  // namespace tessel::platform
