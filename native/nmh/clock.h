// The monotonic clock the host waits and measures with; tests substitute their own.
#pragma once

#include <cstdint>

namespace velmora::nmh {

// Whole milliseconds of the system's monotonic clock.
std::int64_t monotonicNowMs();

class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual std::int64_t nowMs() = 0;
    // Sleeps the whole time, also when interrupted.
    virtual void sleepMs(std::int64_t ms) = 0;
};

class SystemClock final : public MonotonicClock {
public:
    std::int64_t nowMs() override { return monotonicNowMs(); }
    void sleepMs(std::int64_t ms) override;
};

}  // namespace velmora::nmh
