/*
 * Answers JSON requests that processes of the same user send over a Unix socket in the data
 * folder. start() prepares the socket and a wake pipe and launches one thread, whose loop owns the
 * client records and their descriptors and waits on all of them with a single poll. A request
 * passes from accept through serve to answer, and its reply waits in the client's buffer until
 * flush has sent it. Downloads are handed to the engine's thread. stop() wakes the loop, joins it
 * and only then closes the pipe and the listening socket. Frames in both directions are a
 * four-byte length, lowest byte first, followed by the body.
 */
#include "system/native_listener.h"

#include "bindings/messages.h"
#include "engine.h"
#include "store/state_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace velmora::engine {

namespace {

// The largest request body taken, 1048576 bytes. Together with the fixed read size it bounds what
// a client can make the input buffer hold.
constexpr uint32_t kMaxFrame = 1024 * 1024;

// Has to be called straight after the failing call, since a further system call may change errno.
QString errnoText(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1StringView(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

// The peer process when it is the same user's; none otherwise.
std::optional<std::string> sameUserPeer(int fd) {
#ifdef SO_PEERCRED
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid())
        return std::nullopt;
    // The process number becomes the key under which waiting connections are counted: process 4321
    // gives "pid:4321".
    return "pid:" + std::to_string(cred.pid);
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(fd, &uid, &gid) != 0 || uid != ::getuid())
        return std::nullopt;
    // This call gives no process number. The empty text still means the same user, which is
    // different from none.
    return std::string();
#endif
}

// The length is written byte by byte, so it does not depend on the machine's byte order: a body of
// 300 bytes starts with 44, 1, 0, 0.
void appendFrame(std::string& out, const std::string& body) {
    const uint32_t len = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((len >> (8 * i)) & 0xff);
    out += body;
}

// Building the text through Json takes care of escaping. The msg_id goes back to the client so
// that it can match answers to requests.
std::string reply(bool success, const std::string& message, uint64_t msgId) {
    Json out = Json::object();
    out["success"] = success;
    out["message"] = message;
    out["msg_id"] = msgId;
    return out.dump();
}

}  // namespace

// A connection is waiting until its first frame that is a JSON object and in service afterwards.
// The first three limits concern waiting ones, the last those in service.
AdmissionLimits NativeListener::defaultAdmission() {
    using namespace std::chrono_literals;
    return {.firstFrame = 5s, .maxWaiting = 64, .maxWaitingPerPeer = 4, .maxInService = 16};
}

NativeListener::NativeListener(Engine& engine) : engine_(engine) {
    path_ = engine.dataDir() + "/velmora.sock";
}

// The thread uses this object, so it has to be joined before the members go.
NativeListener::~NativeListener() {
    stop();
}

QString NativeListener::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

// The lock is released before logging, so the log call never runs under it. Closing the socket and
// resetting its number lets start() be tried again after a failure.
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

// start and stop use the thread and the descriptors without the mutex, so they must not run at the
// same time. A second start while running changes nothing and returns true.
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
    // Equal length is refused too, because the terminating zero has to fit: a field of 108 bytes
    // takes a path of at most 107.
    if (path_.size() >= sizeof addr.sun_path) {
        fail(QStringLiteral("the socket path is too long"));
        return false;
    }
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);

    struct stat st {};
    // lstat does not follow links, so a link at this place is reported as no socket, and its
    // target is left alone.
    if (::lstat(path_.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            fail(
                QStringLiteral("%1 exists and is not a socket").arg(QString::fromStdString(path_)));
            return false;
        }
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A socket file alone does not prove a running instance. Connecting succeeds only while
        // someone listens, so a refusal marks the file as a leftover, which has to go because bind
        // fails on an existing path.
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
    // The mode is set before listen, and until listen no client can connect.
    if (::chmod(path_.c_str(), 0600) != 0 || ::listen(listenFd_, 8) != 0) {
        fail(errnoText("listen"));
        ::unlink(path_.c_str());
        return false;
    }
    // The pipe does not block, so the write in stop() cannot hang.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        fail(errnoText("pipe"));
        ::unlink(path_.c_str());
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        lastError_.clear();
    }
    // Set before the thread starts, or the loop could see false and end at once.
    running_ = true;
    thread_ = std::thread([this] { loop(); });
    return true;
}

