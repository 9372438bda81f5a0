/*
 * Picks one action from the whole argument list, wherever an option stands: version beats help, no
 * arguments mean help, and anything else relays.
 */
#include "cli.h"

#include <algorithm>

namespace velmora::nmh {

CliAction parseCommandLine(const std::vector<std::string_view>& args) {
    const auto given = [&](std::string_view a, std::string_view b) {
        return std::any_of(args.begin(), args.end(),
                           [&](std::string_view arg) { return arg == a || arg == b; });
    };
    if (given("--version", "-V")) {
        return CliAction::Version;
    }
    if (given("--help", "-h") || args.empty()) {
        return CliAction::Help;
    }
    return CliAction::Relay;
}

}  // namespace velmora::nmh
