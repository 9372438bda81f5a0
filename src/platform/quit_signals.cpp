/*
 * Carries SIGTERM and SIGINT from the signal handler to the event loop through a socket pair: the
 * handler writes a byte at one end, and a notifier on the other runs the stored callback.
 */
#include "platform/quit_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

namespace velmora {

namespace {

int signalFds[2] = {-1, -1};

void handleSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here: one byte into the pipe.
    [[maybe_unused]] const ssize_t n = ::write(signalFds[0], &byte, 1);
}

std::function<void()>& quitCallback() {
    static std::function<void()> fn;
    return fn;
}

}  // namespace

void onQuitSignal(std::function<void()> quit) {
    quitCallback() = std::move(quit);
    if (signalFds[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalFds) != 0)
        return;
    ::fcntl(signalFds[0], F_SETFL, O_NONBLOCK);
    ::fcntl(signalFds[1], F_SETFL, O_NONBLOCK);
    auto* notifier =
        new QSocketNotifier(signalFds[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buffer[16];
        // Empties the socket, so signals that pile up cause one call: 20 bytes are read as 16 and
        // then 4, which ends the loop.
        while (::read(signalFds[1], buffer, sizeof buffer) == static_cast<ssize_t>(sizeof buffer)) {
        }
        if (auto fn = quitCallback())
            fn();
    });
    // Installed last, when the sockets the handler writes to exist.
    struct sigaction action {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace velmora