// The flag is cleared before the wake byte is sent, and the descriptors are closed after the join,
// because the loop polls them until it ends.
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
    // The file is removed only when this object was listening, so stopping after a failed start
    // does not delete the socket of another instance.
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(path_.c_str());
    }
}

// The record does not close its descriptor: whoever removes it from the list has to do that. The
// write deadline has a meaning only while out holds something.
struct NativeListener::Client {
    ConnectionAdmission::Id id;
    int fd;
    bool established = false;  // a valid first frame came
    std::string in;
    std::string out;  // answers not yet taken by the client
    std::chrono::steady_clock::time_point writeDeadline;
};

void NativeListener::accept(std::vector<Client>& clients, ConnectionAdmission& admission,
                            std::chrono::steady_clock::time_point now) {
    // Takes one connection per round; if more are waiting, the next poll reports them again.
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    const auto peer = sameUserPeer(fd);
    if (!peer) {
        ::close(fd);
        return;
    }
    // Clients are known by a running number, not by their descriptor, because the system gives a
    // closed descriptor's number to a later connection.
    const ConnectionAdmission::Id id = nextClient_++;
    const auto admitted = admission.admit(id, *peer, now);
    // Admitting one connection can push out others, whose sockets are closed here even when the
    // new one is then refused.
    for (const auto dropped : admitted.dropped) {
        auto it = std::find_if(clients.begin(), clients.end(),
                               [&](const Client& c) { return c.id == dropped; });
        if (it != clients.end()) {
            ::close(it->fd);
            clients.erase(it);
        }
    }
    if (!admitted.admitted) {
        ::close(fd);
        engine_.log(QStringLiteral("native listener: a process holds %1 connections without a "
                                   "request, refusing one more")
                        .arg(limits_.maxWaitingPerPeer));
        return;
    }
    clients.push_back({id, fd, false, {}, {}, {}});
}

// Writes what the client will take without waiting; false when the connection is broken.
bool NativeListener::flush(Client& c, std::chrono::steady_clock::time_point now) {
    while (!c.out.empty()) {
        // MSG_NOSIGNAL turns a closed connection into an error return; without it the signal could
        // end the whole process.
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // A full socket buffer is no failure: the rest stays in out, and the loop waits until
            // the socket can take more.
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        c.out.erase(0, static_cast<size_t>(n));
        // Each piece sent starts the time-out anew, so a slow client that keeps reading is kept.
        c.writeDeadline = now + writeTimeout_;
    }
    return true;
}

// Reads and answers the client's complete requests; false when it is to be closed.
bool NativeListener::serve(Client& c, ConnectionAdmission& admission,
                           std::chrono::steady_clock::time_point now) {
    char chunk[16384];
    // One read per call, so a busy client cannot hold up the others. Zero bytes mean that the
    // client has closed its side.
    const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
    if (n == 0)
        return false;
    if (n < 0)
        return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    c.in.append(chunk, static_cast<size_t>(n));
    // One read can bring several frames or part of one. With 20 bytes buffered and a first body of
    // 10, 14 bytes are used and 6 stay for the next round.
    while (c.in.size() >= 4) {
        uint32_t len = 0;
        for (int b = 0; b < 4; ++b)
            len |= uint32_t(static_cast<unsigned char>(c.in[b])) << (8 * b);
        // Judged from the length alone, before the body has arrived, so an oversized frame is
        // never collected.
        if (len == 0 || len > kMaxFrame) {
            engine_.log(QStringLiteral("native listener: frame of %1 bytes refused, "
                                       "connection closed")
                            .arg(len));
            return false;
        }
        if (c.in.size() < 4 + static_cast<size_t>(len))
            break;
        const std::string body = c.in.substr(4, len);
        // A first frame that is no JSON object is still answered, but the client stays in the
        // waiting state and its time goes on running.
        if (!c.established && Json::parse(body, nullptr, false).is_object()) {
            // From now on the client may stay as long as it likes.
            if (!admission.promote(c.id)) {
                engine_.log(
                    QStringLiteral("native listener: %1 clients already connected, refusing one "
                                   "more")
                        .arg(limits_.maxInService));
                return false;
            }
            c.established = true;
        }
        appendFrame(c.out, answer(body));
        c.in.erase(0, 4 + static_cast<size_t>(len));
    }
    // The old deadline may be long past, as it is not kept up while nothing is queued, so it is
    // renewed before the first send.
    c.writeDeadline = now + writeTimeout_;
    return flush(c, now);
}

