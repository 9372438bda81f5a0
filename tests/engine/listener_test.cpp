// The native-messaging listener: framed JSON on a private socket; a download request becomes
// an ExternalDownloadRequest for the client.
#include "support/engine_harness.h"
#include "system/native_listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

namespace velmora::test {
namespace {

class Socket {
public:
    explicit Socket(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        timeval timeout{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~Socket() { ::close(fd_); }
    bool connected() const { return connected_; }
    void setReceiveTimeout(std::chrono::milliseconds timeout) {
        timeval tv{static_cast<time_t>(timeout.count() / 1000),
                   static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }

    // Sends pings and reads nothing, until neither the listener nor the socket takes more.
    void floodWithoutReading() {
        std::string frames;
        for (int i = 0; i < 64; ++i) {
            const std::string body = R"({"action":"ping","msg_id":1})";
            frames += std::string{static_cast<char>(body.size()), 0, 0, 0} + body;
        }
        for (;;) {
            const ssize_t n =
                ::send(fd_, frames.data(), frames.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0)
                continue;
            if (errno == EPIPE || errno == ECONNRESET)
                return;  // dropped already
            ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 300) == 0)
                return;  // full for a while: the listener stopped reading too
        }
    }
    // Reads until the listener closes the connection (true) or nothing came for a while.
    bool readsUntilClosed() {
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n == 0 || (n < 0 && errno == ECONNRESET))
                return true;
            if (n < 0)
                return false;
        }
    }

    void sendFrame(const std::string& body, uint32_t declared) {
        std::string frame(4, '\0');
        for (int i = 0; i < 4; ++i)
            frame[i] = static_cast<char>((declared >> (8 * i)) & 0xff);
        frame += body;
        ASSERT_EQ(::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(frame.size()));
    }
    void sendFrame(const std::string& body) { sendFrame(body, static_cast<uint32_t>(body.size())); }

    // Whether a ping is answered; a connection the listener refused is no failure here.
    bool pinged() {
        static const char kPing[] = "\x1c\0\0\0{\"action\":\"ping\",\"msg_id\":1}";
        return ::send(fd_, kPing, sizeof kPing - 1, MSG_NOSIGNAL) == sizeof kPing - 1 &&
               readFrame().has_value();
    }

    // The next frame's body, or nothing when the connection ended.
    std::optional<std::string> readFrame() {
        unsigned char head[4];
        if (!readExactly(reinterpret_cast<char*>(head), 4))
            return std::nullopt;
        const uint32_t len = head[0] | head[1] << 8 | head[2] << 16 | uint32_t(head[3]) << 24;
        std::string body(len, '\0');
        if (!readExactly(body.data(), len))
            return std::nullopt;
        return body;
    }

private:
    bool readExactly(char* out, size_t n) {
        while (n > 0) {
            const ssize_t r = ::recv(fd_, out, n, 0);
            if (r <= 0)
                return false;
            out += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }

    int fd_;
    bool connected_ = false;
};

TEST(ListenerTest, AnswersPingAndTurnsDownloadsIntoRequests) {
    EngineHarness engine({}, {}, /*nativeListener=*/true);
    const std::string path = engine.dataDir() + "/velmora.sock";
    // The socket file appears at bind and gets its mode just before listen: wait for a listener.
    ASSERT_TRUE(engine.posts().waitUntil([&] { return Socket(path).connected(); }));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Socket socket(path);
    ASSERT_TRUE(socket.connected());
    socket.sendFrame(R"({"action":"ping","msg_id":7})");
    auto pong = socket.readFrame();
    ASSERT_TRUE(pong);
    const engine::Json reply = engine::Json::parse(*pong);
    EXPECT_EQ(reply["success"], true);
    EXPECT_EQ(reply["msg_id"], 7);

    socket.sendFrame(R"({"action":"download","msg_id":8,"url":"https://example.com/a.iso",)"
                     R"("filename":"a.iso","referrer":"https://example.com/","fileSize":42,)"
                     R"("cookies":"k=v"})");
    auto accepted = socket.readFrame();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(*accepted, R"({"success":true,"message":"accepted","msg_id":8})");
    auto request = engine.posts().waitFor<bindings::ExternalDownloadRequest>();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url, QStringLiteral("https://example.com/a.iso"));
    EXPECT_EQ(request->filename, QStringLiteral("a.iso"));
    EXPECT_EQ(request->fileSize, 42);
    EXPECT_EQ(request->cookies, QStringLiteral("k=v"));

