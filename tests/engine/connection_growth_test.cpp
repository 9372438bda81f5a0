// The automatic connection count against links of known shape: the throughput each count gets
// is the model's, the clock is the test's.
#include "http/connection_growth.h"

#include <algorithm>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

using engine::ConnectionGrowth;
using Clock = ConnectionGrowth::Clock;

// Runs the growth for `seconds` in steps of a quarter of a second, the bytes following the
// model's rate for the count it runs; the counts it ran, each once, in order.
std::vector<int> run(int cap, const std::function<double(int)>& bytesPerSecond, int seconds = 12) {
    Clock::time_point now{};
    double bytes = 0;
    ConnectionGrowth growth(cap, now, 0);
    std::vector<int> counts{growth.count()};
    for (int step = 0; step < seconds * 4; ++step) {
        now += std::chrono::milliseconds(250);
        bytes += bytesPerSecond(growth.count()) / 4;
        const int count = growth.update(now, static_cast<int64_t>(bytes));
        if (count != counts.back())
            counts.push_back(count);
    }
    EXPECT_TRUE(growth.settled());
    return counts;
}

TEST(ConnectionGrowthTest, GrowsWhileEachStepPaysAndStopsWhereItDoesNot) {
    constexpr double MB = 1e6;
    struct Case {
        const char* name;
        int cap;
        std::function<double(int)> rate;
        std::vector<int> counts;
    };
    const std::vector<Case> cases = {
        {"each connection limited to 20 MB/s", 16, [](int n) { return n * 20 * MB; }, {8, 16}},
        {"the cap is not a power of two", 20, [](int n) { return n * 2 * MB; }, {8, 16, 20}},
        {"a link full at 8 connections", 64, [](int) { return 100 * MB; }, {8, 16, 8}},
        {"a link full at 12 connections",
         64,
         [](int n) { return std::min(n, 12) * 5 * MB; },
         {8, 16, 32, 16}},
        {"more connections make it slower",
         64,
         [](int n) { return n <= 8 ? 80 * MB : 60 * MB; },
         {8, 16, 8}},
        {"a cap below the start", 2, [](int n) { return n * MB; }, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.cap, c.rate), c.counts);
    }
}

TEST(ConnectionGrowthTest, ACapLearntOnTheWayLowersTheCountAndAHigherOneLetsItGrowAgain) {
    Clock::time_point now{};
    ConnectionGrowth growth(16, now, 0);
    now += ConnectionGrowth::kWindow;
    ASSERT_EQ(growth.update(now, 40'000'000), 16);
    // The host refused the seventh: it takes six.
    growth.setCap(6, now, 40'000'000);
    EXPECT_EQ(growth.count(), 6);
    now += ConnectionGrowth::kWindow;
    EXPECT_EQ(growth.update(now, 70'000'000), 6);
    EXPECT_TRUE(growth.settled());
    // The setting allows more again: growth goes on from six.
    growth.setCap(16, now, 70'000'000);
    EXPECT_FALSE(growth.settled());
    now += ConnectionGrowth::kWindow;
    EXPECT_EQ(growth.update(now, 100'000'000), 12);
}

TEST(ConnectionGrowthTest, NothingChangesWithinAWindow) {
    Clock::time_point now{};
    ConnectionGrowth growth(16, now, 0);
    now += ConnectionGrowth::kWindow - std::chrono::milliseconds(100);
    EXPECT_EQ(growth.update(now, 1'000'000'000), ConnectionGrowth::kStart);
}

}  // namespace
}  // namespace velmora::test
