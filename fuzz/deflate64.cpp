// The Deflate64 decoder on its own, over the raw compressed stream.
#include "deflate64.h"
#include "fuzz_support.h"
#include "updater_error.h"
#include "updater_input.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmora::updater;
    // Odd pieces move every read boundary.
    velmora::fuzz::InputSource source(data, size, size % 2 ? 7 : 4096);
    try {
        Deflate64Decoder decoder(source);
        velmora::fuzz::drainUpTo(decoder, 16 << 20);
    } catch (const ArchiveError&) {
    }
    return 0;
}
