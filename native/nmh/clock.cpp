/*
 * Reads the monotonic clock and sleeps, both in milliseconds.
 */
#include "clock.h"

#include <time.h>

#include <cerrno>

namespace velmora::nmh {

std::int64_t monotonicNowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SystemClock::sleepMs(std::int64_t ms) {
    // 1500 ms becomes 1 s and 500000000 ns; an interrupted nanosleep stores the rest in left,
    // which the loop then sleeps.
    timespec left{time_t(ms / 1000), long(ms % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace velmora::nmh
