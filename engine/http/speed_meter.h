// The speed of one transfer as shown: bytes over the last few seconds, not over the last tick.
// A tick's own difference swings with how the bytes happen to fall on either side of it (a
// segment's buffer written just before or just after); over a window of several seconds a steady
// link reads steady, and a stall brings the speed down over the window instead of at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

namespace velmora::engine {

class SpeedMeter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kWindow = std::chrono::seconds(5);

    // Starts over from `bytes` (a resumed transfer starts with what it has).
    void reset(int64_t bytes, Clock::time_point now) {
        samples_.clear();
        samples_.push_back({now, bytes});
    }

    // Records the byte count at `now`; returns the bytes per second over the window.
    double sample(int64_t bytes, Clock::time_point now) {
        if (samples_.empty() || bytes < samples_.back().bytes)
            reset(bytes, now);
        samples_.push_back({now, bytes});
        // Keep the newest sample at or before the window's start as the base.
        while (samples_.size() > 2 && now - samples_[1].at >= kWindow)
            samples_.pop_front();
        const Sample& base = samples_.front();
        const double seconds = std::chrono::duration<double>(now - base.at).count();
        if (seconds <= 0)
            return 0;
        return static_cast<double>(bytes - base.bytes) / seconds;
    }

private:
    struct Sample {
        Clock::time_point at;
        int64_t bytes;
    };
    std::deque<Sample> samples_;
};

}  // namespace velmora::engine
