/*
 * Pins the host's command line at two levels. parseCommandLine is called directly to fix which
 * action an argument list selects, and the real binary is run to fix what it prints and that it
 * leaves its home folder empty. The help text is written out in full here, so a change of its
 * wording or version must be made here as well.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "cli.h"
#include "harness.h"

using velmora::nmh::CliAction;

namespace {

// Version beats help in either order, and an empty list means help. Matching is exact: "-v",
// "--Version" and "-help" are no options, so such a list relays.
TEST(CommandLine, VersionWinsThenHelpThenRelay) {
    struct Case {
        std::vector<std::string_view> args;
        CliAction expected;
    };
    const Case cases[] = {
        {{}, CliAction::Help},
        {{"--version"}, CliAction::Version},
        {{"-V"}, CliAction::Version},
        {{"-h", "-V"}, CliAction::Version},
        {{"-V", "--help"}, CliAction::Version},
        {{"chrome-extension://abc/", "--version"}, CliAction::Version},
        {{"--help"}, CliAction::Help},
        {{"x", "-h"}, CliAction::Help},
        {{"chrome-extension://abc/"}, CliAction::Relay},
        {{"/path/manifest.json", "ext@example.org"}, CliAction::Relay},
        {{"-v", "--Version", "-help"}, CliAction::Relay},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(velmora::nmh::parseCommandLine(c.args), c.expected) << c.args.size();
    }
}

// The real binary prints and exits without touching the log.
TEST(CommandLineEndToEnd, PrintsAndExitsWithoutLogging) {
    struct Case {
        std::vector<std::string> args;
        std::string_view output;
    };
    constexpr std::string_view help =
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
    constexpr std::string_view version = "velmora_nmh 0.1.0\n";
    const Case cases[] = {
        {{}, help},
        {{"-h"}, help},
        {{"-h", "-V"}, version},
        {{"--version"}, version},
    };
    for (const Case& c : cases) {
        nmhtest::TempDir home;
        nmhtest::HostProcess host(NMH_BINARY, c.args, nmhtest::hostEnvironment(home.path()));
        // No frame is read before this, so trailingOutput holds everything the binary printed.
        const auto exit = host.finish(5000);
        EXPECT_EQ(exit.status, 0);
        EXPECT_EQ(exit.trailingOutput, c.output);
        EXPECT_TRUE(std::filesystem::is_empty(home.path())) << "nothing is created or logged";
    }
}

TEST(CommandLine, HelpTextHasTenLines) {
    const std::string_view help = velmora::nmh::kHelpText;
    EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 10);
    EXPECT_TRUE(help.starts_with("velmora_nmh 0.1.0 \xe2\x80\x94 Velmora Native Messaging Host\n"));
}

}  // namespace
