// The engine tests' entry. With "--engine-child" or "--bt-engine-child" the binary runs an engine
// instead, for the tests that kill a running engine.
#include <gtest/gtest.h>

#include <cstring>

namespace velmora::test {
int runEngineChild(int argc, char** argv);
int runBtEngineChild(int argc, char** argv);
}  // namespace velmora::test

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--engine-child") == 0) {
        return velmora::test::runEngineChild(argc, argv);
    }
    if (argc >= 2 && std::strcmp(argv[1], "--bt-engine-child") == 0) {
        return velmora::test::runBtEngineChild(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
