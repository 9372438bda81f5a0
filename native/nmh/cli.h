// The host's command line.
#pragma once

#include <string_view>
#include <vector>

namespace velmora::nmh {

inline constexpr std::string_view kVersionLine = "velmora_nmh 0.1.0\n";
inline constexpr std::string_view kHelpText =
    "velmora_nmh 0.1.0 \u2014 Velmora Native Messaging Host\n"
    "\n"
    "Relays messages between a browser extension (stdin/stdout)\n"
    "and the Velmora app (named pipe / unix socket). Launched\n"
    "by the browser via Native Messaging; not meant to be run\n"
    "directly.\n"
    "\n"
    "Options:\n"
    "  -h, --help       Show this help and exit\n"
    "  -V, --version    Show version and exit\n";

enum class CliAction { Version, Help, Relay };

// args: everything after the program name. The browser always passes arguments of its own,
// which mean nothing here.
CliAction parseCommandLine(const std::vector<std::string_view>& args);

}  // namespace velmora::nmh
