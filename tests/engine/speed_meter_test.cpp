// The shown speed is the rate over the last few seconds: steady on a steady link, even when the
// bytes arrive in bursts, and falling to nothing over the window when the link stalls.
#include "http/speed_meter.h"

#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using namespace std::chrono_literals;

TEST(SpeedMeter, BurstsAverageOutAndAStallFallsOverTheWindow) {
    SpeedMeter meter;
    auto at = SpeedMeter::Clock::time_point{} + 100s;
    meter.reset(0, at);
    // 512 KiB/s arriving as one 1 MiB burst every 2 s, sampled every half second.
    int64_t bytes = 0;
    double speed = 0;
    for (int tick = 1; tick <= 40; ++tick) {
        at += 500ms;
        if (tick % 4 == 0)
            bytes += 1024 * 1024;
        speed = meter.sample(bytes, at);
        if (tick > 12) {
            EXPECT_NEAR(speed, 512.0 * 1024, 512.0 * 1024 * 0.25) << tick;
        }
    }
    // Stalled: the speed comes down over the window and is nothing once it has passed.
    double before = speed;
    for (int tick = 1; tick <= 12; ++tick) {
        at += 500ms;
        speed = meter.sample(bytes, at);
        EXPECT_LE(speed, before);
        before = speed;
    }
    EXPECT_EQ(speed, 0);
    // A count that goes back (a restart from nothing) starts the meter over.
    at += 500ms;
    EXPECT_EQ(meter.sample(0, at), 0);
}

}  // namespace
}  // namespace velmora::engine
