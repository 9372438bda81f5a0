/*
 * Runs a script in a helper process over a socket pair and trades framed JSON with it. A call
 * spawns the helper if none is running, loads the script into it once, then sends the hook and
 * serves the script's own requests until the final answer comes. callMutex_ is held for a whole
 * call, stateMutex_ only for short steps on pid_ and fd_, so kill() gets through while a call
 * waits on the socket. A timeout, a cancel or a broken socket ends in stopLocked(), and the
 * cleared pid_ makes the next call spawn and load again.
 */
#include "plugins/plugin_process.h"

#include "plugins/plugin_wire.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace velmora::engine {

namespace {

using Clock = std::chrono::steady_clock;

// Past the script's own limit, the helper gets this long to answer before it is killed.
constexpr auto kGrace = std::chrono::seconds(2);
// Told to the helper as its limit and also used for the engine's own wait, where kGrace is added:
// 5 s + 2 s = 7 s.
constexpr auto kLoadTimeout = std::chrono::seconds(5);

// Turns a waitpid status into a message. SIGXCPU is the kernel's signal for a spent processor time
// limit and gets its own wording; other signals appear by number, 9 for SIGKILL. A normal exit,
// whatever its code, gets the last text.
QString stoppedText(int status) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        if (sig == SIGXCPU)
            return QStringLiteral(
                "The plugin used more processor time than it may and was "
                "stopped");
        return QStringLiteral(
                   "The plugin's helper process stopped (signal %1; its memory cap is "
                   "one cause)")
            .arg(sig);
    }
    return QStringLiteral("The plugin's helper process stopped");
}

}  // namespace

PluginProcess::PluginProcess(std::string runner, PluginScript script, int memoryMiB)
    : runner_(std::move(runner)), script_(std::move(script)), memoryMiB_(memoryMiB) {}

PluginProcess::~PluginProcess() {
    // Must precede taking callMutex_: a call under way holds that mutex until its read ends, and
    // the helper's death is what ends the read.
    kill();
    std::lock_guard call(callMutex_);
    std::lock_guard state(stateMutex_);
    stopLocked();
}

// Signals only. pid_ stays set until someone reaps the helper under the same mutex, so the number
// cannot have passed to another process when the signal is sent.
void PluginProcess::kill() {
    std::lock_guard lock(stateMutex_);
    if (pid_ > 0)
        ::kill(pid_, SIGKILL);
}

