/*
 * Listens on a Unix socket in the data folder and answers requests from connected clients. start()
 * checks the path, opens the socket and a wake pipe, then runs loop() on a thread of its own.
 * There, received bytes gather in a buffer per connection until a frame is complete; answer()
 * turns its body into a reply, which writeFrame() sends before the next frame is taken. A download
 * is handed to the engine's thread. stop() wakes the loop through the pipe and joins the thread
 * before it closes anything the loop uses. mutex_ guards only lastError_.
 */
#include "native_listener.h"

#include "bindings/messages.h"
#include "engine.h"
#include "state_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace velmora::engine {

namespace {

// Limits the body length an incoming header may announce, 1,048,576 bytes without the header
// itself. Replies are not measured against it.
constexpr uint32_t kMaxFrame = 1024 * 1024;

QString errnoText(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1StringView(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

// The user id comes from the kernel, not from anything the peer sends. A failed query counts as
// another user.
bool peerIsSameUser(int fd) {
#ifdef SO_PEERCRED
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
#else
    uid_t uid = 0;
    gid_t gid = 0;
    return ::getpeereid(fd, &uid, &gid) == 0 && uid == ::getuid();
#endif
}

// The length goes out low byte first: a body of 300 bytes (0x012C) starts with 2C 01 00 00. The
// loop repeats because send() may take only part of the frame.
bool writeFrame(int fd, const std::string& body) {
    std::string frame(4, '\0');
    const uint32_t len = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i)
        frame[i] = static_cast<char>((len >> (8 * i)) & 0xff);
    frame += body;
    size_t sent = 0;
    while (sent < frame.size()) {
        // Without MSG_NOSIGNAL, a peer that has already closed would raise SIGPIPE, which by
        // default ends the process; this way send() just fails.
        const ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, 5000) <= 0)
                    return false;
                continue;
            }
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string reply(bool success, const std::string& message, uint64_t msgId) {
    Json out = Json::object();
    out["success"] = success;
    out["message"] = message;
    out["msg_id"] = msgId;
    return out.dump();
}

}  // namespace

NativeListener::NativeListener(Engine& engine) : engine_(engine) {
    path_ = engine.dataDir() + "/velmora.sock";
}

NativeListener::~NativeListener() {
    stop();
}

QString NativeListener::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

// Closing the socket and resetting listenFd_ lets start() be tried again. The socket file stays,
// so callers past bind() unlink it themselves. The lock is released before the log call so that
// nothing reached from there waits on mutex_.
void NativeListener::fail(const QString& error) {
    {
        std::lock_guard lock(mutex_);
        lastError_ = error;
    }
    engine_.log(QStringLiteral("native listener: ") + error);
    if (listenFd_ >= 0)
        ::close(listenFd_);
    listenFd_ = -1;
}

bool NativeListener::start() {
    if (running_)
        return true;
    std::string error;
    if (!ensurePrivateDir(engine_.dataDir(), &error)) {
        fail(QString::fromStdString(error));
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero, which the copy below includes: with
    // Linux's 108 bytes, 107 characters fit and 108 are refused.
    if (path_.size() >= sizeof addr.sun_path) {
        fail(QStringLiteral("the socket path is too long"));
        return false;
    }
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);

    struct stat st {};
    // lstat() does not follow links, so a symbolic link at this path is refused like any other
    // non-socket and never deleted.
    if (::lstat(path_.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            fail(
                QStringLiteral("%1 exists and is not a socket").arg(QString::fromStdString(path_)));
            return false;
        }
        // A socket file alone does not show whether anyone serves it, but a connection succeeds
        // only while some process listens. The file has to go before bind(), which fails on an
        // existing path.
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live =
            probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0)
            ::close(probe);
        if (live) {
            fail(QStringLiteral("another instance is already listening"));
            return false;
        }
        ::unlink(path_.c_str());  // left behind by a run that ended abruptly
    }

    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        fail(errnoText("socket"));
        return false;
    }
    // The folder is 0700, so the moment before chmod exposes nothing.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        fail(errnoText("bind"));
        return false;
    }
    // The mode is set before listen(), because connections are refused until then.
    if (::chmod(path_.c_str(), 0600) != 0 || ::listen(listenFd_, 8) != 0) {
        fail(errnoText("listen"));
        ::unlink(path_.c_str());
        return false;
    }
    // poll() in loop() waits without a timeout, so stop() needs a descriptor that can end it.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        fail(errnoText("pipe"));
        ::unlink(path_.c_str());
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        lastError_.clear();
    }
    // Set before the thread starts: loop() tests it first and would otherwise return at once.
    running_ = true;
    thread_ = std::thread([this] { loop(); });
    return true;
}

