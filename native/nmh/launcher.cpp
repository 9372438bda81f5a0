/*
 * Gets the host a connection to the application's socket, starting the application when nobody
 * accepts there. connectOrLaunch tries the socket first, then the cooldown, the search for the
 * executable and the spawn, and finally polls the socket until it connects or time runs out. Its
 * outside effects go through LaunchDeps, which SystemConnector fills with the real functions. The
 * caller's LaunchState carries the last start from one attempt to the next. An empty UniqueFd
 * stands for every kind of failure.
 */
#include "launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace velmora::nmh {
namespace {

bool peerIsSameUser(int fd) {
#if defined(__APPLE__)
    uid_t uid = 0;
    gid_t gid = 0;
    return ::getpeereid(fd, &uid, &gid) == 0 && uid == ::geteuid();
#elif defined(SO_PEERCRED)
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
#else
    return true;
#endif
}

// Close-on-exec keeps the socket out of the application that spawnApp starts.
UniqueFd newStreamSocket() {
#if defined(SOCK_CLOEXEC)
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
#else
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    if (fd) {
        ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
    }
#endif
#if defined(SO_NOSIGPIPE)
    if (fd) {
        const int on = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
    }
#endif
    return fd;
}

}  // namespace

bool launchCooldownActive(const LaunchState& state, std::int64_t nowMs) {
    // Without a recorded start there is no cooldown, and it ends exactly when kLaunchCooldownMs
    // have passed.
    return state.lastStartMs && nowMs - *state.lastStartMs < kLaunchCooldownMs;
}

UniqueFd connectToSocket(const std::string& path) {
    if (!socketPathUsable(path)) {
        return {};
    }
    UniqueFd fd = newStreamSocket();
    if (!fd) {
        return {};
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    int r;
    do {
        r = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (r != 0 && errno == EINTR);
    if (r != 0 || !peerIsSameUser(fd.get())) {
        return {};
    }
    return fd;
}

UniqueFd connectFast() {
    const NmhPaths paths = resolvePaths();
    ensureDataFolder(paths.dataFolder);
    return connectToSocket(paths.socket);
}

// Asks without waiting and without consuming input. A hang-up counts as dead even when unread
// bytes remain.
bool connectionLooksAlive(int fd) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        return false;
    }
    // Nothing to read and no hang-up: an idle connection.
    if (r == 0) {
        return true;
    }
    char byte;
    // The peeked byte stays in the stream for the next frame read. A result of 0 means the peer
    // closed its end.
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

bool spawnApp(const std::string& path) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return false;
    }
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    // The host's own stdin and stdout carry the browser's frames, so the application must not
    // inherit them.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The host ignores SIGPIPE and SIGCHLD; the application starts with the defaults.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    sigset_t noMask;
    sigemptyset(&noMask);
    // Ignored signals and the signal mask pass through exec, so both are set for the child. They
    // take effect only with the matching flags below.
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &noMask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // Zero says the process was created, not that its socket is ready; connectOrLaunch polls for
    // that.
    return rc == 0;
}

UniqueFd connectOrLaunch(LaunchState& state, const LaunchDeps& deps) {
    if (UniqueFd fd = deps.connect()) {
        deps.log("ipc connected (fast path)");
        return fd;
    }
    // Comes after the connection attempt, so a running application is reached even during the
    // cooldown.
    if (launchCooldownActive(state, deps.clock->nowMs())) {
        deps.log("launch skipped: cooldown active");
        return {};
    }
    const std::optional<std::string> exe = deps.findApp();
    if (!exe) {
        deps.log("App exe not found");
        return {};
    }
    deps.log("launching App: " + *exe);
    if (!deps.spawn(*exe)) {
        deps.log("App launch failed (spawn error)");
        return {};
    }
    const std::int64_t started = deps.clock->nowMs();
    // Recorded only after a successful spawn: a missing executable or failed spawn starts no
    // cooldown, while a launch that never accepts a connection does.
    state.lastStartMs = started;
    const std::int64_t deadline = started + kConnectWaitMs;
    for (;;) {
        // Tried before the deadline is tested, so the socket gets one more attempt after the last
        // sleep.
        if (UniqueFd fd = deps.connect()) {
            deps.log("ipc connected after " + std::to_string(deps.clock->nowMs() - started) + "ms");
            return fd;
        }
        if (deps.clock->nowMs() >= deadline) {
            deps.log("ipc connect timed out after launch");
            return {};
        }
        deps.clock->sleepMs(kConnectPollMs);
    }
}

UniqueFd SystemConnector::connectFast() {
    // Without the nmh:: prefix the name would find this member function and call itself.
    return nmh::connectFast();
}

UniqueFd SystemConnector::connectOrLaunch(LaunchState& state) {
    const LaunchDeps deps{
        [] { return nmh::connectFast(); },
        [] { return firstExisting(appCandidates(selfExecutableDir()), pathExists); },
        spawnApp,
        &_clock,
        nmhLog,
    };
    return nmh::connectOrLaunch(state, deps);
}

}  // namespace velmora::nmh
