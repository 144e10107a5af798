/*
 * Time on POSIX comes from CLOCK_MONOTONIC: a counter in nanoseconds (hence a fixed frequency of
 * one billion), a 32-bit millisecond tick count that wraps, and a sleep.
 */
#include "platform/clock.h"

#include <time.h>

namespace tessel::platform {

int64_t PerformanceCounter() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t PerformanceFrequency() {
    return 1000000000;
}

uint32_t TickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000);
}

void SleepMs(unsigned milliseconds) {
    timespec ts{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal interrupts nanosleep with the time still left written into ts, so each pass sleeps
    // only the rest.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

}  // namespace tessel::platform
