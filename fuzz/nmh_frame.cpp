// The native-messaging host's frame readers and the strict reading of each body. The first
// input byte picks the side: frames from the browser, or one answer from the application.
#include "frame.h"
#include "fuzz_support.h"
#include "message.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmora::nmh;
    if (size == 0)
        return 0;
    const bool fromBrowser = (data[0] & 1) == 0;
    velmora::fuzz::MemoryFile input(data + 1, size - 1);
    if (fromBrowser) {
        while (const auto body = readBrowserFrame(input.fd())) {
            if (body->empty() || body->size() > kMaxFrameLength)
                std::abort();
            const IncomingMessage message = parseIncomingMessage(*body);
            (void)connectPolicyFor(message.action);
        }
    } else {
        std::string body;
        if (!readApplicationFrame(input.fd(), 1000, body) && body.size() > kMaxFrameLength)
            std::abort();
    }
    return 0;
}
