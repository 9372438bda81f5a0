#include "http/connection_growth.h"

#include <algorithm>

namespace velmora::engine {

ConnectionGrowth::ConnectionGrowth(int cap, Clock::time_point now, int64_t bytes)
    : cap_(std::max(1, cap)), count_(std::min(kStart, cap_)) {
    startWindow(now, bytes);
}

void ConnectionGrowth::setCap(int cap, Clock::time_point now, int64_t bytes) {
    cap_ = std::max(1, cap);
    if (count_ > cap_) {
        // A forced step down is not judged.
        count_ = cap_;
        previous_ = 0;
        startWindow(now, bytes);
    }
}

int ConnectionGrowth::update(Clock::time_point now, int64_t bytes) {
    if (stalled_ || now - windowStart_ < kWindow)
        return count_;
    const double seconds = std::chrono::duration<double>(now - windowStart_).count();
    const double rate = static_cast<double>(bytes - windowBytes_) / seconds;
    startWindow(now, bytes);
    if (previous_ > 0 && rate < previousRate_ * kGain) {
        // The last step brought too little: back to the count before it, for good.
        count_ = previous_;
        stalled_ = true;
        return count_;
    }
    if (count_ >= cap_) {
        previous_ = 0;  // a higher cap later grows from here
        return count_;
    }
    previous_ = count_;
    previousRate_ = rate;
    count_ = std::min(cap_, count_ * 2);
    return count_;
}

void ConnectionGrowth::startWindow(Clock::time_point now, int64_t bytes) {
    windowStart_ = now;
    windowBytes_ = bytes;
}

}  // namespace velmora::engine
