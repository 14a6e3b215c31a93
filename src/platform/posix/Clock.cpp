/*
 * Gives monotonic milliseconds and calendar seconds from the system's clocks.
 */
#include "platform/Clock.h"

#include <ctime>

namespace tessorin {

uint32_t SystemClock::tickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    // Wraps to 0 every 2^32 ms, about 49.7 days, so compare ticks by unsigned subtraction.
    return static_cast<uint32_t>(ms);
}

int64_t SystemClock::calendarSeconds() {
    return static_cast<int64_t>(time(nullptr));
}

}  // namespace tessorin