    socket.sendFrame("not json");
    auto refused = socket.readFrame();
    ASSERT_TRUE(refused);
    EXPECT_EQ(engine::Json::parse(*refused)["success"], false);

    // An oversized frame ends that connection only.
    Socket other(path);
    ASSERT_TRUE(other.connected());
    socket.sendFrame("", 2 * 1024 * 1024);
    EXPECT_FALSE(socket.readFrame());
    other.sendFrame(R"({"action":"ping","msg_id":9})");
    EXPECT_TRUE(other.readFrame());
}

// A listener of its own on the engine's data folder, with a chosen write time-out.
class OwnListener {
public:
    explicit OwnListener(std::chrono::milliseconds writeTimeout) : listener(harness.engine()) {
        listener.setWriteTimeout(writeTimeout);
        EXPECT_TRUE(listener.start()) << listener.lastError().toStdString();
    }
    bool logged(const char* text) {
        return harness.posts().waitUntil([&] {
            for (const Posted& p : harness.posts().all()) {
                if (p.name == "EngineOut" && p.payload.contains(text))
                    return true;
            }
            return false;
        });
    }

    EngineHarness harness{{}, {}, /*nativeListener=*/false};
    engine::NativeListener listener;
};

TEST(ListenerTest, AClientThatNeverReadsDoesNotHoldUpAnother) {
    OwnListener own(5s);
    Socket stalled(own.listener.path());
    ASSERT_TRUE(stalled.connected());
    stalled.floodWithoutReading();

    Socket other(own.listener.path());
    ASSERT_TRUE(other.connected());
    other.setReceiveTimeout(1s);
    const auto before = std::chrono::steady_clock::now();
    other.sendFrame(R"({"action":"ping","msg_id":2})");
    EXPECT_TRUE(other.readFrame());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

TEST(ListenerTest, AClientThatTakesNoAnswersIsDropped) {
    OwnListener own(200ms);
    Socket stalled(own.listener.path());
    ASSERT_TRUE(stalled.connected());
    stalled.floodWithoutReading();
    ASSERT_TRUE(own.logged("a client stopped reading its answers"));
    EXPECT_TRUE(stalled.readsUntilClosed());
}

TEST(ListenerTest, TheSeventeenthClientIsClosed) {
    OwnListener own(5s);
    std::vector<std::unique_ptr<Socket>> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<Socket>(own.listener.path()));
        ASSERT_TRUE(clients.back()->pinged()) << i;
    }
    Socket extra(own.listener.path());
    EXPECT_FALSE(extra.pinged());
    EXPECT_TRUE(own.logged("16 clients already connected"));

    // A place that frees up is served again.
    clients.pop_back();
    EXPECT_TRUE(
        own.harness.posts().waitUntil([&] { return Socket(own.listener.path()).pinged(); }));
}

// Opens `count` connections to `path` in a child process that sends nothing on them; the child
// stays until the returned pipe is closed. Plain system calls only: the parent has threads.
pid_t idleClientsInAChild(const std::string& path, int count, int* release) {
    int ready[2], hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ::close(hold[1]);
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        }
        const char b = 1;
        [[maybe_unused]] ssize_t w = ::write(ready[1], &b, 1);
        char c;
        [[maybe_unused]] ssize_t r = ::read(hold[0], &c, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    char b;
    [[maybe_unused]] ssize_t r = ::read(ready[0], &b, 1);
    ::close(ready[0]);
    *release = hold[1];
    return child;
}

