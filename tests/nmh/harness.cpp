/*
 * Plays both neighbours of the real host: a listener thread stands for the application, and the
 * pipes of a child process stand for the browser. The listener accepts and serves one connection
 * at a time and shares its counters and received bodies with the test under one mutex; a byte in
 * its stop pipe ends it. A HostProcess is written to and read from until finish() closes its input
 * and collects the exit status. HostTest ties these together by settling the data folder and
 * socket path in SetUp, before a test builds its listener and starts the host.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <velmora/data_dir.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "frame.h"

extern char** environ;

namespace nmhtest {
namespace {

// Cleared both for the host and in this process, so that the two resolve the same data folder.
constexpr const char* kOverrides[] = {"HOME", "VELMORA_DATA_DIR", "XDG_DATA_HOME",
                                      "XDG_RUNTIME_DIR"};

// Reads errno, so the failed call's code must still be there when this runs.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Loops because a stream may deliver fewer bytes than asked for. End of stream counts as failure
// even after some bytes, while size 0 succeeds without reading, as an empty frame needs.
bool readExactly(int fd, char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool writeExactly(int fd, const std::string& bytes) {
    // writeAll returns a value that tests true on failure, hence the negation.
    return !velmora::nmh::writeAll(fd, bytes, velmora::nmh::Sink::Stream);
}

}  // namespace

TempDir::TempDir() {
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char name[] = "/tmp/nmhXXXXXX";
    if (!::mkdtemp(name)) {
        fail("mkdtemp");
    }
    _path = name;
}

TempDir::~TempDir() {
    // With an error code, remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    std::filesystem::remove_all(_path, ec);
}

std::string frame(const std::string& body) {
    const auto header = velmora::nmh::encodeFrameLength(uint32_t(body.size()));
    return std::string(header.begin(), header.end()) + body;
}

// A missing file reads as an empty string, so logMessages gives an empty list for a log that was
// never written.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& content, int mode) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before the mode is set. The separate chmod makes the mode exact, whatever the process's
    // umask.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ::chmod(path.c_str(), mode_t(mode));
}

std::vector<std::string> logMessages(const std::string& logPath) {
    std::vector<std::string> out;
    std::istringstream in(readFile(logPath));
    for (std::string line; std::getline(in, line);) {
        // "[HH:MM:SS] " precedes every message.
        out.push_back(line.size() >= 11 ? line.substr(11) : line);
    }
    return out;
}

std::map<std::string, std::string> hostEnvironment(const std::string& home) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // Splits at the first equals sign, since a value may contain more of them.
        const size_t eq = entry.find('=');
        if (eq != std::string::npos) {
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    for (const char* name : kOverrides) {
        env.erase(name);
    }
    // Must follow the loop, which erases HOME too.
    env["HOME"] = home;
    return env;
}

std::string dataFolderFor(const std::string& home) {
    for (const char* name : kOverrides) {
        ::unsetenv(name);
    }
    return velmora::resolveDataDirPathForHome(home.c_str());
}

// --- FakeListener ---

FakeListener::FakeListener(const std::string& socketPath, Responder responder)
    : _path(socketPath), _responder(std::move(responder)) {
    // bind does not create folders, and the data folder may not exist before the host has run.
    std::filesystem::create_directories(std::filesystem::path(_path).parent_path());
    _listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for a final zero byte, which the zeroed address supplies.
    if (_path.size() >= sizeof addr.sun_path) {
        throw std::runtime_error("socket path too long: " + _path);
    }
    std::memcpy(addr.sun_path, _path.c_str(), _path.size());
    ::unlink(_path.c_str());
    // The unlink above is needed because bind fails when the name exists, for instance from an
    // earlier listener in the same test. The socket already listens when the constructor returns,
    // so a host started next can connect at once.
    if (::bind(_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(_listenFd, 8) != 0 || ::pipe2(_stopPipe, O_CLOEXEC) != 0) {
        fail("listen on " + _path);
    }
    // Started last, because run() uses the socket, the stop pipe and the mutex from its first
    // moments.
    _thread = std::thread([this] { run(); });
}

FakeListener::~FakeListener() {
    ::write(_stopPipe[1], "x", 1);
    // The stop byte is never read, so the pipe stays readable and wakes serve() and then run() in
    // turn.
    _thread.join();
    stopListening();
    ::close(_stopPipe[0]);
    ::close(_stopPipe[1]);
}

void FakeListener::stopListening() {
    // Shuts the socket down instead of closing it, because run() may be polling that descriptor:
    // the shutdown wakes it and makes its accept fail. The lock keeps run() from closing the
    // descriptor meanwhile.
    std::lock_guard lock(_mutex);
    if (_listenFd >= 0) {
        ::shutdown(_listenFd, SHUT_RDWR);
        ::unlink(_path.c_str());
    }
}

int FakeListener::connections() const {
    std::lock_guard lock(_mutex);
    return _connections;
}

std::vector<std::string> FakeListener::received() const {
    std::lock_guard lock(_mutex);
    return _received;
}

// The count is a total since construction, so a number already reached returns at once. False
// means the time ran out.
bool FakeListener::waitAccepted(int count, int timeoutMs) const {
    std::unique_lock lock(_mutex);
    return _cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return _connections >= count; });
}

bool FakeListener::waitClosed(int count, int timeoutMs) const {
    std::unique_lock lock(_mutex);
    return _cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return _closed >= count; });
}

// While serve() is busy, a further connection waits in the listen queue and is not counted until
// the current one has closed.
void FakeListener::run() {
    for (;;) {
        pollfd fds[2] = {{_listenFd, POLLIN, 0}, {_stopPipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[1].revents) {
            break;
        }
        const int conn = ::accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) {
            // Shut down by stopListening: wait for the stop signal only.
            pollfd stop{_stopPipe[0], POLLIN, 0};
            ::poll(&stop, 1, -1);
            break;
        }
        {
            std::lock_guard lock(_mutex);
            ++_connections;
        }
        _cv.notify_all();
        serve(conn);
        ::close(conn);
        {
            // Counted after the close, so a test that waitClosed releases can rely on the
            // connection being gone.
            std::lock_guard lock(_mutex);
            ++_closed;
        }
        _cv.notify_all();
    }
    // Closing and resetting under the lock keeps stopListening from acting on a descriptor number
    // that has been freed.
    std::lock_guard lock(_mutex);
    ::close(_listenFd);
    _listenFd = -1;
}

// Answers requests until the stop byte, the peer's close, a cut-off frame or an Answer with close
// set. The caller closes the descriptor.
void FakeListener::serve(int fd) {
    for (int index = 0;; ++index) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {_stopPipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || fds[1].revents) {
            return;
        }
        char header[4];
        if (!readExactly(fd, header, 4)) {
            return;
        }
        std::array<unsigned char, 4> bytes;
        std::memcpy(bytes.data(), header, 4);
        std::string body(velmora::nmh::decodeFrameLength(bytes), '\0');
        if (!readExactly(fd, body.data(), body.size())) {
            return;
        }
        {
            std::lock_guard lock(_mutex);
            // Recorded before the answer is sent, so a test that has read the reply finds the
            // request in received().
            _received.push_back(body);
        }
        const Answer answer = _responder(index, body);
        if (answer.kind == Answer::Echo) {
            writeExactly(fd, frame(body));
        } else if (answer.kind == Answer::Raw) {
            writeExactly(fd, answer.raw);
        }
        if (answer.close) {
            return;
        }
    }
}

// --- HostProcess ---

HostProcess::HostProcess(const std::string& exe, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the original pipe ends out of the child, while the copies made as
    // descriptors 0 and 1 stay open. A child that inherited in[1] would hold its own input open
    // and never see it end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        fail("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    std::vector<std::string> argStrings{exe};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    // Pointers are taken once the string vector is complete, since growing it could move the
    // strings.
    std::vector<char*> argv;
    for (std::string& a : argStrings) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env) {
        envStrings.push_back(k + "=" + v);
    }
    std::vector<char*> envp;
    for (std::string& e : envStrings) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    const int rc = posix_spawn(&_pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    // After this the child's pipe ends are closed here too; an open out[1] in this process would
    // keep finish() from ever seeing the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    _in = in[1];
    _out = out[0];
    if (rc != 0) {
        // posix_spawn returns its error code, and fail() looks in errno.
        errno = rc;
        fail("spawn " + exe);
    }
}

HostProcess::~HostProcess() {
    if (_in >= 0) {
        ::close(_in);
    }
    if (_out >= 0) {
        ::close(_out);
    }
    // finish() sets _pid to -1 once the child is reaped, so no signal goes to a number that may
    // have been reused.
    if (_pid > 0) {
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, nullptr, 0);
    }
}

void HostProcess::sendRaw(const std::string& bytes) {
    writeExactly(_in, bytes);
}

std::optional<std::string> HostProcess::readFrame(int timeoutMs) {
    std::string body;
    // A true result means failure, so a timeout and a broken frame both give nothing.
    if (velmora::nmh::readApplicationFrame(_out, timeoutMs, body)) {
        return std::nullopt;
    }
    return body;
}

HostProcess::Exit HostProcess::finish(int timeoutMs) {
    ::close(_in);
    _in = -1;
    Exit exit;
    // One deadline covers all the reads, so a host that trickles output cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p{_out, POLLIN, 0};
        // The remaining time is tested first because poll takes a negative timeout as endless. On
        // this path status stays -1.
        if (left <= 0 || ::poll(&p, 1, int(left)) == 0) {
            return exit;  // still running: the destructor kills it
        }
        char buffer[4096];
        const ssize_t n = ::read(_out, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        exit.trailingOutput.append(buffer, size_t(n));
    }
    int status = 0;
    if (::waitpid(_pid, &status, 0) == _pid) {
        _pid = -1;
        // Death by a signal is reported as 128 plus its number, as shells do: signal 9 gives 137.
        exit.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return exit;
}

// --- HostTest ---

void HostTest::SetUp() {
    ::signal(SIGPIPE, SIG_IGN);
    dataFolder = dataFolderFor(home.path());
    socketPath = dataFolder + "/velmora.sock";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(NMH_BINARY, bin + "/velmora_nmh");
}

void HostTest::placeStubApp() {
    std::filesystem::copy_file(NMH_STUB_APP, bin + "/Velmora");
}

HostProcess HostTest::startHost(const std::map<std::string, std::string>& extraEnv) {
    auto env = hostEnvironment(home.path());
    // insert keeps existing keys, so extraEnv can add variables but not replace HOME.
    env.insert(extraEnv.begin(), extraEnv.end());
    // The extension address selects relaying; with no argument the host would print its help and
    // exit.
    return HostProcess(bin + "/velmora_nmh", {"chrome-extension://abc/"}, env);
}

std::vector<std::string> HostTest::log() const {
    return logMessages(dataFolder + "/velmora_nmh.log");
}

}  // namespace nmhtest
