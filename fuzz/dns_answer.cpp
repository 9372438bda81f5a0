// The reader of a DNS-over-HTTPS resolver's answer over any bytes a resolver may send. What it
// accepts must be addresses in dotted form, no more than the answer records the message holds.
#include "http/doh_client.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    const auto addresses = velmora::engine::dnsAnswerAddresses(message);
    if (!addresses)
        return 0;
    // Each record takes at least 15 bytes: a pointer, type, class, time, length, 4 bytes.
    if (addresses->size() * 15 > size)
        std::abort();
    for (const std::string& a : *addresses) {
        unsigned char bytes[4];
        if (::inet_pton(AF_INET, a.c_str(), bytes) != 1)
            std::abort();
    }
    return 0;
}
