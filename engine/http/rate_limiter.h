// A token bucket shared by the connections it limits. A connection that finds the bucket empty
// pauses, and its thread sleeps until the bucket holds a batch worth waking for (a timed wait, not
// a poll); borrowing past zero keeps the average rate exact.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora::engine {

class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;
    // The most a connection's read hands over at once.
    static constexpr double kReadBytes = 256 * 1024;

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

    // True when bytes may pass now.
    bool ready() {
        std::lock_guard lock(mutex_);
        if (rate_ == 0)
            return true;
        refill();
        return tokens_ > 0;
    }

    void spend(int64_t bytes) {
        std::lock_guard lock(mutex_);
        if (rate_ != 0)
            tokens_ -= static_cast<double>(bytes);
    }

    // How long until the bucket holds a batch: a tenth of a second of the rate, and at least a
    // whole read of a connection, so that a throttled connection wakes at most ten times a
    // second and its read is taken whole, not held and copied by libcurl in parts. Zero when
    // it holds one now.
    Clock::duration untilBatch() {
        std::lock_guard lock(mutex_);
        if (rate_ == 0)
            return Clock::duration::zero();
        refill();
        const double batch = std::min(cap(), std::max<double>(kReadBytes, rate_ / 10.0));
        if (tokens_ >= batch)
            return Clock::duration::zero();
        const double seconds = (batch - tokens_) / static_cast<double>(rate_);
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

private:
    double cap() const {
        // At most a quarter of a second of burst, so a pause does not turn into a spike.
        return std::max<double>(static_cast<double>(rate_) / 4, 16 * 1024);
    }

    void refill() {
        const auto now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - last_).count();
        last_ = now;
        // Tokens are fractional: frequent calls must not round the refill away.
        tokens_ = std::min(cap(), tokens_ + seconds * static_cast<double>(rate_));
    }

    mutable std::mutex mutex_;
    int64_t rate_ = 0;
    double tokens_ = 0;
    Clock::time_point last_ = Clock::now();
};

using Limiters = std::vector<std::shared_ptr<RateLimiter>>;

inline bool allReady(const Limiters& limiters) {
    return std::all_of(limiters.begin(), limiters.end(),
                       [](const auto& limiter) { return limiter->ready(); });
}

// Takes `bytes` from every limiter when each has some to give; takes nothing otherwise, so that
// bytes held back and handed over again are not counted twice.
inline bool takeFromAll(const Limiters& limiters, int64_t bytes) {
    if (!allReady(limiters))
        return false;
    for (const auto& limiter : limiters)
        limiter->spend(bytes);
    return true;
}

// The lowest rate among the limiters; 0 when none limits.
inline int64_t tightestRate(const Limiters& limiters) {
    int64_t tightest = 0;
    for (const auto& limiter : limiters) {
        const int64_t rate = limiter->rate();
        if (rate > 0 && (tightest == 0 || rate < tightest))
            tightest = rate;
    }
    return tightest;
}

// How long a connection held back by `limiters` sleeps before it tries again.
inline RateLimiter::Clock::duration untilAllReady(const Limiters& limiters) {
    RateLimiter::Clock::duration wait{};
    for (const auto& limiter : limiters)
        wait = std::max(wait, limiter->untilBatch());
    return wait;
}

}  // namespace velmora::engine
