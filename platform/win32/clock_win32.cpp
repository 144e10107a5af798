/*
 * Time on Windows: the performance counter and its frequency, the system tick count in
 * milliseconds, and Sleep, each one direct call.
 */
#include "platform/clock.h"

#include <windows.h>

namespace tessel::platform {

int64_t PerformanceCounter() {
    LARGE_INTEGER value{};
    QueryPerformanceCounter(&value);
    return value.QuadPart;
}

int64_t PerformanceFrequency() {
    LARGE_INTEGER value{};
    QueryPerformanceFrequency(&value);
    return value.QuadPart;
}

uint32_t TickCount() {
    return GetTickCount();
}

void SleepMs(unsigned milliseconds) {
    Sleep(milliseconds);
}

}  // namespace tessel::platform
