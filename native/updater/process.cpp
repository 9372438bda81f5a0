/*
 * Starts programs with posix_spawn and watches processes. runProgram builds on startProgram and
 * adds the wait for its own child, while waitForProcessExit polls a process that need not be a
 * child and so cannot be waited for. A pid from outside has to pass checkProcessId before it is
 * polled.
 */
#include "process.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <climits>
#include <cstring>
#include <thread>

#include "updater_error.h"

extern char** environ;

namespace velmora::updater {

void sleepFor(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

pid_t startProgram(const std::string& path, const std::vector<std::string>& args,
                   const std::string& dropVariable) {
    // The pointers refer to the caller's strings, which live until the spawn has returned. Both
    // lists must end with a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    // The "=" keeps a variable whose name merely begins the same: dropping "FOO" leaves "FOOBAR=1"
    // in place.
    const std::string dropPrefix = dropVariable + "=";
    std::vector<char*> envp;
    for (char** e = environ; e && *e; ++e) {
        if (dropVariable.empty() || std::strncmp(*e, dropPrefix.c_str(), dropPrefix.size()) != 0) {
            envp.push_back(*e);
        }
    }
    envp.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn returns the error number itself, so errno is not used.
    if (const int rc =
            ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), envp.data())) {
        throw UpdaterError::ioErrno(rc);
    }
    return pid;
}

int runProgram(const std::string& path, const std::vector<std::string>& args) {
    const pid_t pid = startProgram(path, args);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw UpdaterError::ioErrno(errno);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void checkProcessId(uint32_t pid) {
    // Converted to pid_t, 4294967295 would become -1, which kill takes for every process.
    if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) {
        throw UpdaterError::invalidArgument("--pid: not a valid process id: " +
                                            std::to_string(pid));
    }
}

void waitForProcessExit(uint32_t pid, const SleepFunction& sleep) {
    // errno is read only after a failed probe. There is no time limit: the loop lasts as long as
    // the process.
    while (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) {
        sleep(std::chrono::milliseconds(250));
    }
}

}  // namespace velmora::updater
