// What the host reads from each browser message, the replies it writes itself, and whether a
// message may start the application.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::nmh {

struct IncomingMessage {
    std::string action;
    std::uint64_t msgId = 0;

    bool operator==(const IncomingMessage&) const = default;
};

// Strict: the body must be one JSON object, optionally surrounded by white space, whose "action"
// is a string and whose "msg_id" is a non-negative integer that fits in 64 bits, each given at
// most once. Anything else reads as action "" and id 0.
IncomingMessage parseIncomingMessage(std::string_view body);

inline constexpr std::string_view kWarmupAction = "warmup";
inline constexpr std::string_view kWarmedMessage = "warmed";
inline constexpr std::string_view kNotRunningMessage = "app_not_running";

// {"success":…,"message":"…","msg_id":…} without white space.
std::string replyBody(bool success, std::string_view message, std::uint64_t msgId);

// Actions that need an application that is already running: the host never starts it for them.
inline constexpr std::array<std::string_view, 5> kConnectOnlyActions = {"ping", "tasks", "task_op",
                                                                        "open_file", "reveal_file"};

enum class ConnectPolicy { ConnectOnly, LaunchAllowed };
ConnectPolicy connectPolicyFor(std::string_view action);

}  // namespace velmora::nmh