// Client sockets do not block: one that stops reading its answers is no longer read from, and
// is dropped when it takes nothing for the write time-out, while the others go on being served.
void NativeListener::loop() {
    using Clock = std::chrono::steady_clock;
    std::vector<Client> clients;
    // Lives on this thread alone, so it needs no lock.
    ConnectionAdmission admission(limits_);
    while (running_) {
        std::vector<pollfd> fds;
        // The positions are fixed: 0 is the wake pipe, 1 the listening socket, and client i stands
        // at i + 2.
        fds.push_back({wake_[0], POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        const Clock::time_point before = Clock::now();
        std::optional<Clock::time_point> deadline = admission.nextDeadline();
        for (const Client& c : clients) {
            // A client with unsent answers is polled for writing only, which keeps its output from
            // growing while it does not read.
            fds.push_back({c.fd, static_cast<short>(c.out.empty() ? POLLIN : POLLOUT), 0});
            if (!c.out.empty())
                deadline = deadline ? std::min(*deadline, c.writeDeadline) : c.writeDeadline;
        }
        int timeoutMs = -1;
        if (deadline) {
            // Rounded up, because with 0.4 ms left a time-out of 0 would make the loop spin until
            // the deadline. One already past gives 0, and the upper bound keeps the value within
            // an int.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - before);
            timeoutMs = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60000));
        }
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // The byte is never read, since the loop ends here for good.
        if (fds[0].revents)
            break;
        const Clock::time_point now = Clock::now();
        const size_t polled = clients.size();
        std::vector<ConnectionAdmission::Id> closed;
        for (size_t i = 0; i < polled; ++i) {
            Client& c = clients[i];
            const short revents = fds[i + 2].revents;
            bool keep = true;
            // Hang-ups and errors also go to serve, where the read takes data still waiting or
            // finds the end of the connection.
            if (c.out.empty()) {
                if (revents)
                    keep = serve(c, admission, now);
            } else if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
                keep = false;
            } else {
                if (revents & POLLOUT)
                    keep = flush(c, now);
                if (keep && !c.out.empty() && now >= c.writeDeadline) {
                    engine_.log(QStringLiteral(
                        "native listener: a client stopped reading its answers, connection "
                        "closed"));
                    keep = false;
                }
            }
            if (!keep)
                closed.push_back(c.id);
        }
        // No valid first frame in time.
        for (const auto id : admission.expire(now))
            closed.push_back(id);
        // Removal waits until the events are handled, so the positions stay matched. An id can be
        // listed twice, as closed and as expired; the second search finds nothing, so its
        // descriptor is closed once.
        for (const auto id : closed) {
            admission.release(id);
            auto it = std::find_if(clients.begin(), clients.end(),
                                   [id](const Client& c) { return c.id == id; });
            if (it != clients.end()) {
                ::close(it->fd);
                clients.erase(it);
            }
        }
        // Comes last because accept adds to and removes from the list that the positions above
        // refer to.
        if (fds[1].revents & POLLIN)
            accept(clients, admission, now);
    }
    for (const Client& c : clients)
        ::close(c.fd);
}

std::string NativeListener::answer(const std::string& body) {
    const Json request = Json::parse(body, nullptr, false);
    if (!request.is_object())
        return reply(false, "invalid request", 0);
    uint64_t msgId = 0;
    // Only a non-negative whole number is taken over; a text, a fraction or a negative number
    // gives 0 in the answer.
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
        // A negative size becomes 0, and a value that is no whole number leaves the field at its
        // default.
        if (auto it = request.find("fileSize"); it != request.end() && it->is_number_integer()) {
            download.fileSize = std::max<qint64>(0, it->get<qint64>());
        }
        Engine* engine = &engine_;
        // The request is captured by value and the engine by pointer, so the task refers neither
        // to this call's locals nor to the listener.
        engine_.runOnEngineThread([engine, download] { engine->poster().post(download); });
        // Tells the client that the request was handed over, not how the download goes.
        return reply(true, "accepted", msgId);
    }
    return reply(false, "unsupported action", msgId);
}

}  // namespace velmora::engine
