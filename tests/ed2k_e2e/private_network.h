// A network of this test's own: the process moves into a network namespace that has the loopback
// device with the test's addresses on it and nothing else, plus a virtual device that every other
// address is routed to. Nothing can leave the computer, and whatever tries is counted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::test {

struct PrivateNetwork {
    bool ready = false;
    std::string reason;  // why the network could not be set up
};

// Must run before the process starts any thread. `addresses`: IPv4 addresses put on loopback.
PrivateNetwork enterPrivateNetwork(const std::vector<std::string>& addresses);
// The result of the call above (the test's main makes it).
const PrivateNetwork& privateNetwork();
// Packets sent towards any address outside the namespace since it was set up.
uint64_t packetsSentOutside();

}  // namespace velmora::test
