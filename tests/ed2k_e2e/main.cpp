// The eD2k end-to-end tests' entry: the process first moves into a network of its own, before any
// thread exists, so that nothing the tests start can reach beyond this computer.
#include "private_network.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace velmora::test {
// The addresses on loopback: the test server, the sharing daemon's side and the application's.
extern const char* const kServerAddress;
}  // namespace velmora::test

int main(int argc, char** argv) {
    velmora::test::enterPrivateNetwork({velmora::test::kServerAddress});
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
