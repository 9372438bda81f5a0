// The engine tests' entry. With "--engine-child" the binary runs an engine instead, for the
// test that kills a running engine.
#include <gtest/gtest.h>

#include <cstring>

namespace velmora::test {
int runEngineChild(int argc, char** argv);
}

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--engine-child") == 0) {
        return velmora::test::runEngineChild(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
