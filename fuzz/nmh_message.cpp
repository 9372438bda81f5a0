// The strict reading of a browser message body. Whatever it accepts must be a JSON object whose
// "action" and "msg_id" a plain JSON parser reads the same way; the reply it leads to must be
// JSON too.
#include "message.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmora::nmh;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const IncomingMessage message = parseIncomingMessage(body);
    const std::string reply = replyBody(false, message.action, message.msgId);
    if (!nlohmann::json::accept(reply))
        std::abort();
    if (message == IncomingMessage{})
        return 0;
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        std::abort();
    if (!message.action.empty() && json.value("action", std::string()) != message.action)
        std::abort();
    if (message.msgId != 0 && json.value("msg_id", std::uint64_t{0}) != message.msgId)
        std::abort();
    return 0;
}