TEST(ListenerTest, IdleClientsDoNotLockOutTheBrowserHost) {
    OwnListener own(5s);
    // The browser host keeps one connection for its whole run and reuses it without a test.
    Socket host(own.listener.path());
    ASSERT_TRUE(host.pinged());
    int release = -1;
    const pid_t child = idleClientsInAChild(own.listener.path(), 50, &release);
    ASSERT_GT(child, 0);
    // Opened after the fork, so that the child holds no copy of the listener's end of it.
    Socket silent(own.listener.path());
    EXPECT_TRUE(own.logged("a process holds 4 connections without a request"));

    // Before, during and after the idle ones' deadline, a new client is answered at once.
    auto slowest = 0ms;
    const auto began = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - began < 7s) {
        const auto start = std::chrono::steady_clock::now();
        Socket client(own.listener.path());
        ASSERT_TRUE(client.pinged());
        slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start));
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_LT(slowest, 100ms);
    // Idle past the deadline, the established connection is still served; one that never sent
    // a frame is gone.
    EXPECT_TRUE(host.pinged());
    EXPECT_TRUE(silent.readsUntilClosed());
    ::close(release);
    int status = 0;
    ::waitpid(child, &status, 0);
}

TEST(ListenerTest, ASecondInstanceDoesNotStealTheSocket) {
    EngineHarness first({}, {}, true);
    const std::string path = first.dataDir() + "/velmora.sock";
    ASSERT_TRUE(first.posts().waitUntil([&] { return ::access(path.c_str(), F_OK) == 0; }));
    EngineHarness second(first.dataDir(), {}, false);
    second.send(bindings::RestartNativeListener{});
    auto result = second.posts().waitFor<bindings::NativeListenerRestartResult>();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->success);
    EXPECT_TRUE(result->error.contains(QStringLiteral("already listening")));
    Socket socket(path);
    ASSERT_TRUE(socket.connected());
    socket.sendFrame(R"({"action":"ping","msg_id":1})");
    EXPECT_TRUE(socket.readFrame());
}

// Runs in a forked child of a threaded process, so it keeps to plain system calls. Exit codes:
// 0 no answer, 1 answered, 2 cannot switch user, 3 cannot connect.
[[noreturn]] void pingAsAnotherUser(const char* path) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
        ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        ::_exit(3);
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    static const char kPing[] = "\x1c\0\0\0{\"action\":\"ping\",\"msg_id\":1}";
    ::send(fd, kPing, sizeof kPing - 1, MSG_NOSIGNAL);
    char byte = 0;
    ::_exit(::recv(fd, &byte, 1, 0) > 0 ? 1 : 0);
}

TEST(ListenerTest, AnotherUsersConnectionIsClosedUnanswered) {
    if (::getuid() != 0)
        GTEST_SKIP() << "connecting as another user needs root";
    EngineHarness engine({}, {}, true);
    const std::string path = engine.dataDir() + "/velmora.sock";
    // Once the owner is served, the listener has set the socket's mode and is listening.
    ASSERT_TRUE(engine.posts().waitUntil([&] {
        Socket owner(path);
        if (!owner.connected())
            return false;
        owner.sendFrame(R"({"action":"ping","msg_id":1})");
        return owner.readFrame().has_value();
    }));
    // Open the file-system guards, so that only the peer check stands in the way. The data
    // folder is made private again on every save, so the other user goes through a hard link of
    // the socket in a folder of its own.
    const std::string parent = engine.dataDir().substr(0, engine.dataDir().rfind('/'));
    const std::string open = parent + "/open";
    const std::string link = open + "/velmora.sock";
    ASSERT_EQ(::chmod(parent.c_str(), 0711), 0);
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
    ASSERT_EQ(::chmod(link.c_str(), 0666), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        pingAsAnotherUser(link.c_str());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 2: no user switch, 3: no connection";

    // The owner is still served.
    Socket socket(path);
    ASSERT_TRUE(socket.connected());
    socket.sendFrame(R"({"action":"ping","msg_id":2})");
    EXPECT_TRUE(socket.readFrame());
}

}  // namespace
}  // namespace velmora::test
