// The decoder of every engine-to-client message. The first input byte picks the type, the rest
// is the message. A message that decodes must encode again, and what it encodes to must decode
// to the same bytes once more.
#include "bindings/codec.h"
#include "bindings/message_list.h"
#include "bindings/messages.h"

#include <cstdint>
#include <cstdlib>
#include <iterator>

namespace {

using namespace velmora::bindings;

template <EngineToClient T>
void decode(QByteArrayView bytes) {
    T message;
    try {
        message = fromBytes<T>(bytes);
    } catch (const CodecError&) {
        return;
    }
    (void)qHash(message);
    const QByteArray encoded = toBytes(message);
    const QByteArray again = toBytes(fromBytes<T>(encoded));
    if (again != encoded)
        std::abort();
}

using Decoder = void (*)(QByteArrayView);
constexpr Decoder kDecoders[] = {
#define VELM_FUZZ_DECODER(Name) &decode<Name>,
    VELM_ENGINE_TO_CLIENT_MESSAGES(VELM_FUZZ_DECODER)
#undef VELM_FUZZ_DECODER
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const Decoder decoder = kDecoders[data[0] % std::size(kDecoders)];
    decoder(QByteArrayView(data + 1, static_cast<qsizetype>(size - 1)));
    return 0;
}