// Does nothing after a failed start() or an earlier stop(), so the destructor can call it
// regardless. It must not run on the listener's own thread, which would then join itself.
void NativeListener::stop() {
    if (!running_ && !thread_.joinable())
        return;
    running_ = false;
    if (wake_[1] >= 0) {
        const char byte = 1;
        const ssize_t ignored = ::write(wake_[1], &byte, 1);
        (void)ignored;
    }
    if (thread_.joinable())
        thread_.join();
    for (int& fd : wake_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(path_.c_str());
    }
}

void NativeListener::loop() {
    struct Client {
        int fd;
        std::string buffer;
    };
    std::vector<Client> clients;
    while (running_) {
        std::vector<pollfd> fds;
        fds.push_back({wake_[0], POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        for (const Client& c : clients)
            fds.push_back({c.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // The byte is left unread, since the pipe serves a single stop and is then closed.
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                if (peerIsSameUser(fd)) {
                    clients.push_back({fd, {}});
                } else {
                    ::close(fd);
                }
            }
        }
        // Collected here and removed after the pass, because erasing at once would shift the
        // clients still being walked.
        std::vector<int> closed;
        for (size_t i = 0; i < clients.size(); ++i) {
            if (!fds[i + 2].revents)
                continue;
            Client& c = clients[i];
            char chunk[16384];
            const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
            // Zero means the peer has closed its side; a partly received frame is dropped with its
            // buffer.
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                closed.push_back(c.fd);
                continue;
            }
            c.buffer.append(chunk, static_cast<size_t>(n));
            // One read may hold several frames or a piece of one. With two 14-byte frames and 20
            // bytes received, the first is answered and the other 6 bytes wait for more.
            while (c.buffer.size() >= 4) {
                uint32_t len = 0;
                for (int b = 0; b < 4; ++b)
                    len |= uint32_t(static_cast<unsigned char>(c.buffer[b])) << (8 * b);
                // The stream has no marker to find the next frame by, so a bad length ends the
                // connection without a reply.
                if (len == 0 || len > kMaxFrame) {
                    closed.push_back(c.fd);
                    break;
                }
                if (c.buffer.size() < 4 + static_cast<size_t>(len))
                    break;
                const std::string body = c.buffer.substr(4, len);
                c.buffer.erase(0, 4 + static_cast<size_t>(len));
                if (!writeFrame(c.fd, answer(body))) {
                    closed.push_back(c.fd);
                    break;
                }
            }
        }
        for (int fd : closed) {
            ::close(fd);
            std::erase_if(clients, [fd](const Client& c) { return c.fd == fd; });
        }
    }
    for (const Client& c : clients)
        ::close(c.fd);
}

std::string NativeListener::answer(const std::string& body) {
    const Json request = Json::parse(body, nullptr, false);
    if (!request.is_object())
        return reply(false, "invalid request", 0);
    uint64_t msgId = 0;
    // A missing, negative or non-numeric id is answered as 0.
    if (auto it = request.find("msg_id"); it != request.end() && it->is_number_unsigned()) {
        msgId = it->get<uint64_t>();
    }
    const std::string action = jsonString(request, "action").toStdString();
    if (action == "ping") {
        Json out = Json::parse(reply(true, "pong", msgId));
        out["version"] = VELMORA_ENGINE_VERSION;
        return out.dump();
    }
    if (action == "download") {
        bindings::ExternalDownloadRequest download;
        download.url = jsonString(request, "url").trimmed();
        if (download.url.isEmpty())
            return reply(false, "missing url", msgId);
        download.filename = jsonString(request, "filename");
        download.saveDir = jsonString(request, "saveDir");
        download.referrer = jsonString(request, "referrer");
        download.mimeType = jsonString(request, "mimeType");
        download.cookies = jsonString(request, "cookies");
        download.audioUrl = jsonString(request, "audioUrl");
        if (auto it = request.find("fileSize"); it != request.end() && it->is_number_integer()) {
            download.fileSize = std::max<qint64>(0, it->get<qint64>());
        }
        // The lambda holds its own copy of the request, so it does not depend on this call's
        // locals. "accepted" therefore means handed over, not that a download has begun.
        Engine* engine = &engine_;
        engine_.runOnEngineThread([engine, download] { engine->poster().post(download); });
        return reply(true, "accepted", msgId);
    }
    return reply(false, "unsupported action", msgId);
}

}  // namespace velmora::engine
