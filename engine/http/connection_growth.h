// The automatic connection count: a download starts with a few connections and doubles them
// while each step still brings more throughput, up to the cap (auto_max_connections, the file's
// size, a host's learnt limit). A step that brings too little ends the growth at the count
// before it, so that a link that is already full is not shared by more connections for nothing.
#pragma once

#include <chrono>
#include <cstdint>

namespace velmora::engine {

class ConnectionGrowth {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kStart = 8;
    // How long a count runs before its throughput is judged.
    static constexpr auto kWindow = std::chrono::milliseconds(250);
    // What a doubling must bring to go on.
    static constexpr double kGain = 1.15;

    ConnectionGrowth(int cap, Clock::time_point now, int64_t bytes);

    // A lower or higher cap (a host that refused connections, a changed setting); a higher one
    // lets the growth go on unless a step already brought too little.
    void setCap(int cap, Clock::time_point now, int64_t bytes);
    // The bytes received so far; returns the count to run from now on.
    int update(Clock::time_point now, int64_t bytes);
    // The count's connections are not all delivering yet: its window starts again.
    void restartWindow(Clock::time_point now, int64_t bytes) { startWindow(now, bytes); }
    int count() const { return count_; }
    // No more steps: one brought too little, or the count is at the cap.
    bool settled() const { return stalled_ || (count_ >= cap_ && previous_ == 0); }

private:
    void startWindow(Clock::time_point now, int64_t bytes);

    int cap_;
    int count_;
    int previous_ = 0;  // the count before the last step; 0: none
    double previousRate_ = 0;
    bool stalled_ = false;
    Clock::time_point windowStart_;
    int64_t windowBytes_ = 0;
};

}  // namespace velmora::engine
