/*
 * Runs one update from the command line to the exit status. The arguments become a mode before any
 * waiting starts; then the main process must exit, and only afterwards does the chosen mode touch
 * the installation. Every step reports failure by throwing, and the entry function turns the
 * exception into a log line, a standard error line and status 1.
 */
#include "updater_main.h"

#include <cstdio>

#include "bundle_update.h"
#include "command_line.h"
#include "portable_update.h"
#include "updater_error.h"
#include "updater_log.h"

namespace velmora::updater {

namespace {

// Joins several lambdas into one callable: it inherits from each and brings all their call
// operators into one overload set, from which std::visit picks by alternative.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
// Deduction guide that lets the lambda types be inferred from the braces, as they cannot be named.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// There is no catch-all lambda, so an alternative added to UpdateMode without a handler here does
// not compile.
void runMode(const UpdateMode& mode, const UpdateContext& context) {
    std::visit(
        Overloaded{
            [&](const mode::PortableZip& m) { run_portable_zip(m.zip, m.dir, m.exe, context); },
            [&](const mode::MacosApp& m) {
                run_macos_app(m.tarball, m.appBundle, m.installDir, context);
            },
            [](const mode::Setup& m) {
                updater_log("setup: installer=" + m.installer);
                throw UpdaterError::message("setup mode is only supported on Windows");
            },
            [](const mode::AppImage&) {
                throw UpdaterError::message("appimage mode is only supported on Linux");
            },
            [&](const mode::Tarball& m) {
#if defined(__linux__)
                run_tarball(m.tarball, m.dir, m.exe, context);
#else
                (void)m;
                // Throwing makes the run end with status 1 instead of looking like a finished
                // update.
                throw UpdaterError::message("tarball mode is only supported on Linux");
#endif
            },
            [](const mode::Deb&) {
                throw UpdaterError::message("deb mode is only supported on Linux");
            },
            [](const mode::Arch&) {
                throw UpdaterError::message("arch mode is only supported on Linux");
            },
        },
        mode);
}

void reportFailure(const std::string& text) {
    const std::string line = "velmora_updater error: " + text;
    updater_log(line);
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

int velmora_updater_main(const std::vector<std::string>& args, const UpdateContext& context) {
    try {
        const CommandLine line = parseCommandLine(args);
        // Choosing the mode before the wait makes unusable arguments fail at once, not after the
        // main process has closed.
        const UpdateMode mode = chooseMode(line);
        checkProcessId(*line.pid);
        updater_log("started, waiting for pid=" + std::to_string(*line.pid));
        waitForProcessExit(*line.pid, context.sleep);
        updater_log("main process exited, proceeding with update");
        runMode(mode, context);
        return 0;
    } catch (const UpdaterError& error) {
        // This handler must stay ahead of the general one, which would also match UpdaterError.
        // The general one takes what is left, such as an ArchiveError no step converted.
        reportFailure(updater_error_message(error));
    } catch (const std::exception& error) {
        reportFailure(error.what());
    }
    return 1;
}

}  // namespace velmora::updater
