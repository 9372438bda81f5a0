// A token bucket shared by the connections it limits. A connection that finds the bucket empty
// pauses until the next refill; borrowing past zero keeps the average rate exact.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace velmora::engine {

class RateLimiter {
public:
    // Bytes per second; 0 means unlimited.
    void setRate(int64_t bytesPerSecond) {
        std::lock_guard lock(mutex_);
        if (bytesPerSecond == rate_)
            return;
        rate_ = std::max<int64_t>(0, bytesPerSecond);
        tokens_ = 0;
        last_ = Clock::now();
    }

    int64_t rate() const {
        std::lock_guard lock(mutex_);
        return rate_;
    }

    // True when `bytes` may pass now (and takes them), false when the caller should wait.
    bool take(int64_t bytes) {
        std::lock_guard lock(mutex_);
        if (rate_ == 0)
            return true;
        refill();
        if (tokens_ <= 0)
            return false;
        tokens_ -= static_cast<double>(bytes);
        return true;
    }

private:
    using Clock = std::chrono::steady_clock;

    void refill() {
        const auto now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - last_).count();
        last_ = now;
        // At most a quarter of a second of burst, so a pause does not turn into a spike.
        // Tokens are fractional: frequent calls must not round the refill away.
        const double cap = std::max<double>(static_cast<double>(rate_) / 4, 16 * 1024);
        tokens_ = std::min(cap, tokens_ + seconds * static_cast<double>(rate_));
    }

    mutable std::mutex mutex_;
    int64_t rate_ = 0;
    double tokens_ = 0;
    Clock::time_point last_ = Clock::now();
};

}  // namespace velmora::engine
