/*
 * Encodes a CreateTask with two fields set and expects an equal one back.
 */
#include "bindings/bridge.h"

#include <gtest/gtest.h>

using namespace velmora::bindings;

TEST(Smoke, RoundTrip) {
    CreateTask t;
    t.url = "http://x";
    t.segments = 4;
    auto b = toBytes(t);
    auto back = fromBytes<CreateTask>(b);
    EXPECT_EQ(back, t);
}
