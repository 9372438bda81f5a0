/*
 * Starts other programs from an argument list, either waiting for them and collecting their output
 * or letting them run on alone. Both ways first look the program up, so a missing one is reported
 * without making a process. The waiting way feeds the input through one pipe and reads another
 * until the output ends, the deadline passes, a cancel is seen or a size limit kills the program.
 * Nothing is kept between calls.
 */
#include "system/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace velmora::engine {

namespace {

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The pointers refer into the strings of `argv`, so that list must outlive the result and stay
// unchanged. The closing null marks the end for posix_spawn and execve.
std::vector<char*> cArgv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    out.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

std::optional<std::string> findExecutable(const std::string& name) {
    if (name.empty())
        return std::nullopt;
    if (name.find('/') != std::string::npos) {
        return isExecutableFile(name) ? std::optional<std::string>(name) : std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // Walks the parts between colons: for "/usr/bin:/bin" `end` is 8 and the next start 9, and the
    // second round finds no colon and stops after its folder. Empty parts are skipped and do not
    // stand for the current folder.
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir =
            dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty()) {
            const std::string candidate = dir + "/" + name;
            if (isExecutableFile(candidate))
                return candidate;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return std::nullopt;
}

ProgramResult runProgram(const std::vector<std::string>& argv, const std::string& input,
                         std::chrono::milliseconds timeout, const ProgramLimits& limits) {
    ProgramResult result;
    if (argv.empty())
        return result;
    const auto program = findExecutable(argv[0]);
    if (!program)
        return result;

    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    // Close-on-exec keeps these descriptors out of the started program; the copies made by the
    // dup2 actions below do not carry the flag and stay open as its input and output.
    if (::pipe2(inPipe, O_CLOEXEC) != 0)
        return result;
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        closeFd(inPipe[0]);
        closeFd(inPipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    std::vector<char*> args = cArgv(argv);
    const int spawned =
        ::posix_spawn(&pid, program->c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Our copies of the program's ends must go: while we hold the write end of the output pipe,
    // read could never report the end of output.
    closeFd(inPipe[0]);
    closeFd(outPipe[1]);
    if (spawned != 0) {
        closeFd(inPipe[1]);
        closeFd(outPipe[0]);
        return result;
    }
    result.started = true;

    // A short input fits the pipe; a reader that never reads cannot block us for long.
    ::fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
    if (!input.empty()) {
        const ssize_t ignored = ::write(inPipe[1], input.data(), input.size());
        (void)ignored;
    }
    closeFd(inPipe[1]);

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    bool kill = false;
    for (;;) {
        if (limits.cancel && limits.cancel->load()) {
            result.canceled = kill = true;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = kill = true;
            break;
        }
        pollfd p{outPipe[0], POLLIN, 0};
        // A short wait lets a cancel be seen soon.
        const int wait = limits.cancel ? std::min<int>(200, static_cast<int>(left.count()))
                                       : static_cast<int>(left.count());
        const int ready = ::poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        const ssize_t n = ::read(outPipe[0], buffer, sizeof buffer);
        if (n > 0) {
            // With a limit of 10, 8 bytes held and 5 read, `room` is 2: two bytes are kept and the
            // output counts as overflowed. Unless overflowKills ends it, reading goes on with
            // `room` at 0, so the program does not stall on a full pipe.
            const size_t room = limits.maxOutput - std::min(limits.maxOutput, result.output.size());
            result.output.append(buffer, std::min(room, static_cast<size_t>(n)));
            if (static_cast<size_t>(n) > room) {
                result.overflowed = true;
                if (limits.overflowKills) {
                    kill = true;
                    break;
                }
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;  // end of output
    }
    closeFd(outPipe[0]);
    if (kill)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // exitCode stays -1 for a program we killed or one that a signal ended, so 0 means a normal,
    // successful end.
    if (!kill && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

bool startDetached(const std::vector<std::string>& argv) {
    if (argv.empty())
        return false;
    const auto program = findExecutable(argv[0]);
    if (!program)
        return false;
    // Built before the fork, because the child of a threaded process should not allocate memory
    // before it execs.
    std::vector<char*> args = cArgv(argv);
    // The intermediate child exits at once, so the program is nobody's zombie.
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        ::setsid();
        if (::fork() == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, STDIN_FILENO);
                ::dup2(null, STDOUT_FILENO);
                ::dup2(null, STDERR_FILENO);
            }
            ::execve(program->c_str(), args.data(), environ);
            ::_exit(127);
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Tells only that the intermediate child was made and ended well; a failed execve in the
    // grandchild is not seen here.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> splitCommandLine(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    // Keeps "inside an argument" apart from "has characters", so that a pair of quotes with
    // nothing between them yields an empty argument while a run of blanks yields none.
    bool inWord = false;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) {
                quote = 0;
            } else if (c == '\\' && quote == '"' && i + 1 < text.size()) {
                // Inside double quotes the backslash escapes; inside single quotes it is an
                // ordinary character. A backslash at the very end of the text has nothing to
                // escape and is kept.
                current += text[++i];
            } else {
                current += c;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
        } else if (c == '\\' && i + 1 < text.size()) {
            current += text[++i];
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                out.push_back(current);
            current.clear();
            inWord = false;
        } else {
            current += c;
            inWord = true;
        }
    }
    if (inWord)
        out.push_back(current);
    return out;
}

}  // namespace velmora::engine
