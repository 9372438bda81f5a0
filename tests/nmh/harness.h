// Test doubles for the native-messaging host: a temporary short home, a fake application
// listener on a Unix socket, and the real host binary driven like a browser drives it.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nmhtest {

// A fresh folder under /tmp with a short name (socket paths are limited), removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

std::string frame(const std::string& body);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content, int mode = 0644);
// The messages of the host's log, without their time stamps.
std::vector<std::string> logMessages(const std::string& logPath);

// How the fake application treats one request; index counts the requests on this connection.
struct Answer {
    enum Kind { Echo, Raw, Silent } kind = Echo;
    std::string raw;     // bytes written as they are, for Raw
    bool close = false;  // close the connection afterwards
};
using Responder = std::function<Answer(int index, const std::string& body)>;

class FakeListener {
public:
    FakeListener(const std::string& socketPath, Responder responder);
    ~FakeListener();
    FakeListener(const FakeListener&) = delete;
    FakeListener& operator=(const FakeListener&) = delete;

    // Stops accepting and removes the socket; connections already open stay as they are.
    void stopListening();
    int connections() const;
    std::vector<std::string> received() const;
    // Wait until this many connections have been accepted, or closed by either side.
    bool waitAccepted(int count, int timeoutMs) const;
    bool waitClosed(int count, int timeoutMs) const;

private:
    void run();
    void serve(int fd);

    std::string _path;
    Responder _responder;
    int _listenFd = -1;
    int _stopPipe[2] = {-1, -1};
    std::thread _thread;
    mutable std::mutex _mutex;
    mutable std::condition_variable _cv;
    int _connections = 0;
    int _closed = 0;
    std::vector<std::string> _received;
};

// The host binary with pipes for standard input and output.
class HostProcess {
public:
    HostProcess(const std::string& exe, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env);
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    void send(const std::string& body) { sendRaw(frame(body)); }
    void sendRaw(const std::string& bytes);
    // One answer frame, or nothing when none arrives in time.
    std::optional<std::string> readFrame(int timeoutMs);
    // Closes the input, collects what is left on the output and the exit status.
    struct Exit {
        int status = -1;
        std::string trailingOutput;
    };
    Exit finish(int timeoutMs);

private:
    pid_t _pid = -1;
    int _in = -1;
    int _out = -1;
};

// The environment for the host: HOME set, every other data-folder override removed.
std::map<std::string, std::string> hostEnvironment(const std::string& home);
// The data folder the host will use with that environment (the overrides are removed from this
// process too).
std::string dataFolderFor(const std::string& home);

// A short home and a copy of the host binary alone in its own folder, so that no application is
// found beside it unless a test places one there.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void placeStubApp();
    HostProcess startHost(const std::map<std::string, std::string>& extraEnv = {});
    std::vector<std::string> log() const;

    TempDir home;
    std::string bin = home.path() + "/bin";
    std::string dataFolder;
    std::string socketPath;
};

}  // namespace nmhtest