// The caller holds stateMutex_. pid_ and fd_ are set together on success; on failure neither is
// touched and `error` is filled.
bool PluginProcess::startLocked(QString* error) {
    int fds[2];
    // Close-on-exec keeps both ends out of other programs the engine starts; a stray copy of the
    // helper's end would hide its death from the reader.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        *error = QStringLiteral("Cannot start the plugin's helper process: ") +
                 QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // dup2 clears close-on-exec on the copy; every other descriptor of the engine is closed.
    posix_spawn_file_actions_adddup2(&actions, fds[1], plugin_wire::kHelperSocketFd);
    // Has to stay after the dup2, since it closes descriptor 4 and up, where fds[1] normally is.
    posix_spawn_file_actions_addclosefrom_np(&actions, plugin_wire::kHelperSocketFd + 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Blocked and ignored signals survive an exec, so the mask is emptied and the dispositions
    // reset; otherwise the helper would inherit those of the engine.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // posix_spawn ignores the mask and the default set unless these flags name them.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const std::string memory = std::to_string(memoryMiB_);
    std::vector<char*> argv = {const_cast<char*>(runner_.c_str()),
                               const_cast<char*>(memory.c_str()), nullptr};
    // This one variable is the helper's whole environment; nothing of the engine's own is passed
    // on.
    char lang[] = "LC_ALL=C.UTF-8";
    char* envp[] = {lang, nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, runner_.c_str(), &actions, &attr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    // posix_spawn returns the error number instead of setting errno. The helper's end is already
    // closed here, so its death shows as end of file on fds[0].
    if (spawned != 0) {
        ::close(fds[0]);
        *error = QStringLiteral("Cannot start the plugin's helper process: ") +
                 QString::fromLocal8Bit(std::strerror(spawned));
        return false;
    }
    pid_ = pid;
    fd_ = fds[0];
    return true;
}

// The caller holds stateMutex_. Does nothing when no helper runs, so it can be called twice. The
// wait reaps the child, which would otherwise stay a zombie.
void PluginProcess::stopLocked() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (fd_ >= 0)
        ::close(fd_);
    pid_ = -1;
    fd_ = -1;
}

// The caller holds callMutex_ but not stateMutex_: both lambdas lock the latter, and std::mutex is
// not recursive.
PluginCallResult PluginProcess::exchangeLocked(const Json& request,
                                               std::chrono::milliseconds timeout,
                                               const PluginRequestHandler& serve,
                                               const std::atomic<bool>* cancel) {
    const auto fail = [this](const QString& error) {
        std::lock_guard lock(stateMutex_);
        stopLocked();
        return PluginCallResult{false, error, {}};
    };
    // Whatever ends the exchange early, the dead helper's status tells why.
    const auto died = [this]() {
        std::lock_guard lock(stateMutex_);
        int status = 0;
        QString text = QStringLiteral("The plugin's helper process stopped");
        // SIGKILL does not alter the status of a helper that has already died, so waitpid still
        // reports the first cause.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            if (::waitpid(pid_, &status, 0) == pid_)
                text = stoppedText(status);
            // Already reaped, so stopLocked() must not signal or wait for this number again; it
            // only closes the socket.
            pid_ = -1;
        }
        stopLocked();
        return PluginCallResult{false, text, {}};
    };
    if (!plugin_wire::writeFrame(fd_, request.dump(-1, ' ', false, Json::error_handler_t::replace)))
        return died();
    // One deadline covers the whole exchange, time spent in serve() included: a limit of 3000 ms
    // gives 5000 ms from here.
    const auto deadline = Clock::now() + timeout + kGrace;
    for (;;) {
        std::string frame;
        switch (plugin_wire::readFrame(fd_, frame, deadline, cancel)) {
            case plugin_wire::ReadStatus::Ok:
                break;
            case plugin_wire::ReadStatus::TimedOut:
                return fail(QStringLiteral("The plugin ran longer than its limit of %1 ms and was "
                                           "stopped")
                                .arg(timeout.count()));
            case plugin_wire::ReadStatus::Canceled:
                return fail(QStringLiteral("Canceled"));
            case plugin_wire::ReadStatus::Closed:
                return died();
        }
        // With exceptions off, broken JSON becomes a discarded value, which is no object and is
        // refused below.
        const Json answer = Json::parse(frame, nullptr, false);
        if (!answer.is_object())
            return fail(QStringLiteral("The plugin's helper process answered nonsense"));
        // Any other "op" is the final answer, failed if "ok" is missing. The helper stays up, even
        // after a failed hook.
        if (answer.value("op", "") != "request")
            return {answer.value("ok", false), QString::fromStdString(answer.value("error", "")),
                    answer.value("value", Json())};
        // Runs with callMutex_ held, so the handler must not call back into this process object;
        // that would deadlock.
        const Json reply = serve(answer.value("request", Json::object()));
        if (!plugin_wire::writeFrame(fd_, Json{{"op", "reply"}, {"reply", reply}}.dump(
                                              -1, ' ', false, Json::error_handler_t::replace)))
            return died();
    }
}

PluginCallResult PluginProcess::call(const std::string& hook, const Json& args,
                                     std::chrono::milliseconds timeout,
                                     const PluginRequestHandler& serve,
                                     const std::atomic<bool>* cancel) {
    std::lock_guard call(callMutex_);
    {
        std::lock_guard lock(stateMutex_);
        if (pid_ <= 0) {
            QString error;
            if (!startLocked(&error))
                return {false, error, {}};
            loaded_ = false;
        }
    }
    // A failed load leaves loaded_ false, so the next call sends the script again before its hook.
    if (!loaded_) {
        const Json load = {{"op", "load"},
                           {"name", script_.name.toStdString()},
                           {"source", script_.source},
                           {"fileName", script_.fileName},
                           {"permissions", script_.permissions},
                           {"settings", script_.settings},
                           {"timeoutMs", std::chrono::milliseconds(kLoadTimeout).count()}};
        PluginCallResult loaded = exchangeLocked(load, kLoadTimeout, serve, cancel);
        if (!loaded.ok)
            return loaded;
        loaded_ = true;
    }
    return exchangeLocked(
        {{"op", "call"}, {"hook", hook}, {"args", args}, {"timeoutMs", timeout.count()}}, timeout,
        serve, cancel);
}

}  // namespace velmora::engine
