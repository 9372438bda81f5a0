// The eD2k daemon's control packets: the header and body decoders over any bytes. A body they
// accept encodes into one that decodes to the same tree.
#include "ed2k/ec_packet.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmora::engine;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (bytes.size() >= 8)
        (void)ec::decodeHeader(bytes.first(8));
    const auto packet = ec::decodeBody(bytes);
    if (!packet)
        return 0;
    const auto again = ec::decodeBody(ec::encode(*packet).mid(8));
    if (!again || again->op != packet->op || again->tags.size() != packet->tags.size())
        std::abort();
    for (size_t i = 0; i < packet->tags.size(); ++i) {
        const ec::Tag& a = packet->tags[i];
        const ec::Tag& b = again->tags[i];
        if (a.name != b.name || a.type != b.type || a.data != b.data ||
            a.children.size() != b.children.size())
            std::abort();
    }
    return 0;
}
