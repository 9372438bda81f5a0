// The server.met reader over any bytes a subscription address may serve. What it accepts holds
// only servers with a port and an address (dotted IPv4 or a plain host name), each once, and
// writes back into a list that reads the same.
#include "ed2k/server_met.h"

#include <QHostAddress>

#include <cstdint>
#include <cstdlib>

namespace {

using namespace velmora::engine;

void require(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto servers = readServerMet(
        QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (!servers)
        return 0;
    for (qsizetype i = 0; i < servers->size(); ++i) {
        const Ed2kServer& s = (*servers)[i];
        require(s.port != 0 && !s.host.isEmpty() && !s.host.contains(u':'));
        require(parseServerEntry(s.entry()).has_value());
        for (qsizetype j = 0; j < i; ++j)
            require(!((*servers)[j] == s));
    }
    const auto again = readServerMet(writeServerMet(*servers));
    require(again && again->size() == servers->size());
    return 0;
}
