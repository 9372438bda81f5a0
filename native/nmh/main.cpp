// velmora_nmh: started by the browser for the extension; relays its messages to the running
// application and starts the application when a message needs it.
#include <signal.h>

#include <string_view>
#include <vector>

#include "cli.h"
#include "frame.h"
#include "launcher.h"
#include "nmh_log.h"
#include "relay.h"

int main(int argc, char** argv) {
    using namespace velmora::nmh;
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    switch (parseCommandLine(args)) {
        case CliAction::Version:
            writeAll(1, kVersionLine, Sink::Stream);
            return 0;
        case CliAction::Help:
            writeAll(1, kHelpText, Sink::Stream);
            return 0;
        case CliAction::Relay:
            break;
    }
    // A closed browser pipe or socket must fail the write, not end the host; started
    // applications are reaped by the system since the host never waits for them.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGCHLD, SIG_IGN);
    SystemConnector connector;
    return runRelay(connector, nmhLog);
}
